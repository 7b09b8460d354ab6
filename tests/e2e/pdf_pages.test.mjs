// The PDF of an invoice longer than one page, in French and Arabic: every page ends between two
// table lines and every page that continues the table starts with its head. The export draws the
// rendered invoice onto one band per page; the page's drawing calls tell which rows of the
// rendered image each page holds, and the preview's own rows tell where the table lines are.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, start_program } from "./support.mjs";
import { add_client, invoice_input, ipc, set_company } from "./support_documents.mjs";

const LINES = 45;
const EXPORT = { fr: "Exporter en PDF", ar: "تصدير بصيغة PDF" };
const SAVED = { fr: "PDF enregistré avec succès.", ar: "تم حفظ ملف PDF بنجاح." };

let browser;
let program;
let invoice;
before(async () => {
  program = await start_program();
  await set_company(program.server, { nis: "000916009876543", ai: "16012345678", rc: "16/00-0123456B26" });
  const client = await add_client(program.server, "Karim Benali", "SARL Atlas");
  const lines = Array.from({ length: LINES }, (_, i) => ({
    designation: `KRV-${1000 + i} Plaquettes de frein avant, jeu de quatre, montage d’origine`,
    quantity: 1 + (i % 3),
    price: 1247.56 + i,
  }));
  invoice = await ipc(program.server, "create_document", { input: invoice_input({ clientId: client, lines }) });
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

// Records, for each band the export draws on, the rows of the rendered image it copies; and the
// table of the copy of the invoice that the renderer draws (in its own window, narrower than the
// page's), read while it draws, in CSS pixels from the top of the printed area.
function record_export(page) {
  return page.evaluate(() => {
    const bands = new Map();
    window.__bands = [];
    window.__table = null;
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
      if (source instanceof HTMLCanvasElement && rest.length === 8 && source !== this.canvas && this.canvas.width === source.width) {
        if (!bands.has(this.canvas)) {
          bands.set(this.canvas, []);
          window.__bands.push(bands.get(this.canvas));
        }
        bands.get(this.canvas).push({ top: rest[1], rows: rest[3], image_width: source.width, image_height: source.height });
      }
      return draw.call(this, source, ...rest);
    };
    const fill_text = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (...args) {
      const area = window.__table ? null : document.querySelector("iframe.html2canvas-container")?.contentDocument?.getElementById("print-area");
      if (area) {
        const origin = area.getBoundingClientRect().top;
        const span = (node) => {
          const box = node.getBoundingClientRect();
          return [box.top - origin, box.bottom - origin];
        };
        const table = area.querySelector("table");
        window.__table = {
          width: area.getBoundingClientRect().width,
          height: area.getBoundingClientRect().height,
          head: span(table.tHead),
          lines: [...table.tBodies[0].rows].map((row) => ({ span: span(row), text: row.textContent })),
        };
      }
      return fill_text.apply(this, args);
    };
  });
}

describe("the PDF of a long invoice", { timeout: 240_000 }, () => {
  for (const language of ["fr", "ar"]) {
    it(`breaks its pages between table lines and repeats the table's head (${language})`, async () => {
      const pdf_path = join(program.data_dir, `facture-${language}.pdf`);
      const { page, faults } = await open_signed_in(browser, program.server, {
        path: `/invoices?focus=${invoice}`,
        language,
        window: true,
        shell: { "plugin:dialog|save": () => pdf_path },
      });
      await page.locator("#print-area tbody tr").nth(LINES - 1).waitFor();
      await record_export(page);
      await page.getByRole("button", { name: EXPORT[language] }).click();
      await page.getByText(SAVED[language]).waitFor({ timeout: 60_000 });
      const { bands, table } = await page.evaluate(() => ({ bands: window.__bands, table: window.__table }));
      assert.equal(table?.lines.length, LINES);
      assert.ok(bands.length >= 2, `${bands.length} page(s) for ${LINES} lines`);

      const { image_width, image_height } = bands[0][0];
      // The image is the area drawn twice its size: its rows are the area's pixels times that scale.
      const scale = image_height / table.height;
      assert.ok(Math.abs(image_width / scale - table.width) <= 1, `image ${image_width} px wide for an area of ${table.width} px`);
      const row = (y) => y * scale;
      const lines = table.lines.map((line) => ({ top: row(line.span[0]), bottom: row(line.span[1]), text: line.text }));
      const head = { top: row(table.head[0]), bottom: row(table.head[1]) };
      const through = (y) => lines.find((line) => line.top + 1 < y && y < line.bottom - 1);

      let next = 0;
      bands.forEach((draws, index) => {
        const body = draws.at(-1);
        assert.ok(Math.abs(body.top - next) <= 0, `page ${index + 1} goes on where page ${index} ended`);
        next = body.top + body.rows;
        const cut = through(next);
        if (index < bands.length - 1) assert.equal(cut, undefined, `page ${index + 1} ends through the line « ${cut?.text} »`);
        const continues = body.top >= head.bottom - 1 && body.top < lines.at(-1).bottom - 1;
        if (continues) {
          assert.equal(draws.length, 2, `page ${index + 1} continues the table and starts with its head`);
          assert.ok(Math.abs(draws[0].top - head.top) <= 1 && Math.abs(draws[0].top + draws[0].rows - head.bottom) <= 1, JSON.stringify(draws[0]));
        } else {
          assert.equal(draws.length, 1, `page ${index + 1} does not continue the table`);
        }
      });
      assert.ok(Math.abs(next - image_height) <= 0, "every row of the image is on a page");
      // Line 14 lies whole on one page.
      const fourteenth = lines[13];
      assert.ok(bands.some((draws) => draws.at(-1).top <= fourteenth.top + 1 && fourteenth.bottom - 1 <= draws.at(-1).top + draws.at(-1).rows));

      // The file holds one page per band.
      const pdf = readFileSync(pdf_path).toString("latin1");
      assert.ok(pdf.startsWith("%PDF-"));
      assert.equal(pdf.match(/\/Type \/Page\b(?!s)/g)?.length, bands.length);
      assert.deepEqual(faults, []);
      await page.close();
    });
  }
});
