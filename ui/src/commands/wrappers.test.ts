// Each wrapper fixes its command's argument keys; the core refuses a call whose keys it does not
// know ("invalid args …"), so a misspelt key is a screen that never works.
import { beforeEach, describe, expect, it, vi } from "vitest";

const transport_invoke = vi.fn();
vi.mock("../lib/transport", () => ({ transport_invoke: (...args: unknown[]) => transport_invoke(...args) }));

const company = await import("./company");
const tax_rates = await import("./tax_rates");
const parties = await import("./parties");
const access = await import("./access");
const payroll = await import("./payroll");
const pos = await import("./pos");
const expenses = await import("./expenses");

const client_input = {
  companyName: null, contactName: "Karim", address: null, phone: "0550", email: null,
  nif: null, nis: null, ai: null, rc: null, notes: null,
};
const supplier_input = {
  companyName: "Pièces Auto SARL", contactName: null, address: null, phone: null, email: null, nif: null,
  nis: null, ai: null, rc: null, bankName: null, bankAccount: null, paymentTerms: null, notes: null,
};
const company_input = {
  name: "Garage", contactName: null, address: null, phone: null, email: null, nin: null, nif: null, nis: null,
  ai: null, rc: null, fiscalRegime: "ifu", logoPath: null, bankName: null, bankRib: null, bankIban: null,
  cnasNumber: null, currencyCode: "DZD",
};
const user_input = { username: "caisse", displayName: "Caisse 1", password: "motdepasse", roleCodes: ["cashier"] };
const bracket = { minQuantity: 0, maxQuantity: null, value: 5 };
const employee_input = {
  firstName: "Amine", lastName: "Benali", nas: "1234567890", nif: null, address: null, phone: null, email: null,
  birthDate: null, hireDate: "2024-03-01", position: "Vendeur", classification: null, contractType: "cdi",
  baseSalary: 40000, fixedAllowances: 0, bankName: null, bankAccount: null, paymentMethod: null, notes: null,
};
const settings_input = {
  effectiveFrom: "2026-07", cnasEmployeeRate: 9, cnasEmployerRate: 26, irgExemptionThreshold: 30000,
  irgSpecialThreshold: 35000, irgAbatementRate: 40, irgBracketsJson: null,
};
const open_input = { cashierUserId: 2, warehouseId: 1, openingCash: 5000 };
const close_input = { sessionId: 4, cashierUserId: 2, countedCash: 5000, closingNote: null };
const movement_input = {
  sessionId: 4, cashierUserId: 2, movementType: "cash_out" as const, amount: 300, reference: null, reason: "Monnaie",
};
const sale_input = {
  sessionId: 4, cashierUserId: 2, clientId: 1,
  lines: [{ itemId: 10, variantId: null, sku: null, quantity: 2, unitPriceHt: 100, taxRate: 19 }],
  payment: { paymentMethod: "cash" as const, amountReceived: null, reference: null, notes: null },
};
const adjustment = {
  employeeId: 3, variableAllowances: 2000, taxableBenefits: 0, absences: 0, otherDeductions: 500, paymentMethod: null,
};
const expense_input = {
  designation: "Loyer", reference: null, supplier: null, supplierId: null, category: "charges" as const,
  expenseDate: "2024-03-01", dueDate: null, paymentDate: null, paymentMethod: null, status: "unpaid" as const,
  amountHt: 1000, taxRate: 19, notes: null,
};

beforeEach(() => {
  transport_invoke.mockReset();
  transport_invoke.mockResolvedValue(null);
});

