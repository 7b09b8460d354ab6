// Customers one after the other at a till on a 1024×600 screen, in French and in Arabic: walk-in
// and named, cash and card. The scanner types its codes while the focus is in each of the till's
// fields (a line's quantity, « Montant reçu », the client box, the method, the sale button, a cart
// line): every code is taken as a scan and the field keeps what the cashier typed. A quantity
// typed above the stock is brought to it and the line says so. Each validated sale gives the next
// customer a walk-in client paying cash, and emptying the client box goes back to the walk-in
// client. The line scanned last stays in view with at least four lines readable, the totals and
// « Valider la vente », down to the window's smallest size (1024×520). Every stored sale is read
// back through the commands and held against the cart it was made of.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, launch_browser, repo_root } from "./support.mjs";
import { open_screen_in, start_shop } from "./support_parties.mjs";
import { add_product, set_company } from "./support_documents.mjs";

const ar = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/ar.json`, "utf8"));
const fr = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/fr.json`, "utf8"));

// Long designations, as a parts shop names its articles: they would wrap in a narrow cart.
const ARTICLES = {
  oil: { designation: "Filtre à huile moteur Diesel 1.5 dCi Renault Kangoo", reference: "FH-15", barcode: "6130000001018", price: 1200, stock: 30 },
  plug: { designation: "Bougie d'allumage iridium longue durée", reference: "BG-IR", barcode: "6130000001025", price: 850, stock: 7 },
  disc: { designation: "Disque de frein ventilé avant 280 mm Peugeot 308", reference: "DF-280", barcode: "6130000001032", price: 4500, stock: 12 },
  pads: { designation: "Plaquettes de frein avant céramique Dacia Logan", reference: "PL-LOG", barcode: "6130000001049", price: 3200, stock: 10 },
  bulb: { designation: "Ampoule H7 12 V 55 W halogène longue portée", reference: "AMP-H7", barcode: "6130000001056", price: 350, stock: 40 },
  belt: { designation: "Courroie d'accessoires 6PK1200 Hyundai Accent", reference: "CR-6PK", barcode: "6130000001063", price: 1900, stock: 9 },
  wiper: { designation: "Balais d'essuie-glace avant 600/400 mm Kia Picanto", reference: "BE-600", barcode: "6130000001070", price: 1500, stock: 15 },
  coolant: { designation: "Liquide de refroidissement 5 L -35 °C concentré", reference: "LR-5L", barcode: "6130000001087", price: 1100, stock: 20 },
};
const NAMED = { contact: "Abdelkader Mansouri", phone: "0770 34 53 41" };
const OTHER = { contact: "Nadia Bensalem", phone: "0661 20 11 09" };

