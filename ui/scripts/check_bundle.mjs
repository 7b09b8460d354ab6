// Checks the shape of ui/dist after `vite build` and prints the sizes of what it holds.
// The window serves these files from memory and `orvanta serve` over HTTP, both under a strict
// content-security policy, so the page must be: one entry script, one style sheet, the logo, and
// the PDF writer and image renderer only as chunks fetched on the first export.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");
const failures = [];
const fail = (text) => failures.push(text);

const html = readFileSync(join(dist, "index.html"), "utf8");
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
const sheets = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
const entry_srcs = scripts.map((m) => /src="([^"]+)"/.exec(m[1])?.[1]).filter(Boolean);

if (scripts.some((m) => !/src="/.test(m[1]) || m[2].trim() !== "")) fail("index.html holds an inline script (refused by the page's security policy)");
if (entry_srcs.length !== 1) fail(`index.html must load one script, it loads ${entry_srcs.length}`);
if (sheets.length !== 1) fail(`index.html must load one style sheet, it loads ${sheets.length}`);
if (/<style\b/.test(html)) fail("index.html holds an inline style element");
if (/https?:\/\//.test(html)) fail("index.html refers to a remote address");
for (const ref of [...entry_srcs, ...sheets]) {
  if (!ref.startsWith("/assets/")) fail(`asset ${ref} is not under /assets/`);
}
if (!/<html lang="fr"/.test(html) || !/<title>MiravexBelvano<\/title>/.test(html) || !/<div id="root"><\/div>/.test(html)) {
  fail("index.html lost its language, title or root element");
}

const assets = readdirSync(join(dist, "assets"));
const css_files = assets.filter((name) => name.endsWith(".css"));
const js_files = assets.filter((name) => name.endsWith(".js"));
if (css_files.length !== 1) fail(`expected one style sheet in assets/, found ${css_files.join(", ")}`);
if (!assets.some((name) => /^telqora-logo-[\w-]+\.svg$/.test(name))) fail("the brand logo is missing from assets/");

const entry_name = entry_srcs[0]?.replace("/assets/", "");
const entry_code = entry_name ? readFileSync(join(dist, "assets", entry_name), "utf8") : "";
// Text that exists only inside each library: if it shows in the entry, the library was bundled in.
const markers = { html2canvas: "Unable to find iframe window", jspdf: "Invalid argument passed to jsPDF" };
for (const [library, marker] of Object.entries(markers)) {
  if (entry_code.includes(marker)) fail(`${library} is inside the entry bundle; it must be loaded on the first export only`);
  const chunk = js_files.find((name) => name !== entry_name && readFileSync(join(dist, "assets", name), "utf8").includes(marker));
  if (chunk && html.includes(chunk)) fail(`${library} (${chunk}) is preloaded by index.html`);
}

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
for (const name of [...assets].sort()) {
  const bytes = readFileSync(join(dist, "assets", name));
  const role = name === entry_name ? "entry" : name.endsWith(".js") ? "lazy chunk" : name.endsWith(".css") ? "style sheet" : "asset";
  console.log(`check_bundle: ${role.padEnd(11)} ${name.padEnd(40)} ${kib(statSync(join(dist, "assets", name)).size).padStart(11)}  gzip ${kib(gzipSync(bytes).length)}`);
}

if (failures.length > 0) {
  for (const text of failures) console.error(`check_bundle: ${text}`);
  process.exit(1);
}
console.log("check_bundle: dist/ is ready to embed");
