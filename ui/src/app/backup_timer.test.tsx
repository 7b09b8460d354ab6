// @vitest-environment jsdom
import { act, useCallback, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HOUR_MS, next_backup_due, use_automatic_backup, use_automatic_backup_failure, set_automatic_backup_failure, type AutomaticBackup } from "./backup_timer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DAY_MS = 24 * HOUR_MS;
// Monday 5 January 2026, 08:00 UTC: the shop opens its window.
const FIRST_MORNING = Date.UTC(2026, 0, 5, 8, 0, 0);

function utc_text(ms: number): string {
  return new Date(ms).toISOString().slice(0, 19).replace("T", " ");
}

// The core as the layout meets it: the stored settings, and a backup that records its time.
function core_double(settings: Omit<AutomaticBackup, "lastBackupAt">, last_backup_at: string | null, fails = false, lag_ms = 0) {
  const core = {
    last_backup_at,
    backups: [] as number[],
    settings: (): AutomaticBackup => ({ ...settings, lastBackupAt: core.last_backup_at }),
    backup: vi.fn(async (_directory: string) => {
      if (fails) throw new Error("Creation sauvegarde : database or disk is full");
      core.backups.push(Date.now());
      core.last_backup_at = utc_text(Date.now() - lag_ms);
      return "/sauvegardes/orvanta-backup.db";
    }),
  };
  return core;
}

// The layout: the settings read again after a backup that succeeded.
function Layout({ core }: { core: ReturnType<typeof core_double> }) {
  const [settings, set_settings] = useState(core.settings());
  const backup = useCallback(
    async (directory: string) => {
      await core.backup(directory);
      set_settings(core.settings());
    },
    [core],
  );
  use_automatic_backup(settings, backup);
  return null;
}

function FailureProbe({ seen }: { seen: (text: string | null) => void }) {
  seen(use_automatic_backup_failure());
  return null;
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

// Opens the window every morning for `hours_open` hours, `days` days in a row.
async function open_days(core: ReturnType<typeof core_double>, hours_open: number, days: number) {
  for (let day = 0; day < days; day++) {
    vi.setSystemTime(FIRST_MORNING + day * DAY_MS);
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Layout core={core} />));
    await advance(hours_open * HOUR_MS);
    await act(async () => root.unmount());
  }
}

afterEach(() => {
  vi.useRealTimers();
  set_automatic_backup_failure(null);
});

