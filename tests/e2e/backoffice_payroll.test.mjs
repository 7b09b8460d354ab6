// Browser scenarios of the employees, payroll and payslip screens, against the real program in serve mode.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { called, indicator, plain, start_backoffice } from "./support_backoffice.mjs";

const money = new Intl.NumberFormat("fr-DZ", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const da = (amount) => plain(`${money.format(amount)} DA`);
const period_now = () => {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
};

let env;
before(async () => {
  env = await start_backoffice();
});
after(async () => {
  await env?.stop();
});

describe("employees screen", { timeout: 180_000 }, () => {
  it("loads the demonstration employees, totals the payroll mass and saves a new employee paid by bank", async () => {
    const { page, main, calls, faults } = await env.open("/hr");
    await main.getByRole("button", { name: "Ajouter les salariés démo" }).click();
    await main.getByText("Les salariés de démonstration ont été ajoutés.").waitFor();
    const staff = await env.call("list_employees", { includeInactive: true });
    const active = staff.filter((employee) => employee.status === "active");
    await page.waitForFunction((count) => document.querySelectorAll("tbody tr").length === count, active.length);
    assert.equal(await indicator(page, "Total salariés"), String(staff.length));
    assert.equal(await indicator(page, "Masse salariale courante"), da(active.reduce((sum, employee) => sum + employee.baseSalary + employee.fixedAllowances, 0)));

    await main.getByRole("button", { name: "Ajouter un salarié" }).click();
    const dialog = main.getByRole("dialog", { name: "Ajouter un salarié" });
    await dialog.getByLabel("Prénom").fill("Nadia");
    await dialog.getByLabel("Nom", { exact: true }).fill("Mansouri");
    await dialog.getByLabel("NAS").fill("E2E-NAS-1");
    await dialog.getByLabel("Poste / fonction").fill("Magasinière");
    await dialog.getByLabel("Salaire de base").fill("42000");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    const [create] = called(calls, "create_employee");
    assert.equal(create.args.input.paymentMethod, "bank");
    assert.equal(create.args.input.nif, null);
    assert.equal(create.args.input.baseSalary, 42000);
    await main.getByLabel("Rechercher").fill("e2e-nas");
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
    const row = page.locator("tbody tr");
    await row.getByRole("button", { name: "Désactiver", exact: true }).click();
    await main.getByText("Aucune donnée").waitFor();
    await main.getByRole("button", { name: "Afficher les inactifs" }).click();
    await row.getByRole("button", { name: "Activer", exact: true }).waitFor();
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe("payroll screen", { timeout: 180_000 }, () => {
  let page;
  let main;
  let calls;
  let faults;
  const pdf_path = () => join(env.data_dir, "bulletin.pdf");
  const dialog_asks = [];
  before(async () => {
    ({ page, main, calls, faults } = await env.open("/hr/payroll", {
      window: true,
      shell: {
        "plugin:dialog|save": (args) => {
          dialog_asks.push(args);
          return pdf_path();
        },
      },
    }));
  });
  after(async () => {
    await page?.close();
  });

  it("computes the payroll of the current month with the employer cost of the settings in force", async () => {
    assert.equal(await main.getByLabel("Période").inputValue(), period_now());
    await main.getByText("Sélectionnez une période puis calculez la paie.").waitFor();
    await main.getByRole("button", { name: "Calculer la paie" }).first().click();
    await main.getByText(`Bulletins de paie — ${period_now()}`).waitFor();
    const run = await env.call("get_payroll_run", { period: period_now() });
    const [settings] = await env.call("list_payroll_settings");
    assert.equal(await indicator(page, "Total brut"), da(run.totalGross));
    assert.equal(await indicator(page, "Total net à payer"), da(run.totalNet));
    assert.equal(await indicator(page, "Coût employeur estimé"), da(run.totalGross * (1 + settings.cnasEmployerRate / 100)));
    assert.deepEqual(called(calls, "calculate_payroll")[0].args, { period: period_now(), adjustments: [] });
  });

  it("keeps a negative adjustment at 0 and sends every kept adjustment at the next calculation", async () => {
    const rows = page.locator("tbody tr");
    await rows.nth(0).getByRole("button", { name: "Détail du calcul" }).click();
    const absences = main.getByLabel("Absences / retenues");
    await absences.fill("-50");
    assert.equal(await absences.inputValue(), "0");
    await main.getByLabel("Primes variables").fill("1000");
    await main.getByText("Assiette IRG").waitFor();
    await main.getByText("Paramètres appliqués: 2026-01").waitFor();
    await main.getByRole("button", { name: "Recalculer" }).click();
    await page.waitForFunction(() => !document.querySelector(".bo-detail"));
    const first_employee = (await env.call("get_payroll_run", { period: period_now() })).payslips[0].employeeId;
    assert.deepEqual(called(calls, "calculate_payroll").at(-1).args.adjustments, [
      { employeeId: first_employee, variableAllowances: 1000, taxableBenefits: 0, absences: 0, otherDeductions: 0, paymentMethod: null },
    ]);
  });

  it("opens the payslip with its reference, saves it as a PDF under the proposed name", async () => {
    const run = await env.call("get_payroll_run", { period: period_now() });
    const slip = run.payslips[0];
    const employee = JSON.parse(slip.employeeSnapshot);
    await page.locator("tbody tr").nth(0).getByRole("button", { name: "Ouvrir le bulletin" }).click();
    const area = page.locator("#payslip-print-area");
    await area.waitFor();
    const text = plain(await area.innerText());
    assert.ok(text.includes(`Référence : PAIE-${String(slip.id).padStart(6, "0")}`), text);
    assert.ok(text.includes(`Période : ${period_now()}`));
    for (const part of ["CNAS salariale (9 %)", "Net à payer", "Signature employeur", "Signature salarié", "Montant en lettres", "Ce bulletin doit être conservé"]) {
      assert.ok(text.includes(part), part);
    }
    assert.ok(text.includes(da(slip.netSalary)));
    // The employee's method is stored as a code ("bank" by default) and printed as words.
    assert.equal(employee.paymentMethod, "bank");
    assert.ok(text.includes("Mode de paiement : Virement"), text);
    assert.ok(!/\bbank\b/.test(text), text);
    const earning = slip.lines.find((line) => line.lineType === "earning");
    assert.ok(text.includes(`+ ${earning.label}`));
    await main.getByRole("button", { name: "Exporter en PDF" }).click();
    await main.getByText("PDF enregistré avec succès.").waitFor({ timeout: 30_000 });
    assert.equal(dialog_asks[0].defaultPath, `PAIE_${employee.lastName}_${period_now()}.pdf`);
    assert.deepEqual(dialog_asks[0].filters, [{ name: "PDF", extensions: ["pdf"] }]);
    assert.ok(existsSync(pdf_path()));
    assert.equal(readFileSync(pdf_path()).subarray(0, 5).toString(), "%PDF-");
    await main.getByRole("dialog").getByRole("button", { name: "Annuler" }).click();
  });

  it("validates the payroll, shows its badge and lists the payslips in the history", async () => {
    await main.getByRole("button", { name: "Valider la paie" }).click();
    await page.locator(".bo-card-actions .badge", { hasText: "Paie validée" }).waitFor();
    const slips = await env.call("list_payslips", { period: null });
    await page.waitForFunction((count) => {
      const cards = [...document.querySelectorAll(".bo-card")];
      return cards.at(-1).querySelectorAll("tbody tr").length === count;
    }, Math.min(slips.length, 20));
    const history = page.locator(".bo-card").last().locator("tbody tr");
    assert.deepEqual(plain(await history.first().locator("td").first().innerText()), `PAIE-${String(slips[0].id).padStart(6, "0")}`);
    assert.equal(await main.getByRole("button", { name: "Recalculer" }).count(), 0);
    await main.getByRole("button", { name: "Calculer la paie" }).click();
    await page.locator(".status-error").waitFor();
    assert.equal(await page.locator(".bo-card-actions .badge", { hasText: "Paie validée" }).count(), 1, "the shown run stays");
    assert.deepEqual(faults, []);
  });

  it("writes the payslip from right to left in Arabic", async () => {
    const arabic = await env.open("/hr/payroll", { language: "ar" });
    const calc = arabic.page.locator(".bo-head-actions button.button-primary");
    await arabic.main.getByLabel("الفترة").fill("2026-01");
    await calc.click();
    await arabic.page.locator("tbody tr").first().waitFor();
    await arabic.page.locator("tbody tr").nth(0).locator("button").nth(1).click();
    const area = arabic.page.locator("#payslip-print-area");
    await area.waitFor();
    assert.equal(await area.getAttribute("dir"), "rtl");
    assert.equal(await arabic.page.evaluate(() => document.documentElement.dir), "rtl");
    const text = plain(await area.innerText());
    assert.ok(text.includes("طريقة الدفع : تحويل بنكي"), text);
    assert.ok(!/\bbank\b/.test(text), text);
    await arabic.page.close();
  });
});
