// The centred card that frames sign-in and registration, outside the layout: the language switch in
// a corner, the marketplace logo, the screen's title and subtitle, the version note.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import logo from "../../assets/telqora-logo.svg";
import { useUiStore } from "../../state/ui_store";
import "./admin.css";

export const APP_VERSION = "1.0.8";

export function AuthCard({ title, subtitle, children }: { title: string; subtitle: ReactNode; children: ReactNode }) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const setLanguage = useUiStore((state) => state.setLanguage);
  const other = t("auth.switchLanguage");
  return (
    <main className="auth-page">
      <section className="auth-card" aria-labelledby="auth-title">
        <button
          type="button"
          className="button button-ghost auth-language"
          title={other}
          onClick={() => setLanguage(language === "ar" ? "fr" : "ar")}
        >
          {other}
        </button>
        <img className="auth-logo" src={logo} alt="Telqora" />
        <h1 id="auth-title" className="auth-title">{title}</h1>
        <p className="auth-subtitle">{subtitle}</p>
        {children}
        <p className="auth-version">{t("app.versionNote", { version: APP_VERSION, year: new Date().getFullYear() })}</p>
      </section>
    </main>
  );
}
