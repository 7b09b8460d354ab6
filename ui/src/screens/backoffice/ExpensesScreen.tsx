// The expenses screen: filtered list with totals, form, trash and CSV export.
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { Badge, type BadgeVariant } from "../../components/Badge";
import { DataTable } from "../../components/DataTable";
import { Dialog } from "../../components/Dialog";
import { get_company } from "../../commands/company";
import { pay_remaining, PAYMENT_METHODS } from "../../commands/payments";
import {
  create_expense,
  delete_expense,
  get_expense,
  list_expenses,
  restore_expense,
  seed_demo_expenses,
  update_expense,
  type Expense,
  type ExpenseCategory,
  type ExpenseInput,
  type ExpenseStatus,
} from "../../commands/expenses";
import { confirm_action } from "../../lib/dialogs";
import { use_can } from "../../lib/session";
import { download_file } from "../../lib/download";
import { format_date, format_money, today_iso } from "../../lib/format";
import { FormButtons, TextField } from "../../components/fields";
import { ErrorBox, Card, Indicator, NumberField, OutcomeBox, PageHead, SelectField, type Outcome, failure_text } from "./parts";
import {
  EXPENSES_CSV_TYPE,
  EXPENSE_CATEGORIES,
  EXPENSE_STATUSES,
  EXPENSE_TAX_RATES,
  FIRST_EXPENSE_FILTERS,
  expense_form_amounts,
  expense_form_of,
  expense_save_plan,
  expense_totals,
  expenses_csv,
  expenses_csv_name,
  filter_expenses,
  new_expense_form,
  parse_amount,
  type ExpenseFilters,
  type ExpensePeriod,
} from "./expenses_logic";
import { company_keys } from "../../lib/keys/company";
import { expense_keys } from "../../lib/keys/expenses";

const STATUS_VARIANT: Record<string, BadgeVariant> = { draft: "secondary", unpaid: "warning", paid: "success" };

interface OpenForm {
  id: number | null;
  // the status saved, which its payments gave it (null for a new expense)
  stored_status: string | null;
  form: ExpenseInput;
  amount_text: string;
}

