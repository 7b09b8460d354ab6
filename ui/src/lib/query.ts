import { QueryClient } from "@tanstack/react-query";

// Keys shared by several screens. A key is a list: its first element names the read, the further
// elements are the read's parameters (["document", id]); a write marks stale the keys it changed.
export const query_keys = {
  startup_status: ["startup-status"],
  company: ["company"],
  currencies: ["currencies"],
  clients: ["clients"],
  items: ["items"],
  invoices: ["invoices"],
  quotes: ["quotes"],
  dashboard: ["dashboard"],
  miravex_session: ["miravex-session"],
  miravex_sync_status: ["miravex-sync-status"],
  miravex_sync_queue: ["miravex-sync-queue"],
  backup_settings: ["backup-settings"],
  tax_rates: ["tax-rates"],
  payroll_settings: ["payroll-settings"],
  sync_conflicts: ["sync-conflicts"],
} as const;

// A failed read is tried once more; nothing is read again just because the window regained focus.
// Reads and writes that differ (the session and sync reads are not retried) say so where they are made.
export function create_query_client(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 1, refetchOnWindowFocus: false },
      mutations: { retry: false },
    },
  });
}
