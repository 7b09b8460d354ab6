// The field widgets every section of the product form draws with, and what the sections are handed
// to change the one form record the dialog keeps.
import { Field } from "../../components/fields";
import { number_or_null, number_or_zero, type ProductForm as FormRecord } from "./form/record";

export type FormUpdate = (changes: Partial<FormRecord>) => void;
export type MarketplaceUpdate = (changes: Partial<FormRecord["marketplace"]>) => void;
export type FormSetter = (next: (current: FormRecord) => FormRecord) => void;

export function list_of<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}


export function RefSelect<T extends { id: number; name: string }>({
  label,
  value,
  entries,
  first,
  disabled,
  onChoose,
}: {
  label: string;
  value: number | null | undefined;
  entries: T[];
  first: string;
  disabled?: boolean;
  onChoose: (entry: T | null) => void;
}) {
  return (
    <Field label={label}>
      {(id) => (
        <select
          id={id}
          disabled={disabled}
          value={value ?? ""}
          onChange={(event) => onChoose(entries.find((entry) => entry.id === Number(event.target.value)) ?? null)}
        >
          <option value="">{first}</option>
          {entries.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.name}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

// Amounts and counts: at least 0 in steps of 0.01 unless told otherwise; what does not read as a
// number is 0 (or null where the field may be empty).
export function NumberField({
  label,
  value,
  onValue,
  nullable,
  min = 0,
  max,
  step = 0.01,
}: {
  label: string;
  value: number | null;
  onValue: (value: number | null) => void;
  nullable?: boolean;
  min?: number;
  max?: number;
  step?: number;
}) {
  return (
    <Field label={label}>
      {(id) => (
        <input
          id={id}
          type="number"
          min={min}
          max={max}
          step={step}
          value={value ?? ""}
          onChange={(event) => onValue(nullable ? number_or_null(event.target.value) : number_or_zero(event.target.value))}
        />
      )}
    </Field>
  );
}

export function id_or_null(text: string): number | null {
  return text === "" ? null : Number(text);
}

export function text_or_null(text: string): string | null {
  return text === "" ? null : text;
}