export function ExpensesScreen() {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const [trash, set_trash] = useState(false);
  const [filters, set_filters] = useState<ExpenseFilters>(FIRST_EXPENSE_FILTERS);
  const [open, set_open] = useState<OpenForm | null>(null);
  const [demo_text, set_demo_text] = useState<Outcome | null>(null);
  const company = useQuery({ queryKey: company_keys.company, queryFn: get_company });
  const ifu = company.data?.fiscalRegime === "ifu";
  const shown = useQuery({ queryKey: expense_keys.list(trash), queryFn: () => list_expenses(trash) });
  const rows = filter_expenses(shown.data ?? [], filters);
  const totals = expense_totals(rows);
  const money = (amount: number) => format_money(amount, i18n.language);
  const category_label = (category: string) => t(`expenses.categories.${category}`, { defaultValue: category });
  const status_label = (status: string) => t(`expenses.statuses.${status}`, { defaultValue: status });
  const refresh = () => void client.invalidateQueries({ queryKey: expense_keys.all });

  const demo = use_command_mutation({
    mutationFn: seed_demo_expenses,
    onSuccess: () => {
      set_demo_text({ ok: true, text: t("expenses.demoLoaded") });
      refresh();
    },
    onError: (failure) => set_demo_text({ ok: false, text: failure_text(failure) }),
  });
  // A refused move to the trash (an expense still in the books) says why; a refused restore
  // leaves the list as it was, without a message.
  const remove = use_command_mutation({
    mutationFn: delete_expense,
    onSuccess: () => {
      set_demo_text(null);
      refresh();
    },
    onError: (failure) => set_demo_text({ ok: false, text: failure_text(failure) }),
  });
  const restore = use_command_mutation({ mutationFn: restore_expense, onSuccess: refresh, onError: () => undefined });

  const start_new = () => set_open({ id: null, stored_status: null, form: new_expense_form(ifu), amount_text: "0" });
  const start_edit = (row: Expense) =>
    set_open({ id: row.id, stored_status: row.status, form: expense_form_of(row, ifu), amount_text: String(row.amountHt) });
  const export_csv = () => {
    const headers = ["designation", "supplier", "category", "amountTtc", "status", "expenseDate", "paymentDate"].map((key) => t(`expenses.${key}`));
    download_file(expenses_csv(rows, { headers, category: category_label, status: status_label }), expenses_csv_name(), EXPENSES_CSV_TYPE);
  };
  const set_filter = (change: Partial<ExpenseFilters>) => set_filters({ ...filters, ...change });

  return (
    <div className="bo-page">
      <div className="bo-head-actions" style={{ justifyContent: "flex-end" }}>
        <button type="button" className="button" disabled={demo.isPending} onClick={() => demo.mutate()}>
          {demo.isPending ? t("common.loading") : t("expenses.loadDemo")}
        </button>
      </div>
      <OutcomeBox outcome={demo_text} />
      <PageHead
        label={t("expenses.title")}
        title={t("expenses.title")}
        subtitle={t("expenses.subtitle")}
        actions={
          <>
            <button type="button" className="button" disabled={rows.length === 0} onClick={export_csv}>
              {t("expenses.exportCsv")}
            </button>
            <button type="button" className="button button-primary" onClick={start_new}>
              {t("expenses.newExpense")}
            </button>
          </>
        }
      />
      <div className="bo-indicators">
        <Indicator label={t("expenses.totalHt")} value={money(totals.ht)} />
        <Indicator label={t("expenses.totalTva")} value={money(totals.tva)} />
        <Indicator label={t("expenses.totalTtc")} value={money(totals.ttc)} />
        <Indicator label={t("expenses.count")} value={totals.count} />
      </div>
      <Card title={t("expenses.filters")}>
        <div className="bo-filters">
          <TextField label={t("common.search")} type="search" value={filters.search} onChange={(search) => set_filter({ search })} placeholder={t("expenses.searchPlaceholder")} />
          <SelectField
            label={t("payroll.period")}
            value={filters.period}
            onChange={(period) => set_filter({ period: period as ExpensePeriod })}
            options={[
              { value: "all", label: t("expenses.allPeriods") },
              { value: "month", label: t("expenses.thisMonth") },
              { value: "year", label: t("expenses.thisYear") },
            ]}
          />
          <SelectField
            label={t("expenses.category")}
            value={filters.category}
            onChange={(category) => set_filter({ category: category as ExpenseFilters["category"] })}
            options={[{ value: "all", label: t("expenses.allCategories") }, ...EXPENSE_CATEGORIES.map((value) => ({ value, label: category_label(value) }))]}
          />
          <SelectField
            label={t("expenses.status")}
            value={filters.status}
            onChange={(status) => set_filter({ status: status as ExpenseFilters["status"] })}
            options={[{ value: "all", label: t("expenses.allStatuses") }, ...EXPENSE_STATUSES.map((value) => ({ value, label: status_label(value) }))]}
          />
          <button type="button" className="button" onClick={() => set_filters(FIRST_EXPENSE_FILTERS)}>
            {t("common.reset")}
          </button>
        </div>
      </Card>
      <Card
        title={trash ? t("expenses.trash") : t("expenses.listTitle")}
        actions={
          <button type="button" className="button" onClick={() => set_trash(!trash)}>
            {trash ? t("expenses.backToList") : t("expenses.openTrash")}
          </button>
        }
      >
        {!shown.isPending && rows.length === 0 && !trash ? (
          <div className="table-placeholder">
            <p>{t("expenses.emptyFiltered")}</p>
            <button type="button" className="button button-primary" onClick={start_new}>
              {t("expenses.newExpense")}
            </button>
          </div>
        ) : (
          <DataTable
            rows={rows}
            loading={shown.isPending}
            row_key={(row) => row.id}
            empty_text={trash ? t("expenses.emptyTrash") : t("expenses.emptyFiltered")}
            columns={[
              {
                key: "designation",
                header: t("expenses.designation"),
                cell: (row) => (
                  <>
                    <div>{row.designation}</div>
                    {row.reference ? <div className="bo-sub">{row.reference}</div> : null}
                  </>
                ),
              },
              { key: "supplier", header: t("expenses.supplier"), cell: (row) => row.supplier || "—" },
              { key: "category", header: t("expenses.category"), cell: (row) => category_label(row.category) },
              { key: "ttc", header: t("expenses.amountTtc"), align: "end", cell: (row) => money(row.amountTtc) },
              { key: "status", header: t("expenses.status"), cell: (row) => <Badge variant={STATUS_VARIANT[row.status] ?? "secondary"}>{status_label(row.status)}</Badge> },
              { key: "expenseDate", header: t("expenses.expenseDate"), cell: (row) => format_date(row.expenseDate, i18n.language) },
              { key: "paymentDate", header: t("expenses.paymentDate"), cell: (row) => format_date(row.paymentDate, i18n.language) },
              {
                key: "actions",
                header: t("common.actions"),
                cell: (row) =>
                  trash ? (
                    <button type="button" className="button" onClick={() => restore.mutate(row.id)}>
                      {t("expenses.restore")}
                    </button>
                  ) : (
                    <div className="bo-row-actions">
                      <button type="button" className="button" onClick={() => start_edit(row)}>
                        {t("common.edit")}
                      </button>
                      <button
                        type="button"
                        className="button button-destructive"
                        onClick={async () => {
                          if (await confirm_action(t("common.confirmDelete"))) remove.mutate(row.id);
                        }}
                      >
                        {t("common.delete")}
                      </button>
                    </div>
                  ),
              },
            ]}
          />
        )}
      </Card>
      {open ? <ExpenseDialog open={open} ifu={ifu} onClose={() => set_open(null)} onSaved={refresh} /> : null}
    </div>
  );
}

