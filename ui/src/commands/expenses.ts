// Expenses, their trash and their posting (done by the core at a save that is not a draft).
// Optional texts travel as null, never left out.
import { invoke_command } from "../lib/invoke";

export type ExpenseCategory = "purchase" | "salary" | "consultant" | "charges" | "transport" | "taxes" | "other";
export type ExpenseStatus = "draft" | "unpaid" | "paid";

export interface ExpenseInput {
  designation: string;
  reference: string | null;
  supplier: string | null;
  supplierId: number | null;
  category: ExpenseCategory;
  expenseDate: string;
  dueDate: string | null;
  // required when the status is "paid"
  paymentDate: string | null;
  paymentMethod: string | null;
  status: ExpenseStatus;
  amountHt: number;
  // percent, 0 to 100; 0 under the "ifu" regime
  taxRate: number;
  notes: string | null;
}

export interface Expense {
  id: number;
  designation: string;
  reference: string | null;
  supplier: string | null;
  supplierId: number | null;
  category: string;
  expenseDate: string;
  dueDate: string | null;
  paymentDate: string | null;
  paymentMethod: string | null;
  status: string;
  amountHt: number;
  taxRate: number;
  taxAmount: number;
  amountTtc: number;
  notes: string | null;
  deletedAt: string | null;
  createdAt: string;
  updatedAt: string;
}

// true: the trash alone; false: the live expenses alone.
export function list_expenses(includeDeleted: boolean): Promise<Expense[]> {
  return invoke_command<Expense[]>("list_expenses", { includeDeleted });
}

export function get_expense(id: number): Promise<Expense> {
  return invoke_command<Expense>("get_expense", { id });
}

// Answers the new expense's id.
export function create_expense(input: ExpenseInput): Promise<number> {
  return invoke_command<number>("create_expense", { input });
}

export function update_expense(id: number, input: ExpenseInput): Promise<null> {
  return invoke_command<null>("update_expense", { id, input });
}

export function delete_expense(id: number): Promise<null> {
  return invoke_command<null>("delete_expense", { id });
}

export function restore_expense(id: number): Promise<null> {
  return invoke_command<null>("restore_expense", { id });
}

// Answers a French sentence saying how many expenses were added.
export function seed_demo_expenses(): Promise<string> {
  return invoke_command<string>("seed_demo_expenses");
}
