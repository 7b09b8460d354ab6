// The marketplace account: seller and sub-account sessions, sub-account administration on the
// server, and seller registration. Each call waits on the marketplace server (30 s at most).
import { invoke_command } from "../lib/invoke";

export interface MarketplaceSession {
  connected: boolean;
  sellerId: number | null;
  sellerName: string | null;
  sellerEmail: string | null;
  shopId: number | null;
  shopName: string | null;
  deviceId: string;
  capabilities: unknown;
  desktopAccessEnabled: boolean;
  publicShopActive: boolean;
  shopRegistrationApproved: boolean;
  subaccountId: number | null;
  subaccountUsername: string | null;
  subaccountName: string | null;
  subaccountRole: string | null;
  permissions: string[];
}

// Replies passed on as the server sent them (keys sorted).
export type ServerReply = unknown;

// What this computer is to the shop (its numbering series), answered at the first sign-in of an
// installation; left out, the numbering stays as it is.
export interface ComputerArguments {
  computerRole: string | null;
  series: string | null;
  continueFrom: number | null;
}

export function connect_miravex_seller(
  email: string, password: string, deviceName: string | null, computer?: ComputerArguments,
): Promise<MarketplaceSession> {
  return invoke_command<MarketplaceSession>("connect_miravex_seller", { email, password, deviceName, ...computer });
}

export function get_miravex_session(): Promise<MarketplaceSession> {
  return invoke_command<MarketplaceSession>("get_miravex_session");
}

export function disconnect_miravex_seller(): Promise<null> {
  return invoke_command<null>("disconnect_miravex_seller");
}

export function connect_miravex_subaccount(
  email: string, username: string, password: string, deviceName: string | null, computer?: ComputerArguments,
): Promise<MarketplaceSession> {
  return invoke_command<MarketplaceSession>("connect_miravex_subaccount", {
    email, username, password, deviceName, ...computer,
  });
}

export function list_miravex_subaccounts(): Promise<ServerReply> {
  return invoke_command<ServerReply>("list_miravex_subaccounts");
}

export function create_miravex_subaccount(
  username: string, displayName: string, password: string, roleCode: string,
): Promise<ServerReply> {
  return invoke_command<ServerReply>("create_miravex_subaccount", { username, displayName, password, roleCode });
}

// `password` null keeps the current one.
export function update_miravex_subaccount(
  id: number, displayName: string, password: string | null, roleCode: string, status: string,
): Promise<ServerReply> {
  return invoke_command<ServerReply>("update_miravex_subaccount", { id, displayName, password, roleCode, status });
}

export function revoke_miravex_subaccount_sessions(id: number): Promise<ServerReply> {
  return invoke_command<ServerReply>("revoke_miravex_subaccount_sessions", { id });
}

// Without an id: the audit of every sub-account.
export function list_miravex_subaccount_audit(subaccountId: number | null): Promise<ServerReply> {
  return invoke_command<ServerReply>("list_miravex_subaccount_audit", { subaccountId });
}

export interface SellerRegistration {
  name: string;
  lastName: string | null;
  email: string;
  phone: string;
  password: string;
  passwordConfirmation: string;
  shopName: string;
  address: string;
}

export function register_miravex_seller(input: SellerRegistration): Promise<ServerReply> {
  return invoke_command<ServerReply>("register_miravex_seller", { ...input });
}

export function verify_miravex_seller_registration(email: string, verificationCode: string): Promise<ServerReply> {
  return invoke_command<ServerReply>("verify_miravex_seller_registration", { email, verificationCode });
}

export function resend_miravex_seller_registration_code(email: string): Promise<ServerReply> {
  return invoke_command<ServerReply>("resend_miravex_seller_registration_code", { email });
}

// ---- Synchronisation run, status and queue (keys in snake_case, as the core answers them)

// The counts of the local queue added to the server's own status reply; the server's keys pass
// through unchanged (`pending` and `conflicts` only when its reply carries them).
export interface SyncStatus {
  local_pending: number;
  local_failed: number;
  local_conflicts: number;
  last_error: string | null;
  last_success_at: string | null;
  last_push_response: string | null;
  last_pull_response: string | null;
  pending?: number;
  conflicts?: number;
  [serverKey: string]: unknown;
}

export function get_sync_status(): Promise<SyncStatus> {
  return invoke_command<SyncStatus>("get_sync_status");
}

export interface SyncQueueEntry {
  id: number;
  entity_type: string;
  local_id: number;
  operation: "upsert" | "delete";
  status: "pending" | "failed" | "conflict";
  updated_at: string;
  last_error: string | null;
  attempts: number;
  last_attempt_at: string | null;
  next_attempt_at: string | null;
}

// Failed first, then conflicts, then pending entries, each newest first; at most 200.
export function list_sync_queue(): Promise<SyncQueueEntry[]> {
  return invoke_command<SyncQueueEntry[]>("list_sync_queue");
}

export interface SyncConflict {
  id: number;
  entityType: string;
  localId: number;
  local: string; // JSON text as stored
  server: string;
  status: string;
  createdAt: string;
}

export function list_sync_conflicts(): Promise<SyncConflict[]> {
  return invoke_command<SyncConflict[]>("list_sync_conflicts");
}

export type ConflictResolution = "local" | "server" | "merged";

export function resolve_sync_conflict(id: number, resolution: ConflictResolution): Promise<null> {
  return invoke_command<null>("resolve_sync_conflict", { id, resolution });
}

export interface SyncImportReport {
  received: number;
  inserted: number;
  updated: number;
  skipped: number;
  conflicts: number;
  errors: string[];
  [more: string]: unknown;
}

export interface SyncRunReport {
  push: unknown;
  pull: unknown;
  importReport: SyncImportReport;
  partCatalogReport: { version: unknown; items: number } | null;
  recordsReport: { received: number; processed: number; errors: string[] };
  operationsReport: unknown;
  purgedSentOperations: number;
}

// One whole run: push, pull, acknowledgement. The core lets one run at a time through.
export function sync_now(): Promise<SyncRunReport> {
  return invoke_command<SyncRunReport>("sync_now");
}

