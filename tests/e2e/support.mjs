// Shared pieces of the browser scenarios: a real `orvanta serve` on a fresh data folder, and Debian's
// Chromium driven by playwright-core (installed with the front end's packages in ui/node_modules).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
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

// `marketplace_url`: where the program finds the marketplace server (a stand-in of
// start_marketplace); without it the build's own address is used.
export async function start_server(data_dir, { marketplace_url } = {}) {
  const binary = orvanta_binary();
  if (!existsSync(binary)) {
    throw new Error(`${binary} is missing: build the program first (make), or point ORVANTA_BIN at it`);
  }
  const env = { ...process.env };
  if (marketplace_url) env.ORVANTA_MARKETPLACE_URL = marketplace_url;
  const child = spawn(binary, ["serve", "--port", "0", "--data-dir", data_dir], {
    stdio: ["ignore", "pipe", "pipe"],
    env,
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
    pid: child.pid,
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

// The frame is drawn once the start-up check has answered: the splash text has gone. A signed-out
// visit then lands on the sign-in address, whose screen may draw nothing yet.
export async function wait_for_frame(page) {
  await page.waitForFunction(
    () => {
      const root = document.getElementById("root");
      if (root === null || root.textContent.includes("Initialisation de Orvanta…")) return false;
      const mounted = Object.keys(root).some((key) => key.startsWith("__reactContainer"));
      return root.childElementCount > 0 || (mounted && location.pathname === "/login");
    },
    null,
    { timeout: 20_000 },
  );
}

// ---- The marketplace server, as the program sees it -------------------------------------------

// The stand-in lives with the scripts: `make demo` runs the same one.
import { SELLER, start_marketplace } from "../../scripts/marketplace_stand_in.mjs";
export { SELLER, start_marketplace };

// Polls `read` until `check` holds on its value (or 20 s have gone: a loaded machine saves
// slowly), and returns the last value.
export async function eventually(read, check) {
  const deadline = Date.now() + 20_000;
  let value = await read();
  while (!check(value) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    value = await read();
  }
  return value;
}

// ---- Calling the program ------------------------------------------------------------------------

// Any command of the running program, from the test itself (fixture data, sign-in): its result,
// or a thrown Error carrying the command's French text.
export async function call_command(server, name, args = {}) {
  const response = await fetch(`${server.origin}/ipc/${encodeURIComponent(name)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Orvanta-Token": server.token },
    body: JSON.stringify(args),
  }).catch((error) => {
    // What failed below fetch (refused, reset, closed), so that a failure says where it came from.
    const cause = error.cause ? ` (${error.cause.code ?? error.cause.name}: ${error.cause.message})` : "";
    throw new Error(`${name}: ${error.message}${cause}`, { cause: error });
  });
  const body = await response.json();
  if (body && typeof body === "object" && "error" in body) throw new Error(String(body.error));
  return body.ok;
}

// The same call made by the page, with the page's own token: what the screens themselves would do.
async function call_from_page(page, name, args) {
  return page.evaluate(
    async ([command, command_args]) => {
      const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Orvanta-Token": sessionStorage.getItem("orvanta.serve-token") ?? "" },
        body: JSON.stringify(command_args),
      });
      const body = await response.json();
      if ("error" in body) throw new Error(String(body.error));
      localStorage.setItem("orvanta-miravex-session", JSON.stringify(body.ok));
      return body.ok;
    },
    [name, args],
  );
}

const is_page = (target) => typeof target?.evaluate === "function" && typeof target?.goto === "function";

// Signs the seller in through the program (which asks the marketplace stand-in). `target` is a
// page already on the program's address (the page then also keeps the local copy of the session,
// as the sign-in screen does) or the server of start_server. Returns the session.
export function sign_in_seller(target, { email = SELLER.email, password = SELLER.password, deviceName = "Poste de test" } = {}) {
  const args = { email, password, deviceName };
  return is_page(target) ? call_from_page(target, "connect_miravex_seller", args) : call_command(target, "connect_miravex_seller", args);
}

// The same for a sub-account added to the stand-in with add_subaccount.
export function sign_in_subaccount(target, { username, password = "Sous#2026", email = SELLER.email, deviceName = "Poste de test" }) {
  const args = { email, username, password, deviceName };
  return is_page(target) ? call_from_page(target, "connect_miravex_subaccount", args) : call_command(target, "connect_miravex_subaccount", args);
}

// Names of the commands the page asked, in order (shell operations included).
export function watch_commands(page) {
  const names = [];
  page.on("request", (request) => {
    const path = decodeURIComponent(new URL(request.url()).pathname);
    if (path.startsWith("/ipc/")) names.push(path.slice("/ipc/".length));
  });
  return names;
}

// ---- The window's shell and native boxes --------------------------------------------------------

const NEVER = Symbol("never");
// An address that takes connections and never answers them.
let silent = null;
function silent_address() {
  silent ??= new Promise((ready) => {
    const server = createServer(() => {});
    server.unref();
    server.listen(0, "127.0.0.1", () => ready(`http://127.0.0.1:${server.address().port}/silent`));
  });
  return silent;
}
// A shell answer that never comes (a restart replaces the program and does not return).
export const never_answer = () => NEVER;
const PROGRAM = Symbol("program");
// The operation goes on to `orvanta serve` itself, which answers it as it does in a browser.
export const to_program = () => PROGRAM;

const SHELL_DEFAULTS = {
  "plugin:updater|check": () => null,
  "plugin:updater|download_and_install": () => null,
  "plugin:process|restart": never_answer,
  "plugin:dialog|open": () => null,
  "plugin:dialog|save": () => null,
  "plugin:opener|open": () => null,
};

// Answers the page's shell operations ("/ipc/plugin:…") as the window's shell would, without
// reaching `orvanta serve`. `handlers` maps an operation to `(args, page) => value`; a handler that
// throws makes the operation fail with its message; `never_answer` leaves it pending; `to_program`
// lets the program answer. The calls are kept in `calls` as `{ name, args }`. In the handler of
// "plugin:updater|download_and_install", `send_update_progress(page, { event: "Finished" })` is
// what the shell reports once downloaded.
export async function answer_shell(page, handlers = {}) {
  const calls = [];
  const table = { ...SHELL_DEFAULTS, ...handlers };
  await page.route(
    (url) => decodeURIComponent(url.pathname).startsWith("/ipc/plugin:"),
    async (route) => {
      const name = decodeURIComponent(new URL(route.request().url()).pathname).slice("/ipc/".length);
      const args = route.request().postDataJSON() ?? {};
      calls.push({ name, args });
      const handler = table[name];
      let body;
      try {
        if (!handler) throw new Error(`Opération ${name} non prévue par le test.`);
        const value = await handler(args, page);
        // Sent where nothing ever answers: a request held in the route would be let through to
        // the program when the page closes, and a restart that reaches it replaces the program
        // under the next test.
        if (value === NEVER) return await route.continue({ url: await silent_address() });
        if (value === PROGRAM) return await route.continue();
        body = { ok: value ?? null };
      } catch (failure) {
        body = { error: failure instanceof Error ? failure.message : String(failure) };
      }
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
    },
  );
  return {
    calls,
    set(name, handler) {
      table[name] = handler;
    },
    names: () => calls.map((call) => call.name),
  };
}

export function send_update_progress(page, progress) {
  return page.evaluate((detail) => window.dispatchEvent(new CustomEvent("orvanta:update-progress", { detail })), progress);
}

// Answers the page's confirm() and prompt() boxes in turn: `true` accepts, `false` dismisses, a
// text accepts a prompt with that text. Once the answers run out every box is dismissed. What
// each box said is kept in `seen` as `{ type, message }`.
export function answer_dialogs(page, ...answers) {
  const queue = [...answers];
  const seen = [];
  page.on("dialog", async (dialog) => {
    seen.push({ type: dialog.type(), message: dialog.message() });
    const answer = queue.length > 0 ? queue.shift() : false;
    if (answer === false) await dialog.dismiss();
    else if (typeof answer === "string") await dialog.accept(answer);
    else await dialog.accept();
  });
  return {
    seen,
    push(...more) {
      queue.push(...more);
    },
  };
}

// The window's bridge as the page sees it: every call settles with its result or rejects with
// the text. Runs in the page, before its scripts.
function install_window_bridge() {
  if (location.protocol !== "http:") return;
  window.__orvanta_ipc = {
    async invoke(command, args) {
      const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Orvanta-Token": sessionStorage.getItem("orvanta.serve-token") ?? "" },
        body: JSON.stringify(args),
      });
      const body = await response.json();
      if ("error" in body) throw String(body.error);
      return body.ok;
    },
  };
}

