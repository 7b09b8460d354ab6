// Backups and their settings, restore staging, the data-health report with the client repair and
// the client purge, and the demonstration data.
import { invoke_command } from "../lib/invoke";

export interface BackupSettings {
  enabled: boolean;
  directory: string | null;
  intervalHours: number;
  lastBackupAt: string | null;
}

export function get_backup_settings(): Promise<BackupSettings> {
  return invoke_command<BackupSettings>("get_backup_settings");
}

// `directory` null clears the folder.
export function set_backup_settings(enabled: boolean, directory: string | null, intervalHours: number): Promise<BackupSettings> {
  return invoke_command<BackupSettings>("set_backup_settings", { enabled, directory, intervalHours });
}

// Answers the path of the file written.
export function backup_database(directory: string): Promise<string> {
  return invoke_command<string>("backup_database", { directory });
}

// Only stages the file: it replaces the live database at the next start.
export function restore_database(backupPath: string): Promise<unknown> {
  return invoke_command<unknown>("restore_database", { backupPath });
}

export interface DataHealthReport {
  schemaVersion: number;
  quickCheck: string;
  foreignKeyViolations: number;
  clientsTotal: number;
  clientsActive: number;
  clientsArchived: number;
  clientsWithIdentity: number;
  remoteIdentityConflicts: number;
  restorableMergedClients: number;
  orphanClientMappings: number;
  documentsWithArchivedClient: number;
  inconsistentDocuments: number;
  syncPending: number;
  syncFailed: number;
  syncConflicts: number;
  syncSent: number;
  clientAutoMergesTotal: number;
  clientAutoMergesLast30Days: number;
  identityCountersOverLimit: number;
  // The tables whose definition is not the program's own.
  alteredTables: string[];
  // Values stored under another kind than their column's, named by table, row and column (none in a
  // diagnosis kept by an earlier version).
  valuesOfAnotherKind?: string[];
  // The search indexes out of step with their tables, by name.
  searchIndexesOutOfStep?: string[];
  repairRecommended: boolean;
  lastRepairStatus: string | null;
  lastRepairAt: string | null;
}

// Reads the whole database; the core keeps its result with its time.
export function run_data_health_check(): Promise<DataHealthReport> {
  return invoke_command<DataHealthReport>("run_data_health_check");
}

// The last diagnosis the core kept, and when it was made (UTC, ISO 8601).
export interface DataHealthCheck {
  checkedAt: string;
  report: DataHealthReport;
}

// Null when no diagnosis was ever made on this database.
export function get_last_data_health_check(): Promise<DataHealthCheck | null> {
  return invoke_command<DataHealthCheck | null>("get_last_data_health_check");
}

export interface ClientRepairReport {
  preview: boolean;
  backupPath: string | null;
  restorableClients: number;
  restoredClients: number;
  identityKeysAssigned: number;
  documentsReassigned: number;
  financialDocumentsRepaired: number;
  ambiguousDocuments: number;
  remainingArchivedClients: number;
  quickCheck: string;
  foreignKeyViolations: number;
}

// A preview only counts; otherwise a safety copy is written first.
export function repair_client_sync_incident(preview: boolean): Promise<ClientRepairReport> {
  return invoke_command<ClientRepairReport>("repair_client_sync_incident", { preview });
}

export interface ClientPurgeReport {
  backupPath: string;
  clientsDeleted: number;
  documentsPreserved: number;
  deliveryNotesPreserved: number;
  posSalesPreserved: number;
  clientMappingsDeleted: number;
  clientQueueEntriesDeleted: number;
  clientConflictsDeleted: number;
  marketplaceOrdersAnonymized: number;
  syncDiagnosticsCleared: number;
  visibleClientsAfter: number;
  quickCheck: string;
  foreignKeyViolations: number;
}

export function purge_all_clients(): Promise<ClientPurgeReport> {
  return invoke_command<ClientPurgeReport>("purge_all_clients");
}

// Each answers a French sentence saying how many rows it added.
export function seed_demo_data(): Promise<string> {
  return invoke_command<string>("seed_demo_data");
}

export function seed_demo_users(): Promise<string> {
  return invoke_command<string>("seed_demo_users");
}

// What this computer is to the shop, answered at a restore of another computer's backup or at the
// first sign-in of an installation.
export type ComputerRole = "first" | "replace" | "added";

export interface BackupComputer {
  otherComputer: boolean;
  series: string;
  // The least number a replacing computer continues the backup's series from.
  seriesFloor: number;
  // The letters the backup's file has seen: another computer of the shop may hold them.
  seenSeries: string[];
}

export function inspect_backup_computer(backupPath: string): Promise<BackupComputer> {
  return invoke_command<BackupComputer>("inspect_backup_computer", { backupPath });
}

export function restore_database_as(
  backupPath: string, computerRole: ComputerRole | null, series: string | null, continueFrom: number | null = null,
): Promise<unknown> {
  return invoke_command<unknown>("restore_database", { backupPath, computerRole, series, continueFrom });
}

export interface NumberingSeries {
  series: string;
  nextInvoice: string;
  examplePos: string;
  hasIssued: boolean;
  roleAnswered: boolean;
  canChoose: boolean;
  seenSeries: string[];
}

export function get_numbering_series(): Promise<NumberingSeries> {
  return invoke_command<NumberingSeries>("get_numbering_series");
}

// The search indexes made again from their tables, by name, and the rows they were made from.
export interface SearchIndexRepairReport {
  rebuilt: string[];
  rows: number;
}

export function repair_search_indexes(): Promise<SearchIndexRepairReport> {
  return invoke_command<SearchIndexRepairReport>("repair_search_indexes");
}

// The values of another kind corrected, each with what it became, and the safety copy taken before.
export interface ValueRepairReport {
  corrected: string[];
  backupPath: string;
}

export function repair_values_of_another_kind(): Promise<ValueRepairReport> {
  return invoke_command<ValueRepairReport>("repair_values_of_another_kind");
}

// Long work under way in the core (a backup, the data-health check, the search indexes' repair, a restore):
// the step it is at and how far that step has gone, `done` out of `total` (0 when it cannot be told).
export interface WorkStep {
  work: "backup" | "health_check" | "search_repair" | "restore";
  step: string;
  done: number;
  total: number;
}

export function get_work_progress(): Promise<WorkStep[]> {
  return invoke_command<WorkStep[]>("get_work_progress");
}