let browser;
let shop;
const ids = {};
const clients = {};

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  await set_company(shop.server);
  for (const [name, article] of Object.entries(ARTICLES)) ids[name] = await add_product(shop.server, article);
  shop.sql("INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;");
  for (const [key, person] of Object.entries({ named: NAMED, other: OTHER })) {
    clients[key] = await shop.call("create_client", {
      input: { contactName: person.contact, companyName: null, phone: person.phone, address: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
    });
  }
  const cashier = await shop.call("get_pos_cashier_user");
  await shop.call("open_cashier_session", { input: { cashierUserId: cashier, warehouseId: 1, openingCash: 0 } });
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

const plain = (text) => text.replace(/[\u202f\u00a0]/g, " ").trim();
const name_of = (key) => ARTICLES[key].designation;
// The shop's rule for a line: its TTC in cents.
const line_cents = (key, quantity) => Math.round(quantity * ARTICLES[key].price * 1.19 * 100);

for (const language of ["fr", "ar"]) {
  const texts = language === "ar" ? ar.pos : fr.pos;
  const held_text = (stock) => texts.heldToStock.replace("{{stock}}", String(stock));

  describe(`customers in a row at a 1024×600 till (${language})`, { timeout: 240_000 }, () => {
    let page;
    // The cart as the page shows it, and the sales stored before this customer.
    let sales_before = 0;

    // A scanner: the code and Enter, a key every millisecond or two, into whatever has the focus.
    const scan = (key) => page.keyboard.type(`${ARTICLES[key].barcode}\n`, { delay: 1 });
    // A person at the keyboard: a key every 120 ms, and then a moment to take up the scanner.
    const type_slowly = async (text) => {
      await page.keyboard.type(text, { delay: 120 });
      await page.waitForTimeout(400);
    };
    const line = (key) => page.locator(".pos-lines li", { has: page.locator("strong", { hasText: name_of(key) }) });
    const quantity = (key) => line(key).getByLabel("Quantité");
    const client_box = () => page.getByRole("combobox", { name: texts.client });
    const method_box = () => page.getByLabel(texts.paymentMethod);
    const amount_box = () => page.getByLabel(texts.amountReceived);
    const sale_button = () => page.getByRole("button", { name: texts.completeSale });
    const blur = () => page.evaluate(() => document.activeElement?.blur());
    const has_focus = (locator) => locator.evaluate((element) => element === document.activeElement);

    async function wait_cart(keys) {
      const names = keys.map(name_of);
      await page.waitForFunction(
        (want) => JSON.stringify([...document.querySelectorAll(".pos-lines li strong")].map((n) => n.textContent)) === JSON.stringify(want),
        names,
        { timeout: 10_000 },
      ).catch(async (failure) => {
        const shown = await page.locator(".pos-lines li strong").allTextContents();
        throw new Error(`cart ${JSON.stringify(shown)}, wanted ${JSON.stringify(names)}: ${failure.message}`);
      });
    }

    async function cart() {
      return page.locator(".pos-lines li").evaluateAll((rows) =>
        rows.map((row) => [row.querySelector("strong").textContent, Number(row.querySelector("input").value)]),
      );
    }

    // What a cashier can read of the till: the line scanned last wholly in view in the cart's box,
    // the lines readable there whole (designation, quantity and amount), the totals and the sale
    // button on the screen, and a content area that does not scroll.
    async function assert_readable(last_key, at_least = 4) {
      const read = () => page.evaluate(
        ({ last, sale }) => {
          const scroll = document.querySelector(".pos-cart-scroll");
          const box = scroll.getBoundingClientRect();
          const on_screen = (element) => {
            if (!element) return false;
            const r = element.getBoundingClientRect();
            return r.height > 0 && r.top >= -1 && r.bottom <= window.innerHeight + 1 && r.left >= -1 && r.right <= window.innerWidth + 1;
          };
          const in_box = (element) => {
            if (!on_screen(element)) return false;
            const r = element.getBoundingClientRect();
            return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
          };
          const readable = (row) => [row.querySelector("strong"), row.querySelector("input"), row.querySelector(".pos-line-total")].every(in_box);
          const rows = [...document.querySelectorAll(".pos-lines li")];
          const button = [...document.querySelectorAll(".pos-pay button")].find((b) => b.textContent === sale);
          const content = document.querySelector(".app-content");
          return {
            rows: rows.length,
            readable: rows.filter(readable).length,
            last: rows.filter((row) => row.querySelector("strong").textContent === last).map(readable)[0] ?? "missing",
            totals: on_screen(document.querySelector(".pos-totals")),
            button: on_screen(button),
            content_scrolls: content.scrollHeight - content.clientHeight,
            heights: { box: Math.round(box.height), row: Math.round(rows[0]?.getBoundingClientRect().height ?? 0) },
          };
        },
        { last: name_of(last_key), sale: texts.completeSale },
      );
      const holds = (seen) =>
        seen.last === true && seen.readable >= Math.min(at_least, seen.rows) && seen.totals && seen.button && seen.content_scrolls <= 0;
      // A loaded machine may draw the change line or the totals a frame later.
      const seen = await eventually(read, holds);
      assert.ok(
        holds(seen),
        `${page.viewportSize().width}×${page.viewportSize().height}, last scanned ${last_key}: ${JSON.stringify(seen)}`,
      );
    }

    async function shot(name) {
      if (process.env.ORVANTA_E2E_SHOTS) {
        const { width, height } = page.viewportSize();
        await page.screenshot({ path: join(process.env.ORVANTA_E2E_SHOTS, `till-${name}-${language}-${width}x${height}.png`) });
      }
    }

    // The sale just stored against the cart it was made of: one more sale, on that client and
    // method, its total the cart's, and its stock exit the cart's lines.
    async function assert_stored(expected_cart, { client, method, received }) {
      const sales = await shop.call("list_pos_sales", { sessionId: null });
      assert.equal(sales.length, sales_before + 1, "one sale more");
      sales_before = sales.length;
      const [sale] = sales;
      const total = expected_cart.reduce((sum, [key, quantity]) => sum + line_cents(key, quantity), 0) / 100;
      assert.equal(Math.round(sale.totalTtc * 100), Math.round(total * 100), `total of ${sale.saleNumber}`);
      assert.equal(sale.paymentMethod, method);
      if (client === "walk-in") assert.equal(shop.sql(`SELECT is_system FROM clients WHERE id = ${sale.clientId};`).trim(), "1");
      else assert.equal(sale.clientId, client);
      const movements = await shop.call("list_stock_movements");
      // The sale's stock exit carries its number.
      const exit = movements.find((movement) => movement.movementType === "exit" && movement.reference === `POS-${sale.saleNumber}`);
      assert.ok(exit, `the stock exit of ${sale.saleNumber}`);
      const { lines } = await shop.call("get_stock_movement", { id: exit.id });
      assert.deepEqual(
        lines.map((l) => [l.itemId, l.quantity]).sort((a, b) => a[0] - b[0]),
        expected_cart.map(([key, quantity]) => [ids[key], quantity]).sort((a, b) => a[0] - b[0]),
      );
      const shown = plain(await page.getByRole("status").filter({ hasText: texts.saleCompleted }).textContent());
      assert.ok(shown.startsWith(`${texts.saleCompleted} ${sale.saleNumber}`), shown);
      if (received !== undefined) assert.ok(shown.includes(texts.changeDue.replace(" {{amount}}", "").trim()), `the change is given: ${shown}`);
      return sale;
    }

    // The next customer starts as a walk-in paying cash with nothing typed.
    async function assert_new_customer() {
      assert.equal(await client_box().inputValue(), "");
      assert.equal(await method_box().inputValue(), "cash");
      assert.equal(await amount_box().inputValue(), "");
      assert.equal(await page.locator(".pos-lines li").count(), 0);
    }

    // Types the client's surname and chooses it by Enter; gives its entry.
    async function choose_client(person, other) {
      const entry = (who) => `${who.contact} · ${who.phone}`;
      await client_box().click();
      await type_slowly(person.contact.split(" ")[1]);
      // Enter chooses among the answer for the text typed: once the other client is gone.
      await page.getByRole("option", { name: entry(other) }).waitFor({ state: "detached" });
      await page.getByRole("option", { name: entry(person) }).waitFor();
      await page.keyboard.press("Enter");
      await page.getByRole("combobox", { name: texts.client, expanded: false }).waitFor();
      assert.equal(await client_box().inputValue(), entry(person));
      return entry(person);
    }

    async function sell() {
      await sale_button().click();
      await page.locator(".pos-lines").waitFor({ state: "detached" });
    }

    it("opens on the till in the window's size", async () => {
      ({ page } = await open_screen_in(browser, shop, language, "/pos"));
      await page.setViewportSize({ width: 1024, height: 600 });
      await page.getByRole("heading", { name: texts.title }).waitFor();
      sales_before = (await shop.call("list_pos_sales", { sessionId: null })).length;
      await assert_new_customer();
    });

    it("a walk-in paying cash: scans while a quantity and « Montant reçu » are being typed, and a quantity above the stock held to it", async () => {
      await scan("oil");
      await wait_cart(["oil"]);
      // The customer wants two filters: the cashier types it, and the next article is scanned.
      await quantity("oil").selectText();
      await type_slowly("2");
      await scan("plug");
      await wait_cart(["oil", "plug"]);
      assert.deepEqual(await cart(), [[name_of("oil"), 2], [name_of("plug"), 1]]);
      assert.equal(await has_focus(quantity("oil")), true, "the quantity box keeps the focus");
      // Fifty plugs asked, fewer in stock: the stock, and the line says so by its quantity.
      const stock = Number((await line("plug").locator(".pos-qty").textContent()).replace(/\D+/g, ""));
      assert.ok(stock >= 2 && stock < 50, `${stock} plugs in stock`);
      await quantity("plug").selectText();
      await type_slowly("50");
      assert.equal(await quantity("plug").inputValue(), String(stock));
      const note = line("plug").getByText(held_text(stock));
      await note.waitFor();
      assert.equal(await note.evaluate((element) => {
        const r = element.getBoundingClientRect();
        const box = document.querySelector(".pos-cart-scroll").getBoundingClientRect();
        return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
      }), true, "the note is in view");
      await shot("held");
      await quantity("plug").selectText();
      await type_slowly("2");
      await note.waitFor({ state: "detached" });
      // The amount handed over is typed, and the customer's last articles are scanned meanwhile.
      await amount_box().click();
      await type_slowly("20000");
      for (const [at, key] of ["disc", "pads", "bulb"].entries()) {
        await scan(key);
        await wait_cart(["oil", "plug", "disc", "pads", "bulb"].slice(0, 3 + at));
        assert.equal(await amount_box().inputValue(), "20000", `the amount keeps what was typed after ${key}`);
        await assert_readable(key);
      }
      assert.equal(await has_focus(amount_box()), true, "« Montant reçu » keeps the focus");
      await shot("five-lines");
      const expected = [["oil", 2], ["plug", 2], ["disc", 1], ["pads", 1], ["bulb", 1]];
      assert.deepEqual(await cart(), expected.map(([key, q]) => [name_of(key), q]));
      await sell();
      await assert_stored(expected, { client: "walk-in", method: "cash", received: 20000 });
      await assert_new_customer();
    });

    it("a named client paying by card: scans while the client box, the method and the sale button have the focus", async () => {
      const entry = await choose_client(NAMED, OTHER);
      await scan("belt");
      await wait_cart(["belt"]);
      assert.equal(await client_box().inputValue(), entry, "the client box keeps the client");
      await method_box().selectOption("card");
      await method_box().focus();
      await scan("wiper");
      await wait_cart(["belt", "wiper"]);
      assert.equal(await method_box().inputValue(), "card");
      // The sale button has the focus: the scan's Enter does not sell.
      await sale_button().focus();
      await scan("coolant");
      await wait_cart(["belt", "wiper", "coolant"]);
      assert.equal((await shop.call("list_pos_sales", { sessionId: null })).length, sales_before, "nothing sold by the scan's Enter");
      await assert_readable("coolant");
      await blur();
      assert.equal(await client_box().inputValue(), entry);
      await sell();
      await assert_stored([["belt", 1], ["wiper", 1], ["coolant", 1]], { client: clients.named, method: "card" });
      await assert_new_customer();
    });

    it("a client chosen then taken off goes back to the walk-in client; scans from the empty client box and a cart line", async () => {
      await choose_client(OTHER, NAMED);
      // The cashier empties the box: no client, the walk-in sale.
      await client_box().click();
      await client_box().selectText();
      await page.keyboard.press("Backspace");
      await scan("oil");
      await wait_cart(["oil"]);
      assert.equal(await client_box().inputValue(), "");
      await line("oil").focus();
      await scan("disc");
      await wait_cart(["oil", "disc"]);
      await blur();
      assert.equal(await client_box().inputValue(), "", "no client once the box was emptied");
      await sell();
      await assert_stored([["oil", 1], ["disc", 1]], { client: "walk-in", method: "cash" });
      await assert_new_customer();
    });

    it("at the window's smallest size the line scanned last and four lines stay readable with the totals and the sale button", async () => {
      const keys = ["oil", "plug", "disc", "pads", "bulb", "belt", "wiper"];
      await page.getByRole("searchbox", { name: texts.availableProducts }).focus();
      for (const [at, key] of keys.entries()) {
        await scan(key);
        await wait_cart(keys.slice(0, at + 1));
        await assert_readable(key);
      }
      await shot("seven-lines");
      await page.setViewportSize({ width: 1024, height: 520 });
      // Each article scanned again, its line comes into view wherever it lies in the cart.
      for (const key of [...keys].reverse()) {
        const before = await quantity(key).inputValue();
        await scan(key);
        await page.waitForFunction(
          ({ name, before }) => {
            const row = [...document.querySelectorAll(".pos-lines li")].find((li) => li.querySelector("strong").textContent === name);
            return row.querySelector("input").value !== before;
          },
          { name: name_of(key), before },
        );
        await assert_readable(key);
      }
      await shot("seven-lines");
      await page.close();
    });
  });
}
