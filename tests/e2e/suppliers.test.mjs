// The suppliers screen against the real core: search over company, contact and NIF, the inactive
// toggle and activation, and a new supplier saved from the form.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser } from "./support.mjs";
import { open_screen, start_shop } from "./support_parties.mjs";

const blank = {
  contactName: null, address: null, phone: null, email: null, nif: null, nis: null, ai: null, rc: null,
  bankName: null, bankAccount: null, paymentTerms: null, notes: null,
};

let browser;
let shop;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  await shop.call("create_supplier", { input: { ...blank, companyName: "PIÈCES DU NORD" } });
  await shop.call("create_supplier", { input: { ...blank, companyName: "Sud Auto", contactName: "KARIM Benali", nif: "NIF-77ABC" } });
  const dormant = await shop.call("create_supplier", { input: { ...blank, companyName: "Ancien Grossiste" } });
  await shop.call("set_supplier_status", { id: dormant, status: "inactive" });
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

async function companies(page) {
  return page.locator("tbody tr td:first-child").allTextContents();
}

describe("suppliers screen", { timeout: 300_000 }, () => {
  it("searches company, contact and NIF ignoring case; a supplier without contact or NIF shows dashes", async () => {
    const { page, watch } = await open_screen(browser, shop, "/suppliers");
    await page.getByRole("heading", { name: "Fournisseurs", level: 1 }).waitFor();
    await page.locator("tbody tr").first().waitFor();
    assert.deepEqual(await companies(page), ["PIÈCES DU NORD", "Sud Auto"]);
    const search = page.getByPlaceholder("Rechercher un fournisseur, NIF ou contact");
    for (const [typed, expected] of [
      ["pièces", ["PIÈCES DU NORD"]],
      ["karim", ["Sud Auto"]],
      ["nif-77abc", ["Sud Auto"]],
      [" auto", ["Sud Auto"]],
      ["inconnu", []],
    ]) {
      await search.fill(typed);
      assert.deepEqual(await companies(page), expected, `search ${JSON.stringify(typed)}`);
    }
    await search.fill("nord");
    const north = page.locator("tbody tr").first();
    assert.deepEqual(await north.locator("td").allTextContents().then((cells) => cells.slice(0, 5)), ["PIÈCES DU NORD", "—", "—", "—", "Actif"]);
    assert.deepEqual(watch.faults, []);
    await page.close();
  });

  it("shows inactive suppliers with the toggle and activates one", async () => {
    const { page } = await open_screen(browser, shop, "/suppliers");
    await page.locator("tbody tr").first().waitFor();
    await page.getByRole("button", { name: "Afficher les inactifs" }).click();
    const dormant = page.locator("tbody tr").filter({ hasText: "Ancien Grossiste" });
    await dormant.waitFor();
    assert.equal(await dormant.locator(".badge").textContent(), "Inactif");
    await dormant.getByRole("button", { name: "Activer" }).click();
    await dormant.getByRole("button", { name: "Désactiver" }).waitFor();
    assert.equal(await dormant.locator(".badge").textContent(), "Actif");
    // Back to the active ones: the list kept from before the activation may show for a moment,
    // until the list read again holds the supplier now active.
    await page.getByRole("button", { name: "Masquer les inactifs" }).click();
    await page.getByRole("button", { name: "Afficher les inactifs" }).waitFor();
    await page.locator("tbody tr").filter({ hasText: "Ancien Grossiste" }).waitFor();
    assert.ok((await companies(page)).includes("Ancien Grossiste"));
    await page.close();
  });

  it("saves a new supplier from the form with its thirteen fields", async () => {
    const { page } = await open_screen(browser, shop, "/suppliers");
    await page.getByRole("button", { name: "Nouveau fournisseur" }).click();
    const dialog = page.getByRole("dialog", { name: "Nouveau fournisseur" });
    const labels = await dialog.locator("label").allTextContents();
    assert.deepEqual(labels, [
      "Raison sociale", "Nom du contact", "Téléphone", "Email", "Adresse", "NIF", "NIS", "AI", "RC",
      "Banque", "Compte bancaire / RIB", "Conditions de paiement", "Notes",
    ]);
    await dialog.getByLabel("Raison sociale").fill("Atlas Freinage");
    await dialog.getByLabel("Compte bancaire / RIB").fill("RIB 0001");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator("tbody tr").filter({ hasText: "Atlas Freinage" }).waitFor();
    const stored = (await shop.call("list_suppliers", { includeInactive: true })).find((s) => s.companyName === "Atlas Freinage");
    assert.equal(stored.bankAccount, "RIB 0001");
    assert.equal(stored.contactName, null);

    await page.locator("tbody tr").filter({ hasText: "Atlas Freinage" }).getByRole("button", { name: "Modifier" }).click();
    const edit = page.getByRole("dialog", { name: "Modifier le fournisseur" });
    assert.equal(await edit.getByLabel("Compte bancaire / RIB").inputValue(), "RIB 0001");
    await page.close();
  });
});
