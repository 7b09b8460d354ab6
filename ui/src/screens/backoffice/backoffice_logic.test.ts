import { describe, expect, it } from "vitest";
import type { Account } from "../../commands/accounting";
import type { Expense } from "../../commands/expenses";
import { amount_due, PAYMENT_METHODS, treasury_code } from "../../commands/payments";
import { today_iso } from "../../lib/format";
import type { Employee, PayrollSettings, Payslip } from "../../commands/payroll";
import { i18next, init_translations } from "../../i18n";
import { accounting_tab_of_path, filter_accounts, ledger_account_choices, new_account_form } from "./accounting_logic";
import {
  expense_form_amounts,
  expense_form_of,
  expense_payload,
  expense_save_plan,
  expense_totals,
  expenses_csv,
  filter_expenses,
  FIRST_EXPENSE_FILTERS,
  new_expense_form,
  parse_amount,
} from "./expenses_logic";
import {
  adjustment_amount,
  employee_indicators,
  employee_payload,
  employer_cost,
  employer_rate,
  filter_employees,
  irg_base,
  new_employee_form,
  payment_method_text,
  payslip_employee,
  payslip_history,
  payslip_pdf_name,
  payslip_reference,
  settings_in_force,
  with_adjustment,
} from "./payroll_logic";

function expense(id: number, fields: Partial<Expense>): Expense {
  return {
    id,
    designation: `Dépense ${id}`,
    reference: null,
    supplier: null,
    supplierId: null,
    category: "purchase",
    expenseDate: "2026-03-10",
    dueDate: null,
    paymentDate: null,
    paymentMethod: null,
    status: "unpaid",
    amountHt: 100,
    taxRate: 19,
    taxAmount: 19,
    amountTtc: 119,
    notes: null,
    deletedAt: null,
    createdAt: "",
    updatedAt: "",
    ...fields,
  };
}

describe("expense filters and totals", () => {
  const rows = [
    expense(1, { designation: "Loyer Mars", reference: "LOY-03", category: "charges", expenseDate: "2026-03-01", status: "paid" }),
    expense(2, { designation: "Carburant", supplier: "Naftal Oran", category: "transport", expenseDate: "2026-02-28" }),
    expense(3, { designation: "Fournitures", supplier: "Papeterie", expenseDate: "2025-12-31", amountHt: 333.33, taxAmount: 30, amountTtc: 363.33 }),
  ];
  const march = new Date(2026, 2, 15, 12);

  it.each([
    [{ search: "  NAFTAL " }, [2]],
    [{ search: "loy-03" }, [1]],
    [{ search: "fourn" }, [3]],
    [{ category: "transport" as const }, [2]],
    [{ status: "paid" as const }, [1]],
    [{ period: "month" as const }, [1]],
    [{ period: "year" as const }, [1, 2]],
    [{}, [1, 2, 3]],
  ])("%j keeps %j", (changed, ids) => {
    expect(filter_expenses(rows, { ...FIRST_EXPENSE_FILTERS, ...changed }, march).map((row) => row.id)).toEqual(ids);
  });

  it("totals the kept rows only", () => {
    const totals = expense_totals(filter_expenses(rows, { ...FIRST_EXPENSE_FILTERS, period: "year" }, march));
    expect(totals).toEqual({ ht: 200, tva: 38, ttc: 238, count: 2 });
  });
});

describe("expense form", () => {
  it.each([
    [1000, 19, false, 190, 1190],
    [333.33, 9, false, 30, 363.33],
    [1000, 19, true, 0, 1000],
    [0.05, 9, false, 0, 0.05],
    [99.999, 0, false, 0, 100],
    [1.005, 100, false, 1.01, 2.02],
  ])("%d HT at %d %% (ifu %s) gives TVA %d and TTC %d", (ht, rate, ifu, tva, ttc) => {
    expect(expense_form_amounts(ht, rate, ifu)).toEqual({ tva, ttc });
  });

  it("starts at 19 %, or 0 in IFU mode, unpaid, and reads an unreadable amount as 0", () => {
    expect(new_expense_form(false)).toMatchObject({ taxRate: 19, status: "unpaid", category: "purchase", amountHt: 0, reference: null });
    expect(new_expense_form(true).taxRate).toBe(0);
    expect(parse_amount("abc")).toBe(0);
    expect(parse_amount("12,5")).toBe(12.5);
    expect(expense_form_of(expense(1, { taxRate: 9 }), true).taxRate).toBe(0);
  });

  it("sends a payment date only for a paid expense and empty texts as null", () => {
    const form = { ...new_expense_form(false), designation: "Loyer", reference: "  ", paymentDate: "2026-03-02", notes: "" };
    expect(expense_payload(form, false)).toMatchObject({ reference: null, notes: null, paymentDate: null, taxRate: 19 });
    expect(expense_payload({ ...form, status: "paid" }, false).paymentDate).toBe("2026-03-02");
    expect(expense_payload({ ...form, status: "paid", paymentDate: "" }, false).paymentDate).toBeNull();
    expect(expense_payload(form, true).taxRate).toBe(0);
  });

  it("saves an expense marked paid as unpaid and plans its payment, unless its payments already made it paid", () => {
    const form = { ...new_expense_form(false), designation: "Loyer", status: "paid" as const, paymentDate: "2026-03-02", paymentMethod: "cheque" };
    const planned = expense_save_plan(form, false, null);
    expect(planned.input).toMatchObject({ status: "unpaid", paymentDate: null, paymentMethod: null });
    expect(planned.pay).toEqual({ date: "2026-03-02", method: "cheque" });
    expect(expense_save_plan(form, false, "unpaid").pay).toEqual({ date: "2026-03-02", method: "cheque" });
    // A method the payments do not know is paid in cash; no date is today.
    expect(expense_save_plan({ ...form, paymentMethod: "espèces", paymentDate: "" }, false, "draft").pay).toEqual({ date: today_iso(), method: "cash" });
    // Already paid: sent as it stands, no second payment.
    expect(expense_save_plan(form, false, "paid")).toEqual({ input: expense_payload(form, false), pay: null });
    expect(expense_save_plan({ ...form, status: "unpaid" }, false, null).pay).toBeNull();
  });
});