// ---- A signed-in page in one line ---------------------------------------------------------------

// A new page of `browser` (from launch_browser) on `path` of the program, signed in and drawn,
// in French or Arabic ("fr" / "ar"). `as` is "seller" (the default), { subaccount: username }
// for a sub-account added to the stand-in, or null to stay signed out. `clock` installs
// Playwright's clock before the page runs (true, or the install options), so that timers can be
// driven with page.clock. `shell` handlers as for answer_shell. With `window`, the page runs as
// in the desktop window: a bridge like the window's carries its calls (to the program, the shell
// operations to `shell`), so the screens use the window's dialogs rather than the browser's
// means. Returns `{ page, faults, requests, shell, session }`.
export async function open_signed_in(browser, server, { path = "/", language = "fr", as = "seller", clock = false, shell = {}, window = false } = {}) {
  let session = null;
  if (as === "seller") session = await sign_in_seller(server);
  else if (as && as.subaccount) session = await sign_in_subaccount(server, { username: as.subaccount, password: as.password });
  const page = await browser.context.newPage();
  const { faults, requests } = watch_page(page);
  await page.addInitScript(
    ([token, lang, copy]) => {
      // about:blank and other origins have no storage of the program's.
      if (location.protocol !== "http:") return;
      sessionStorage.setItem("orvanta.serve-token", token);
      // Only the page's first document: what the user changes afterwards survives a reload.
      if (sessionStorage.getItem("orvanta.e2e-prepared")) return;
      sessionStorage.setItem("orvanta.e2e-prepared", "1");
      localStorage.setItem("orvanta.lang", lang);
      if (copy) localStorage.setItem("orvanta-miravex-session", copy);
      else localStorage.removeItem("orvanta-miravex-session");
    },
    [server.token, language, session ? JSON.stringify(session) : null],
  );
  if (window) await page.addInitScript(install_window_bridge);
  if (clock) await page.clock.install(clock === true ? {} : clock);
  const shell_answers = await answer_shell(page, shell);
  await page.goto(`${server.origin}${path}`);
  await wait_for_frame(page);
  return { page, faults, requests, shell: shell_answers, session };
}

// One serve on a fresh data folder talking to a fresh marketplace stand-in; `stop()` ends both and
// removes the folder. The usual `before` of a screen scenario file.
export async function start_program({ prepare } = {}) {
  const marketplace = await start_marketplace();
  const data_dir = fresh_dir("data");
  prepare?.(data_dir);
  const server = await start_server(data_dir, { marketplace_url: marketplace.url });
  return {
    server,
    marketplace,
    data_dir,
    call: (name, args) => call_command(server, name, args),
    async stop() {
      await server.stop();
      await marketplace.close();
      rmSync(data_dir, { recursive: true, force: true });
    },
  };
}
