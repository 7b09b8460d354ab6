// The choices of what this computer is to the shop, with the series letter of an added computer.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { get_numbering_series, type ComputerRole, type NumberingSeries } from "../../commands/maintenance";
import { series_example, series_typed, type ComputerAnswer } from "./computer_role";

export function ComputerRoleQuestion({
  roles, answer, on_change, legend,
}: {
  roles: ComputerRole[];
  answer: ComputerAnswer;
  on_change: (answer: ComputerAnswer) => void;
  legend?: string;
}) {
  const { t } = useTranslation();
  return (
    <fieldset className="admin-field" data-testid="computer-role">
      <legend>{legend ?? t("computer.question")}</legend>
      {roles.map((role) => (
        <label key={role} className="admin-check">
          <input
            type="radio"
            name="computer-role"
            value={role}
            checked={answer.role === role}
            onChange={() => on_change({ ...answer, role })}
          />
          {t(`computer.${role}`)}
        </label>
      ))}
      {answer.role === "added" ? (
        <label className="admin-field">
          <span>{t("computer.series")}</span>
          <input
            type="text"
            data-testid="computer-series"
            value={answer.series}
            maxLength={1}
            required
            onChange={(e) => on_change({ ...answer, series: series_typed(e.target.value) })}
          />
          <small className="admin-muted">{t("computer.seriesHint", { example: series_example(answer.series) })}</small>
        </label>
      ) : null}
    </fieldset>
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
