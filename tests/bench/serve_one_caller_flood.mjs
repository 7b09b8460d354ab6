// How long the till waits in serve while one caller floods it: 200 connections each reading the
// clients' whole list and the stock page over and over, and 70 connections each making clients one
// after another, on a copy of the generated shop (the benchmarks' cached scale-1 one,
// ORVANTA_SHOP_DIR to name another). Meanwhile the till makes a sale and searches a product every
// 100 ms on connections of its own; printed: their p50 / p99 / longest answer and how many were
// turned away, beside the goal (≤ 50 ms p99, none turned away). Not a test: `make bench` runs it
// after the shop benchmarks have made the shop.
import { cpSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { Agent, request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { start_server } from "../e2e/support.mjs";
import { shop_dir } from "./cached_shop.mjs";

const READERS = Number(process.env.ORVANTA_FLOOD_READERS ?? 200);
const WRITERS = Number(process.env.ORVANTA_FLOOD_WRITERS ?? 70);
const TILL_CALLS = Number(process.env.ORVANTA_FLOOD_SALES ?? 60);
const GOAL_MS = 50;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// One caller's connection: a keep-alive socket of its own, one call at a time.
function connection(origin, token) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const url = new URL(origin);
  return (command, args) =>
    new Promise((done) => {
      const body = JSON.stringify(args);
      const started = performance.now();
      const req = request(
        {
          host: url.hostname,
          port: url.port,
          path: `/ipc/${command}`,
          method: "POST",
          agent,
          headers: { "X-Orvanta-Token": token, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
        },
        (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => {
            let answer = null;
            try {
              answer = JSON.parse(Buffer.concat(chunks).toString("utf8"));
            } catch {
              answer = null;
            }
            done({ status: res.statusCode, answer, ms: performance.now() - started });
          });
        },
      );
      req.on("error", (error) => done({ status: 0, answer: { error: String(error) }, ms: performance.now() - started }));
      req.end(body);
    });
}

function quantiles(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)] ?? NaN;
  return { p50: at(0.5), p99: at(0.99), max: sorted.at(-1) ?? NaN };
}

const data_dir = mkdtempSync(join(tmpdir(), "orvanta-flood-"));
cpSync(shop_dir(), data_dir, { recursive: true });
rmSync(join(data_dir, "orvanta.lock"), { force: true });
const server = await start_server(data_dir);
let flooding = true;
try {
  const till = connection(server.origin, server.token);
  const till_search = connection(server.origin, server.token);
  const cashier = (await till("get_pos_cashier_user", {})).answer.ok;
  let session = (await till("open_cashier_session", { input: { cashierUserId: cashier, warehouseId: 1, openingCash: 0 } })).answer?.ok?.id;
  if (!session) session = (await till("get_open_cashier_session", { cashierUserId: cashier })).answer.ok.id;
  // The product with the most stock in the till's warehouse: every sale of the run finds some.
  const item = Number(
    execFileSync("sqlite3", [`file:${join(data_dir, "orvanta.db")}?mode=ro`, "SELECT s.item_id FROM stock_items s JOIN items i ON i.id=s.item_id WHERE s.warehouse_id=1 AND i.tracking_mode='none' AND NOT EXISTS(SELECT 1 FROM item_variants v WHERE v.item_id=s.item_id) ORDER BY s.quantity DESC LIMIT 1"], { encoding: "utf8" }).trim(),
  );
  const sale = {
    input: {
      sessionId: session,
      cashierUserId: cashier,
      clientId: null,
      lines: [{ itemId: item, variantId: null, sku: null, quantity: 1, unitPriceHt: 100, taxRate: 0 }],
      payment: { paymentMethod: "cash", amountReceived: 1000, reference: null, notes: null },
    },
  };
  const alone = (await till("complete_pos_sale", sale)).answer;
  if (process.env.ORVANTA_FLOOD_TRACE) console.error("till ready", cashier, session, item);
  if (!alone?.ok) throw new Error(`the till's sale failed before the flood: ${JSON.stringify(alone)}`);

  const flood = { reads: 0, writes: 0, refused: 0 };
  const loops = [];
  for (let i = 0; i < READERS; i++) {
    const call = connection(server.origin, server.token);
    loops.push(
      (async () => {
        while (flooding) {
          const { status } = await call(i % 2 ? "list_clients" : "get_stock_page", {});
          if (status === 503) flood.refused++;
          else flood.reads++;
        }
      })(),
    );
  }
  for (let i = 0; i < WRITERS; i++) {
    const call = connection(server.origin, server.token);
    loops.push(
      (async () => {
        let n = 0;
        while (flooding) {
          const { status } = await call("create_client", { input: { contactName: `Import ${i}-${n++}` } });
          if (status === 503) flood.refused++;
          else flood.writes++;
        }
      })(),
    );
  }
  await sleep(2000);  // every connection has its calls queued by then
  const sales = [];
  const searches = [];
  let turned_away = 0;
  for (let i = 0; i < TILL_CALLS; i++) {
    const [sold, found] = await Promise.all([till("complete_pos_sale", sale), till_search("list_invoice_products", { query: ["P00", null] })]);
    if (process.env.ORVANTA_FLOOD_TRACE) console.error(`till call ${i}: sale ${sold.status} ${sold.ms.toFixed(1)} ms, search ${found.status} ${found.ms.toFixed(1)} ms`);
    for (const [r, into] of [[sold, sales], [found, searches]]) {
      if (r.status !== 200 || !r.answer?.ok) {
        turned_away++;
        if (process.env.ORVANTA_FLOOD_TRACE) console.error(r.status, JSON.stringify(r.answer).slice(0, 300));
      }
      else into.push(r.ms);
    }
    await sleep(100);
  }
  flooding = false;
  // The flood's last calls may wait behind one another; the figures do not wait for them.
  await Promise.race([Promise.all(loops), sleep(10_000)]);
  const s = quantiles(sales);
  const f = quantiles(searches);
  console.log(`serve, one caller on ${READERS} reading and ${WRITERS} writing connections (load ${load()}):`);
  console.log(`  the flood: ${flood.reads} reads and ${flood.writes} writes answered, ${flood.refused} turned away`);
  console.log(`  till sale (n=${sales.length}): p50 ${s.p50.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms, longest ${s.max.toFixed(1)} ms (goal p99 ≤ ${GOAL_MS} ms)`);
  console.log(`  till product search (n=${searches.length}): p50 ${f.p50.toFixed(1)} ms, p99 ${f.p99.toFixed(1)} ms, longest ${f.max.toFixed(1)} ms (goal p99 ≤ ${GOAL_MS} ms)`);
  console.log(`  till calls turned away or failed: ${turned_away} (goal 0)`);
} finally {
  flooding = false;
  await server.stop();
  setTimeout(() => process.exit(0), 2000).unref();
  rmSync(data_dir, { recursive: true, force: true });
}
