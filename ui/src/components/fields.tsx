// Labelled form fields (the label is the control's accessible name) and the end of a form. A
// field takes its look from the form around it.
import { useId, type ReactNode } from "react";
import "./fields.css";

export function Field({ label, wide, children }: { label: string; wide?: boolean; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className={wide ? "form-field form-field-wide" : "form-field"}>
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

export function TextField({
  label,
  value,
  onChange,
  type = "text",
  required,
  placeholder,
  disabled,
  multiline,
  wide,
}: {
  label: string;
  value: string | null;
  onChange: (value: string) => void;
  type?: string;
  required?: boolean;
  placeholder?: string;
  disabled?: boolean;
  multiline?: boolean;
  wide?: boolean;
}) {
  return (
    <Field label={label} wide={wide}>
      {(id) =>
        multiline ? (
          <textarea id={id} value={value ?? ""} placeholder={placeholder} disabled={disabled} rows={3} onChange={(event) => onChange(event.target.value)} />
        ) : (
          <input id={id} type={type} value={value ?? ""} required={required} disabled={disabled} placeholder={placeholder} onChange={(event) => onChange(event.target.value)} />
        )
      }
    </Field>
  );
}

// "Annuler" and the form's submit button, both held while the form's call runs.
export function FormButtons({
  busy,
  submitLabel,
  cancelLabel = "Annuler",
  onCancel,
  className = "dialog-footer",
}: {
  busy: boolean;
  submitLabel: string;
  cancelLabel?: string;
  onCancel: () => void;
  className?: string;
}) {
  return (
    <div className={className}>
      <button type="button" className="button" onClick={onCancel} disabled={busy}>
        {cancelLabel}
      </button>
      <button type="submit" className="button button-primary" disabled={busy}>
        {submitLabel}
      </button>
    </div>
  );
}
