// Open synchronisation conflicts and their resolution. `local` and `server` arrive as the JSON
// texts the synchronisation stored, not parsed.
import { invoke_command } from "../lib/invoke";

export interface SyncConflict {
  id: number;
  entityType: string;
  localId: number | null;
  local: unknown;
  server: unknown;
  status: string;
  createdAt: string | null;
}

export type ConflictResolution = "local" | "server" | "merged";

// Newest first.
export function list_sync_conflicts(): Promise<SyncConflict[]> {
  return invoke_command<SyncConflict[]>("list_sync_conflicts");
}

export function resolve_sync_conflict(id: number, resolution: ConflictResolution): Promise<null> {
  return invoke_command<null>("resolve_sync_conflict", { id, resolution });
}
