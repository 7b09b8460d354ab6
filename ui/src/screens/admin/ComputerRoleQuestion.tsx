// The choices of what this computer is to the shop, with the series letter of an added computer and
// the number a replacing one continues from.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { get_numbering_series, type ComputerRole, type NumberingSeries } from "../../commands/maintenance";
import { series_example, series_number, series_typed, type ComputerAnswer } from "./computer_role";

// `replaced_series` is the series of the computer a replacing one takes over when it is known (the
// backup's); at a sign-in the user gives it. `floor` is the least number that series continues
// from; `seen` the letters this file has seen.
export function ComputerRoleQuestion({
  roles, answer, onChange, legend, seen, floor = 1, replaced_series,
}: {
  roles: ComputerRole[];
  answer: ComputerAnswer;
  onChange: (answer: ComputerAnswer) => void;
  legend?: string;
  seen: string[];
  floor?: number;
  replaced_series?: string;
}) {
  const { t } = useTranslation();
  const seen_text = seen.length === 0 ? t("computer.seenNone") : t("computer.seen", { letters: seen.join(", ") });
  return (
    <fieldset className="admin-field" data-testid="computer-role">
      <legend>{legend ?? t("computer.question")}</legend>
      {roles.map((role) => (
        <label key={role} className="admin-check">
          <input
            type="radio"
            name="computer-role"
            value={role}
            required
            checked={answer.role === role}
            onChange={() => onChange({ ...answer, role })}
          />
          {t(`computer.${role}`)}
        </label>
      ))}
      {answer.role === "replace" ? (
        <>
          {replaced_series === undefined ? (
            <LetterField label={t("computer.replacedSeries")} answer={answer} onChange={onChange} required={false} />
          ) : null}
          <label className="admin-field">
            <span>{t("computer.continueFrom")}</span>
            <input
              type="text"
              inputMode="numeric"
              data-testid="computer-continue-from"
              value={answer.continue_from}
              required
              onChange={(e) => onChange({ ...answer, continue_from: e.target.value })}
            />
            <small className="admin-muted">
              {t("computer.continueHint", {
                floor,
                example: series_number(replaced_series ?? answer.series, floor),
              })}
            </small>
          </label>
        </>
      ) : null}
      {answer.role === "added" ? (
        <LetterField label={t("computer.series")} answer={answer} onChange={onChange} required>
          <small className="admin-muted">
            {seen_text} {t("computer.seriesWhere")}
            {answer.series ? ` ${t("computer.seriesHint", { example: series_example(answer.series) })}` : null}
          </small>
        </LetterField>
      ) : null}
    </fieldset>
  );
}

// One series letter, kept as one capital.
function LetterField({
  label, answer, onChange, required, children,
}: {
  label: string;
  answer: ComputerAnswer;
  onChange: (answer: ComputerAnswer) => void;
  required: boolean;
  children?: ReactNode;
}) {
  return (
    <label className="admin-field">
      <span>{label}</span>
      <input
        type="text"
        data-testid="computer-series"
        value={answer.series}
        maxLength={1}
        required={required}
        onChange={(e) => onChange({ ...answer, series: series_typed(e.target.value) })}
      />
      {children}
    </label>
  );
}

// This computer's numbering series, as the settings show it.
export function NumberingSeriesLine({ read = get_numbering_series }: { read?: () => Promise<NumberingSeries> }) {
  const { t } = useTranslation();
  const [numbering, set_numbering] = useState<NumberingSeries | null>(null);
  useEffect(() => {
    let live = true;
    read()
      .then((answer) => {
        if (live) set_numbering(answer);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [read]);
  if (!numbering) return null;
  const values = { series: numbering.series, next: numbering.nextInvoice, pos: numbering.examplePos };
  return (
    <p className="admin-muted" data-testid="numbering-series">
      <strong>{t("settings.numbering.title")}</strong> :{" "}
      {numbering.series === "" ? t("settings.numbering.first", values) : t("settings.numbering.series", values)}
    </p>
  );
}
