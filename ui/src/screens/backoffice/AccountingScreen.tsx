// The accounting screen: chart of accounts, journal entries, ledger and trial balance.
import { useEffect, useState, type FormEvent } from "react";
import { Link, useLocation } from "react-router-dom";
import { useTranslation } from "react-i18next";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { DataTable } from "../../components/DataTable";
import { Dialog } from "../../components/Dialog";
import {
  create_account,
  get_ledger_summary,
  get_trial_balance,
  ledger_position,
  list_accounts,
  list_journal_entries_paginated,
  list_ledger_paginated,
  type AccountInput,
  type AccountType,
  type LedgerPosition,
} from "../../commands/accounting";
import { Pager } from "../../components/Pager";
import { PAGE_SIZE } from "../../lib/paging";
import { format_money } from "../../lib/format";
import { FormButtons, TextField } from "../../components/fields";
import { Card, PageHead, SelectField } from "./parts";
import { ACCOUNTING_TABS, ACCOUNT_TYPES, account_label, accounting_tab_of_path, filter_accounts, ledger_account_choices, new_account_form } from "./accounting_logic";
import { accounting_keys } from "../../lib/keys/accounting";

const FIRST_LEDGER_START: ReadonlyMap<number, LedgerPosition | null> = new Map([[0, null]]);

export function AccountingScreen() {
  const { t } = useTranslation();
  const tab = accounting_tab_of_path(useLocation().pathname);
  return (
    <div className="bo-page">
      <PageHead label={t("accounting.label")} title={t("accounting.title")} subtitle={t("accounting.subtitle")} />
      <nav className="bo-tabs" aria-label={t("accounting.label")}>
        {ACCOUNTING_TABS.map((entry) => (
          <Link
            key={entry}
            to={`/accounting/${entry}`}
            className={entry === tab ? "button bo-tab-current" : "button"}
            aria-current={entry === tab ? "page" : undefined}
          >
            {t(`accounting.tabs.${entry}`)}
          </Link>
        ))}
      </nav>
      {tab === "accounts" ? <AccountsTab /> : null}
      {tab === "journals" ? <JournalsTab /> : null}
      {tab === "ledger" ? <LedgerTab /> : null}
    </div>
  );
}

function use_accounts() {
  return useQuery({ queryKey: accounting_keys.active_accounts, queryFn: () => list_accounts(false) });
}

function AccountsTab() {
  const { t } = useTranslation();
  const accounts = use_accounts();
  const [search, set_search] = useState("");
  const [open, set_open] = useState(false);
  const [form, set_form] = useState<AccountInput>(new_account_form);
  const client = useQueryClient();
  const save = use_command_mutation({
    mutationFn: () => create_account(form),
    onSuccess: () => {
      set_open(false);
      set_form(new_account_form());
      void client.invalidateQueries({ queryKey: accounting_keys.accounts });
    },
    // A refusal keeps the dialog open and says nothing more.
    onError: () => undefined,
  });
  const send = (event: FormEvent) => {
    event.preventDefault();
    save.mutate();
  };
  return (
    <Card
      title={t("accounting.chart")}
      actions={
        <>
          <TextField label={t("common.search")} type="search" value={search} onChange={set_search} placeholder={t("accounting.searchPlaceholder")} />
          <button type="button" className="button button-primary" onClick={() => set_open(true)}>
            {t("accounting.newAccount")}
          </button>
        </>
      }
    >
      <DataTable
        rows={filter_accounts(accounts.data ?? [], search)}
        loading={accounts.isPending}
        row_key={(account) => account.id}
        columns={[
          { key: "code", header: t("accounting.code"), cell: (account) => account.code },
          { key: "name", header: t("accounting.name"), cell: (account) => account.name },
          { key: "type", header: t("accounting.type"), cell: (account) => t(`accounting.types.${account.accountType}`, { defaultValue: account.accountType }) },
          { key: "postable", header: t("accounting.postable"), cell: (account) => (account.isGroup ? t("accounting.group") : t("accounting.yes")) },
          { key: "status", header: t("accounting.status"), cell: (account) => (account.isActive ? t("accounting.active") : t("accounting.inactive")) },
        ]}
      />
      <Dialog open={open} title={t("accounting.newAccount")} onClose={() => set_open(false)} busy={save.isPending} closeOnEscape={false} closeOnOutsideClick={false}>
        <form onSubmit={send}>
          <div className="bo-form">
            <TextField label={t("accounting.code")} value={form.code} onChange={(code) => set_form({ ...form, code })} required />
            <TextField label={t("accounting.name")} value={form.name} onChange={(name) => set_form({ ...form, name })} required />
            <SelectField
              label={t("accounting.type")}
              value={form.accountType}
              onChange={(accountType) => set_form({ ...form, accountType: accountType as AccountType })}
              options={ACCOUNT_TYPES.map((type) => ({ value: type, label: t(`accounting.types.${type}`) }))}
            />
          </div>
          <FormButtons busy={save.isPending} submitLabel={t("common.save")} cancelLabel={t("common.cancel")} onCancel={() => set_open(false)} />
        </form>
      </Dialog>
    </Card>
  );
}