describe("command wrappers", () => {
  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ["get_company", () => company.get_company(), {}],
    ["update_company", () => company.update_company(company_input), { input: company_input }],
    ["list_currencies", () => company.list_currencies(), {}],
    ["create_currency", () => company.create_currency("EUR", "Euro", "€"), { code: "EUR", name: "Euro", symbol: "€" }],
    ["list_tax_rates", () => tax_rates.list_tax_rates(), {}],
    [
      "create_tax_rate",
      () => tax_rates.create_tax_rate(0, "Taxe pneus", "quantity", [bracket]),
      { rate: 0, label: "Taxe pneus", taxType: "quantity", brackets: [bracket] },
    ],
    ["delete_tax_rate", () => tax_rates.delete_tax_rate(4), { id: 4 }],
    ["list_clients", () => parties.list_clients(), {}],
    ["create_client", () => parties.create_client(client_input), { input: client_input }],
    ["update_client", () => parties.update_client(3, client_input), { id: 3, input: client_input }],
    ["delete_client", () => parties.delete_client(3), { id: 3 }],
    ["list_suppliers", () => parties.list_suppliers(false), { includeInactive: false }],
    ["create_supplier", () => parties.create_supplier(supplier_input), { input: supplier_input }],
    ["update_supplier", () => parties.update_supplier(2, supplier_input), { id: 2, input: supplier_input }],
    ["set_supplier_status", () => parties.set_supplier_status(2, "inactive"), { id: 2, status: "inactive" }],
    ["list_users", () => access.list_users(), {}],
    ["create_user", () => access.create_user(user_input), { input: user_input }],
    ["set_user_status", () => access.set_user_status(5, "active"), { id: 5, status: "active" }],
    ["list_roles", () => access.list_roles(), {}],
    ["list_permissions", () => access.list_permissions(), {}],
    ["get_role_permissions", () => access.get_role_permissions("cashier"), { roleCode: "cashier" }],
    [
      "update_role_permissions",
      () => access.update_role_permissions("cashier", ["pos.view", "pos.sell"]),
      { roleCode: "cashier", permissionCodes: ["pos.view", "pos.sell"] },
    ],
    // Filters left empty travel as null, never left out.
    ["list_audit_events", () => access.list_audit_events(null, "login", null), { module: null, action: "login", search: null }],
    ["list_employees", () => payroll.list_employees(true), { includeInactive: true }],
    ["get_employee", () => payroll.get_employee(3), { id: 3 }],
    ["create_employee", () => payroll.create_employee(employee_input), { input: employee_input }],
    ["update_employee", () => payroll.update_employee(3, employee_input), { id: 3, input: employee_input }],
    ["set_employee_status", () => payroll.set_employee_status(3, "inactive"), { id: 3, status: "inactive" }],
    ["list_payroll_settings", () => payroll.list_payroll_settings(), {}],
    ["create_payroll_settings", () => payroll.create_payroll_settings(settings_input), { input: settings_input }],
    ["get_payroll_run", () => payroll.get_payroll_run("2026-07"), { period: "2026-07" }],
    ["get_payslip", () => payroll.get_payslip(8), { id: 8 }],
    ["list_payslips", () => payroll.list_payslips(null), { period: null }],
    [
      "calculate_payroll",
      () => payroll.calculate_payroll("2026-07", [adjustment]),
      { period: "2026-07", adjustments: [adjustment] },
    ],
    ["validate_payroll", () => payroll.validate_payroll(2), { runId: 2 }],
    ["open_cashier_session", () => pos.open_cashier_session(open_input), { input: open_input }],
    ["close_cashier_session", () => pos.close_cashier_session(close_input), { input: close_input }],
    ["get_open_cashier_session", () => pos.get_open_cashier_session(2), { cashierUserId: 2 }],
    ["get_pos_cashier_user", () => pos.get_pos_cashier_user(), {}],
    ["list_pos_warehouses", () => pos.list_pos_warehouses(), {}],
    ["create_cash_movement", () => pos.create_cash_movement(movement_input), { input: movement_input }],
    ["list_pos_sales", () => pos.list_pos_sales(null), { sessionId: null }],
    ["list_expenses", () => expenses.list_expenses(true), { includeDeleted: true }],
    ["get_expense", () => expenses.get_expense(8), { id: 8 }],
    ["create_expense", () => expenses.create_expense(expense_input), { input: expense_input }],
    ["update_expense", () => expenses.update_expense(8, expense_input), { id: 8, input: expense_input }],
    ["delete_expense", () => expenses.delete_expense(8), { id: 8 }],
    ["restore_expense", () => expenses.restore_expense(8), { id: 8 }],
    ["complete_pos_sale", () => pos.complete_pos_sale(sale_input), { input: sale_input }],
  ])("%s sends its own keys", async (command, call, args) => {
    await call();
    expect(transport_invoke).toHaveBeenCalledTimes(1);
    const [name, sent] = transport_invoke.mock.calls[0];
    expect(name).toBe(command);
    // As the bridge serialises it: a key whose value is undefined would silently disappear.
    expect(JSON.parse(JSON.stringify(sent))).toEqual(args);
  });
});
