// The automatic backup timer. The settings put no upper bound on the period, but a browser timer
// given more than 2^31 - 1 ms fires at once, and a repeating one then fires again and again: a
// full copy of the database every few milliseconds. So the timer never waits more than a day at a
// time and backs up once the time since it started (or since the last backup) reaches the period.
import { useEffect } from "react";

export const HOUR_MS = 3_600_000;
export const LONGEST_WAIT_MS = 24 * HOUR_MS;

export interface TimerHost {
  now(): number;
  set(run: () => void, delay_ms: number): unknown;
  clear(handle: unknown): void;
}

const window_timers: TimerHost = {
  now: () => Date.now(),
  set: (run, delay_ms) => setTimeout(run, delay_ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// Calls `tick` every `period_ms`, the first time one full period after the start. Returns the stop.
export function start_repeating(period_ms: number, tick: () => void, host: TimerHost = window_timers): () => void {
  if (!(period_ms > 0) || !Number.isFinite(period_ms)) return () => {};
  let due = host.now() + period_ms;
  let handle: unknown = null;
  let stopped = false;
  const arm = () => {
    handle = host.set(fire, Math.min(Math.max(due - host.now(), 0), LONGEST_WAIT_MS));
  };
  const fire = () => {
    if (stopped) return;
    const now = host.now();
    if (now >= due) {
      tick();
      // A window asleep for several periods backs up once on waking, not once per missed period.
      due += period_ms;
      if (due <= now) due = now + period_ms;
    }
    arm();
  };
  arm();
  return () => {
    stopped = true;
    host.clear(handle);
  };
}

export interface AutomaticBackup {
  enabled: boolean;
  directory: string | null | undefined;
  intervalHours: number;
}

// Replaced whenever one of the three settings changes, stopped when backups are off or the layout
// goes away. A backup's result and failure are ignored: the next tick simply tries again.
export function use_automatic_backup(settings: AutomaticBackup | undefined, backup: (directory: string) => Promise<unknown>): void {
  const enabled = settings?.enabled === true;
  const directory = settings?.directory?.trim() ?? "";
  const hours = settings?.intervalHours ?? 0;
  useEffect(() => {
    if (!enabled || directory === "") return;
    return start_repeating(hours * HOUR_MS, () => {
      backup(directory).catch(() => {});
    });
  }, [enabled, directory, hours, backup]);
}
