// What the sync button, the sync panel and a run show, from the core's status, queue and report.
import type { TFunction } from "i18next";
import type { SyncQueueEntry, SyncRunReport, SyncStatus } from "../commands/marketplace";
import { format_date_time } from "../lib/format";
import { error_display_text } from "../lib/invoke";
import { MIRAVEX_SESSION_EXPIRY_TEST } from "../lib/session";

export const NO_SESSION_SYNC_TITLE = "Synchroniser avec la session sécurisée";
export const MISSING_IMPORT_REPORT = "Rapport d'import absent après le pull.";
export const SESSION_EXPIRED_SYNC_TEXT =
  "Session Miravex expirée. Utilisez le bouton de déconnexion pour reconnecter le compte vendeur.";
export const MIRAVEX_SESSION_STORAGE_KEY = "orvanta-miravex-session";

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export interface SyncCounts {
  pending: number;
  failed: number;
  conflicts: number;
}

// The conflicts are the local count, else the server's, else none.
export function sync_counts(status: Partial<SyncStatus> | null | undefined): SyncCounts {
  const conflicts = typeof status?.local_conflicts === "number" ? status.local_conflicts : status?.conflicts;
  return { pending: count(status?.local_pending), failed: count(status?.local_failed), conflicts: count(conflicts) };
}

export function counts_line(counts: SyncCounts, t: TFunction): string {
  return [
    `${counts.pending} ${t("syncPanel.pendingShort")}`,
    `${counts.failed} ${t("syncPanel.failedShort")}`,
    `${counts.conflicts} ${t("syncPanel.conflictsShort")}`,
  ].join(" · ");
}

export function sync_button_title(has_session: boolean, status: Partial<SyncStatus> | null | undefined, t: TFunction): string {
  if (!has_session) return NO_SESSION_SYNC_TITLE;
  return `${t("syncPanel.title")} · ${counts_line(sync_counts(status), t)}`;
}

// The red badge's figure; nothing to show at 0.
export function sync_badge_count(status: Partial<SyncStatus> | null | undefined): number {
  const counts = sync_counts(status);
  return counts.pending + counts.failed + counts.conflicts;
}

// The profile panel's line: the server's own figures when its reply carries them, else the local ones.
export function profile_sync_line(status: Partial<SyncStatus> | null | undefined, t: TFunction): string {
  const pending = count(typeof status?.pending === "number" ? status.pending : status?.local_pending);
  const conflicts = count(typeof status?.conflicts === "number" ? status.conflicts : status?.local_conflicts);
  if (pending > 0) return t("profile.syncPending", { count: pending });
  if (conflicts > 0) return t("profile.syncConflicts", { count: conflicts });
  return t("profile.active");
}

export function entry_kind(entity_type: string, t: TFunction): string {
  if (entity_type.includes("stock")) return t("syncPanel.kinds.stock");
  if (["item", "client", "invoice", "quote"].includes(entity_type)) return t(`syncPanel.kinds.${entity_type}`);
  return entity_type;
}

export interface EntryView {
  title: string;
  state: string;
  tone: "failed" | "conflict" | "pending";
  detail: string;
  attempts: string;
  error: string | null;
}

// The core's stamps (datetime('now') texts, RFC 3339 with nanoseconds) as the shop's date and time.
export function last_sync_line(status: Partial<SyncStatus> | null | undefined, t: TFunction, language: string): string {
  const last = status?.last_success_at ? format_date_time(status.last_success_at, language) : t("syncPanel.never");
  return `${t("syncPanel.lastSync")}: ${last}`;
}

export function queue_entry_view(entry: SyncQueueEntry, t: TFunction, language = "fr"): EntryView {
  const tone = entry.status === "failed" ? "failed" : entry.status === "conflict" ? "conflict" : "pending";
  const state = tone === "failed" ? t("syncPanel.failed") : tone === "conflict" ? t("syncPanel.conflicts") : t("syncPanel.pending");
  const operation = entry.operation === "delete" ? t("syncPanel.operations.delete") : t("syncPanel.operations.upsert");
  const next = entry.next_attempt_at ? ` · ${t("syncPanel.nextAttempt")} ${format_date_time(entry.next_attempt_at, language)}` : "";
  return {
    title: `${entry_kind(String(entry.entity_type ?? ""), t)} #${entry.local_id}`,
    state,
    tone,
    detail: `${operation} · ${format_date_time(entry.updated_at, language)}`,
    attempts: `${t("syncPanel.attempt")} ${count(entry.attempts)}${next}`,
    error: entry.last_error ? entry.last_error : null,
  };
}

// The last error only means something while entries are failed or conflicting.
export function visible_last_error(status: Partial<SyncStatus> | null | undefined): string | null {
  const counts = sync_counts(status);
  if (!status?.last_error || (counts.failed <= 0 && counts.conflicts <= 0)) return null;
  return status.last_error;
}

// The summary of a finished run; throws the texts a run that did not import everything ends with.
export function run_summary(report: Partial<SyncRunReport> | null | undefined): string {
  const imported = report?.importReport;
  if (!imported || typeof imported !== "object") throw new Error(MISSING_IMPORT_REPORT);
  const errors = Array.isArray(imported.errors) ? imported.errors : [];
  if (errors.length > 0) throw new Error(`Import incomplet : ${errors.join("; ")}`);
  let text =
    `${count(imported.received)} produits reçus · ${count(imported.inserted)} ajoutés · ` +
    `${count(imported.updated)} mis à jour · ${count(imported.skipped)} ignorés · ${count(imported.conflicts)} conflit(s)`;
  const records = report?.recordsReport?.received;
  if (typeof records === "number" && records > 0) text += ` · ${records} fiches synchronisées`;
  return text;
}

export interface RunFailure {
  text: string;
  session_ended: boolean;
}

export function run_failure(failure: unknown): RunFailure {
  const text = error_display_text(failure);
  if (MIRAVEX_SESSION_EXPIRY_TEST.test(text)) return { text: SESSION_EXPIRED_SYNC_TEXT, session_ended: true };
  return { text: `Synchronisation impossible : ${text}`, session_ended: false };
}
