// Chart of accounts, journal entries, ledger and trial balance. The entries are written by the
// automatic postings of invoices, expenses, payments and counter sales.
import { invoke_command } from "../lib/invoke";
import type { RowPage } from "../lib/paging";

export type AccountType = "asset" | "liability" | "equity" | "revenue" | "expense";

export interface AccountInput {
  code: string;
  name: string;
  accountType: AccountType;
  parentId: number | null;
  isGroup: boolean;
  currencyCode: string;
}

export interface Account {
  id: number;
  code: string;
  name: string;
  accountType: string;
  parentId: number | null;
  isGroup: boolean;
  isActive: boolean;
  currencyCode: string;
  createdAt: string;
}

export interface JournalEntry {
  id: number;
  journalId: number;
  journalCode: string;
  journalName: string;
  entryDate: string;
  reference: string | null;
  description: string;
  sourceType: string | null;
  sourceId: number | null;
  // "draft", "posted" or "reversed"
  status: string;
  totalDebit: number;
  totalCredit: number;
}

export interface LedgerLine {
  entryId: number;
  lineId: number;
  entryDate: string;
  journalCode: string;
  reference: string | null;
  description: string;
  accountId: number;
  accountCode: string;
  accountName: string;
  debit: number;
  credit: number;
  // running debit minus credit over the lines in their order
  balance: number;
}

export interface TrialBalanceRow {
  accountId: number;
  accountCode: string;
  accountName: string;
  totalDebit: number;
  totalCredit: number;
  debitBalance: number;
  creditBalance: number;
}

export function list_accounts(includeInactive: boolean): Promise<Account[]> {
  return invoke_command<Account[]>("list_accounts", { includeInactive });
}

export function create_account(input: AccountInput): Promise<number> {
  return invoke_command<number>("create_account", { input });
}

export function list_journal_entries(): Promise<JournalEntry[]> {
  return invoke_command<JournalEntry[]>("list_journal_entries");
}

export function list_journal_entries_paginated(limit: number, offset: number): Promise<RowPage<JournalEntry>> {
  return invoke_command<RowPage<JournalEntry>>("list_journal_entries_paginated", { limit, offset });
}

// null account: every account; null dates: no bound.
export function list_ledger(accountId: number | null, fromDate: string | null, toDate: string | null): Promise<LedgerLine[]> {
  return invoke_command<LedgerLine[]>("list_ledger", { accountId, fromDate, toDate });
}

// A line's place in the ledger's order with the balance after it: the next page is read after it
// and carries that balance on.
export interface LedgerPosition {
  entryDate: string;
  entryId: number;
  lineId: number;
  balance: number;
}

export function ledger_position(line: Pick<LedgerLine, "entryDate" | "entryId" | "lineId" | "balance">): LedgerPosition {
  return { entryDate: line.entryDate, entryId: line.entryId, lineId: line.lineId, balance: line.balance };
}

// A page of the ledger; each line's balance runs over the whole list, the lines before the page
// included. Read after a line's place it costs only its lines at any depth; by offset alone the
// lines before it are walked. The count is left to get_ledger_summary (null here).
export function list_ledger_paginated(accountId: number | null, limit: number, offset: number, after: LedgerPosition | null = null): Promise<LedgerPage> {
  return invoke_command<LedgerPage>("list_ledger_paginated", { accountId, fromDate: null, toDate: null, limit, offset, after, count: false });
}

export type LedgerPage = Omit<RowPage<LedgerLine>, "total"> & { total: number | null };

// Read once per filter: the number of lines, the place after which each page of `limit` lines but
// the first starts (`pageAfters[k]` for page k + 1), and the last page's (null when it is the first).
export interface LedgerSummary {
  total: number;
  lastPageAfter: LedgerPosition | null;
  pageAfters: LedgerPosition[];
}

export function get_ledger_summary(accountId: number | null, limit: number): Promise<LedgerSummary> {
  return invoke_command<LedgerSummary>("get_ledger_summary", { accountId, fromDate: null, toDate: null, limit });
}

export function get_trial_balance(): Promise<TrialBalanceRow[]> {
  return invoke_command<TrialBalanceRow[]>("get_trial_balance");
}
