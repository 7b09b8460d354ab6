import { useSyncExternalStore } from "react";

// The text of the last automatic backup that failed, until a backup succeeds; the backup card
// shows it.
let last_failure: string | null = null;
const listeners = new Set<() => void>();

export function set_automatic_backup_failure(text: string | null): void {
  if (text === last_failure) return;
  last_failure = text;
  for (const listener of listeners) listener();
}

export function use_automatic_backup_failure(): string | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => last_failure,
  );
}
