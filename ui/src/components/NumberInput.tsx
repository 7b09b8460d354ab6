// A number field whose limits (min, max, step) hold for what the user types there. A value the
// screen put in itself — read from the core, copied from a product, computed from other fields —
// is shown as it is and never blocks the form's submission; the limits come back with the next
// keystroke in the field.
import { useState, type InputHTMLAttributes } from "react";

type Limit = number | string | undefined;

export interface NumberInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "min" | "max" | "step"> {
  value: number | string;
  min?: Limit;
  max?: Limit;
  step?: Limit;
}

// "1.50" typed and 1.5 shown are the same number; an empty field is only the same as itself.
export function same_number(typed: string, shown: string): boolean {
  if (typed.trim() === "" || shown.trim() === "") return typed.trim() === shown.trim();
  return Number(typed) === Number(shown);
}

export function NumberInput({ value, min, max, step, onChange, ...rest }: NumberInputProps) {
  // State, not a ref: typing the very number the screen had put there brings the limits back too.
  const [typed, set_typed] = useState<string | null>(null);
  const own = typed !== null && same_number(typed, String(value));
  return (
    <input
      {...rest}
      type="number"
      value={value}
      min={own ? min : undefined}
      max={own ? max : undefined}
      step={own ? step : "any"}
      onChange={(event) => {
        set_typed(event.target.value);
        onChange?.(event);
      }}
    />
  );
}
