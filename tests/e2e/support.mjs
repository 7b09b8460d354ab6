// Shared pieces of the browser scenarios: a real `orvanta serve` on a fresh data folder, and Debian's
// Chromium driven by playwright-core (installed with the front end's packages in ui/node_modules).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repo_root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const require_from_ui = createRequire(join(repo_root, "ui", "package.json"));
const { chromium } = require_from_ui("playwright-core");

export function orvanta_binary() {
  return process.env.ORVANTA_BIN || join(repo_root, "build", "orvanta");
}

export function fresh_dir(prefix) {
  return mkdtempSync(join(tmpdir(), `orvanta-e2e-${prefix}-`));
}

// A database this program version must refuse: its schema is newer than the one it knows.
export function write_future_database(data_dir, user_version = 110) {
  execFileSync("sqlite3", [join(data_dir, "orvanta.db"), `PRAGMA user_version = ${user_version};`]);
}

const ADDRESS = /(http:\/\/127\.0\.0\.1:\d+)\/\?token=([^\s]+)/;

export async function start_server(data_dir) {
  const binary = orvanta_binary();
  if (!existsSync(binary)) {
    throw new Error(`${binary} is missing: build the program first (make), or point ORVANTA_BIN at it`);
  }
  const child = spawn(binary, ["serve", "--port", "0", "--data-dir", data_dir], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const address = await new Promise((resolve_address, reject) => {
    let stdout = "";
    const timer = setTimeout(() => reject(new Error(`orvanta serve printed no address within 20 s\nstdout: ${stdout}\nstderr: ${stderr}`)), 20_000);
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
      const found = ADDRESS.exec(stdout);
      if (found) {
        clearTimeout(timer);
        resolve_address({ url: found[0], origin: found[1], token: found[2] });
      }
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`orvanta serve ended (${code ?? signal}) before printing its address\nstdout: ${stdout}\nstderr: ${stderr}`));
    });
  });
  child.stdout.resume();
  return {
    ...address,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
      await ended;
      clearTimeout(timer);
    },
  };
}

export async function launch_browser() {
  const profile = fresh_dir("chromium");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORVANTA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Everything the page reports that a person would call a fault: uncaught errors, console errors
// (refused scripts and styles of the security policy land there too) and failed requests.
export function watch_page(page) {
  const faults = [];
  const requests = [];
  page.on("pageerror", (error) => faults.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") faults.push(`console: ${message.text()}`);
  });
  page.on("requestfailed", (request) => {
    const reason = request.failure()?.errorText ?? "";
    // A reload or a navigation cancels what was still loading; that is not a fault of the page.
    if (reason !== "net::ERR_ABORTED") faults.push(`request failed: ${request.url()} ${reason}`);
  });
  page.on("request", (request) => requests.push(request.url()));
  return { faults, requests };
}

// Start waiting before the navigation that triggers the call. A scenario that fails earlier leaves
// the wait unobserved; it must not surface later as a stray rejection.
export function startup_status_answer(page) {
  const answer = page
    .waitForResponse((response) => new URL(response.url()).pathname === "/ipc/get_startup_status", { timeout: 20_000 })
    .then((response) => response.json());
  answer.catch(() => {});
  return answer;
}

// The frame is drawn once the start-up check has answered: the splash text has gone.
export async function wait_for_frame(page) {
  await page.waitForFunction(
    () => {
      const root = document.getElementById("root");
      return root !== null && root.childElementCount > 0 && !root.textContent.includes("Initialisation de Orvanta…");
    },
    null,
    { timeout: 20_000 },
  );
}
