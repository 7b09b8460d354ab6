// @vitest-environment jsdom
import { act, useCallback, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HOUR_MS, backup_time_ahead_of_clock, next_backup_due, use_automatic_backup, use_automatic_backup_failure, set_automatic_backup_failure, type AutomaticBackup } from "./backup_timer";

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

  // The computer's clock as a function of the true time since the first morning: right, wrong
  // at boot and set right at noon, or falling back at noon. The core records its backups by that
  // clock. The window opens every morning for `open` hours (24: it stays open for good).
  const MONTH_MS = 30 * DAY_MS;
  const YEAR_MS = 365 * DAY_MS;
  const NOON = 4 * HOUR_MS;
  it.each([
    { clock: "right", open: 9, offset: (_t: number) => 0 },
    { clock: "right", open: 24, offset: (_t: number) => 0 },
    { clock: "a month ahead, set right at noon", open: 9, offset: (t: number) => (t < NOON ? MONTH_MS : 0) },
    { clock: "a month ahead, set right at noon", open: 24, offset: (t: number) => (t < NOON ? MONTH_MS : 0) },
    { clock: "a year ahead, set right at noon", open: 9, offset: (t: number) => (t < NOON ? YEAR_MS : 0) },
    { clock: "a year ahead, set right at noon", open: 24, offset: (t: number) => (t < NOON ? YEAR_MS : 0) },
    { clock: "a year ahead all along", open: 9, offset: (_t: number) => YEAR_MS },
    { clock: "falling back a month at noon", open: 9, offset: (t: number) => (t < NOON ? 0 : -MONTH_MS) },
    { clock: "falling back a month at noon", open: 24, offset: (t: number) => (t < NOON ? 0 : -MONTH_MS) },
  ])("backs up at least once in every day of 30 with the clock $clock, open $open h a day", async ({ open, offset }) => {
    vi.useFakeTimers();
    const days = 30;
    // True time, advanced by the test; Date.now() is the computer's clock.
    let truth = 0;
    let clock_offset = offset(0);
    const backups_at: number[] = []; // in true time
    const core = core_double({ enabled: true, directory: "/sauvegardes", intervalHours: 24 }, null);
    core.backup.mockImplementation(async () => {
      backups_at.push(Date.now() - clock_offset - FIRST_MORNING);
      core.last_backup_at = utc_text(Date.now());
      return "/sauvegardes/orvanta-backup.db";
    });
    const step = async (ms: number) => {
      // Hour by hour, the clock following its course.
      for (let done = 0; done < ms; done += HOUR_MS) {
        clock_offset = offset(truth);
        vi.setSystemTime(FIRST_MORNING + truth + clock_offset);
        await advance(HOUR_MS);
        truth += HOUR_MS;
      }
    };
    let root: ReturnType<typeof createRoot> | null = null;
    for (let day = 0; day < days; day++) {
      truth = day * DAY_MS;
      clock_offset = offset(truth);
      vi.setSystemTime(FIRST_MORNING + truth + clock_offset);
      if (root === null || open < 24) {
        root = createRoot(document.createElement("div"));
        await act(async () => root!.render(<Layout core={core} />));
      }
      await step(open < 24 ? open * HOUR_MS : DAY_MS);
      if (open < 24) {
        await act(async () => root!.unmount());
        root = null;
      }
    }
    if (root !== null) await act(async () => root!.unmount());
    const per_day = Array.from({ length: days }, (_, day) => backups_at.filter((at) => at >= day * DAY_MS && at < (day + 1) * DAY_MS).length);
    expect(per_day.findIndex((count) => count === 0)).toBe(-1);
  });

  it("says when the recorded backup lies after the clock", () => {
    const now = Date.UTC(2026, 5, 1, 12, 0, 0);
    expect(backup_time_ahead_of_clock("2026-07-01 12:00:00", now)).toBe(true);
    expect(backup_time_ahead_of_clock("2026-06-01 12:00:00", now)).toBe(false);
    expect(backup_time_ahead_of_clock("2026-06-01 11:59:59", now)).toBe(false);
    expect(backup_time_ahead_of_clock(null, now)).toBe(false);
    expect(backup_time_ahead_of_clock("pas une date", now)).toBe(false);
  });

  it("is due one period after the last backup, at once without one", () => {
    const now = Date.UTC(2026, 5, 1, 12, 0, 0);
    expect(next_backup_due("2026-06-01 10:30:00", 2 * HOUR_MS, now)).toBe(Date.UTC(2026, 5, 1, 12, 30, 0));
    expect(next_backup_due(null, 2 * HOUR_MS, now)).toBe(now);
    expect(next_backup_due("2026-13-45", 2 * HOUR_MS, now)).toBe(now);
    // Recorded while the clock ran ahead: unknown, so due at once.
    expect(next_backup_due("2026-07-01 10:30:00", 2 * HOUR_MS, now)).toBe(now);
    expect(next_backup_due("2026-06-01 12:00:01", 2 * HOUR_MS, now)).toBe(now);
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
