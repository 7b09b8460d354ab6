// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkStep } from "../commands/maintenance";

let under_way: WorkStep[] = [];
let asked = 0;
vi.mock("../commands/maintenance", () => ({
  get_work_progress: () => {
    asked += 1;
    return Promise.resolve(under_way);
  },
}));
const { WorkProgressLine, work_progress_text } = await import("./WorkProgressLine");
const { init_translations, i18next } = await import("../i18n");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReactRoot;
beforeEach(() => {
  init_translations("fr");
  vi.useFakeTimers();
  under_way = [];
  asked = 0;
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
});

describe("the progress of a long piece of work", () => {
  it("shows the step and how far it has gone while the call waits, and stops asking once it is answered", async () => {
    under_way = [
      { work: "health_check", step: "Contrôle d'intégrité", done: 0, total: 4 },
      { work: "backup", step: "Copie de la base", done: 250, total: 1000 },
    ];
    await act(async () => root.render(<WorkProgressLine work="backup" active={true} />));
    expect(container.textContent).toBe("Copie de la base : 25 %");
    under_way = [{ work: "backup", step: "Copie de la base", done: 1000, total: 1000 }];
    await act(async () => vi.advanceTimersByTime(500));
    expect(container.textContent).toBe("Copie de la base : 100 %");
    await act(async () => root.render(<WorkProgressLine work="backup" active={false} />));
    expect(container.textContent).toBe("");
    const after = asked;
    await act(async () => vi.advanceTimersByTime(2000));
    expect(asked).toBe(after);
  });

  it("says only the step when its extent is unknown, and nothing before the work has begun", () => {
    const t = i18next.t;
    expect(work_progress_text({ work: "backup", step: "Enregistrement de la sauvegarde", done: 0, total: 0 }, t)).toBe(
      "Enregistrement de la sauvegarde",
    );
    expect(work_progress_text({ work: "backup", step: "", done: 0, total: 0 }, t)).toBe("");
    expect(work_progress_text({ work: "backup", step: "Copie", done: 5, total: 3 }, t)).toBe("Copie : 100 %");
  });

  // The core's own step texts, as it writes them: French shows them unchanged, Arabic in its words;
  // a step the tables do not know is shown as written in both.
  it.each([
    ["Copie de la base", 1, 4, "Copie de la base : 25 %", "نسخ قاعدة البيانات: 25 %"],
    ["Enregistrement de la sauvegarde", 0, 0, "Enregistrement de la sauvegarde", "تسجيل النسخة الاحتياطية"],
    ["Contrôle d'intégrité", 0, 4, "Contrôle d'intégrité : 0 %", "فحص السلامة: 0 %"],
    ["Comptages", 3, 4, "Comptages : 75 %", "عدّ السجلات: 75 %"],
    ["Contrôle des clés étrangères", 2, 4, "Contrôle des clés étrangères : 50 %", "فحص المفاتيح الأجنبية: 50 %"],
    ["Enregistrement du diagnostic", 4, 4, "Enregistrement du diagnostic : 100 %", "تسجيل التشخيص: 100 %"],
    ["Préparation de la restauration", 0, 0, "Préparation de la restauration", "تحضير الاستعادة"],
    ["Étape nouvelle", 0, 0, "Étape nouvelle", "Étape nouvelle"],
  ])("names the step « %s » in the page's language", (name, done, total, french, arabic) => {
    const step: WorkStep = { work: "backup", step: name, done, total };
    expect(work_progress_text(step, i18next.getFixedT("fr"))).toBe(french);
    expect(work_progress_text(step, i18next.getFixedT("ar"))).toBe(arabic);
  });

  it("draws the Arabic page's line in Arabic", async () => {
    init_translations("ar");
    under_way = [{ work: "health_check", step: "Contrôle d'intégrité", done: 1, total: 4 }];
    await act(async () => root.render(<WorkProgressLine work="health_check" active={true} />));
    expect(container.textContent).toBe("فحص السلامة: 25 %");
    init_translations("fr");
  });
});
