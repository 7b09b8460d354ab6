// The clients screen against the real core: creation from "?new=1", web clients read-only, scope
// filters, a refused deletion, the detail card from "?focus=", Arabic, and a sub-account's view.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser } from "./support.mjs";
import { open_screen, start_shop } from "./support_parties.mjs";

const empty_client = { companyName: null, address: null, phone: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null };

let browser;
let shop;
const ids = {};

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  ids.local = await shop.call("create_client", {
    input: { ...empty_client, contactName: "Amine Local", companyName: "SARL Atlas", nif: "NIF-001", notes: "ligne 1\nligne 2" },
  });
  ids.web = await shop.call("create_client", { input: { ...empty_client, contactName: "Bachir Web", rc: "RC-9" } });
  ids.used = await shop.call("create_client", { input: { ...empty_client, contactName: "Chafik Utilisé" } });
  shop.sql(`UPDATE clients SET client_scope='web', sync_locked=1 WHERE id=${ids.web};`);
  await shop.call("create_document", {
    input: {
      docType: "quote",
      clientId: ids.used,
      currencyCode: "DZD",
      issueDate: "2026-12-16",
      dueDate: null,
      status: "draft",
      notes: null,
      lines: [{ itemId: null, variantId: null, sku: null, position: 1, designation: "Main d’œuvre", quantity: 1, unitPriceHt: 100, taxRate: 0, lineTotalHt: 100, lineTotalTtc: 100 }],
    },
  });
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

function row(page, name) {
  return page.locator("tbody tr").filter({ hasText: name });
}

describe("clients screen", { timeout: 300_000 }, () => {
  it("« ?new=1 » opens the form, leaves « /clients », and a saved client shows « Local » with emptied fields as null", async () => {
    const { page, watch } = await open_screen(browser, shop, "/clients?new=1");
    const dialog = page.getByRole("dialog", { name: "Nouveau client" });
    await dialog.waitFor();
    assert.equal(new URL(page.url()).pathname, "/clients");
    assert.equal(new URL(page.url()).search, "");
    await dialog.getByLabel("Nom du contact").fill("Zahra Nouvelle");
    await dialog.getByLabel("Téléphone").fill("0550");
    await dialog.getByLabel("Téléphone").fill("");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    const saved = row(page, "Zahra Nouvelle");
    await saved.waitFor();
    assert.equal(await saved.locator("td").nth(2).textContent(), "Local");
    assert.equal(await saved.locator("td").nth(1).textContent(), "—");
    const stored = (await shop.call("list_clients")).find((client) => client.contactName === "Zahra Nouvelle");
    assert.equal(stored.phone, null);
    assert.equal(stored.companyName, null);
    assert.deepEqual(watch.faults, []);
    await page.close();
  });

  it("a web client's buttons are disabled with their tooltip, and the scope filters keep the right rows", async () => {
    const { page } = await open_screen(browser, shop, "/clients");
    const web = row(page, "Bachir Web");
    await web.waitFor();
    for (const name of ["Modifier", "Supprimer"]) {
      const button = web.getByRole("button", { name });
      assert.equal(await button.isDisabled(), true, `${name} is disabled`);
      assert.equal(await button.getAttribute("title"), "Client Web en lecture seule");
    }
    assert.equal(await row(page, "Amine Local").getByRole("button", { name: "Modifier" }).isDisabled(), false);
    assert.equal(await web.locator("td").nth(2).textContent(), "Web");
    assert.equal(await web.locator(".badge-outline").textContent(), "RC-9");

    const names = async () => (await page.locator("tbody tr td:first-child").allTextContents()).sort();
    await page.getByRole("button", { name: "Clients Web" }).click();
    assert.deepEqual(await names(), ["Bachir Web"]);
    await page.getByRole("button", { name: "Clients Local" }).click();
    assert.ok(!(await names()).includes("Bachir Web"));
    assert.ok((await names()).includes("Amine Local"));
    await page.getByRole("button", { name: "Tous", exact: true }).click();
    assert.equal((await names()).length, 4);
    await page.close();
  });

  it("a refused deletion shows the core's sentence under the table and keeps the row", async () => {
    const { page, watch } = await open_screen(browser, shop, "/clients");
    const used = row(page, "Chafik Utilisé");
    await used.getByRole("button", { name: "Supprimer" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(
      await alert.textContent(),
      "Ce client est utilisé par 1 facture(s) et 0 bon(s) de livraison. Il ne peut pas être supprimé afin de préserver l'historique.",
    );
    assert.deepEqual(watch.dialogs, ["Confirmer la suppression ?"]);
    assert.equal(await used.count(), 1);
    await page.close();
  });

  it("« ?focus= » opens the detail card; « Modifier » only for a local client, and it opens the form", async () => {
    const { page } = await open_screen(browser, shop, `/clients?focus=${ids.local}`);
    const card = page.getByRole("dialog", { name: "SARL Atlas" });
    await card.waitFor();
    assert.equal(new URL(page.url()).search, "");
    const pairs = await card.locator("dl > div").evaluateAll((nodes) => nodes.map((node) => node.innerText.replace(/\n+/, "=")));
    assert.deepEqual(pairs, [
      "Nom du contact=Amine Local",
      "Raison sociale=SARL Atlas",
      "Téléphone=—",
      "Email=—",
      "Adresse=—",
      "NIF=NIF-001",
      "NIS=—",
      "Article d'imposition (AI)=—",
      "Registre de commerce (RC)=—",
    ]);
    assert.equal(await card.locator(".parties-notes p").innerText(), "ligne 1\nligne 2");
    await card.getByRole("button", { name: "Modifier" }).click();
    const form = page.getByRole("dialog", { name: "Modifier" });
    assert.equal(await form.getByLabel("Nom du contact").inputValue(), "Amine Local");
    await form.getByRole("button", { name: "Annuler" }).click();

    await page.goto(`${shop.server.origin}/clients?focus=${ids.web}`);
    const web_card = page.getByRole("dialog", { name: "Bachir Web" });
    await web_card.waitFor();
    assert.equal(await web_card.getByRole("button", { name: "Modifier" }).count(), 0);
    await page.close();
  });

  it("reads right to left in Arabic", async () => {
    const { page } = await open_screen(browser, shop, "/clients");
    await page.evaluate(() => window.localStorage.setItem("orvanta.lang", "ar"));
    await page.reload();
    await page.getByRole("main").getByRole("heading", { name: "الزبائن" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(await page.getByRole("button", { name: "زبون جديد" }).count(), 1);
    await page.evaluate(() => window.localStorage.setItem("orvanta.lang", "fr"));
    await page.close();
  });

  it("a sub-account without « clients.create » has neither « Nouveau client » nor the « Actions » column", async () => {
    shop.marketplace.state.permissions = ["clients.view"];
    await shop.call("connect_miravex_subaccount", { email: "vendeur@example.test", username: "caisse", password: "x", deviceName: null });
    const { page } = await open_screen(browser, shop, "/clients");
    await row(page, "Amine Local").waitFor();
    assert.equal(await page.getByRole("button", { name: "Nouveau client" }).count(), 0);
    assert.equal(await page.getByRole("columnheader", { name: "Actions" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Modifier" }).count(), 0);
    await page.close();
  });
});
