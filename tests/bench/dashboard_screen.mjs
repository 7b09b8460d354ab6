// Measures, in the real page against `orvanta serve`, how long the dashboard takes to draw its
// figures, revenue chart and recent invoices once its three reads have arrived, with 50,000
// invoices in the shop. Not a test: `make bench` runs it (or node tests/bench/dashboard_screen.mjs
// after a build); read the figures.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launch_browser, open_signed_in, start_program } from "../e2e/support.mjs";
import { add_client, set_company } from "../e2e/support_documents.mjs";

const INVOICES = 50_000;
const RUNS = 7;
const READS = ["get_dashboard_stats", "list_documents_paginated", "get_company"];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const browser = await launch_browser();
const program = await start_program();
try {
  await set_company(program.server);
  const client = await add_client(program.server, "Karim Benali", "SARL Atlas");
  // Written straight into the tables, as the documents' own scale scenario does: 50,000 calls
  // would take minutes. Real invoice rows with one line each, spread over the last year and over
  // the statuses the figures count, so every figure and month is read from them.
  execFileSync("sqlite3", [
    join(program.data_dir, "orvanta.db"),
    `PRAGMA busy_timeout = 10000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${INVOICES})
INSERT INTO documents (doc_type, number, client_id, issue_date, status, subtotal_ht, tax_total, total_ttc)
SELECT 'invoice', printf('BULK%06d', i), ${client}, date('now', '-' || (i % 360) || ' days'),
       CASE i % 4 WHEN 0 THEN 'draft' WHEN 1 THEN 'sent' WHEN 2 THEN 'paid' ELSE 'overdue' END,
       1000 + i % 97, 190, 1190 + i % 97 FROM n;
INSERT INTO document_lines (document_id, position, designation, quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc)
SELECT id, 0, 'Pièce auto', 1, subtotal_ht, 19, subtotal_ht, total_ttc FROM documents WHERE doc_type = 'invoice';
COMMIT;`,
  ]);
  const stats = await program.call("get_dashboard_stats");
  if (stats.totalInvoices !== INVOICES) throw new Error(`the core counts ${stats.totalInvoices} invoices`);

  const { page } = await open_signed_in(browser, program.server, { path: "/" });
  // Notes the first frame in which the figures, the chart's bars and the recent rows are all in
  // the page: the DOM holds them at the mutation, the frame after it is the one painted.
  await page.addInitScript(() => {
    const seen = () =>
      document.querySelector(".dashboard-figure-value") &&
      document.querySelector(".recharts-bar-rectangle") &&
      document.querySelector(".dashboard-table tbody tr");
    new MutationObserver((_changes, observer) => {
      if (!seen()) return;
      observer.disconnect();
      window.__dashboard_dom = performance.now();
      requestAnimationFrame(() => (window.__dashboard_painted = performance.now()));
    }).observe(document, { childList: true, subtree: true });
  });

  // A read "arrives" when its answer reaches the screen (the page's own mark, set once the answer
  // is decoded); a read the layout had already made leaves no mark and counts from its response.
  const after_answers = [];
  const after_responses = [];
  const from_navigation = [];
  const read_times = Object.fromEntries(READS.map((name) => [name, []]));
  for (let run = 0; run < RUNS; run += 1) {
    await page.reload();
    await page.waitForFunction(() => window.__dashboard_painted !== undefined, null, { timeout: 120_000 });
    const timing = await page.evaluate((reads) => {
      const entries = performance.getEntriesByType("resource");
      const of = (name) => entries.find((entry) => entry.name.endsWith(`/ipc/${name}`));
      return {
        painted: window.__dashboard_painted,
        marks: performance.getEntriesByType("mark").filter((mark) => mark.name.startsWith("dashboard-read:")).map((mark) => [mark.name, mark.startTime]),
        reads: Object.fromEntries(reads.map((name) => [name, of(name) ? [of(name).startTime, of(name).responseEnd] : null])),
      };
    }, READS);
    if (READS.some((name) => !timing.reads[name])) throw new Error(`a read is missing: ${JSON.stringify(timing.reads)}`);
    const marks = Object.fromEntries(timing.marks);
    const answered = {
      get_dashboard_stats: marks["dashboard-read:dashboard"],
      list_documents_paginated: marks["dashboard-read:invoices"],
      get_company: marks["dashboard-read:company"],
    };
    const last_response = Math.max(...READS.map((name) => timing.reads[name][1]));
    const last_answer = Math.max(...READS.map((name) => answered[name] ?? timing.reads[name][1]));
    after_answers.push(timing.painted - last_answer);
    after_responses.push(timing.painted - last_response);
    from_navigation.push(timing.painted);
    for (const name of READS) read_times[name].push(timing.reads[name][1] - timing.reads[name][0]);
  }
  const rows = await page.locator(".dashboard-table tbody tr").count();
  const bars = await page.locator(".recharts-bar-rectangle").count();
  console.log(
    `dashboard: ${INVOICES} invoices (${stats.monthlyRevenue.length} months, ${rows} recent rows, ${bars} bars drawn), ` +
      `first draw ${median(after_answers).toFixed(0)} ms after the last answer reached the screen (median of ${RUNS}; goal < 300 ms; ` +
      `runs ${after_answers.map((v) => v.toFixed(0)).join(", ")}); ${median(after_responses).toFixed(0)} ms after the last HTTP response ended ` +
      `(decoding the invoice list included); ${median(from_navigation).toFixed(0)} ms after navigation; ` +
      `reads: ${READS.map((name) => `${name} ${median(read_times[name]).toFixed(0)} ms`).join(", ")}`,
  );
} finally {
  await browser.close();
  await program.stop();
}
