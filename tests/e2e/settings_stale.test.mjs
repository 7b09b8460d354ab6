// The settings screen keeps showing what is true: the backup card's latest refusal and the stored
// state of its box, the data-health figures (once asked for) after the demo data, and payroll settings read from
// the core off the fields' steps that save again as they are.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { answer_dialogs, open_signed_in } from "./support.mjs";
import { program_for_this_file } from "./support_admin.mjs";

const shared = program_for_this_file();

async function open_settings(options = {}) {
  const opened = await open_signed_in(shared.browser, shared.program.server, { path: "/settings", ...options });
  await opened.page.getByRole("main").getByRole("heading", { name: "Paramètres", exact: true }).waitFor();
  return opened;
}

const card = (page, name) => page.getByRole("region", { name, exact: true });
const figure = (region, label) => region.locator("dt", { hasText: new RegExp(`^${label}$`) }).locator("xpath=following-sibling::dd");

describe("settings that go stale", { timeout: 90_000 }, () => {
  it("the health figures count the demo data as soon as it is loaded", async () => {
    const { page, faults } = await open_settings();
    const health = card(page, "Santé des données");
    await health.getByRole("button", { name: "Lancer le diagnostic" }).click();
    await figure(health, "Clients").filter({ hasText: /^0$/ }).waitFor();
    answer_dialogs(page, true);
    await page.getByRole("button", { name: "Charger les données" }).click();
    await page.getByRole("status").filter({ hasText: /ont été créés\.$/ }).waitFor();
    const clients = (await shared.program.call("list_clients")).length;
    assert.ok(clients > 0);
    await figure(health, "Clients").filter({ hasText: new RegExp(`^${clients}$`) }).waitFor({ timeout: 10_000 });
    await figure(health, "Clients actifs").filter({ hasText: new RegExp(`^${clients}$`) }).waitFor();
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("the backup card shows only the latest refusal and its box what is stored", async () => {
    const { page } = await open_settings({
      window: true,
      shell: {
        "plugin:dialog|open": () => {
          throw new Error("Boîte de dialogue indisponible.");
        },
      },
    });
    const backup = card(page, "Sauvegarde et restauration");
    const box = backup.getByLabel("Activer les sauvegardes automatiques");
    const save = backup.getByRole("button", { name: "Enregistrer la configuration" });
    const alerts = () => backup.getByRole("alert").allTextContents();
    const choose = backup.getByRole("button", { name: "Choisir un dossier" });

    await choose.click();
    await backup.getByRole("alert").filter({ hasText: "Boîte de dialogue indisponible." }).waitFor();
    await box.check();
    await save.click();
    await backup.getByRole("alert").filter({ hasText: "Choisissez un dossier de sauvegarde." }).waitFor({ timeout: 10_000 });
    assert.deepEqual(await alerts(), ["Choisissez un dossier de sauvegarde."], "the refusal replaces the dialog's failure");
    assert.equal((await shared.program.call("get_backup_settings")).enabled, false);
    assert.equal(await box.isChecked(), false, "nothing was stored: the box is unticked again");

    await choose.click();
    await backup.getByRole("alert").filter({ hasText: "Boîte de dialogue indisponible." }).waitFor();
    assert.deepEqual(await alerts(), ["Boîte de dialogue indisponible."]);
    await page.close();
  });

  it("payroll settings stored off the fields' steps save again as read; a typed ceiling is still held to hundreds", async () => {
    await shared.program.call("create_payroll_settings", {
      input: {
        effectiveFrom: "2026-01",
        cnasEmployeeRate: 9.125,
        cnasEmployerRate: 26,
        irgExemptionThreshold: 30000.005,
        irgSpecialThreshold: 35000,
        irgAbatementRate: 40,
        irgBracketsJson: JSON.stringify([{ upTo: 250050, rate: 0 }, { upTo: 480000, rate: 23.125 }, { upTo: null, rate: 35 }]),
      },
    });
    const { page, faults } = await open_settings();
    const payroll = card(page, "Paramètres de paie");
    await payroll.getByLabel("CNAS salariale (%)").and(page.locator('[value="9.125"]')).waitFor();
    const ceilings = payroll.getByLabel("Plafond annuel de la tranche");
    assert.equal(await ceilings.first().inputValue(), "250050");
    const form = () => page.locator("#settings-payroll-form").evaluate((element) => element.checkValidity());
    assert.equal(await form(), true);

    const stored_before = (await shared.program.call("list_payroll_settings")).length;
    // A save reads the settings again and the form then shows what the core holds, dropping what
    // was typed meanwhile: the typing below waits for that read to be drawn.
    const read_again = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/list_payroll_settings");
    await payroll.getByRole("button", { name: "Enregistrer les paramètres de paie" }).click();
    const now = new Date();
    const month = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;  // the local month
    const deadline = Date.now() + 20_000;
    let list = await shared.program.call("list_payroll_settings");
    while (list.length === stored_before && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      list = await shared.program.call("list_payroll_settings");
    }
    assert.equal(list.length, stored_before + 1, "the save went through");
    const [latest] = list;
    assert.deepEqual([latest.effectiveFrom, latest.cnasEmployeeRate, latest.irgExemptionThreshold], [month, 9.125, 30000.005]);
    assert.equal(latest.irgBracketsJson.replace(/\s/g, ""), '[{"upTo":250050,"rate":0},{"upTo":480000,"rate":23.125},{"upTo":null,"rate":35}]');

    await read_again;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    // What the user types is held to the field's hundreds as before.
    await payroll.getByLabel("Plafond annuel de la tranche").first().fill("250055");
    assert.equal(await form(), false);
    await payroll.getByLabel("Plafond annuel de la tranche").first().fill("250100");
    assert.equal(await form(), true);
    assert.deepEqual(faults, []);
    await page.close();
  });
});
