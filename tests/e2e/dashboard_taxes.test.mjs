// The tax rates screen against the real core: a simple and a quantity tax added through the form,
// a refusal shown in the form, and a rate that is not a system one deleted.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { answer_dialogs, open_signed_in } from "./support.mjs";
import { browser_and_program_per_file } from "./support_dashboard.mjs";

const held = browser_and_program_per_file();

describe("tax rates screen", { timeout: 120_000 }, () => {
  it("adds a simple and a quantity tax, shows a refusal, and deletes a rate that is not a system one", async () => {
    const { page, faults } = await open_signed_in(held.browser, held.program.server, { path: "/taxes" });
    const dialogs = answer_dialogs(page, true);
    const list = page.getByRole("region", { name: "Taux disponibles", exact: true });
    await list.locator("li").first().waitFor();

    await page.getByRole("button", { name: "Nouvelle taxe" }).click();
    let dialog = page.getByRole("dialog", { name: "Ajouter une taxe" });
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.getByRole("alert").waitFor();
    await dialog.getByLabel("Nom de la taxe").fill("Taxe locale");
    await dialog.getByLabel("Valeur de la taxe (%)").fill("7");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    await list.locator("li").filter({ hasText: "Taxe locale" }).filter({ hasText: "7%" }).waitFor();

    await page.getByRole("button", { name: "Nouvelle taxe" }).click();
    dialog = page.getByRole("dialog", { name: "Ajouter une taxe" });
    await dialog.getByLabel("Nom de la taxe").fill("Taxe emballage");
    await dialog.getByLabel("Valeur de la taxe (%)").fill("5");
    await dialog.getByLabel("Type").selectOption("quantity");
    await dialog.getByRole("button", { name: "Ajouter une tranche" }).click();
    const first = dialog.getByRole("group", { name: "Tranches de quantité 1" });
    await first.getByLabel("Quantité maximale").fill("10");
    await first.getByLabel("Valeur de la taxe").fill("20");
    const second = dialog.getByRole("group", { name: "Tranches de quantité 2" });
    await second.getByLabel("Quantité minimale").fill("11");
    await second.getByLabel("Valeur de la taxe").fill("35");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    await list.locator("li").filter({ hasText: "Taxe emballage" }).filter({ hasText: "2 tranche(s) selon la quantité" }).waitFor();

    const stored = await held.program.call("list_tax_rates");
    const quantity = stored.find((rate) => rate.label === "Taxe emballage");
    assert.equal(quantity.taxType, "quantity");
    assert.equal(quantity.rate, 5);
    assert.deepEqual(quantity.brackets.map((b) => [b.minQuantity, b.maxQuantity, b.value]), [[1, 10, 20], [11, null, 35]]);
    assert.deepEqual(stored.find((rate) => rate.label === "Taxe locale").brackets, []);

    const row = list.locator("li").filter({ hasText: "Taxe locale" });
    await row.getByRole("button", { name: "Supprimer" }).click();
    await row.waitFor({ state: "detached" });
    assert.deepEqual(dialogs.seen, [{ type: "confirm", message: "Confirmer la suppression ?" }]);
    assert.equal((await held.program.call("list_tax_rates")).some((rate) => rate.label === "Taxe locale"), false);
    for (const system of stored.filter((rate) => rate.isDefault)) {
      await list.locator("li").filter({ hasText: system.label }).getByText("Système").waitFor();
    }
    assert.deepEqual(faults, []);
  });
});
