// While a backup or a health check runs, the step the core has reached and how far it has gone,
// asked again every half second (the call waits on the core's own workers; the window stays free).
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";

import { get_work_progress, type WorkStep } from "../commands/maintenance";

// The core names its steps in French; each known one has its entry in the tables, and a step the
// tables do not know yet is shown as the core wrote it.
const STEP_KEYS: Record<string, string> = {
  "Copie de la base": "settings.workSteps.copy",
  "Enregistrement de la sauvegarde": "settings.workSteps.saveBackup",
  "Contrôle d'intégrité": "settings.workSteps.integrity",
  Comptages: "settings.workSteps.counts",
  "Contrôle des clés étrangères": "settings.workSteps.foreignKeys",
  "Enregistrement du diagnostic": "settings.workSteps.saveCheck",
  "Préparation de la restauration": "settings.workSteps.prepareRestore",
};

export function work_progress_text(step: WorkStep, t: TFunction): string {
  if (!step.step) return "";
  const key = STEP_KEYS[step.step];
  const name = key ? t(key) : step.step;
  if (step.total <= 0) return name;
  const percent = Math.min(100, Math.floor((step.done * 100) / step.total));
  return t("settings.workSteps.progress", { step: name, percent });
}

// `label` names the work where the line stands away from the card that started it (the header);
// it is shown from the call's start, before the core has reported a step.
export function WorkProgressLine({ work, active, label }: { work: WorkStep["work"]; active: boolean; label?: string }) {
  const { t } = useTranslation();
  const [step, set_step] = useState<WorkStep | null>(null);
  useEffect(() => {
    if (!active) {
      set_step(null);
      return;
    }
    let live = true;
    const look = () =>
      get_work_progress()
        .then((steps) => {
          if (live) set_step(steps.find((s) => s.work === work) ?? null);
        })
        .catch(() => undefined);
    void look();
    const timer = window.setInterval(look, 500);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [work, active]);
  const shown = step ? work_progress_text(step, t) : "";
  const text = label ? (shown ? `${label} · ${shown}` : label) : shown;
  if (!active || !text) return null;
  return (
    <div className="status-line" role="status" data-testid={`work-progress-${work}`}>
      {text}
    </div>
  );
}