function ExpenseDialog({ open, ifu, onClose, onSaved }: { open: OpenForm; ifu: boolean; onClose(): void; onSaved(): void }) {
  const { t, i18n } = useTranslation();
  const [form, set_form] = useState<ExpenseInput>(open.form);
  const [amount_text, set_amount_text] = useState(open.amount_text);
  const edit = (change: Partial<ExpenseInput>) => set_form({ ...form, ...change });
  const amount_ht = parse_amount(amount_text);
  const amounts = expense_form_amounts(amount_ht, form.taxRate, ifu);
  // Once saved, a retry after a refused payment updates the same expense rather than adding one.
  const [saved_id, set_saved_id] = useState<number | null>(open.id);
  const already_paid = open.stored_status === "paid";
  // "Payée" records a payment: offered to whoever may record one.
  const can_pay = use_can("accounting.create") && use_can("accounting.view");
  const statuses = EXPENSE_STATUSES.filter((status) => status !== "paid" || can_pay || already_paid);
  const save = use_command_mutation({
    mutationFn: async () => {
      const { input, pay } = expense_save_plan({ ...form, amountHt: amount_ht }, ifu, open.stored_status);
      let id = saved_id;
      if (id === null) {
        id = await create_expense(input);
        set_saved_id(id);
      } else {
        await update_expense(id, input);
      }
      if (pay) {
        const saved = await get_expense(id);
        await pay_remaining({ documentType: "expense", documentId: id, total: saved.amountTtc, currencyCode: "DZD", method: pay.method, date: pay.date });
      }
      return null;
    },
    onSuccess: () => {
      onSaved();
      onClose();
    },
    // What was saved before a refused payment shows in the list behind the form.
    onError: () => onSaved(),
  });
  const set_status = (status: ExpenseStatus) =>
    edit(status === "paid" && !already_paid ? { status, paymentDate: form.paymentDate || today_iso(), paymentMethod: form.paymentMethod || "cash" } : { status });
  const method_options = [...PAYMENT_METHODS, ...(form.paymentMethod && !(PAYMENT_METHODS as readonly string[]).includes(form.paymentMethod) ? [form.paymentMethod] : [])];
  const money = (amount: number) => format_money(amount, i18n.language);
  const send = (event: FormEvent) => {
    event.preventDefault();
    save.mutate();
  };
  return (
    <Dialog open title={open.id === null ? t("expenses.newExpense") : t("expenses.editExpense")} description={t("expenses.title")} onClose={onClose} busy={save.isPending} size="large">
      <form onSubmit={send}>
        <div className="bo-form">
          <TextField label={t("expenses.designation")} value={form.designation} onChange={(designation) => edit({ designation })} required wide />
          <TextField label={t("expenses.reference")} value={form.reference} onChange={(reference) => edit({ reference })} />
          <TextField label={t("expenses.supplier")} value={form.supplier} onChange={(supplier) => edit({ supplier })} />
          <SelectField
            label={t("expenses.category")}
            value={form.category}
            onChange={(category) => edit({ category: category as ExpenseCategory })}
            options={EXPENSE_CATEGORIES.map((value) => ({ value, label: t(`expenses.categories.${value}`) }))}
          />
          <TextField label={t("expenses.expenseDate")} type="date" value={form.expenseDate} onChange={(expenseDate) => edit({ expenseDate })} required />
          <TextField label={t("expenses.dueDate")} type="date" value={form.dueDate} onChange={(dueDate) => edit({ dueDate })} />
          <SelectField
            label={t("expenses.status")}
            value={form.status}
            onChange={(status) => set_status(status as ExpenseStatus)}
            options={statuses.map((value) => ({ value, label: t(`expenses.statuses.${value}`) }))}
          />
          {/* The payment's day and method: recorded as the expense's payment when it is marked paid,
              kept as they were once it is. */}
          <TextField label={t("expenses.paymentDate")} type="date" value={form.paymentDate} onChange={(paymentDate) => edit({ paymentDate })} required={form.status === "paid"} disabled={form.status !== "paid" || already_paid} />
          <SelectField
            label={t("expenses.paymentMethod")}
            value={form.paymentMethod ?? ""}
            onChange={(paymentMethod) => edit({ paymentMethod })}
            disabled={form.status !== "paid" || already_paid}
            options={[{ value: "", label: "—" }, ...method_options.map((value) => ({ value, label: t(`pos.methods.${value}`, { defaultValue: value }) }))]}
          />
          <NumberField label={t("expenses.amountHt")} value={amount_text} onChange={set_amount_text} min={0} required />
          <SelectField
            label={t("expenses.taxRate")}
            value={String(ifu ? 0 : form.taxRate)}
            onChange={(rate) => edit({ taxRate: Number(rate) })}
            disabled={ifu}
            options={EXPENSE_TAX_RATES.map((rate) => ({ value: String(rate), label: `${rate}%` }))}
          />
          <TextField label={t("expenses.notes")} value={form.notes} onChange={(notes) => edit({ notes })} wide />
        </div>
        <div className="bo-summary">
          <span>
            {t("expenses.amountHt")} : <strong>{money(amount_ht)}</strong>
          </span>
          <span>
            {t("expenses.totalTva")} : <strong>{money(amounts.tva)}</strong>
          </span>
          <span>
            {t("expenses.amountTtc")} : <strong>{money(amounts.ttc)}</strong>
          </span>
        </div>
        <ErrorBox text={save.isError ? failure_text(save.error) : null} />
        <FormButtons busy={save.isPending} submitLabel={t("common.save")} cancelLabel={t("common.cancel")} onCancel={onClose} />
      </form>
    </Dialog>
  );
}
