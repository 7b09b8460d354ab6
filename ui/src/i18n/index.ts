import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import fr from "./fr.json";
import ar from "./ar.json";
import type { Language } from "../lib/language";

export const translation_tables = { fr, ar } as const;

// French is the fallback: the few keys the Arabic table lacks show in French.
// Placeholder values go in unescaped; React escapes the text when it draws it.
export function init_translations(language: Language): typeof i18next {
  if (!i18next.isInitialized) {
    void i18next.use(initReactI18next).init({
      resources: { fr: { translation: fr }, ar: { translation: ar } },
      lng: language,
      fallbackLng: "fr",
      supportedLngs: ["fr", "ar"],
      interpolation: { escapeValue: false },
      returnNull: false,
      initAsync: false,
    });
  } else if (i18next.language !== language) {
    void i18next.changeLanguage(language);
  }
  return i18next;
}

export { i18next };
