// Filters, totals, form amounts, payload and CSV of the expenses screen.
import type { Expense, ExpenseCategory, ExpenseInput, ExpenseStatus } from "../../commands/expenses";
import { PAYMENT_METHODS, type PaymentMethod } from "../../commands/payments";
import { csv_line } from "../../lib/csv";
import { today_iso } from "../../lib/format";
import { cent_line } from "../../lib/money";
import { text_or_null } from "./stock_logic";

export const EXPENSE_CATEGORIES: ExpenseCategory[] = ["purchase", "salary", "consultant", "charges", "transport", "taxes", "other"];
export const EXPENSE_STATUSES: ExpenseStatus[] = ["draft", "unpaid", "paid"];
export const EXPENSE_TAX_RATES = [0, 9, 19];

export type ExpensePeriod = "all" | "month" | "year";

export interface ExpenseFilters {
  search: string;
  category: "all" | ExpenseCategory;
  status: "all" | ExpenseStatus;
  period: ExpensePeriod;
}

export const FIRST_EXPENSE_FILTERS: ExpenseFilters = { search: "", category: "all", status: "all", period: "all" };

// The period compares the expense's calendar date with the computer's local year and month.
export function filter_expenses(rows: readonly Expense[], filters: ExpenseFilters, now: Date = new Date()): Expense[] {
  const needle = filters.search.trim().toLowerCase();
  const year = String(now.getFullYear()).padStart(4, "0");
  const month = `${year}-${String(now.getMonth() + 1).padStart(2, "0")}`;
  return rows.filter((row) => {
    if (needle !== "") {
      const found = [row.designation, row.reference, row.supplier].some((text) => (text ?? "").toLowerCase().includes(needle));
      if (!found) return false;
    }
    if (filters.category !== "all" && row.category !== filters.category) return false;
    if (filters.status !== "all" && row.status !== filters.status) return false;
    if (filters.period === "month" && row.expenseDate.slice(0, 7) !== month) return false;
    if (filters.period === "year" && row.expenseDate.slice(0, 4) !== year) return false;
    return true;
  });
}

export interface ExpenseTotals {
  ht: number;
  tva: number;
  ttc: number;
  count: number;
}

export function expense_totals(rows: readonly Expense[]): ExpenseTotals {
  return rows.reduce(
    (sum, row) => ({ ht: sum.ht + row.amountHt, tva: sum.tva + row.taxAmount, ttc: sum.ttc + row.amountTtc, count: sum.count + 1 }),
    { ht: 0, tva: 0, ttc: 0, count: 0 },
  );
}

// An expense is one line of the documents' rule: its HT is stored in cents, its tax from that HT.
export function expense_form_amounts(amountHt: number, taxRate: number, ifu: boolean): { tva: number; ttc: number } {
  const line = cent_line(1, amountHt, ifu ? 0 : taxRate);
  return { tva: line.tax, ttc: line.ttc };
}

// A typed amount that does not read as a number counts as 0.
export function parse_amount(text: string): number {
  const value = Number.parseFloat(text.replace(",", "."));
  return Number.isFinite(value) ? value : 0;
}

export function new_expense_form(ifu: boolean): ExpenseInput {
  return {
    designation: "",
    reference: null,
    supplier: null,
    supplierId: null,
    category: "purchase",
    expenseDate: today_iso(),
    dueDate: null,
    paymentDate: null,
    paymentMethod: null,
    status: "unpaid",
    amountHt: 0,
    taxRate: ifu ? 0 : 19,
    notes: null,
  };
}

export function expense_form_of(row: Expense, ifu: boolean): ExpenseInput {
  return {
    designation: row.designation,
    reference: row.reference,
    supplier: row.supplier,
    supplierId: row.supplierId,
    category: row.category as ExpenseCategory,
    expenseDate: row.expenseDate,
    dueDate: row.dueDate,
    paymentDate: row.paymentDate,
    paymentMethod: row.paymentMethod,
    status: row.status as ExpenseStatus,
    amountHt: row.amountHt,
    taxRate: ifu ? 0 : row.taxRate,
    notes: row.notes,
  };
}

// A payment date travels only with a paid expense.
export interface ExpensePaymentPlan {
  date: string;
  method: PaymentMethod;
}

// What the form's save sends: an expense that the form marks "Payée" and that is not paid yet is
// saved unpaid and then paid by one payment of what remains due, on the form's payment date and by
// its method; "paid" is sent only for an expense that already is (its payments made it so).
export function expense_save_plan(form: ExpenseInput, ifu: boolean, stored_status: string | null): { input: ExpenseInput; pay: ExpensePaymentPlan | null } {
  const input = expense_payload(form, ifu);
  if (form.status !== "paid" || stored_status === "paid") return { input, pay: null };
  const method = PAYMENT_METHODS.find((m) => m === form.paymentMethod) ?? "cash";
  return {
    input: { ...input, status: "unpaid", paymentDate: null, paymentMethod: null },
    pay: { date: text_or_null(form.paymentDate) ?? today_iso(), method },
  };
}

export function expense_payload(form: ExpenseInput, ifu: boolean): ExpenseInput {
  return {
    ...form,
    reference: text_or_null(form.reference),
    supplier: text_or_null(form.supplier),
    dueDate: text_or_null(form.dueDate),
    paymentMethod: text_or_null(form.paymentMethod),
    notes: text_or_null(form.notes),
    paymentDate: form.status === "paid" ? text_or_null(form.paymentDate) : null,
    taxRate: ifu ? 0 : form.taxRate,
  };
}

export interface ExpenseCsvLabels {
  headers: string[];
  category: (category: string) => string;
  status: (status: string) => string;
}

export function expenses_csv(rows: readonly Expense[], labels: ExpenseCsvLabels): string {
  const lines = [csv_line(labels.headers)];
  for (const row of rows) {
    lines.push(
      csv_line([
        row.designation,
        row.supplier ?? "",
        labels.category(row.category),
        row.amountTtc.toFixed(2),
        labels.status(row.status),
        row.expenseDate,
        row.paymentDate ?? "",
      ]),
    );
  }
  return `\ufeff${lines.join("\n")}`;
}

export function expenses_csv_name(): string {
  return `depenses-${today_iso()}.csv`;
}

export const EXPENSES_CSV_TYPE = "text/csv;charset=utf-8";
