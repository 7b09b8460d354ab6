// How long the till waits in serve while one caller floods it: 200 connections each reading the
// clients' whole list and the stock page over and over, and 70 connections each making clients one
// after another, on a copy of the generated shop (the benchmarks' cached scale-1 one,
// ORVANTA_SHOP_DIR to name another). Meanwhile the till makes a sale and searches a product every
// 100 ms on connections of their own; printed: their p50 / p99 / longest answer and how many were
// turned away, beside the goal (≤ 50 ms p99, none turned away). The flood runs on worker threads of
// its own, so that reading its long answers never delays the till's in this process: what is
// measured is serve's wait. Not a test: `make bench` runs it after the shop benchmarks have made
// the shop.
import { cpSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { Agent, request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { start_server } from "../e2e/support.mjs";
import { shop_dir } from "./cached_shop.mjs";

const READERS = Number(process.env.ORVANTA_FLOOD_READERS ?? 200);
const WRITERS = Number(process.env.ORVANTA_FLOOD_WRITERS ?? 70);
const TILL_CALLS = Number(process.env.ORVANTA_FLOOD_SALES ?? 60);
const GOAL_MS = 50;
// The flood's connections, shared among this many threads.
const FLOOD_THREADS = Number(process.env.ORVANTA_FLOOD_THREADS ?? 4);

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


// A flood thread: its share of the readers and writers, until told to stop; it then sends back
// what it counted.
async function flood_thread({ origin, token, readers, writers, first }) {
  const flood = { reads: 0, writes: 0, refused: 0 };
  let flooding = true;
  parentPort.on("message", () => {
    flooding = false;
  });
  const loops = [];
  for (let i = first; i < first + readers; i++) {
    const call = connection(origin, token);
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
  for (let i = first; i < first + writers; i++) {
    const call = connection(origin, token);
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
  parentPort.postMessage({ started: true });
  // The flood's last calls may wait behind one another; the figures do not wait for them.
  await new Promise((done) => {
    const check = setInterval(() => {
      if (!flooding) {
        clearInterval(check);
        done();
      }
    }, 20);
  });
  await Promise.race([Promise.all(loops), sleep(10_000)]);
  parentPort.postMessage({ flood });
  process.exit(0);
}

if (!isMainThread) await flood_thread(workerData);

if (isMainThread) {
  const data_dir = mkdtempSync(join(tmpdir(), "orvanta-flood-"));
  cpSync(shop_dir(), data_dir, { recursive: true });
  rmSync(join(data_dir, "orvanta.lock"), { force: true });
  const server = await start_server(data_dir);
  const threads = [];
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

    const share = (n, t) => Math.floor(n / FLOOD_THREADS) + (t < n % FLOOD_THREADS ? 1 : 0);
    for (let t = 0, readers = 0, writers = 0; t < FLOOD_THREADS; readers += share(READERS, t), writers += share(WRITERS, t), t++) {
      const worker = new Worker(new URL(import.meta.url), {
        workerData: { origin: server.origin, token: server.token, readers: share(READERS, t), writers: share(WRITERS, t), first: readers + writers },
      });
      const counted = new Promise((done) => {
        worker.on("message", (m) => m.flood && done(m.flood));
        worker.on("error", (error) => done({ reads: 0, writes: 0, refused: 0, error: String(error) }));
        worker.on("exit", () => done({ reads: 0, writes: 0, refused: 0 }));
      });
      await new Promise((done) => worker.once("message", done));
      threads.push({ worker, counted });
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
    for (const { worker } of threads) worker.postMessage("stop");
    const flood = { reads: 0, writes: 0, refused: 0 };
    for (const { counted } of threads) {
      const c = await Promise.race([counted, sleep(12_000).then(() => ({ reads: 0, writes: 0, refused: 0 }))]);
      for (const key of Object.keys(flood)) flood[key] += c[key];
    }
    const s = quantiles(sales);
    const f = quantiles(searches);
    console.log(`serve, one caller on ${READERS} reading and ${WRITERS} writing connections (load ${load()}):`);
    console.log(`  the flood: ${flood.reads} reads and ${flood.writes} writes answered, ${flood.refused} turned away`);
    console.log(`  till sale (n=${sales.length}): p50 ${s.p50.toFixed(1)} ms, p99 ${s.p99.toFixed(1)} ms, longest ${s.max.toFixed(1)} ms (goal p99 ≤ ${GOAL_MS} ms)`);
    console.log(`  till product search (n=${searches.length}): p50 ${f.p50.toFixed(1)} ms, p99 ${f.p99.toFixed(1)} ms, longest ${f.max.toFixed(1)} ms (goal p99 ≤ ${GOAL_MS} ms)`);
    console.log(`  till calls turned away or failed: ${turned_away} (goal 0)`);
  } finally {
    for (const { worker } of threads) worker.terminate();
    await server.stop();
    setTimeout(() => process.exit(0), 2000).unref();
    rmSync(data_dir, { recursive: true, force: true });
  }
}
