// While a backup or a health check runs, the step the core has reached and how far it has gone,
// asked again every half second (the call waits on the core's own workers; the window stays free).
import { useEffect, useState } from "react";

import { get_work_progress, type WorkStep } from "../commands/maintenance";

export function work_progress_text(step: WorkStep): string {
  if (!step.step) return "";
  if (step.total <= 0) return step.step;
  const percent = Math.min(100, Math.floor((step.done * 100) / step.total));
  return `${step.step} : ${percent} %`;
}

export function WorkProgressLine({ work, active }: { work: WorkStep["work"]; active: boolean }) {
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
  const text = step ? work_progress_text(step) : "";
  if (!active || !text) return null;
  return (
    <div className="status-line" role="status" data-testid={`work-progress-${work}`}>
      {text}
    </div>
  );
}