describe("payments of the screens", () => {
  it("pays what the posted payments leave due, in cents, cash at the till and the rest at the bank", () => {
    const posted = (amount: number, status = "posted") => ({ amount, status });
    expect(amount_due(1428, [])).toBe(1428);
    expect(amount_due(1428, [posted(428), posted(100, "cancelled")])).toBe(1000);
    expect(amount_due(0.3, [posted(0.1), posted(0.1)])).toBe(0.1);
    expect(amount_due(100, [posted(150)])).toBe(0);
    expect(PAYMENT_METHODS.map(treasury_code)).toEqual(["530000", "512000", "512000", "512000"]);
  });
});

describe("expenses CSV", () => {
  const labels = {
    headers: ["Désignation", "Fournisseur", "Catégorie", "Montant TTC", "Statut", "Date de dépense", "Date de paiement"],
    category: (category: string) => ({ purchase: "Achat", charges: "Charges" })[category] ?? category,
    status: (status: string) => ({ unpaid: "À payer", paid: "Payée" })[status] ?? status,
  };

  it("starts with the BOM, quotes every field, doubles inner quotes and ends without a line feed", () => {
    const text = expenses_csv(
      [
        expense(1, { designation: 'Pneu "hiver", 4 pièces', supplier: "Sté X", amountTtc: 1234.5, status: "paid", paymentDate: "2026-03-05" }),
        expense(2, { category: "charges", amountTtc: 10 }),
      ],
      labels,
    );
    expect(text).toBe(
      "\ufeff" +
        '"Désignation","Fournisseur","Catégorie","Montant TTC","Statut","Date de dépense","Date de paiement"\n' +
        '"Pneu ""hiver"", 4 pièces","Sté X","Achat","1234.50","Payée","2026-03-10","2026-03-05"\n' +
        '"Dépense 2","","Charges","10.00","À payer","2026-03-10",""',
    );
    expect(new TextEncoder().encode(text).slice(0, 3)).toEqual(new Uint8Array([0xef, 0xbb, 0xbf]));
  });
});

function employee(id: number, fields: Partial<Employee>): Employee {
  return { ...new_employee_form(), id, status: "active", createdAt: "", updatedAt: "", firstName: "A", lastName: "B", nas: "N", position: "P", ...fields };
}

describe("employees", () => {
  const staff = [
    employee(1, { firstName: "Karim", lastName: "Benali", nas: "123", position: "Vendeur", baseSalary: 40000, fixedAllowances: 5000 }),
    employee(2, { firstName: "Samia", lastName: "Haddad", nas: "456", position: "Comptable", baseSalary: 60000, status: "inactive" }),
  ];

  it("counts the payroll mass of active employees only", () => {
    expect(employee_indicators(staff)).toEqual({ active: 1, total: 2, mass: 45000 });
  });

  it("searches over name, NAS and position and hides the inactive unless asked", () => {
    expect(filter_employees(staff, " karim benali ", false).map((row) => row.id)).toEqual([1]);
    expect(filter_employees(staff, "comptable", false)).toEqual([]);
    expect(filter_employees(staff, "456", true).map((row) => row.id)).toEqual([2]);
    expect(filter_employees(staff, "123 vendeur", true).map((row) => row.id)).toEqual([1]);
  });

  it("starts a new employee paid by bank and sends empty texts as null", () => {
    const form = new_employee_form();
    expect(form).toMatchObject({ paymentMethod: "bank", contractType: "cdi", baseSalary: 0, nif: null });
    expect(employee_payload({ ...form, nif: "", email: " ", phone: "0550" })).toMatchObject({ nif: null, email: null, phone: "0550", paymentMethod: "bank" });
  });
});

