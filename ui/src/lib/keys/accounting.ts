export const accounting_keys = {
  accounts: ["accounts"],
  active_accounts: ["accounts", false],
  entries: (offset: number) => ["journal-entries", offset],
  ledger: (accountId: number | null, offset: number, after: unknown) => ["ledger", accountId, "page", offset, after],
  ledger_summary: (accountId: number | null) => ["ledger", accountId, "summary"],
  trial: ["trial-balance"],
} as const;
