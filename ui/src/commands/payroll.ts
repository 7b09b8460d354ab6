// Employees, payroll settings, payroll runs and payslips. Optional texts travel as null, never
// left out. The snapshots a run and a payslip keep arrive as JSON texts, not objects: parse them
// with JSON.parse to show what the calculation used.
import { invoke_command } from "../lib/invoke";

export interface EmployeeInput {
  firstName: string;
  lastName: string;
  nas: string;
  nif: string | null;
  address: string | null;
  phone: string | null;
  email: string | null;
  birthDate: string | null;
  hireDate: string;
  position: string;
  classification: string | null;
  contractType: string;
  baseSalary: number;
  fixedAllowances: number;
  bankName: string | null;
  bankAccount: string | null;
  paymentMethod: string | null;
  notes: string | null;
}

export type EmployeeStatus = "active" | "inactive";

export interface Employee extends EmployeeInput {
  id: number;
  status: string;
  createdAt: string;
  updatedAt: string;
}

export interface IrgBracket {
  // null or left out: the open top bracket
  upTo?: number | null;
  rate: number;
}

export interface PayrollSettingsInput {
  // "AAAA-MM"
  effectiveFrom: string;
  cnasEmployeeRate: number;
  cnasEmployerRate: number;
  irgExemptionThreshold: number;
  irgSpecialThreshold: number;
  // percent of the tax worked out from the brackets
  irgAbatementRate: number;
  // JSON text of an IrgBracket list; null keeps the brackets in force at that month
  irgBracketsJson: string | null;
  // monthly bounds of the abatement in DZD; left out, those in force at that month are kept
  irgAbatementFloor?: number;
  irgAbatementCap?: number;
}

export interface PayrollSettings extends Omit<PayrollSettingsInput, "irgBracketsJson" | "irgAbatementFloor" | "irgAbatementCap"> {
  id: number;
  irgBracketsJson: string;
  irgAbatementFloor: number;
  irgAbatementCap: number;
}

export interface PayrollAdjustment {
  employeeId: number;
  variableAllowances: number;
  taxableBenefits: number;
  absences: number;
  otherDeductions: number;
  // null: the employee's usual payment method
  paymentMethod: string | null;
}

export interface PayslipLine {
  id: number;
  lineType: "earning" | "deduction";
  label: string;
  amount: number;
  position: number;
}

export interface Payslip {
  id: number;
  payrollRunId: number;
  employeeId: number;
  // JSON text of the Employee as calculated
  employeeSnapshot: string;
  period: string;
  status: string;
  grossSalary: number;
  cnasEmployee: number;
  irg: number;
  otherDeductions: number;
  netSalary: number;
  paymentMethod: string | null;
  createdAt: string;
  updatedAt: string;
  lines: PayslipLine[];
}

export interface PayrollRun {
  id: number;
  period: string;
  // "draft" or "validated"
  status: string;
  // JSON text of the PayrollSettings used
  settingsSnapshot: string;
  totalGross: number;
  totalCnas: number;
  totalIrg: number;
  totalNet: number;
  payslips: Payslip[];
}

export function list_employees(includeInactive: boolean): Promise<Employee[]> {
  return invoke_command<Employee[]>("list_employees", { includeInactive });
}

export function get_employee(id: number): Promise<Employee> {
  return invoke_command<Employee>("get_employee", { id });
}

// Answers the new employee's id.
export function create_employee(input: EmployeeInput): Promise<number> {
  return invoke_command<number>("create_employee", { input });
}

export function update_employee(id: number, input: EmployeeInput): Promise<null> {
  return invoke_command<null>("update_employee", { id, input });
}

export function set_employee_status(id: number, status: EmployeeStatus): Promise<null> {
  return invoke_command<null>("set_employee_status", { id, status });
}

export function list_payroll_settings(): Promise<PayrollSettings[]> {
  return invoke_command<PayrollSettings[]>("list_payroll_settings");
}

export function create_payroll_settings(input: PayrollSettingsInput): Promise<null> {
  return invoke_command<null>("create_payroll_settings", { input });
}

export function get_payroll_run(period: string): Promise<PayrollRun> {
  return invoke_command<PayrollRun>("get_payroll_run", { period });
}

export function get_payslip(id: number): Promise<Payslip> {
  return invoke_command<Payslip>("get_payslip", { id });
}

// null: the payslips of every period.
export function list_payslips(period: string | null): Promise<Payslip[]> {
  return invoke_command<Payslip[]>("list_payslips", { period });
}

export function calculate_payroll(period: string, adjustments: PayrollAdjustment[]): Promise<PayrollRun> {
  return invoke_command<PayrollRun>("calculate_payroll", { period, adjustments });
}

export function validate_payroll(runId: number): Promise<null> {
  return invoke_command<null>("validate_payroll", { runId });
}

// Answers a French sentence saying how many employees were added.
export function seed_demo_hr(): Promise<string> {
  return invoke_command<string>("seed_demo_hr");
}