describe("automatic backups", () => {
  it.each([
    // period (h), hours open a day, days, lastBackupAt → backups
    { period: 24, open: 9, days: 30, last: null, backups: 30 },
    { period: 24, open: 9, days: 3, last: utc_text(FIRST_MORNING - HOUR_MS), backups: 2 },
    { period: 24, open: 9, days: 3, last: utc_text(FIRST_MORNING - 3 * DAY_MS), backups: 3 },
    { period: 48, open: 9, days: 6, last: null, backups: 3 },
    { period: 1, open: 9, days: 2, last: null, backups: 18 },
    { period: 24, open: 24, days: 3, last: null, backups: 3 },
    { period: 600, open: 24, days: 30, last: null, backups: 2 },
    { period: 24, open: 9, days: 3, last: "pas une date", backups: 3 },
  ])("every $period h, open $open h a day for $days days, last $last: $backups backups", async ({ period, open, days, last, backups }) => {
    vi.useFakeTimers();
    const core = core_double({ enabled: true, directory: "/sauvegardes", intervalHours: period }, last);
    await open_days(core, open, days);
    expect(core.backups.length).toBe(backups);
    // Never two backups closer than the period.
    for (let i = 1; i < core.backups.length; i++) {
      expect(core.backups[i] - core.backups[i - 1]).toBeGreaterThanOrEqual(period * HOUR_MS);
    }
  });

  it("backs up once a period even when the time the core records lags behind the window's clock", async () => {
    vi.useFakeTimers();
    const core = core_double({ enabled: true, directory: "/sauvegardes", intervalHours: 1 }, null, false, 2 * HOUR_MS);
    vi.setSystemTime(FIRST_MORNING);
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Layout core={core} />));
    // Minute by minute, so that the layout draws the settings read back after each backup.
    for (let minute = 0; minute < 9 * 60; minute++) await advance(60_000);
    await act(async () => root.unmount());
    expect(core.backups.length).toBe(9);
    for (let i = 1; i < core.backups.length; i++) expect(core.backups[i] - core.backups[i - 1]).toBeGreaterThanOrEqual(HOUR_MS);
  });

  it("is due one period after the last backup, at once without one", () => {
    const now = Date.UTC(2026, 5, 1, 12, 0, 0);
    expect(next_backup_due("2026-06-01 10:30:00", 2 * HOUR_MS, now)).toBe(Date.UTC(2026, 5, 1, 12, 30, 0));
    expect(next_backup_due(null, 2 * HOUR_MS, now)).toBe(now);
    expect(next_backup_due("2026-13-45", 2 * HOUR_MS, now)).toBe(now);
  });

  it("backs up nothing while off or without a folder", async () => {
    vi.useFakeTimers();
    for (const settings of [
      { enabled: false, directory: "/sauvegardes", intervalHours: 1 },
      { enabled: true, directory: "   ", intervalHours: 1 },
      { enabled: true, directory: null, intervalHours: 1 },
    ]) {
      const core = core_double(settings, null);
      await open_days(core, 9, 2);
      expect(core.backup).not.toHaveBeenCalled();
    }
  });

  it("keeps the last failure's text until a backup succeeds, and tries again one period later", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(FIRST_MORNING);
    const failing = core_double({ enabled: true, directory: "/plein", intervalHours: 2 }, null, true);
    const seen: (string | null)[] = [];
    const root = createRoot(document.createElement("div"));
    await act(async () =>
      root.render(
        <>
          <Layout core={failing} />
          <FailureProbe seen={(text) => seen.push(text)} />
        </>,
      ),
    );
    await advance(HOUR_MS);
    expect(failing.backup).toHaveBeenCalledTimes(1);
    expect(seen.at(-1)).toBe("Creation sauvegarde : database or disk is full");
    await advance(HOUR_MS);
    expect(failing.backup).toHaveBeenCalledTimes(1);
    await advance(HOUR_MS);
    expect(failing.backup).toHaveBeenCalledTimes(2);
    expect(seen.at(-1)).toBe("Creation sauvegarde : database or disk is full");

    // The folder is mended: the next backup works and the text goes.
    const working = core_double({ enabled: true, directory: "/sauvegardes", intervalHours: 2 }, null);
    await act(async () =>
      root.render(
        <>
          <Layout key="mended" core={working} />
          <FailureProbe seen={(text) => seen.push(text)} />
        </>,
      ),
    );
    await advance(2 * 60_000);
    expect(working.backup).toHaveBeenCalledTimes(1);
    expect(seen.at(-1)).toBeNull();
    await act(async () => root.unmount());
  });

  it("stops when the layout goes away and follows a changed folder", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(FIRST_MORNING);
    const backup = vi.fn(async (_directory: string) => "fait");
    function Probe({ settings }: { settings: AutomaticBackup }) {
      use_automatic_backup(settings, backup);
      return null;
    }
    const root = createRoot(document.createElement("div"));
    const last = utc_text(FIRST_MORNING);
    await act(async () => root.render(<Probe settings={{ enabled: true, directory: "/a", intervalHours: 1, lastBackupAt: last }} />));
    await advance(HOUR_MS);
    expect(backup.mock.calls).toEqual([["/a"]]);
    await act(async () => root.render(<Probe settings={{ enabled: true, directory: "/b", intervalHours: 1, lastBackupAt: last }} />));
    await advance(2 * 60_000);
    expect(backup).toHaveBeenLastCalledWith("/b");
    await act(async () => root.unmount());
    await advance(10 * HOUR_MS);
    expect(backup).toHaveBeenCalledTimes(2);
  });
});
