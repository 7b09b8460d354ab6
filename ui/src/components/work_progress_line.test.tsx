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

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReactRoot;
beforeEach(() => {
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
    expect(work_progress_text({ work: "backup", step: "Enregistrement de la sauvegarde", done: 0, total: 0 })).toBe(
      "Enregistrement de la sauvegarde",
    );
    expect(work_progress_text({ work: "backup", step: "", done: 0, total: 0 })).toBe("");
    expect(work_progress_text({ work: "backup", step: "Copie", done: 5, total: 3 })).toBe("Copie : 100 %");
  });
});
