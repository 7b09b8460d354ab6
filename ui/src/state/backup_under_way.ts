import { useSyncExternalStore } from "react";

// How many backups started by the frame itself (the automatic one, the one before an update) are
// still waiting for their answer: while one is, the header shows how far the core has got.
let under_way = 0;
const listeners = new Set<() => void>();

function changed(by: number): void {
  under_way += by;
  for (const listener of listeners) listener();
}

export function track_backup<T>(backup: Promise<T>): Promise<T> {
  changed(1);
  return backup.finally(() => changed(-1));
}

export function use_backup_under_way(): boolean {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => under_way > 0,
  );
}
