export const marketplace_keys = {
  session: ["miravex-session"],
  sync_status: ["miravex-sync-status"],
  sync_queue: ["miravex-sync-queue"],
  sync_conflicts: ["sync-conflicts"],
  subaccounts: ["miravex-subaccounts"],
  subaccount_audit: ["miravex-subaccount-audit"],
} as const;
