// Seller registration in three steps: the account form, the e-mailed six-digit code (followed by the
// seller's own sign-in), then a short confirmation before the dashboard.
import { useEffect, useState, type FormEvent } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Link, useNavigate } from "react-router-dom";
import { CheckCircle2 } from "lucide-react";
import {
  connect_miravex_seller,
  register_miravex_seller,
  resend_miravex_seller_registration_code,
  verify_miravex_seller_registration,
  type SellerRegistration,
} from "../../commands/marketplace";
import { error_display_text } from "../../lib/invoke";
import { AuthCard } from "./AuthCard";
import { FailureBox } from "./Failure";
import {
  DONE_REDIRECT_DELAY_MS,
  browser_device_name,
  hand_session_to_layout,
  is_complete_code,
  only_code_digits,
  sign_in_after_verification,
} from "./sign_in";

type Step = "form" | "verify" | "done";

// Held as typed; the last name stays an empty text when not typed.
type RegistrationForm = { [K in keyof SellerRegistration]: string };

const EMPTY_FORM: RegistrationForm = {
  name: "", lastName: "", email: "", phone: "", password: "", passwordConfirmation: "", shopName: "", address: "",
};

const FIELDS: { key: keyof RegistrationForm; label: string; type: string; required: boolean; min?: number }[] = [
  { key: "name", label: "auth.firstName", type: "text", required: true },
  { key: "lastName", label: "auth.lastName", type: "text", required: false },
  { key: "email", label: "auth.sellerEmail", type: "email", required: true },
  { key: "phone", label: "auth.phone", type: "tel", required: true },
  { key: "password", label: "auth.password", type: "password", required: true, min: 6 },
  { key: "passwordConfirmation", label: "auth.confirmPassword", type: "password", required: true, min: 6 },
  { key: "shopName", label: "auth.shopName", type: "text", required: true },
  { key: "address", label: "auth.address", type: "text", required: true },
];

export function RegisterScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const query_client = useQueryClient();
  const [step, set_step] = useState<Step>("form");
  const [form, set_form] = useState<RegistrationForm>(EMPTY_FORM);
  const [code, set_code] = useState("");
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState("");

  useEffect(() => {
    if (step !== "done") return;
    const timer = setTimeout(() => navigate("/", { replace: true }), DONE_REDIRECT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [step, navigate]);

  async function register(event: FormEvent) {
    event.preventDefault();
    set_error("");
    if (form.password !== form.passwordConfirmation) {
      set_error(t("auth.passwordMismatch"));
      return;
    }
    set_busy(true);
    try {
      await register_miravex_seller({ ...form });
      set_step("verify");
    } catch (failure) {
      set_error(error_display_text(failure));
    } finally {
      set_busy(false);
    }
  }

  async function verify(event: FormEvent) {
    event.preventDefault();
    set_error("");
    set_busy(true);
    try {
      try {
        await verify_miravex_seller_registration(form.email, code.trim());
      } catch (failure) {
        set_error(error_display_text(failure));
        return;
      }
      const device = browser_device_name();
      const outcome = await sign_in_after_verification(
        () => connect_miravex_seller(form.email, form.password, device),
        t("auth.connectionFailed"),
      );
      if (!outcome.ok) {
        set_error(outcome.text);
        return;
      }
      hand_session_to_layout(query_client, outcome.session);
      set_step("done");
    } finally {
      set_busy(false);
    }
  }

  async function resend() {
    set_error("");
    set_busy(true);
    try {
      await resend_miravex_seller_registration_code(form.email);
    } catch (failure) {
      set_error(error_display_text(failure));
    } finally {
      set_busy(false);
    }
  }

  const back = (
    <Link className="auth-link" to="/login">
      {t("auth.backToLogin")}
    </Link>
  );

  if (step === "done") {
    return (
      <AuthCard title={t("auth.verifyTitle")} subtitle={t("auth.verifySubtitle", { email: form.email })}>
        <div className="auth-done" role="status">
          <CheckCircle2 aria-hidden="true" className="auth-done-icon" />
          <p>{t("auth.doneVerified")}</p>
          <p>{t("auth.doneDesktop")}</p>
          <p>{t("auth.donePending")}</p>
        </div>
      </AuthCard>
    );
  }

  if (step === "verify") {
    return (
      <AuthCard title={t("auth.verifyTitle")} subtitle={t("auth.verifySubtitle", { email: form.email })}>
        <form className="auth-form" onSubmit={verify}>
          <label className="admin-field">
            <span>{t("auth.verificationCode")}</span>
            <input
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              value={code}
              onChange={(e) => set_code(only_code_digits(e.target.value))}
            />
          </label>
          <FailureBox failure={error} />
          <button type="submit" className="button button-primary auth-submit" disabled={busy || !is_complete_code(code)}>
            {t("auth.verify")}
          </button>
          <button type="button" className="button button-ghost" disabled={busy} onClick={() => void resend()}>
            {t("auth.resendCode")}
          </button>
        </form>
        {back}
      </AuthCard>
    );
  }

  return (
    <AuthCard title={t("auth.registerTitle")} subtitle={t("auth.registerSubtitle")}>
      <form className="auth-form" onSubmit={register}>
        {FIELDS.map((field) => (
          <label key={field.key} className="admin-field">
            <span>{t(field.label)}</span>
            <input
              type={field.type}
              required={field.required}
              minLength={field.min}
              value={form[field.key]}
              onChange={(e) => set_form((current) => ({ ...current, [field.key]: e.target.value }))}
            />
          </label>
        ))}
        <FailureBox failure={error} />
        <button type="submit" className="button button-primary auth-submit" disabled={busy}>
          {busy ? t("auth.loading") : t("auth.register")}
        </button>
      </form>
      {back}
    </AuthCard>
  );
}
