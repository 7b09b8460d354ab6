// Sign-in with the marketplace account, as the main seller or as one of the seller's sub-accounts.
// Every field goes out exactly as typed.
import { useEffect, useState, type FormEvent } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Link, useNavigate } from "react-router-dom";
import { get_numbering_series } from "../../commands/maintenance";
import { connect_miravex_seller, connect_miravex_subaccount } from "../../commands/marketplace";
import { error_display_text } from "../../lib/invoke";
import { AuthCard } from "./AuthCard";
import { ComputerRoleQuestion } from "./ComputerRoleQuestion";
import { answer_arguments, answer_complete, UNANSWERED, type ComputerAnswer } from "./computer_role";
import { FailureBox } from "./Failure";
import { browser_device_name, hand_session_to_layout } from "./sign_in";

type Mode = "seller" | "subaccount";

export function LoginScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const query_client = useQueryClient();
  const [mode, set_mode] = useState<Mode>("seller");
  const [email, set_email] = useState("");
  const [username, set_username] = useState("");
  const [password, set_password] = useState("");
  const [device_name, set_device_name] = useState(browser_device_name);
  const [running, set_running] = useState(false);
  const [error, set_error] = useState("");
  // An installation asks, at its first sign-in (a cashier's included, and whatever it sold or
  // issued before), what this computer is to the shop: that decides its numbering series. No
  // answer is preset: a missed question would number as the first computer.
  const [asks_computer, set_asks_computer] = useState(false);
  const [seen_series, set_seen_series] = useState<string[]>([]);
  const [computer, set_computer] = useState<ComputerAnswer>(UNANSWERED);
  useEffect(() => {
    let live = true;
    get_numbering_series()
      .then((numbering) => {
        if (!live || !numbering.canChoose) return;
        set_asks_computer(true);
        set_seen_series(numbering.seenSeries);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  async function submit(event: FormEvent) {
    event.preventDefault();
    set_error("");
    set_running(true);
    try {
      const answer = asks_computer ? answer_arguments(computer) : undefined;
      const session =
        mode === "subaccount"
          ? await connect_miravex_subaccount(email, username, password, device_name, answer)
          : await connect_miravex_seller(email, password, device_name, answer);
      hand_session_to_layout(query_client, session);
      navigate("/", { replace: true });
    } catch (failure) {
      set_error(error_display_text(failure));
    } finally {
      set_running(false);
    }
  }

  return (
    <AuthCard title={t("auth.loginTitle")} subtitle={t("auth.loginSubtitle")}>
      <form className="auth-form" onSubmit={submit}>
        <div className="auth-modes" role="group">
          {(["seller", "subaccount"] as const).map((choice) => (
            <button
              key={choice}
              type="button"
              className={`button ${mode === choice ? "button-primary" : "button-ghost"}`}
              aria-pressed={mode === choice}
              onClick={() => set_mode(choice)}
            >
              {t(`auth.${choice}`)}
            </button>
          ))}
        </div>
        <label className="admin-field">
          <span>{t("auth.sellerEmail")}</span>
          <input type="email" required value={email} onChange={(e) => set_email(e.target.value)} autoComplete="email" />
        </label>
        {mode === "subaccount" ? (
          <label className="admin-field">
            <span>{t("auth.username")}</span>
            <input type="text" required value={username} onChange={(e) => set_username(e.target.value)} autoComplete="username" />
          </label>
        ) : null}
        <label className="admin-field">
          <span>{t("auth.password")}</span>
          <input type="password" required value={password} onChange={(e) => set_password(e.target.value)} autoComplete="current-password" />
        </label>
        <label className="admin-field">
          <span>{t("auth.deviceName")}</span>
          <input type="text" required value={device_name} onChange={(e) => set_device_name(e.target.value)} />
        </label>
        {asks_computer ? (
          <ComputerRoleQuestion
            roles={["first", "replace", "added"]}
            answer={computer}
            onChange={set_computer}
            seen={seen_series}
          />
        ) : null}
        <FailureBox failure={error} />
        <button
          type="submit"
          className="button button-primary auth-submit"
          disabled={running || (asks_computer && !answer_complete(computer))}
        >
          {running ? t("auth.loggingIn") : t("auth.login")}
        </button>
      </form>
      <Link className="auth-link" to="/register">
        {t("auth.createAccount")}
      </Link>
    </AuthCard>
  );
}
