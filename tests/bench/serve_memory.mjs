// serve's resident memory on the generated shop (build/orvanta_shop, 100,000 products at scale 1):
// at the start, after eight long reads (the whole-list commands), then after a session of 1,000
// mixed calls as the screens make them (pages, searches, the dashboard, the health check, with a
// whole list every 50 calls), four in flight at a time as a browser sends them. Printed beside
// its bound. Not a test: `make bench` runs it (or node tests/bench/serve_memory.mjs after a build;
// SHOP_SCALE=0.1 for a smaller shop).
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { start_server } from "../e2e/support.mjs";

const ROOT = resolve(import.meta.dirname, "../..");
const SCALE = process.env.SHOP_SCALE ?? "1";
const SESSION_CALLS = 1000;
const IN_FLIGHT = 4;
// The bound after the session, in MiB: the database's page cache (64 MiB) and the program's own
// tables, not what the longest answers took (measured at scale 1: about 150 MiB with the memory
// given back, about 230 without).
const BOUND_MIB = 192;

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const mib = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)[1]) / 1024;
  return { rss: mib("VmRSS"), peak: mib("VmHWM") };
}

async function call(server, name, args = {}) {
  const response = await fetch(`${server.origin}/ipc/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Orvanta-Token": server.token },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (!text.startsWith('{"ok"')) throw new Error(`${name}: ${text.slice(0, 200)}`);
  return text.length;
}

const long_reads = [
  ["list_items", {}],
  ["get_stock", {}],
  ["list_documents", { docType: "invoice" }],
  ["list_documents", { docType: "quote" }],
  ["list_clients", {}],
  ["list_journal_entries", {}],
  ["list_items", {}],
  ["get_stock", {}],
];
const screen_calls = [
  ["health_check", {}],
  ["list_items_paginated", { query: { page: 1, pageSize: 25, scope: "all" } }],
  ["list_items_paginated", { query: { page: 40, pageSize: 25, scope: "all", sortBy: "stock", sortDirection: "desc" } }],
  ["get_stock_page", { limit: 50, offset: 0 }],
  ["list_documents_paginated", { docType: "invoice", limit: 25, offset: 0 }],
  ["list_documents_paginated", { docType: "quote", search: "a", limit: 25, offset: 25 }],
  ["get_dashboard_stats", {}],
  ["list_journal_entries_paginated", { limit: 50, offset: 0 }],
  ["search_items", { search: "filtre", limit: 20 }],
  ["search_clients", { search: "Benali", limit: 20 }],
];

const generated = mkdtempSync(join(tmpdir(), "orvanta-shop-"));
execFileSync(join(ROOT, "build/orvanta_shop"), ["--data-dir", join(generated, "shop"), "--scale", SCALE], { stdio: "ignore" });
const data_dir = mkdtempSync(join(tmpdir(), "orvanta-serve-memory-"));
cpSync(join(generated, "shop"), data_dir, { recursive: true });
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
const server = await start_server(data_dir);
const show = (label) => {
  const { rss, peak } = memory(server.pid);
  console.log(`  ${label}: ${rss.toFixed(0)} MiB resident (peak so far ${peak.toFixed(0)} MiB; load ${load()})`);
  return rss;
};
console.log(`serve memory (scale ${SCALE}, load ${load()} at the start):`);
try {
  await call(server, "health_check");
  show("at the start");
  let bytes = 0;
  for (const [name, args] of long_reads) bytes += await call(server, name, args);
  await new Promise((done) => setTimeout(done, 500));
  show(`after eight long reads (${(bytes / 2 ** 20).toFixed(0)} MiB of answers)`);

  let next = 0;
  let longest = 0;
  const one = async () => {
    for (let i = next++; i < SESSION_CALLS; i = next++) {
      const [name, args] = i % 50 === 49 ? long_reads[(i / 50) % long_reads.length | 0] : screen_calls[i % screen_calls.length];
      longest = Math.max(longest, await call(server, name, args));
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, one));
  await new Promise((done) => setTimeout(done, 500));
  const after = show(`after ${SESSION_CALLS} mixed calls (longest answer ${(longest / 2 ** 20).toFixed(0)} MiB)`);
  console.log(`  bound after the session: ${after.toFixed(0)} MiB (goal ≤ ${BOUND_MIB} MiB)`);
} finally {
  await server.stop();
  rmSync(data_dir, { recursive: true, force: true });
  rmSync(generated, { recursive: true, force: true });
}
