// The shared kit's look on the dashboard's and the till's buttons and fields, and the moves
// between screens that stay inside the page (the stock tabs, the payroll screens' buttons),
// against the real program in serve mode.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, start_program } from "./support.mjs";

let browser;
let program;
before(async () => {
  [browser, program] = await Promise.all([launch_browser(), start_program()]);
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

const open = (path) => open_signed_in(browser, program.server, { path });
const path_of = (page) => new URL(page.url()).pathname;

// The drawn look of every element matched, next to the look of a kit element of `kind` ("primary",
// "ghost" or "field") and of a bare browser button, drawn on the same page.
async function looks(page, selector, names) {
  return page.evaluate(
    ([css, wanted]) => {
      const KEYS = ["backgroundColor", "color", "borderTopColor", "borderTopLeftRadius", "minHeight", "paddingInlineStart"];
      const look = (element) => Object.fromEntries(KEYS.map((key) => [key, getComputedStyle(element)[key]]));
      const probe = (tag, className) => {
        const element = document.createElement(tag);
        if (className) element.className = className;
        document.body.append(element);
        const drawn = look(element);
        element.remove();
        return drawn;
      };
      const kit = { primary: probe("button", "button button-primary"), ghost: probe("button", "button button-ghost"), field: probe("input", "input") };
      const bare = probe("button", "");
      const found = [...document.querySelectorAll(css)].filter((element) => wanted === null || wanted.includes(element.textContent.trim()));
      return { kit, bare, drawn: found.map((element) => ({ name: element.textContent.trim() || element.getAttribute("aria-label") || element.tagName, look: look(element) })) };
    },
    [selector, names],
  );
}

// Each named button is drawn as the kit's button of its kind, which no bare browser button is.
async function assert_buttons(page, kinds) {
  const { kit, bare, drawn } = await looks(page, "button", Object.keys(kinds));
  assert.deepEqual(drawn.map((entry) => entry.name).sort(), Object.keys(kinds).sort());
  for (const { name, look } of drawn) {
    assert.deepEqual(look, kit[kinds[name]], `« ${name} » is the kit's ${kinds[name]} button`);
    assert.notDeepEqual(look, bare, `« ${name} » is not a bare browser button`);
  }
}

async function assert_fields(page, selector) {
  const { kit, drawn } = await looks(page, selector, null);
  assert.ok(drawn.length > 0, `${selector} matches fields`);
  for (const { name, look } of drawn) {
    const { color, ...shape } = look;
    const { color: kit_color, ...kit_shape } = kit.field;
    assert.deepEqual(shape, kit_shape, `${name} is the kit's field`);
    assert.equal(color, kit_color);
  }
}

describe("the shared kit's look", { timeout: 120_000 }, () => {
  it("the dashboard's shortcuts and its cards' buttons, the main action of each card primary", async () => {
    const { page, faults } = await open("/");
    await page.getByRole("button", { name: "Charger les données démo" }).waitFor();
    await page.getByRole("button", { name: "Paramètres" }).waitFor();
    await assert_buttons(page, {
      "Nouvelle facture": "primary",
      "Nouveau client": "ghost",
      "Nouveau produit": "ghost",
      Paramètres: "primary",
      "Charger les données démo": "primary",
    });
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("the till's buttons and fields, before and after opening", async () => {
    const { page, faults } = await open("/pos");
    await page.getByRole("heading", { name: "Ouvrir la caisse" }).waitFor();
    await page.waitForFunction(() => document.querySelector("select option")?.value !== "");
    await assert_buttons(page, { "Ouvrir la caisse": "primary" });
    await assert_fields(page, ".pos-screen input, .pos-screen select");
    await page.getByLabel("Fond de caisse").fill("0");
    await page.getByRole("button", { name: "Ouvrir la caisse" }).click();
    await page.getByRole("heading", { name: "Caisse POS" }).waitFor();
    await assert_buttons(page, { "Clôturer la caisse": "ghost", "Nouveau client": "ghost", "Valider la vente": "primary" });
    await page.getByRole("button", { name: "Nouveau client" }).click();
    await page.getByRole("group", { name: "Créer un client" }).waitFor();
    await assert_buttons(page, { "Créer et sélectionner": "primary", Fermer: "ghost" });
    await assert_fields(page, ".pos-screen input, .pos-screen select");
    assert.deepEqual(faults, []);
    await page.close();
  });
});

// A move inside the page keeps the document: the mark set on it stays, the start-up status is
// not asked again and no load event fires.
async function watch_same_page(page, requests) {
  await page.evaluate(() => {
    window.__same_document = true;
  });
  let loads = 0;
  page.on("load", () => (loads += 1));
  const startups = () => requests.filter((url) => url.endsWith("/ipc/get_startup_status")).length;
  const before = startups();
  return async (where) => {
    assert.equal(await page.evaluate(() => window.__same_document === true), true, `${where}: the same document`);
    assert.equal(loads, 0, `${where}: no page load`);
    assert.equal(startups(), before, `${where}: the start-up status is not asked again`);
  };
}

describe("moves between screens", { timeout: 120_000 }, () => {
  it("the stock tabs move inside the page", async () => {
    const { page, requests, faults } = await open("/stock");
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "Vue d’ensemble du stock", level: 1 }).waitFor();
    const same_page = await watch_same_page(page, requests);
    for (const [tab, path, title] of [
      ["Entrepôts", "/stock/warehouses", "Entrepôts"],
      ["Mouvements", "/stock/movements", "Mouvements de stock"],
      ["Transferts", "/stock/transfers", "Transferts entre entrepôts"],
      ["Inventaires", "/stock/inventory", "Inventaires"],
      ["Paramètres", "/stock/settings", "Paramètres stock"],
      ["Vue d’ensemble", "/stock", "Vue d’ensemble du stock"],
    ]) {
      await main.getByRole("navigation", { name: "Onglets du stock" }).getByRole("button", { name: tab, exact: true }).click();
      await page.waitForFunction((text) => document.querySelector("main h1")?.textContent === text, title);
      assert.equal(path_of(page), path);
      await same_page(tab);
    }
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("« Préparer la paie », « Salariés » and « Paramètres de paie » move inside the page", async () => {
    const { page, requests, faults } = await open("/hr");
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "Ressources humaines", level: 1 }).waitFor();
    const same_page = await watch_same_page(page, requests);
    await main.getByRole("button", { name: "Préparer la paie" }).click();
    await main.getByRole("heading", { name: "Préparation de la paie", level: 1 }).waitFor();
    assert.equal(path_of(page), "/hr/payroll");
    await same_page("Préparer la paie");
    await main.getByRole("button", { name: "Salariés", exact: true }).click();
    await main.getByRole("heading", { name: "Ressources humaines", level: 1 }).waitFor();
    assert.equal(path_of(page), "/hr");
    await same_page("Salariés");
    await main.getByRole("button", { name: "Préparer la paie" }).click();
    await main.getByRole("navigation", { name: "Préparer la paie" }).getByRole("button", { name: "Paramètres de paie" }).click();
    const card = main.getByRole("heading", { name: "Paramètres de paie", level: 2 });
    await card.waitFor();
    assert.equal(new URL(page.url()).hash, "#settings-payroll");
    await page.waitForFunction(() => {
      const top = document.getElementById("settings-payroll")?.getBoundingClientRect().top;
      return top !== undefined && top >= -1 && top < window.innerHeight / 2;
    });
    await same_page("Paramètres de paie");
    assert.deepEqual(faults, []);
    await page.close();
  });
});
