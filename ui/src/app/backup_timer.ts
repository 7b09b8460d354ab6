// The automatic backup timer. The next backup is due one period after the last one the core
// recorded (`lastBackupAt`), or at once when there is none: a window opened every morning and
// closed every evening would otherwise never stay open a whole period, and never back up. The
// settings put no upper bound on the period, but a browser timer given more than 2^31 - 1 ms fires
// at once, so the timer never waits more than a day at a time.
import { useEffect, useRef } from "react";
import { error_display_text } from "../lib/invoke";
import { set_automatic_backup_failure } from "../state/backup_failure";
import { utc_stamp_ms } from "../lib/backup_clock";

export { backup_time_ahead_of_clock, utc_stamp_ms } from "../lib/backup_clock";

export const HOUR_MS = 3_600_000;
export const LONGEST_WAIT_MS = 24 * HOUR_MS;
// An overdue backup waits this long after the layout is drawn, so that it does not hold the
// database while the first screen reads it.
export const OVERDUE_DELAY_MS = 60_000;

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

// When the next automatic backup is due: one period after the last backup, at once without one (or
// with a time that cannot be read, or one later than now: a backup taken while the clock ran a
// month ahead would otherwise put the next one a month away once the clock is right).
export function next_backup_due(last_backup_at: string | null | undefined, period_ms: number, now: number): number {
  const last = utc_stamp_ms(last_backup_at);
  return last === null || last > now ? now : last + period_ms;
}

// Calls `tick` when `first_due` comes (not before OVERDUE_DELAY_MS after the start), then every
// `period_ms`. A due time more than one period ahead of the clock can only come from a clock that
// moved back since it was set: the backup is due then. Returns the stop.
export function start_backup_timer(first_due: number, period_ms: number, tick: () => void, host: TimerHost = window_timers): () => void {
  if (!(period_ms > 0) || !Number.isFinite(period_ms)) return () => {};
  const start = host.now();
  let due = Math.max(first_due - start > period_ms ? start : first_due, start + OVERDUE_DELAY_MS);
  let handle: unknown = null;
  let stopped = false;
  const arm = () => {
    handle = host.set(fire, Math.min(Math.max(due - host.now(), 0), LONGEST_WAIT_MS));
  };
  const fire = () => {
    if (stopped) return;
    const now = host.now();
    if (now >= due || due - now > period_ms) {
      tick();
      // A window asleep for several periods backs up once on waking, not once per missed period;
      // a failed backup is tried again one period later.
      due = now + period_ms;
    }
    arm();
  };
  arm();
  return () => {
    stopped = true;
    host.clear(handle);
  };
}

// The last failure's text is state the backup card shares: it lives below the screens.
export { set_automatic_backup_failure, use_automatic_backup_failure } from "../state/backup_failure";

export interface AutomaticBackup {
  enabled: boolean;
  directory: string | null | undefined;
  intervalHours: number;
  lastBackupAt?: string | null;
}

// Replaced whenever one of the settings changes (a backup that succeeded changes `lastBackupAt`),
// stopped when backups are off or the layout goes away.
export function use_automatic_backup(
  settings: AutomaticBackup | undefined,
  backup: (directory: string) => Promise<unknown>,
  host: TimerHost = window_timers,
): void {
  const enabled = settings?.enabled === true;
  const directory = settings?.directory?.trim() ?? "";
  const hours = settings?.intervalHours ?? 0;
  const last_backup_at = settings?.lastBackupAt ?? null;
  // When this window last started an automatic backup, by its own clock: the time the core records
  // is read back after the backup and may lag behind that clock (or not read at all), and must not
  // make the same window back up again before a period has passed. A new folder or period starts
  // afresh.
  const last_started = useRef<{ at: number; directory: string; hours: number } | null>(null);
  useEffect(() => {
    if (!enabled || directory === "") return;
    const period_ms = hours * HOUR_MS;
    const due = next_backup_due(last_backup_at, period_ms, host.now());
    return start_backup_timer(
      last_started.current?.directory === directory && last_started.current.hours === hours
        ? Math.max(due, last_started.current.at + period_ms)
        : due,
      period_ms,
      () => {
        last_started.current = { at: host.now(), directory, hours };
        backup(directory).then(
          () => set_automatic_backup_failure(null),
          (refusal: unknown) => set_automatic_backup_failure(error_display_text(refusal)),
        );
      },
      host,
    );
  }, [enabled, directory, hours, last_backup_at, backup, host]);
}
