// Browser scenarios of the header's background work: the sync button, panel and runs, the update
// button and the automatic backups, against the real program, a marketplace stand-in and the
// shell's operations answered in the page. Timers run on Playwright's clock.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { after, afterEach, before, describe, it } from "node:test";
import { answer_dialogs, fresh_dir, launch_browser, open_signed_in, send_update_progress, sign_in_seller, start_program } from "./support.mjs";

let browser;
let program;
before(async () => {
  browser = await launch_browser();
  program = await start_program();
});
after(async () => {
  await browser?.close();
  await program?.stop();
});
// A page left open by a failed scenario would go on polling and backing up beside the next one.
afterEach(async () => {
  for (const page of browser.context.pages()) await page.close();
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function until(condition, what, timeout_ms = 15_000) {
  const end = Date.now() + timeout_ms;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`${what}: not reached in time`);
    await sleep(50);
  }
}

// Commands answered in the page instead of by the program: `table` maps a name to a value or to
// `(args) => value` (may be async; a throw fails the call with its message). Returns the calls.
async function answer_commands(page, table) {
  const calls = [];
  await page.route(
    (url) => Object.hasOwn(table, decodeURIComponent(url.pathname).slice("/ipc/".length)),
    async (route) => {
      const name = decodeURIComponent(new URL(route.request().url()).pathname).slice("/ipc/".length);
      calls.push(name);
      let body;
      try {
        const answer = table[name];
        body = { ok: typeof answer === "function" ? await answer(route.request().postDataJSON()) : answer };
      } catch (failure) {
        body = { error: failure instanceof Error ? failure.message : String(failure) };
      }
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
    },
  );
  return { calls, count: (name) => calls.filter((call) => call === name).length };
}

