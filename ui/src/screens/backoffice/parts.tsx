// Pieces the back-office screens draw alike: the page head, the indicator cards, the message boxes
// and the number and choice fields.
import type { ReactNode } from "react";
import { Field } from "../../components/fields";
import { error_display_text } from "../../lib/invoke";
import "./backoffice.css";

export function PageHead({ label, title, subtitle, actions }: { label: string; title: string; subtitle: string; actions?: ReactNode }) {
  return (
    <div className="bo-head">
      <div>
        <div className="bo-head-label">{label}</div>
        <h1 className="bo-head-title">{title}</h1>
        <p className="bo-head-subtitle">{subtitle}</p>
      </div>
      {actions ? <div className="bo-head-actions">{actions}</div> : null}
    </div>
  );
}

export function Indicator({ label, value, tone }: { label: string; value: ReactNode; tone?: "warning" }) {
  return (
    <div className="bo-indicator" data-tone={tone}>
      <div className="bo-indicator-label">{label}</div>
      <div className="bo-indicator-value">{value}</div>
    </div>
  );
}

export function Card({ title, actions, children }: { title: ReactNode; actions?: ReactNode; children: ReactNode }) {
  return (
    <section className="bo-card">
      <div className="bo-card-head">
        <h2 className="bo-card-title">{title}</h2>
        {actions ? <div className="bo-card-actions">{actions}</div> : null}
      </div>
      {children}
    </section>
  );
}

export function ErrorBox({ text }: { text: string | null }) {
  return text ? (
    <div className="status-line status-error" role="alert">
      {text}
    </div>
  ) : null;
}

export function SuccessBox({ text }: { text: string | null }) {
  return text ? (
    <div className="status-line status-success" role="status">
      {text}
    </div>
  ) : null;
}

export function failure_text(failure: unknown): string {
  return error_display_text(failure);
}

export function NumberField({
  label,
  value,
  onChange,
  min,
  required,
  disabled,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
  min?: number;
  required?: boolean;
  disabled?: boolean;
}) {
  return (
    <Field label={label}>
      {(id) => (
        <input id={id} type="number" step="0.01" min={min} value={value} required={required} disabled={disabled} onChange={(event) => onChange(event.target.value)} />
      )}
    </Field>
  );
}

export function SelectField({
  label,
  value,
  onChange,
  options,
  disabled,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
  options: { value: string; label: string }[];
  disabled?: boolean;
}) {
  return (
    <Field label={label}>
      {(id) => (
        <select id={id} value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
          {options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

export function CheckField({ label, checked, onChange }: { label: string; checked: boolean; onChange(checked: boolean): void }) {
  return (
    <label className="bo-check">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      {label}
    </label>
  );
}

export interface Outcome {
  ok: boolean;
  text: string;
}

// The green or red line a one-off action (a demo load) leaves behind.
export function OutcomeBox({ outcome }: { outcome: Outcome | null }) {
  if (!outcome) return null;
  return outcome.ok ? <SuccessBox text={outcome.text} /> : <ErrorBox text={outcome.text} />;
}
