// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkStep } from "../commands/maintenance";

// The core as the layout meets it: automatic backups on, a backup that answers only when the
// test says so, and the progress it reports meanwhile. Every other read stays unanswered.
let steps: WorkStep[] = [];
let finish_backup: (() => void) | null = null;
const backups: string[] = [];
vi.mock("../lib/transport", async (original) => ({
  ...(await original<typeof import("../lib/transport")>()),
  transport_invoke: (command: string, args: Record<string, unknown>) => {
    if (command === "get_backup_settings") {
      return Promise.resolve({ enabled: true, directory: "/sauvegardes", intervalHours: 6, lastBackupAt: null });
    }
    if (command === "get_work_progress") return Promise.resolve(steps);
    if (command === "backup_database") {
      backups.push(String(args.directory));
      return new Promise((resolve) => {
        finish_backup = () => resolve("/sauvegardes/orvanta.db");
      });
    }
    return new Promise(() => {});
  },
}));

const { AppLayout } = await import("./AppLayout");
const { OVERDUE_DELAY_MS } = await import("./backup_timer");
const { create_query_client } = await import("../lib/query");
const { init_translations } = await import("../i18n");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReactRoot;

beforeEach(() => {
  vi.useFakeTimers();
  init_translations("fr");
  steps = [];
  finish_backup = null;
  backups.length = 0;
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
  init_translations("fr");
});

const indicator = () => container.querySelector(".app-header-frame [data-testid='work-progress-backup']")?.textContent ?? null;

describe("the automatic backup in the header", () => {
  it("shows its step and how far it has gone while it runs, in the page's language, and goes once it is answered", async () => {
    await act(async () =>
      root.render(
        <QueryClientProvider client={create_query_client()}>
          <MemoryRouter>
            <Routes>
              <Route path="/" element={<AppLayout />}>
                <Route index element={<p>tableau de bord</p>} />
              </Route>
            </Routes>
          </MemoryRouter>
        </QueryClientProvider>,
      ),
    );
    await act(async () => vi.advanceTimersByTimeAsync(OVERDUE_DELAY_MS - 1000));
    expect(backups).toEqual([]);
    expect(indicator()).toBeNull();

    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(backups).toEqual(["/sauvegardes"]);
    expect(indicator()).toBe("Sauvegarde en cours");

    steps = [
      { work: "health_check", step: "Comptages", done: 1, total: 4 },
      { work: "backup", step: "Copie de la base", done: 40, total: 100 },
    ];
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(indicator()).toBe("Sauvegarde en cours · Copie de la base : 40 %");

    await act(async () => {
      init_translations("ar");
    });
    steps = [{ work: "backup", step: "Enregistrement de la sauvegarde", done: 0, total: 0 }];
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(indicator()).toBe("نسخ احتياطي جارٍ · تسجيل النسخة الاحتياطية");

    await act(async () => {
      finish_backup?.();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(indicator()).toBeNull();
  });
});