function JournalsTab() {
  const { t, i18n } = useTranslation();
  const [offset, set_offset] = useState(0);
  const entries = useQuery({ queryKey: accounting_keys.entries(offset), queryFn: () => list_journal_entries_paginated(PAGE_SIZE, offset), placeholderData: keepPreviousData });
  return (
    <Card title={t("accounting.entries")}>
      <DataTable
        rows={entries.isError ? [] : entries.data?.rows}
        loading={entries.isPending}
        row_key={(entry) => entry.id}
        columns={[
          { key: "date", header: t("accounting.date"), cell: (entry) => entry.entryDate },
          { key: "journal", header: t("accounting.journal"), cell: (entry) => entry.journalCode },
          { key: "reference", header: t("accounting.reference"), cell: (entry) => entry.reference || "—" },
          { key: "description", header: t("accounting.description"), cell: (entry) => entry.description },
          { key: "status", header: t("accounting.status"), cell: (entry) => t(`accounting.entryStatuses.${entry.status}`, { defaultValue: entry.status }) },
          { key: "debit", header: t("accounting.debit"), align: "end", cell: (entry) => format_money(entry.totalDebit, i18n.language) },
          { key: "credit", header: t("accounting.credit"), align: "end", cell: (entry) => format_money(entry.totalCredit, i18n.language) },
        ]}
      />
      <Pager page={entries.isError ? undefined : entries.data} onMove={set_offset} />
    </Card>
  );
}

function LedgerTab() {
  const { t, i18n } = useTranslation();
  const accounts = use_accounts();
  const [account_id, set_account_id] = useState<number | null>(null);
  const [offset, set_offset] = useState(0);
  // The place each page met starts after (the line before it, with its balance), by offset, kept
  // for a page read before the summary came; the summary gives every page's. A move to a page whose
  // place is known reads only its lines; the first page starts after none.
  const [starts, set_starts] = useState<ReadonlyMap<number, LedgerPosition | null>>(FIRST_LEDGER_START);
  // The summary and the trial balance sum whole tables: they are asked once the filter's first page
  // has drawn, never ahead of it.
  const [drawn_account, set_drawn_account] = useState<number | null | undefined>(undefined);
  const page_drawn = drawn_account === account_id;
  const summary = useQuery({ queryKey: accounting_keys.ledger_summary(account_id), queryFn: () => get_ledger_summary(account_id, PAGE_SIZE), placeholderData: keepPreviousData, enabled: page_drawn });
  // A summary still shown from the filter before gives no place.
  const places = summary.isPlaceholderData ? undefined : summary.data?.pageAfters;
  const after = offset === 0 ? null : (places?.[offset / PAGE_SIZE - 1] ?? starts.get(offset));
  const ledger = useQuery({
    queryKey: accounting_keys.ledger(account_id, offset, after ?? null),
    queryFn: () => list_ledger_paginated(account_id, PAGE_SIZE, offset, after ?? null),
    placeholderData: keepPreviousData,
  });
  useEffect(() => {
    if (ledger.isSuccess && !ledger.isPlaceholderData) set_drawn_account(account_id);
  }, [ledger.isSuccess, ledger.isPlaceholderData, account_id]);
  const total = summary.data?.total ?? 0;
  const move = (target: number) => {
    const rows = ledger.data?.rows ?? [];
    // The page after the one shown starts after its last line.
    if (rows.length > 0) set_starts(new Map(starts).set((ledger.data?.offset ?? 0) + PAGE_SIZE, ledger_position(rows[rows.length - 1])));
    set_offset(target);
  };
  const trial = useQuery({ queryKey: accounting_keys.trial, queryFn: get_trial_balance, enabled: drawn_account !== undefined });
  const money = (amount: number) => format_money(amount, i18n.language);
  return (
    <>
      <Card title={t("accounting.ledger")}>
        <SelectField
          label={t("accounting.account")}
          value={account_id === null ? "" : String(account_id)}
          onChange={(value) => {
            set_account_id(value === "" ? null : Number(value));
            set_offset(0);
            set_starts(FIRST_LEDGER_START);
          }}
          options={[
            { value: "", label: t("accounting.allAccounts") },
            ...ledger_account_choices(accounts.data ?? []).map((account) => ({ value: String(account.id), label: account_label(account.code, account.name) })),
          ]}
        />
        <DataTable
          rows={ledger.isError ? [] : ledger.data?.rows}
          loading={ledger.isPending}
          row_key={(line) => line.lineId}
          columns={[
            { key: "date", header: t("accounting.date"), cell: (line) => line.entryDate },
            { key: "reference", header: t("accounting.reference"), cell: (line) => line.reference || "—" },
            { key: "account", header: t("accounting.account"), cell: (line) => account_label(line.accountCode, line.accountName) },
            { key: "debit", header: t("accounting.debit"), align: "end", cell: (line) => money(line.debit) },
            { key: "credit", header: t("accounting.credit"), align: "end", cell: (line) => money(line.credit) },
            { key: "balance", header: t("accounting.balance"), align: "end", cell: (line) => money(line.balance) },
          ]}
        />
        <Pager page={ledger.isError || !ledger.data || !summary.data ? undefined : { offset: ledger.data.offset, total, rows: ledger.data.rows }} onMove={move} />
      </Card>
      <Card title={t("accounting.trialBalance")}>
        <DataTable
          rows={trial.isError ? [] : trial.data}
          loading={trial.isPending}
          row_key={(row) => row.accountId}
          columns={[
            { key: "account", header: t("accounting.account"), cell: (row) => account_label(row.accountCode, row.accountName) },
            { key: "debit", header: t("accounting.debit"), align: "end", cell: (row) => money(row.totalDebit) },
            { key: "credit", header: t("accounting.credit"), align: "end", cell: (row) => money(row.totalCredit) },
            { key: "debitBalance", header: t("accounting.debitBalance"), align: "end", cell: (row) => money(row.debitBalance) },
            { key: "creditBalance", header: t("accounting.creditBalance"), align: "end", cell: (row) => money(row.creditBalance) },
          ]}
        />
      </Card>
    </>
  );
}
