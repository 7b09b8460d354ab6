// Tabs, chart search and ledger choices of the accounting screen.
import type { Account, AccountInput, AccountType } from "../../commands/accounting";

export type AccountingTab = "accounts" | "journals" | "ledger";

export const ACCOUNTING_TABS: AccountingTab[] = ["accounts", "journals", "ledger"];

export const ACCOUNT_TYPES: AccountType[] = ["expense", "asset", "liability", "equity", "revenue"];

// Only "/accounts" and "/ledger" name their tab; any other end shows the journals.
export function accounting_tab_of_path(pathname: string): AccountingTab {
  const end = pathname.replace(/\/+$/, "");
  if (end.endsWith("/accounts")) return "accounts";
  if (end.endsWith("/ledger")) return "ledger";
  return "journals";
}

export function filter_accounts(accounts: readonly Account[], search: string): Account[] {
  const needle = search.toLowerCase();
  return accounts.filter((account) => `${account.code} ${account.name}`.toLowerCase().includes(needle));
}

export function ledger_account_choices(accounts: readonly Account[]): Account[] {
  return accounts.filter((account) => !account.isGroup);
}

export function account_label(code: string, name: string): string {
  return `${code} — ${name}`;
}

export function new_account_form(): AccountInput {
  return { code: "", name: "", accountType: "expense", parentId: null, isGroup: false, currencyCode: "DZD" };
}
