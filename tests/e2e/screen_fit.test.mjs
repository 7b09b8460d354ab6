// What the screens and the printed invoice look like at the shop's two usual window sizes, in
// French and in Arabic: fields keep to their column, the product dialog never scrolls sideways,
// a name too long for the sidebar is cut at its end, a printed label stays by its value, and the
// PDF draws the Arabic heading as the preview does.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, repo_root, start_program } from "./support.mjs";
import { add_product, invoice_input, ipc, set_company } from "./support_documents.mjs";

const ar = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/ar.json`, "utf8"));
const SIZES = [
  { width: 1024, height: 600 },
  { width: 1366, height: 768 },
];
const LONG_CLIENT = "Société Nationale de Distribution de Pièces Détachées Automobiles et Poids Lourds de Blida";
const COMPANY_NAME = "Pièces Détachées Auto Karim et Fils";

let browser;
let program;
const fixture = {};

before(async () => {
  program = await start_program();
  const { server } = program;
  await set_company(server, {
    name: COMPANY_NAME, nin: "109916001234567890", nif: "000916001234567", nis: "000916012345678", ai: "16012345678", rc: "16/00-1234567B21",
  });
  const client = await ipc(server, "create_client", {
    input: { companyName: LONG_CLIENT, contactName: "Karim Benali", address: null, phone: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
  });
  const item = await add_product(server, { designation: "Filtre à huile", reference: "FH-1", price: 1200 });
  fixture.invoice = await ipc(server, "create_document", {
    input: invoice_input({ clientId: client, lines: [{ designation: "Filtre à huile", quantity: 1, price: 1200, itemId: item }] }),
  });
  const variants = [["Rouge", "16"], ["Rouge", "17"], ["Bleu", "16"], ["Bleu", "17"]].map(([colour, size], index) => ({
    attributes: { 3: [colour], 7: [size] }, sku: `PLAQ-SPORT-AVANT-${index + 1}`, price: 1500, quantity: 0,
  }));
  fixture.product = await ipc(server, "create_item", {
    input: {
      reference: "PLAQ-SPORT", designation: "Plaquettes sport", description: null, unitPriceHt: 1500, unit: "pièce", taxRate: 19,
      specialTaxId: null, prices: [], minQty: 1, categoryId: 5, marketplace: { attributes: { 3: ["Rouge", "Bleu"], 7: ["16", "17"] }, variants, replaceVariants: true },
    },
  });
  // The till's articles, in stock.
  for (let n = 1; n <= 9; n++) await add_product(server, { designation: `Article de caisse ${n}`, reference: `CAISSE-0${n}`, price: 100 * n, stock: 5 });
  // The products list opens on the shop's marketplace products.
  execFileSync("sqlite3", [join(program.data_dir, "orvanta.db"), `INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('item', ${fixture.product}, 'srv-1');`]);
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const overlap = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;

for (const language of ["fr", "ar"]) {
  for (const size of SIZES) {
    describe(`${language} at ${size.width}×${size.height}`, { timeout: 120_000 }, () => {
      const open = async (path) => {
        const opened = await open_signed_in(browser, program.server, { path, language });
        await opened.page.setViewportSize(size);
        return opened;
      };

      it("the invoice form's client field keeps to its column with a long client name", async () => {
        const { page } = await open("/invoices?new=1");
        await page.getByRole("main").locator("form select").first().waitFor();
        const client = page.getByRole("main").locator("form select").first();
        await client.locator("option", { hasText: LONG_CLIENT }).waitFor({ state: "attached" });
        await client.selectOption({ label: LONG_CLIENT });
        const rects = await page.evaluate(() => {
          const grid = document.querySelector(".doc-form-grid");
          const fields = [...grid.children].map((field) => {
            const r = field.getBoundingClientRect();
            return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
          });
          // Everything a field draws, its controls included.
          const drawn = [...grid.children].map((field) =>
            [...field.querySelectorAll("select, input, button")].map((control) => {
              const r = control.getBoundingClientRect();
              return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
            }),
          );
          return { fields, drawn };
        });
        for (const [index, controls] of rects.drawn.entries()) {
          for (const control of controls) {
            for (const [other, field] of rects.fields.entries()) {
              if (other !== index) assert.ok(!overlap(control, field), `field ${index} draws over field ${other}: ${JSON.stringify([control, field])}`);
            }
          }
        }
        await page.close();
      });

      it("the invoice form's lines keep within the window: no sideways scroll, the total and the remove button on view", async () => {
        const { page } = await open("/invoices?new=1");
        const form = page.getByRole("main").locator("form");
        await form.locator("table.doc-lines").waitFor();
        await form.locator("select").first().locator("option", { hasText: LONG_CLIENT }).waitFor({ state: "attached" });
        const fit = await page.evaluate(() => {
          const main = document.querySelector("main").getBoundingClientRect();
          const box = (element) => {
            const r = element.getBoundingClientRect();
            return { left: Math.round(r.left), right: Math.round(r.right) };
          };
          const table = document.querySelector("table.doc-lines");
          const headers = [...table.querySelectorAll("thead th")];
          return {
            page_scroll: document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth,
            main: { left: Math.round(main.left), right: Math.round(main.right) },
            table: box(table),
            total: box(headers[headers.length - 2]),
            remove: box(table.querySelector("tbody tr td:last-child button")),
            client: box(document.querySelector(".doc-form-grid select")),
            window: window.innerWidth,
          };
        });
        assert.ok(fit.page_scroll <= 0, `the page scrolls sideways by ${fit.page_scroll} px`);
        for (const part of ["table", "total", "remove"]) {
          assert.ok(fit[part].left >= fit.main.left - 1 && fit[part].right <= fit.main.right + 1, `${part} ${JSON.stringify(fit[part])} within ${JSON.stringify(fit.main)}`);
          assert.ok(fit[part].left >= 0 && fit[part].right <= fit.window, `${part} on the screen`);
        }
        // The client list keeps room for a name.
        assert.ok(fit.client.right - fit.client.left >= 180, `client select ${JSON.stringify(fit.client)}`);
        await page.close();
      });

      it("the product dialog with variants never scrolls sideways", async () => {
        const { page } = await open(`/items?focus=${fixture.product}`);
        const dialog = page.getByRole("dialog").first();
        await dialog.waitFor();
        await dialog.getByLabel("SKU 4").waitFor();
        const wide = await dialog.evaluate((root) =>
          [root, ...root.querySelectorAll("*")]
            .filter((element) => ["auto", "scroll"].includes(getComputedStyle(element).overflowX) && element.scrollWidth > element.clientWidth + 1)
            .map((element) => `${element.tagName}.${element.className}: ${element.scrollWidth} > ${element.clientWidth}`),
        );
        assert.deepEqual(wide, []);
        await page.close();
      });

      it("the sidebar cuts a long company name at its end", async () => {
        const { page } = await open("/");
        const name = page.locator(".profile-company");
        await page.waitForFunction((text) => document.querySelector(".profile-company")?.textContent === text, COMPANY_NAME);
        const shown = await name.evaluate((element) => {
          const box = element.getBoundingClientRect();
          const text = element.firstChild;
          const range = document.createRange();
          range.setStart(text, 0);
          range.setEnd(text, 1);
          const first = range.getBoundingClientRect();
          return { cut: element.scrollWidth > element.clientWidth, first_inside: first.left >= box.left - 1 && first.right <= box.right + 1 };
        });
        assert.equal(shown.cut, true, "the name is long enough to be cut");
        assert.equal(shown.first_inside, true, "the name's first letter is drawn");
        await page.close();
      });

      it("the till keeps its totals and « Valider la vente » in view from the first line on, the lines scrolling in their card", async () => {
        const { page } = await open("/pos");
        const cashier = await ipc(program.server, "get_pos_cashier_user");
        if (!(await ipc(program.server, "get_open_cashier_session", { cashierUserId: cashier }))) {
          const [warehouse] = await ipc(program.server, "list_warehouses", { includeInactive: false });
          await ipc(program.server, "open_cashier_session", { input: { cashierUserId: cashier, warehouseId: warehouse.id, openingCash: 0 } });
        }
        await page.reload();
        const texts = language === "ar" ? ar.pos : { title: "Caisse POS", availableProducts: "Produits disponibles", completeSale: "Valider la vente" };
        await page.getByRole("heading", { name: texts.title }).waitFor();
        const box = page.getByRole("searchbox", { name: texts.availableProducts });
        const fit = () =>
          page.evaluate((sale) => {
            const content = document.querySelector(".app-content");
            const button = [...document.querySelectorAll(".pos-pay button")].find((b) => b.textContent === sale);
            const within = (element) => {
              const r = element.getBoundingClientRect();
              return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
            };
            const scroll = document.querySelector(".pos-cart-scroll");
            // Wholly drawn: on the screen and not cut by the card's scrolled part.
            const shown_in_card = (element) => {
              const r = element.getBoundingClientRect();
              const card = scroll.getBoundingClientRect();
              return within(element) && r.top >= card.top - 1 && r.bottom <= card.bottom + 1;
            };
            return {
              content_scrolls: content.scrollHeight - content.clientHeight,
              totals: within(document.querySelector(".pos-totals")),
              button: button ? within(button) : "missing",
              first_line: shown_in_card(document.querySelector(".pos-lines li")),
              last_line: shown_in_card(document.querySelector(".pos-lines li:last-child")),
              lines: document.querySelectorAll(".pos-lines li").length,
            };
          }, texts.completeSale);
        for (const count of [1, 9]) {
          const shown = await page.locator(".pos-lines li").count();
          for (let n = shown + 1; n <= count; n++) {
            await box.fill(`CAISSE-0${n}`);
            await box.press("Enter");
            await page.waitForFunction((lines) => document.querySelectorAll(".pos-lines li").length === lines, n);
          }
          const seen = await fit();
          assert.ok(seen.content_scrolls <= 0, `${count} line(s): the content area scrolls by ${seen.content_scrolls} px`);
          assert.deepEqual([seen.totals, seen.button, seen.lines], [true, true, count], `${count} line(s): ${JSON.stringify(seen)}`);
          if (count === 1) assert.equal(seen.first_line, true, "the first line is in view");
          else assert.equal(seen.last_line, true, "the ninth line, scanned last, is in view in the cart's card");
        }
        if (process.env.ORVANTA_E2E_SHOTS) await page.screenshot({ path: join(process.env.ORVANTA_E2E_SHOTS, `till-${language}-${size.width}x${size.height}.png`) });
        await page.close();
      });

      it("each printed identifier label stays by its value", async () => {
        const { page } = await open(`/invoices?focus=${fixture.invoice}`);
        const area = page.locator("#print-area");
        await area.waitFor();
        const pairs = await area.evaluate((root) =>
          [...root.querySelectorAll("[data-testid=preview-identifiers] b")].map((label) => {
            const value = label.parentElement.querySelector("bdi");
            const a = label.getBoundingClientRect();
            const b = value.getBoundingClientRect();
            return { label: label.textContent, same_line: Math.abs(a.top - b.top) < 4, gap: Math.max(b.left - a.right, a.left - b.right) };
          }),
        );
        assert.equal(pairs.length, 5);
        for (const pair of pairs) {
          assert.ok(pair.same_line && pair.gap < 30, `${pair.label} : ${JSON.stringify(pair)}`);
        }
        await page.close();
      });
    });
  }
}

describe("the Arabic PDF heading", { timeout: 120_000 }, () => {
  it("is drawn in the PDF as in the preview, its letters joined", async (t) => {
    const { page } = await open_signed_in(browser, program.server, { path: `/invoices?focus=${fixture.invoice}`, language: "ar" });
    await page.setViewportSize(SIZES[1]);
    const title = page.locator("#print-area .doc-print-title");
    await title.waitFor();
    assert.equal(await title.textContent(), ar.document.invoice);
    // Where the heading sits in the exported area, as a share of the area's width, and on the page.
    const place = await page.evaluate(() => {
      const area = document.getElementById("print-area").getBoundingClientRect();
      const r = document.querySelector("#print-area .doc-print-title").getBoundingClientRect();
      return {
        left: (r.left - area.left) / area.width,
        right: (r.right - area.left) / area.width,
        top: (r.top - area.top) / area.width,
        bottom: (r.bottom - area.top) / area.width,
        on_page: { x: r.left, y: r.top, width: r.width, height: r.height },
      };
    });
    // The preview's heading with the same widening as the PDF's below (a glyph may overhang its box).
    const { x, y, width, height } = place.on_page;
    const preview = decode_png(await page.screenshot({ clip: { x: Math.max(0, x - width / 4), y, width: width * 1.5, height } }));
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: ar.common.exportPdf }).click()]);
    const image = first_pdf_image(readFileSync(await download.path()));
    const scale = image.width;
    // The heading's box, a quarter of its width wider on each side: the renderer may place the
    // word a few pixels from where the page does.
    const margin = (place.right - place.left) / 4;
    const region = {
      left: Math.max(0, Math.round((place.left - margin) * scale)),
      right: Math.min(scale, Math.round((place.right + margin) * scale)),
      top: Math.round(place.top * scale),
      bottom: Math.round(place.bottom * scale),
    };
    // Letters drawn apart (each in its own form, spaced) take more room than the joined word, which
    // both renderers draw with the same font at the same size.
    // The export draws the area at twice its size.
    const in_pdf = ink_width(image, region) / 2;
    const in_preview = ink_width(preview, { left: 0, right: preview.width, top: 0, bottom: preview.height });
    t.diagnostic(`heading width: PDF ${in_pdf} px, preview ${in_preview} px`);
    assert.ok(in_preview > 20, `the preview draws the heading (${in_preview} px)`);
    assert.ok(Math.abs(in_pdf - in_preview) <= in_preview * 0.04, `heading width: PDF ${in_pdf} px, preview ${in_preview} px`);
    await page.close();
  });
});

// ---- Pixels -------------------------------------------------------------------------------------

// PNG row filters, as PNG images and PDF's Flate predictors 10 to 15 write them.
function unfilter(raw, width, height, channels) {
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const type = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? out[y * stride + x - channels] : 0;
      const up = y > 0 ? out[(y - 1) * stride + x] : 0;
      const corner = y > 0 && x >= channels ? out[(y - 1) * stride + x - channels] : 0;
      let value = row[x];
      if (type === 1) value += left;
      else if (type === 2) value += up;
      else if (type === 3) value += (left + up) >> 1;
      else if (type === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      out[y * stride + x] = value & 0xff;
    }
  }
  return out;
}

function decode_png(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(body[8] === 8 && channels, "an 8-bit RGB or RGBA screenshot");
    } else if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  return { width, height, channels, pixels: unfilter(inflateSync(Buffer.concat(data)), width, height, channels) };
}

// The first colour image of the PDF: the top band of the exported page.
function first_pdf_image(bytes) {
  const text = bytes.toString("latin1");
  for (let at = text.indexOf("/Subtype /Image"); at >= 0; at = text.indexOf("/Subtype /Image", at + 1)) {
    const start_of_object = text.lastIndexOf(" obj", at);
    const stream = text.indexOf("stream", at);
    const dict = text.slice(start_of_object, stream);
    if (!dict.includes("/DeviceRGB")) continue;
    const number = (key) => Number(new RegExp(`/${key} (\\d+)`).exec(dict)[1]);
    const [width, height, length] = [number("Width"), number("Height"), number("Length")];
    let begin = stream + "stream".length;
    if (text[begin] === "\r") begin++;
    if (text[begin] === "\n") begin++;
    const raw = inflateSync(bytes.subarray(begin, begin + length));
    const predicted = /\/Predictor (1[0-5])/.test(dict);
    return { width, height, channels: 3, pixels: predicted ? unfilter(raw, width, height, 3) : raw };
  }
  throw new Error("no colour image in the PDF");
}

// The width the ink takes within `region`, in pixels of the image.
function ink_width({ width, channels, pixels }, region) {
  let first = -1;
  let last = -1;
  for (let x = region.left; x < region.right; x++) {
    for (let y = region.top; y < region.bottom; y++) {
      const at = (y * width + x) * channels;
      if (765 - (pixels[at] + pixels[at + 1] + pixels[at + 2]) > 200) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return first < 0 ? 0 : last - first + 1;
}