function settings(effectiveFrom: string, cnasEmployerRate: number): PayrollSettings {
  return {
    id: 1,
    effectiveFrom,
    cnasEmployeeRate: 9,
    cnasEmployerRate,
    irgExemptionThreshold: 30000,
    irgSpecialThreshold: 35000,
    irgAbatementRate: 40,
    irgBracketsJson: "[]",
    irgAbatementFloor: 1000,
    irgAbatementCap: 1500,
  };
}

describe("payroll", () => {
  const list = [settings("2026-01", 25), settings("2025-01", 26)];

  it.each([
    ["fr", "bank", "Virement"],
    ["ar", "bank", "تحويل بنكي"],
    ["fr", " cash ", "Espèces"],
    ["ar", "cheque", "صك"],
    ["fr", "Virement BNA", "Virement BNA"],
    ["fr", "pos.methods", "pos.methods"],
    ["ar", "", "—"],
    ["fr", null, "—"],
  ] as const)("the payslip prints the method (%s) %j as %j", (language, method, text) => {
    init_translations(language);
    expect(payment_method_text(method, i18next.getFixedT(language))).toBe(text);
  });

  it.each([
    ["2025-06", "2025-01"],
    ["2026-01", "2026-01"],
    ["2026-07", "2026-01"],
    ["2024-12", "2025-01"],
  ])("the period %s uses the settings of %s", (period, from) => {
    expect(settings_in_force(list, period)?.effectiveFrom).toBe(from);
  });

  it("estimates the employer cost at 26 % without settings", () => {
    expect(settings_in_force([], "2026-01")).toBeNull();
    expect(employer_rate(null)).toBe(26);
    expect(employer_cost(50000, employer_rate(null))).toBe(63000);
    expect(employer_cost(50000, employer_rate(list[0]))).toBe(62500);
    expect(irg_base({ grossSalary: 100, cnasEmployee: 150 })).toBe(0);
  });

  it("keeps every typed adjustment at or above 0 and keeps earlier employees' ones", () => {
    expect(["-50", "abc", "", "12.5", "7,25"].map(adjustment_amount)).toEqual([0, 0, 0, 12.5, 7.25]);
    let book = with_adjustment({}, 1, "absences", "-50");
    book = with_adjustment(book, 1, "variableAllowances", "3000");
    book = with_adjustment(book, 2, "otherDeductions", "100");
    expect(Object.values(book)).toEqual([
      { employeeId: 1, variableAllowances: 3000, taxableBenefits: 0, absences: 0, otherDeductions: 0, paymentMethod: null },
      { employeeId: 2, variableAllowances: 0, taxableBenefits: 0, absences: 0, otherDeductions: 100, paymentMethod: null },
    ]);
  });

  it("names a payslip and its PDF", () => {
    expect(payslip_reference(7)).toBe("PAIE-000007");
    expect(payslip_reference(1234567)).toBe("PAIE-1234567");
    expect(payslip_pdf_name("Benali", "2026-03")).toBe("PAIE_Benali_2026-03.pdf");
  });

  it("reads the employee snapshot and survives a broken one", () => {
    expect(payslip_employee({ employeeSnapshot: '{"firstName":"Karim","lastName":"Benali","nas":"1","position":"V","contractType":"cdd"}' })).toMatchObject({
      firstName: "Karim",
      contractType: "cdd",
      nif: null,
    });
    expect(payslip_employee({ employeeSnapshot: "{" }).lastName).toBe("");
  });

  it("lists at most 20 validated payslips in the core's order", () => {
    const slips = Array.from({ length: 25 }, (_, index) => ({ id: index + 1, status: index === 0 ? "draft" : "validated" }) as Payslip);
    expect(payslip_history(slips).map((slip) => slip.id)).toEqual(Array.from({ length: 20 }, (_, index) => index + 2));
  });
});

describe("accounting", () => {
  const accounts = [
    { id: 1, code: "411", name: "Clients", isGroup: true },
    { id: 2, code: "411000", name: "Clients divers", isGroup: false },
    { id: 3, code: "512000", name: "Banque", isGroup: false },
  ] as Account[];

  it("searches the chart over code and name ignoring case", () => {
    expect(filter_accounts(accounts, "4110").map((row) => row.id)).toEqual([2]);
    expect(filter_accounts(accounts, "client").map((row) => row.id)).toEqual([1, 2]);
    expect(filter_accounts(accounts, "000 banque").map((row) => row.id)).toEqual([3]);
    expect(ledger_account_choices(accounts).map((row) => row.id)).toEqual([2, 3]);
  });

  it("picks the tab from the end of the path and starts an account as a postable expense in DZD", () => {
    expect(["/accounting/accounts", "/accounting/ledger", "/accounting/journals", "/accounting/other"].map(accounting_tab_of_path)).toEqual([
      "accounts",
      "ledger",
      "journals",
      "journals",
    ]);
    expect(new_account_form()).toEqual({ code: "", name: "", accountType: "expense", parentId: null, isGroup: false, currencyCode: "DZD" });
  });
});
