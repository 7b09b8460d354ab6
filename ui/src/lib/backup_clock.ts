// The times the core records for backups, read against the computer's clock.

const UTC_STAMP = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})/;

// The core's datetime('now') text ("YYYY-MM-DD HH:MM:SS", UTC) as milliseconds; null when it is
// none or not of that form.
export function utc_stamp_ms(text: string | null | undefined): number | null {
  const m = text ? UTC_STAMP.exec(text) : null;
  if (!m) return null;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6]));
  return Number.isFinite(ms) ? ms : null;
}

// Whether the recorded time of the last backup lies after the computer's clock: it was taken
// while the clock ran ahead, or the clock has since fallen back.
export function backup_time_ahead_of_clock(last_backup_at: string | null | undefined, now: number): boolean {
  const last = utc_stamp_ms(last_backup_at);
  return last !== null && last > now;
}
