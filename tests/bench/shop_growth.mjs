// How each of the shop benchmarks' reads grows with the shop: BM_Shop_ run on the generated shop at
// scale 0.1, 1 and 3 (10,000, 100,000 and 300,000 products), the command's median beside its bare
// statements at each scale, and the exponent of each step (log(t2 / t1) / log(s2 / s1): 0 is flat,
// 1 grows as the shop does). Goal: a page, a keystroke's read and a start at most 0.3 from 1 to 3.
// Not a test: `make bench` runs it (or node tests/bench/shop_growth.mjs after a build;
// SHOP_SCALES="0.1 1 3" and FILTER='^BM_Shop_Items' narrow it, BENCH=path another build of the benchmarks).
// Shops are generated once and cached.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";

const ROOT = resolve(import.meta.dirname, "../..");
const SCALES = (process.env.SHOP_SCALES ?? "0.1 1 3").split(/\s+/).filter(Boolean).map(Number);
const FILTER = process.env.FILTER ?? "^BM_Shop_";
// Writes and the generation are not reads of a screen: their growth is printed, without a goal.
const NOT_READS = /Generate|Backup|SaveInvoice|CounterSale/;

function run(scale) {
  // Some benchmarks print lines of their own: the figures go to a file.
  const dir = mkdtempSync(join(tmpdir(), "shop-growth-"));
  const file = join(dir, "figures.json");
  try {
    execFileSync(
      process.env.BENCH ?? join(ROOT, "build/orvanta_bench"),
      [`--benchmark_filter=${FILTER}`, `--benchmark_out=${file}`, "--benchmark_out_format=json"],
      { env: { ...process.env, ORVANTA_SHOP_SCALE: String(scale) }, stdio: "ignore" },
    );
    return figures_of(JSON.parse(readFileSync(file, "utf8")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function figures_of(report) {
  const figures = new Map();
  for (const b of report.benchmarks) {
    if (b.error_occurred) continue;
    figures.set(b.name.replace(/\/.*/, ""), { command: b.command_ms, bare: b.baseline_ms });
  }
  return figures;
}

const loads = [];
const byScale = SCALES.map((scale) => {
  loads.push(loadavg()[0].toFixed(1));
  const figures = run(scale);
  loads[loads.length - 1] += `→${loadavg()[0].toFixed(1)}`;
  return figures;
});

const ms = (v) => (v === undefined ? "-" : v < 10 ? v.toFixed(2) : v.toFixed(1));
const exponent = (a, b, s1, s2) => (a > 0 && b > 0 ? (Math.log(b / a) / Math.log(s2 / s1)).toFixed(2) : "-");
console.log(`shop growth, command_ms (bare) at scales ${SCALES.join(", ")}; load (1 min) over each run: ${loads.join(", ")}`);
const steps = SCALES.slice(1).map((s, i) => `exp ${SCALES[i]}→${s}`);
console.log(["benchmark".padEnd(38), ...SCALES.map((s) => `scale ${s}`.padStart(18)), ...steps.map((s) => s.padStart(11))].join(" "));
const over = [];
for (const name of byScale[0].keys()) {
  const cells = byScale.map((f) => f.get(name));
  const exps = SCALES.slice(1).map((s, i) => exponent(cells[i]?.command, cells[i + 1]?.command, SCALES[i], s));
  const shown = cells.map((c) => (c ? `${ms(c.command)} (${ms(c.bare)})` : "-").padStart(18));
  console.log([name.padEnd(38), ...shown, ...exps.map((e) => e.padStart(11))].join(" "));
  const last = exps[exps.length - 1];
  if (!NOT_READS.test(name) && last !== "-" && Number(last) > 0.3) over.push(`${name} ${last}`);
}
console.log(`reads above the 0.3 exponent over the last step: ${over.length ? over.join(", ") : "none"}`);
