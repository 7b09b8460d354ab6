export const payroll_keys = {
  employees: ["employees"],
  employees_with_inactive: ["employees", true],
  payslips: ["payslips"],
  payslip_history: ["payslips", null],
  settings: ["payroll-settings"],
} as const;