// Every text the header's status line shows, kept by the page as it changes.
async function record_status_texts(page) {
  await page.evaluate(() => {
    window.__status_texts = [];
    new MutationObserver(() => {
      const text = document.querySelector(".app-header-frame .status-line")?.textContent ?? null;
      const seen = window.__status_texts;
      if (text && seen[seen.length - 1] !== text) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return () => page.evaluate(() => window.__status_texts);
}

const status_line = (page) => page.locator(".app-header-frame .status-line");
const sync_button = (page) => page.locator(".sync-button");

const STATUS = {
  result: true,
  local_pending: 3,
  local_failed: 2,
  local_conflicts: 1,
  last_error: "Produit 4 refusé par le serveur",
  last_success_at: "2026-03-01 10:00:00",
  last_push_response: null,
  last_pull_response: null,
};
const entry = (over) => ({
  id: 1,
  entity_type: "item",
  local_id: 4,
  operation: "upsert",
  status: "pending",
  updated_at: "2026-03-01 09:00:00",
  last_error: null,
  attempts: 0,
  last_attempt_at: null,
  next_attempt_at: null,
  ...over,
});
const QUEUE = [
  entry({ id: 9, entity_type: "client", local_id: 12, status: "failed", attempts: 3, next_attempt_at: "2026-03-01 11:00:00", last_error: "HTTP 500" }),
  entry({ id: 8, entity_type: "item", local_id: 4, status: "conflict", operation: "delete" }),
  entry({ id: 7, entity_type: "stock_movement", local_id: 31 }),
  entry({ id: 6, entity_type: "supplier", local_id: 2 }),
];
const EMPTY_IMPORT = { received: 0, inserted: 0, updated: 0, skipped: 0, conflicts: 0, errors: [] };
const run_report = (importReport, records = 0) => ({
  push: {},
  pull: {},
  importReport,
  partCatalogReport: null,
  recordsReport: { received: records, processed: records, errors: [] },
  operationsReport: {},
  purgedSentOperations: 0,
});

describe("the sync button and panel", { timeout: 120_000 }, () => {
  it("stays disabled and reads no status while there is no session", async () => {
    const { marketplace } = program;
    await sign_in_seller(program.server);
    let release;
    const held = new Promise((done) => {
      release = done;
    });
    marketplace.reply("GET", "/seller/desktop/session", async () => {
      await held;
      return { status: 401, body: { result: false } };
    });
    try {
      const { page, requests, faults } = await open_signed_in(browser, program.server, { as: null });
      await sync_button(page).waitFor();
      assert.equal(await sync_button(page).isDisabled(), true);
      assert.equal(await sync_button(page).getAttribute("title"), "Synchroniser avec la session sécurisée");
      await sleep(500);
      assert.equal(requests.filter((url) => /\/ipc\/(get_sync_status|list_sync_queue)$/.test(url)).length, 0);
      release();
      await page.waitForURL((url) => url.pathname === "/login");
      assert.equal(requests.filter((url) => /\/ipc\/(get_sync_status|list_sync_queue)$/.test(url)).length, 0);
      assert.deepEqual(faults, []);
      await page.close();
    } finally {
      release();
      marketplace.unscript("GET", "/seller/desktop/session");
    }
  });

  it("shows the counts, the badge, the panel's entries, and reads on its timers", async () => {
    const { page, faults } = await open_signed_in(browser, program.server, { clock: true, path: "/invoices" });
    const answers = await answer_commands(page, { get_sync_status: STATUS, list_sync_queue: QUEUE });
    await page.reload();
    const button = sync_button(page);
    await page.waitForFunction(() => document.querySelector(".sync-button")?.title.includes("3 en attente"));
    assert.equal(await button.getAttribute("title"), "Synchronisation · 3 en attente · 2 échouées · 1 conflits");
    assert.equal(await button.getAttribute("aria-label"), await button.getAttribute("title"));
    assert.equal(await button.locator(".sync-badge").textContent(), "6");
    assert.equal(await page.locator(".app-conflicts-link").textContent(), "· 1 conflit(s)");
    assert.equal(answers.count("list_sync_queue"), 0);

    await button.click();
    const panel = page.getByRole("dialog", { name: "Synchronisation" });
    await panel.locator(".sync-entry").first().waitFor();
    assert.equal(answers.count("list_sync_queue"), 1);
    assert.equal(await panel.locator(".sync-panel-counts").textContent(), "3 en attente · 2 échouées · 1 conflits");
    assert.deepEqual(await panel.locator(".sync-counter").allTextContents(), ["3En attente", "2Échouées", "1Conflits"]);
    // The core's stamps are UTC; they read as the shop's dates and times (Algiers, UTC+1).
    assert.equal(await panel.locator(".sync-last").textContent(), "Dernière synchronisation: 01/03/2026 11:00");
    assert.equal(await panel.locator(".sync-last-error").textContent(), "Dernière erreur: Produit 4 refusé par le serveur");
    const entries = await panel.locator(".sync-entry").evaluateAll((items) =>
      items.map((item) => [...item.children].map((part) => part.textContent)),
    );
    assert.deepEqual(entries, [
      ["Client #12Échouées", "Création / modification · 01/03/2026 10:00", "Tentative 3 · prochaine reprise 01/03/2026 12:00", "HTTP 500"],
      ["Produit #4Conflits", "Suppression · 01/03/2026 10:00", "Tentative 0"],
      ["Stock #31En attente", "Création / modification · 01/03/2026 10:00", "Tentative 0"],
      ["supplier #2En attente", "Création / modification · 01/03/2026 10:00", "Tentative 0"],
    ]);

    // The queue every 30 s while open, the status every 60 s.
    const status_reads = answers.count("get_sync_status");
    await page.clock.fastForward(30_000);
    await until(() => answers.count("list_sync_queue") === 2, "the queue read again");
    await page.clock.fastForward(30_000);
    await until(() => answers.count("get_sync_status") > status_reads, "the status read again");

    // Escape closes; a press outside closes; the queue is no longer read once closed.
    await page.keyboard.press("Escape");
    assert.equal(await panel.count(), 0);
    await button.click();
    await panel.waitFor();
    await page.locator("main").click({ position: { x: 200, y: 200 } });
    assert.equal(await panel.count(), 0);
    const queue_reads = answers.count("list_sync_queue");
    await page.clock.fastForward(60_000);
    await sleep(300);
    assert.equal(answers.count("list_sync_queue"), queue_reads);

    await button.click();
    await panel.getByRole("button", { name: "Voir les conflits" }).click();
    await page.waitForURL((url) => url.pathname === "/sync-conflicts");
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("shows the time of the last run, as the core writes it, as the shop's date and time in French and Arabic", async () => {
    const last_run = { ...STATUS, local_pending: 0, local_failed: 0, local_conflicts: 0, last_success_at: "2026-12-18T00:11:20.278418686+00:00" };
    const queue = [{ ...QUEUE[0], updated_at: "2026-12-17 23:59:00", next_attempt_at: "2026-12-18T00:30:00Z" }];
    for (const [language, title, expected] of [
      ["fr", "Synchronisation", ["Dernière synchronisation: 18/12/2026 01:11", "18/12/2026 00:59", "18/12/2026 01:30"]],
      ["ar", "المزامنة", ["آخر مزامنة: ", "00:59", "01:30"]],
    ]) {
      const { page, faults } = await open_signed_in(browser, program.server, { language });
      await answer_commands(page, { get_sync_status: last_run, list_sync_queue: queue });
      await page.reload();
      await sync_button(page).click();
      const panel = page.getByRole("dialog", { name: title });
      await panel.locator(".sync-entry").waitFor();
      const last = await panel.locator(".sync-last").textContent();
      const entry = (await panel.locator(".sync-entry-detail").allTextContents()).join(" | ");
      assert.ok(last.startsWith(expected[0]), last);
      // Day, month and year in the page's order, the time at the minute, and no ISO stamp left.
      assert.match(last, /18\D{1,3}12\D{1,3}2026\D{1,4}01:11$/, last);
      assert.ok(entry.includes(expected[1]) && entry.includes(expected[2]), entry);
      assert.doesNotMatch(`${last} ${entry}`, /\d{4}-\d{2}-\d{2}|T\d{2}:/);
      if (language === "ar") assert.doesNotMatch(`${last} ${entry}`, /[A-Za-z]/);
      assert.deepEqual(faults, []);
      await page.close();
    }
  });

  it("hides a last error without failed entries or conflicts, and shows « Jamais » and the empty queue", async () => {
    const { page, faults } = await open_signed_in(browser, program.server);
    await answer_commands(page, {
      get_sync_status: { ...STATUS, local_pending: 0, local_failed: 0, local_conflicts: 0, last_success_at: null },
      list_sync_queue: [],
    });
    await page.reload();
    await page.waitForFunction(() => document.querySelector(".sync-button")?.title.includes("0 en attente"));
    assert.equal(await sync_button(page).locator(".sync-badge").count(), 0);
    assert.equal(await page.locator(".app-conflicts-link").count(), 0);
    await sync_button(page).click();
    const panel = page.getByRole("dialog", { name: "Synchronisation" });
    await panel.getByText("Aucune opération en attente.").waitFor();
    assert.equal(await panel.locator(".sync-last").textContent(), "Dernière synchronisation: Jamais");
    assert.equal(await panel.locator(".sync-last-error").count(), 0);
    assert.equal(await panel.getByRole("button", { name: "Voir les conflits" }).count(), 0);
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe("a run from the panel", { timeout: 120_000 }, () => {
  it("shows each run's message, refreshes the lists, clears the message after 8 s, and runs once per click", async () => {
    const { page, faults } = await open_signed_in(browser, program.server, { clock: true });
    let next;
    const answers = await answer_commands(page, {
      get_sync_status: STATUS,
      list_sync_queue: [],
      sync_now: async () => next(),
    });
    await page.reload();
    await page.waitForFunction(() => document.querySelector(".sync-button")?.title.includes("3 en attente"));
    await sync_button(page).click();
    const run_button = page.getByRole("button", { name: "Synchroniser maintenant" });
    await run_button.waitFor();

    const cases = [
      [() => run_report(EMPTY_IMPORT), "0 produits reçus · 0 ajoutés · 0 mis à jour · 0 ignorés · 0 conflit(s)"],
      [() => run_report({ ...EMPTY_IMPORT, received: 5, inserted: 2, updated: 1, skipped: 1, conflicts: 1 }, 12),
        "5 produits reçus · 2 ajoutés · 1 mis à jour · 1 ignorés · 1 conflit(s) · 12 fiches synchronisées"],
      [() => run_report({ ...EMPTY_IMPORT, received: 2, errors: ["Produit 4 : prix absent", "Produit 9 : référence en double"] }),
        "Synchronisation impossible : Import incomplet : Produit 4 : prix absent; Produit 9 : référence en double"],
      [() => ({ ...run_report(EMPTY_IMPORT), importReport: undefined }), "Synchronisation impossible : Rapport d'import absent après le pull."],
      [() => {
        throw new Error("Synchronisation push HTTP 503 : Maintenance");
      }, "Synchronisation impossible : Synchronisation push HTTP 503 : Maintenance"],
    ];
    for (const [answer, message] of cases) {
      next = answer;
      const before = [answers.count("get_sync_status"), answers.count("list_sync_queue")];
      await run_button.click();
      await status_line(page).getByText(message, { exact: true }).waitFor();
      if (!message.includes("HTTP 503")) {
        await until(() => answers.count("get_sync_status") > before[0] && answers.count("list_sync_queue") > before[1], "status and queue read again");
      }
    }

    // Cleared 8 s after it was set (the page's clock also runs on its own meanwhile).
    await page.clock.fastForward(6_000);
    assert.equal(await status_line(page).count(), 1);
    await page.clock.fastForward(2_100);
    await until(async () => (await status_line(page).count()) === 0, "the message cleared");

    // Two clicks in a row while the first run is under way: one run.
    let finish;
    next = () =>
      new Promise((done) => {
        finish = () => done(run_report(EMPTY_IMPORT));
      });
    const runs = answers.count("sync_now");
    await page.evaluate(() => {
      const button = [...document.querySelectorAll(".sync-panel button")].find((b) => b.textContent === "Synchroniser maintenant");
      button.click();
      button.click();
    });
    await page.getByRole("button", { name: "Synchronisation…" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Synchronisation…" }).isDisabled(), true);
    await sleep(300);
    assert.equal(answers.count("sync_now"), runs + 1);
    finish();
    await run_button.waitFor();
    assert.equal(answers.count("sync_now"), runs + 1);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("an ended session: the session text, and the local copy removed", async () => {
    const { page, faults } = await open_signed_in(browser, program.server);
    await answer_commands(page, {
      get_sync_status: STATUS,
      list_sync_queue: [],
      sync_now: () => {
        throw new Error("Session Miravex absente ou expirée. Reconnectez le compte vendeur.");
      },
    });
    await page.reload();
    await sync_button(page).click();
    await page.getByRole("button", { name: "Synchroniser maintenant" }).click();
    await status_line(page)
      .getByText("Session Miravex expirée. Utilisez le bouton de déconnexion pour reconnecter le compte vendeur.", { exact: true })
      .waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("orvanta-miravex-session")), null);
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe("the update button", { timeout: 120_000 }, () => {
  const offer = { version: "1.0.9", currentVersion: "1.0.8", date: null, body: null };

  it("appears 15 s after the first draw and refuses to install without a backup folder", async () => {
    await program.call("set_backup_settings", { enabled: false, directory: null, intervalHours: 24 });
    const { page, faults, shell } = await open_signed_in(browser, program.server, { clock: true, shell: { "plugin:updater|check": () => offer } });
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    await page.clock.fastForward(8_000);
    await sleep(200);
    assert.deepEqual(shell.names(), []);
    await page.clock.fastForward(7_000);
    const update = page.getByRole("button", { name: "Update" });
    await update.waitFor();
    assert.equal(await update.getAttribute("title"), "Version 1.0.9 disponible");
    assert.deepEqual(shell.names(), ["plugin:updater|check"]);

    await update.click();
    await status_line(page).getByText("Configurez d’abord un dossier de sauvegarde avant d’installer une mise à jour.", { exact: true }).waitFor();
    await sleep(200);
    assert.deepEqual(shell.names(), ["plugin:updater|check"]);

    // Then every 15 minutes.
    await page.clock.fastForward(900_000);
    await until(() => shell.names().length === 2, "the second check");
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("confirmed, backs up, then installs, then restarts; declined or failed, it installs nothing", async () => {
    const folder = fresh_dir("updates");
    await program.call("set_backup_settings", { enabled: false, directory: folder, intervalHours: 24 });
    let install = async (_args, page) => {
      await send_update_progress(page, { event: "Started", data: { contentLength: 10 } });
      await send_update_progress(page, { event: "Finished" });
      await sleep(300);
      return null;
    };
    const { page, faults, shell } = await open_signed_in(browser, program.server, {
      clock: true,
      shell: { "plugin:updater|check": () => offer, "plugin:updater|download_and_install": (args, p) => install(args, p) },
    });
    const answers = await answer_commands(page, { get_sync_status: { ...STATUS, local_failed: 0, local_conflicts: 0, local_pending: 1 }, list_sync_queue: [] });
    // The first page may have read the status before these answers were in place; its next read
    // is a minute away, so the page starts again with them.
    await page.reload();
    const commands = [];
    page.on("request", (request) => {
      const path = decodeURIComponent(new URL(request.url()).pathname);
      if (/^\/ipc\/(backup_database|plugin:)/.test(path)) commands.push(path.slice(5));
    });
    const dialogs = answer_dialogs(page, false, true);
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    await until(() => answers.count("get_sync_status") > 0, "the status read");
    const texts = await record_status_texts(page);
    await page.clock.fastForward(15_000);
    const update = page.getByRole("button", { name: "Update" });
    await update.waitFor();

    await update.click();
    await until(() => dialogs.seen.length === 1, "the confirmation");
    assert.deepEqual(dialogs.seen[0], {
      type: "confirm",
      message: "Installer la version 1.0.9 maintenant ? Une sauvegarde de la base sera créée avant le redémarrage.",
    });
    await sleep(300);
    assert.deepEqual(commands, ["plugin:updater|check"]);
    assert.equal(readdirSync(folder).length, 0);

    await update.click();
    await until(() => commands.includes("plugin:process|restart"), "the restart");
    assert.deepEqual(commands, ["plugin:updater|check", "backup_database", "plugin:updater|download_and_install", "plugin:process|restart"]);
    assert.match(readdirSync(folder).join(" "), /^orvanta-backup-\d{8}-\d{6}\.db$/);
    assert.deepEqual(await texts(), [
      "Téléchargement de la mise à jour...",
      "La sauvegarde est créée. Les opérations de synchronisation restantes reprendront après la mise à jour.",
      "Installation de la mise à jour...",
    ]);
    assert.equal(await update.isDisabled(), true);
    await page.close();

    // A failed install: the message with the shell's text, the button usable again, no restart.
    // Its backup goes to a folder of its own: a backup keeps the name of its second and is refused
    // when that name is taken, and the first run's backup may be less than a second old.
    const second_folder = fresh_dir("updates-failed");
    await program.call("set_backup_settings", { enabled: false, directory: second_folder, intervalHours: 24 });
    install = async () => {
      throw new Error("Signature de la mise à jour invalide.");
    };
    const second = await open_signed_in(browser, program.server, {
      clock: true,
      shell: { "plugin:updater|check": () => offer, "plugin:updater|download_and_install": (args, p) => install(args, p) },
    });
    answer_dialogs(second.page, true);
    await second.page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    await second.page.clock.fastForward(15_000);
    await second.page.getByRole("button", { name: "Update" }).click();
    await status_line(second.page)
      .getByText("La mise à jour n’a pas pu être installée : Signature de la mise à jour invalide.", { exact: true })
      .waitFor();
    assert.equal(await second.page.getByRole("button", { name: "Update" }).isDisabled(), false);
    assert.ok(!second.shell.names().includes("plugin:process|restart"));
    assert.equal(readdirSync(second_folder).length, 1, "the backup written before the failure stays");
    assert.deepEqual([...faults, ...second.faults], []);
    await second.page.close();
  });
});

describe("automatic backups", { timeout: 120_000 }, () => {
  const backups = (folder) => readdirSync(folder).filter((name) => name.startsWith("orvanta-backup-")).length;

  it("every hour: one backup per hour of open window, none once turned off", async () => {
    const folder = fresh_dir("auto-hourly");
    await program.call("set_backup_settings", { enabled: true, directory: folder, intervalHours: 1 });
    const { page, faults } = await open_signed_in(browser, program.server, { clock: true });
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    await page.waitForLoadState("networkidle");
    // The page's clock also runs on its own: a minute short of the hour, then past it.
    await page.clock.fastForward(3_540_000);
    await sleep(300);
    assert.equal(backups(folder), 0);
    await page.clock.fastForward(120_000);
    await until(() => backups(folder) === 1, "the first backup");
    // Backup files are named to the second of the program's own clock.
    await sleep(1_100);
    await page.clock.fastForward(3_600_000);
    await until(() => backups(folder) === 2, "the second backup");

    await program.call("set_backup_settings", { enabled: false, directory: folder, intervalHours: 1 });
    await page.getByRole("button", { name: "Actualiser les données" }).click();
    await page.waitForFunction(() => document.querySelector('button[title="Actualiser les données"]')?.getAttribute("aria-busy") === "false");
    await sleep(1_100);
    await page.clock.fastForward(2 * 3_600_000);
    await sleep(500);
    assert.equal(backups(folder), 2);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("every 600 hours: nothing in the first minutes, one backup at 600 h", async () => {
    const folder = fresh_dir("auto-600");
    await program.call("set_backup_settings", { enabled: true, directory: folder, intervalHours: 600 });
    const { page, faults } = await open_signed_in(browser, program.server, { clock: true });
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    await page.waitForLoadState("networkidle");
    for (let minute = 0; minute < 5; minute += 1) await page.clock.fastForward(60_000);
    await sleep(500);
    assert.equal(backups(folder), 0, "no backup in the first minutes");
    // The page's clock also runs on its own: a minute short of the period, then past it.
    await page.clock.fastForward(600 * 3_600_000 - 6 * 60_000);
    await sleep(500);
    assert.equal(backups(folder), 0);
    await page.clock.fastForward(2 * 60_000);
    await until(() => backups(folder) === 1, "the backup at 600 h");
    await sleep(1_100);
    await page.clock.fastForward(3_600_000);
    await sleep(500);
    assert.equal(backups(folder), 1);
    assert.deepEqual(faults, []);
    await page.close();
    await program.call("set_backup_settings", { enabled: false, directory: folder, intervalHours: 24 });
  });
});
