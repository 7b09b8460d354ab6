// What the employees and payroll screens compute besides what the core returns.
import type { TFunction } from "i18next";
import type { Employee, EmployeeInput, PayrollAdjustment, PayrollSettings, Payslip } from "../../commands/payroll";
import { today_iso } from "../../lib/format";
import { text_or_null } from "./stock_logic";

export const CONTRACT_TYPES = ["cdi", "cdd", "apprentice", "other"];

// The employer's CNAS rate when no payroll settings exist yet.
export const DEFAULT_EMPLOYER_RATE = 26;

export function current_salary(employee: Pick<Employee, "baseSalary" | "fixedAllowances">): number {
  return employee.baseSalary + employee.fixedAllowances;
}

export function employee_indicators(employees: readonly Employee[]): { active: number; total: number; mass: number } {
  const active = employees.filter((employee) => employee.status === "active");
  return { active: active.length, total: employees.length, mass: active.reduce((sum, employee) => sum + current_salary(employee), 0) };
}

export function filter_employees(employees: readonly Employee[], search: string, showInactive: boolean): Employee[] {
  const needle = search.trim().toLowerCase();
  return employees.filter((employee) => {
    if (!showInactive && employee.status !== "active") return false;
    const text = `${employee.firstName} ${employee.lastName} ${employee.nas} ${employee.position}`.toLowerCase();
    return text.includes(needle);
  });
}

export function new_employee_form(): EmployeeInput {
  return {
    firstName: "",
    lastName: "",
    nas: "",
    nif: null,
    address: null,
    phone: null,
    email: null,
    birthDate: null,
    hireDate: today_iso(),
    position: "",
    classification: null,
    contractType: "cdi",
    baseSalary: 0,
    fixedAllowances: 0,
    bankName: null,
    bankAccount: null,
    paymentMethod: "bank",
    notes: null,
  };
}

export function employee_form_of(employee: Employee): EmployeeInput {
  const { id: _id, status: _status, createdAt: _created, updatedAt: _updated, ...input } = employee;
  return input;
}

const OPTIONAL_EMPLOYEE_TEXTS = ["nif", "address", "phone", "email", "birthDate", "classification", "bankName", "bankAccount", "notes"] as const;

export function employee_payload(form: EmployeeInput): EmployeeInput {
  const payload = { ...form };
  for (const key of OPTIONAL_EMPLOYEE_TEXTS) payload[key] = text_or_null(form[key]);
  return payload;
}

// The local month, as the period field shows it.
export function current_period(now: Date = new Date()): string {
  return today_iso(now).slice(0, 7);
}

// The list comes newest first: the first entry not after the period, else the oldest one.
export function settings_in_force(settings: readonly PayrollSettings[], period: string): PayrollSettings | null {
  return settings.find((entry) => entry.effectiveFrom <= period) ?? settings[settings.length - 1] ?? null;
}

export function employer_rate(settings: PayrollSettings | null): number {
  return settings?.cnasEmployerRate ?? DEFAULT_EMPLOYER_RATE;
}

export function employer_cost(gross: number, rate: number): number {
  return gross * (1 + rate / 100);
}

export function irg_base(payslip: Pick<Payslip, "grossSalary" | "cnasEmployee">): number {
  return Math.max(0, payslip.grossSalary - payslip.cnasEmployee);
}

export type AdjustmentField = "variableAllowances" | "taxableBenefits" | "absences" | "otherDeductions";

export const ADJUSTMENT_FIELDS: AdjustmentField[] = ["variableAllowances", "taxableBenefits", "absences", "otherDeductions"];

export function empty_adjustment(employeeId: number): PayrollAdjustment {
  return { employeeId, variableAllowances: 0, taxableBenefits: 0, absences: 0, otherDeductions: 0, paymentMethod: null };
}

// What the user types never goes below 0; a text that is no number counts as 0.
export function adjustment_amount(text: string): number {
  const value = Number.parseFloat(text.replace(",", "."));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export type AdjustmentBook = Record<number, PayrollAdjustment>;

export function with_adjustment(book: AdjustmentBook, employeeId: number, field: AdjustmentField, text: string): AdjustmentBook {
  const current = book[employeeId] ?? empty_adjustment(employeeId);
  return { ...book, [employeeId]: { ...current, [field]: adjustment_amount(text) } };
}

const METHOD_CODES = ["cash", "card", "bank_transfer", "cheque"];

// The employee's method is free text to the core; a new employee gets "bank" (a transfer), and the
// till's four codes may be stored too. Those print in the page's language, any other text as typed.
export function payment_method_text(method: string | null | undefined, t: TFunction): string {
  const code = method?.trim() ?? "";
  if (code === "") return "—";
  const known = code === "bank" ? "bank_transfer" : code;
  return METHOD_CODES.includes(known) ? t(`pos.methods.${known}`) : code;
}

export function payslip_reference(id: number): string {
  return `PAIE-${String(id).padStart(6, "0")}`;
}

export function payslip_pdf_name(lastName: string, period: string): string {
  return `PAIE_${lastName}_${period}.pdf`;
}

export interface PayslipEmployee {
  firstName: string;
  lastName: string;
  nas: string;
  nif: string | null;
  position: string;
  classification: string | null;
  contractType: string;
  paymentMethod: string | null;
}

// The payslip shows the employee as he was when the payroll was computed.
export function payslip_employee(payslip: Pick<Payslip, "employeeSnapshot">): PayslipEmployee {
  let read: Partial<PayslipEmployee> = {};
  try {
    const parsed: unknown = JSON.parse(payslip.employeeSnapshot);
    if (parsed !== null && typeof parsed === "object") read = parsed as Partial<PayslipEmployee>;
  } catch {
    read = {};
  }
  return {
    firstName: read.firstName ?? "",
    lastName: read.lastName ?? "",
    nas: read.nas ?? "",
    nif: read.nif ?? null,
    position: read.position ?? "",
    classification: read.classification ?? null,
    contractType: read.contractType ?? "",
    paymentMethod: read.paymentMethod ?? null,
  };
}

export const PAYSLIP_HISTORY_LIMIT = 20;

export function payslip_history(payslips: readonly Payslip[]): Payslip[] {
  return payslips.filter((payslip) => payslip.status === "validated").slice(0, PAYSLIP_HISTORY_LIMIT);
}
