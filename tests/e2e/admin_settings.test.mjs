// The settings screen against the real program: company and currency, payroll brackets, data
// health with the repair preview and the client purge, backups and the staged restore.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { answer_dialogs, eventually, open_signed_in, repo_root, watch_commands } from "./support.mjs";
import { program_for_this_file } from "./support_admin.mjs";

const shared = program_for_this_file();
let backup_dir;
before(() => {
  backup_dir = mkdtempSync(join(tmpdir(), "orvanta-e2e-backups-"));
});
after(() => {
  if (backup_dir) rmSync(backup_dir, { recursive: true, force: true });
});

const tables = Object.fromEntries(["fr", "ar"].map((language) => [language, JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/${language}.json`, "utf8"))]));

// The screen's heading drawn, in the page's language.
const settings_drawn = (page, language = "fr") => page.getByRole("main").getByRole("heading", { name: tables[language].settings.title, exact: true }).waitFor();

async function open_settings(options = {}) {
  const opened = await open_signed_in(shared.browser, shared.program.server, { path: "/settings", ...options });
  await settings_drawn(opened.page, options.language);
  return opened;
}

const card = (page, name) => page.getByRole("region", { name, exact: true });

describe("settings screen", { timeout: 90_000 }, () => {
  it("saves the company as typed, emptied fields as null, and shows a new currency's symbol at once", async () => {
    const { page } = await open_settings();
    const profile = card(page, "Profil entreprise");
    await profile.getByLabel("Nom de l'entreprise").fill("Garage Atlas");
    await profile.getByLabel("Nom du contact").fill("Karim");
    await profile.getByLabel("Téléphone").fill("0550 12 34 56");
    await card(page, "🏛️ Identifiants fiscaux").getByLabel("NIF").fill("NIF-001");
    await card(page, "🏛️ Identifiants fiscaux").getByLabel("N° CNAS employeur").fill("CN-77");
    await card(page, "Coordonnées bancaires (RIB)").getByLabel("IBAN").fill("DZ59 0001");
    await page.getByRole("radio", { name: /Régime réel \(TVA\)/ }).check();

    const add = profile.getByRole("button", { name: "Ajouter une devise" });
    await profile.getByPlaceholder("EUR").fill("CHF");
    await profile.getByPlaceholder("Nom de la devise").fill("Franc suisse");
    assert.equal(await add.isDisabled(), true);
    await profile.getByPlaceholder("€").fill("Fr.");
    await add.click();
    const currency = profile.getByLabel("Devise de l'entreprise");
    await currency.locator("option", { hasText: "Franc suisse (CHF — Fr.)" }).waitFor({ state: "attached" });
    assert.equal(await profile.getByPlaceholder("EUR").inputValue(), "");
    await currency.selectOption("CHF");
    // A save reads the company again and the form then shows what the core holds: the next edit
    // waits for that read, or the read would overwrite it.
    const read_again = page.waitForResponse((response) => response.url().endsWith("/ipc/get_company"));
    await page.getByRole("button", { name: "Enregistrer les paramètres" }).first().click();
    await page.getByRole("button", { name: "Paramètres enregistrés" }).first().waitFor();
    await (await read_again).finished();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await page.evaluate(() => localStorage.getItem("orvanta.currency-symbol")), "Fr.");
    assert.equal(await page.evaluate(() => localStorage.getItem("orvanta.currency")), "CHF");

    let company = await shared.program.call("get_company");
    assert.deepEqual(
      [company.name, company.contactName, company.phone, company.nif, company.cnasNumber, company.bankIban, company.fiscalRegime, company.currencyCode, company.email],
      ["Garage Atlas", "Karim", "0550 12 34 56", "NIF-001", "CN-77", "DZ59 0001", "real", "CHF", null],
    );
    await profile.getByLabel("Nom du contact").fill("");
    await page.getByRole("button", { name: /^(Enregistrer les paramètres|Paramètres enregistrés)$/ }).last().click();
    company = await eventually(() => shared.program.call("get_company"), (read) => read.contactName === null);
    assert.equal(company.contactName, null);
    assert.equal(company.name, "Garage Atlas");
    await page.close();
  });

  it("edits the brackets by the editor's rules and saves them as JSON with the payroll part only", async () => {
    const { page } = await open_settings();
    const payroll = card(page, "Paramètres de paie");
    const ceilings = payroll.getByLabel("Plafond annuel de la tranche");
    const rates = payroll.getByLabel("Taux IRG");
    assert.equal(await ceilings.count(), 6);
    assert.equal(await ceilings.nth(5).inputValue(), "Au-delà du dernier seuil");
    assert.equal(await ceilings.nth(5).isDisabled(), true);
    assert.equal(await payroll.getByLabel("Période d'effet").inputValue(), `${new Date().getFullYear()}-${String(new Date().getMonth() + 1).padStart(2, "0")}`);

    await payroll.getByRole("button", { name: "Ajouter une tranche" }).click();
    assert.equal(await ceilings.count(), 7);
    assert.deepEqual([await ceilings.nth(5).inputValue(), await rates.nth(5).inputValue()], ["3940000", "33"]);
    assert.equal(await ceilings.nth(6).inputValue(), "Au-delà du dernier seuil");

    const remove = payroll.getByRole("button", { name: "Supprimer" });
    while ((await remove.count()) > 2) await remove.first().click();
    assert.equal(await remove.count(), 2);
    assert.deepEqual(await remove.evaluateAll((buttons) => buttons.map((b) => b.disabled)), [true, true]);
    // Left: 3940000 at 33 and the open-ended 35; the first ceiling emptied becomes open-ended too.
    await rates.nth(0).fill("31.5");
    await ceilings.nth(0).fill("");
    assert.equal(await ceilings.nth(0).isDisabled(), true);
    await payroll.getByLabel("CNAS salariale (%)").fill("9.5");
    assert.equal(await payroll.getByLabel("Plancher de l’abattement IRG (DA)").inputValue(), "1000");
    await payroll.getByLabel("Plafond de l’abattement IRG (DA)").fill("1800");

    const before_company = await shared.program.call("get_company");
    await payroll.getByRole("button", { name: "Enregistrer les paramètres de paie" }).click();
    await payroll.getByRole("cell", { name: "9.5 %" }).waitFor();
    const [stored] = await shared.program.call("list_payroll_settings");
    assert.equal(stored.irgBracketsJson.replace(/\s/g, ""), '[{"upTo":null,"rate":31.5},{"upTo":null,"rate":35}]');
    assert.equal(stored.cnasEmployeeRate, 9.5);
    assert.deepEqual([stored.irgAbatementFloor, stored.irgAbatementCap], [1000, 1800]);
    assert.deepEqual(await shared.program.call("get_company"), before_company);
    await page.close();

    // The next opening starts from the stored settings, with this month.
    const again = await open_settings();
    const reopened = card(again.page, "Paramètres de paie");
    await reopened.getByLabel("CNAS salariale (%)").and(again.page.locator('[value="9.5"]')).waitFor();
    assert.equal(await reopened.getByLabel("Plafond annuel de la tranche").count(), 2);
    const history = reopened.locator("table").last().getByRole("row");
    assert.match(await history.nth(1).textContent(), /9\.5 %/);
    assert.match(await history.nth(1).textContent(), /40 % de l’impôt \(1\s?000 à 1\s?800 DA\)/u);
    await again.page.close();
  });

  it("opens at the anchor the address carries", async () => {
    const { page } = await open_settings({ path: "/settings#settings-backup" });
    await page.waitForFunction(() => {
      const box = document.getElementById("settings-backup")?.getBoundingClientRect();
      return box !== undefined && box.top >= -2 && box.top < window.innerHeight / 2;
    });
    await page.close();
  });

  it("diagnoses a new database, previews the repair, and purges clients only for the exact word", async () => {
    const { page } = await open_settings();
    const commands = watch_commands(page);
    const dialogs = answer_dialogs(page, true);
    await page.getByRole("button", { name: "Charger les données" }).click();
    await page.getByRole("status").filter({ hasText: "2 clients, 4 articles, 2 factures et 1 devis ont été créés." }).waitFor();
    assert.match(dialogs.seen[0].message, /^Charger les données de démonstration \?/);

    // The diagnosis reads the whole database: opening the screen, or loading the demo data,
    // does not run it; the button does, and its result stays with its time.
    const health = card(page, "Santé des données");
    await health.getByText(/^Aucun diagnostic lancé\./).waitFor();
    assert.equal(await health.getByText(/^SQLite : /).count(), 0);
    assert.equal(commands.includes("run_data_health_check"), false);
    const kept_read = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/get_last_data_health_check");
    await health.getByRole("button", { name: "Lancer le diagnostic" }).click();
    await health.getByText("SQLite : ok · Clés étrangères : 0").waitFor();
    await health.getByText(/^Dernier diagnostic : \d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/).waitFor();
    assert.equal(commands.filter((name) => name === "run_data_health_check").length, 1);
    assert.equal(await health.getByText(/^Aucun diagnostic lancé/).count(), 0);
    await health.getByText(/^Schéma \d+$/).waitFor();
    const clients = (await shared.program.call("list_clients")).length;
    assert.ok(clients > 0);
    await health.locator("dt", { hasText: /^Clients$/ }).locator("xpath=following-sibling::dd").filter({ hasText: String(clients) }).waitFor();
    assert.equal(await health.getByText("Réparation recommandée").count(), 0);
    assert.equal(await health.getByRole("button", { name: "Réparer après sauvegarde" }).isDisabled(), true);

    // The core keeps that result with its time, which the card shows once it has read it back: a
    // screen opened afresh (as after a restart) shows it at once, with the same time, without
    // running the diagnosis again.
    await (await kept_read).finished();
    const stamped = new Date((await shared.program.call("get_last_data_health_check")).checkedAt);
    const two = (n) => String(n).padStart(2, "0");
    const shown_at = `Dernier diagnostic : ${two(stamped.getDate())}/${two(stamped.getMonth() + 1)}/${stamped.getFullYear()} ${two(stamped.getHours())}:${two(stamped.getMinutes())}`;
    await health.getByTestId("health-checked-at").filter({ hasText: shown_at }).waitFor();
    {
      const again = await open_settings();
      const asked = watch_commands(again.page);
      const kept = card(again.page, "Santé des données");
      await kept.getByText("SQLite : ok · Clés étrangères : 0").waitFor();
      await kept.locator("dt", { hasText: /^Clients$/ }).locator("xpath=following-sibling::dd").filter({ hasText: String(clients) }).waitFor();
      assert.equal(await kept.getByTestId("health-checked-at").textContent(), shown_at);
      assert.equal(asked.includes("run_data_health_check"), false);
      assert.equal(await kept.getByText(/^Aucun diagnostic lancé/).count(), 0);
      await again.page.close();
    }

    await health.getByRole("button", { name: "Prévisualiser la réparation" }).click();
    const preview = health.getByRole("region", { name: "Prévisualisation" });
    await preview.getByText("Clients réparables : 0").waitFor();
    for (const label of ["Clients restaurés : ", "Identités rétablies : ", "Documents réaffectés : ", "Documents financiers corrigés : ", "Documents ambigus : ", "Clients restant archivés : "]) {
      assert.equal(await preview.getByText(label).count(), 1, label);
    }

    const purge = health.getByRole("button", { name: "Supprimer tous les clients" });
    dialogs.push("supprimer");
    await purge.click();
    await eventually(() => dialogs.seen.length, (seen) => seen === 2);
    await page.waitForTimeout(300);
    assert.equal(dialogs.seen.at(-1).type, "prompt");
    assert.match(dialogs.seen.at(-1).message, /Tapez SUPPRIMER pour confirmer\.$/);
    assert.equal(commands.includes("purge_all_clients"), false);

    dialogs.push("SUPPRIMER");
    await purge.click();
    const report = health.getByRole("region", { name: "Rapport de suppression des clients" });
    await report.getByText(`Clients supprimés : ${clients}`).waitFor();
    await report.getByText("Clients visibles restants : 0").waitFor();
    assert.match(await report.getByText("Sauvegarde créée : ").textContent(), /orvanta-before-client-repair-\d{8}-\d{6}\.db$/);
    assert.equal(await health.getByRole("region", { name: "Prévisualisation" }).count(), 0);
    assert.equal((await shared.program.call("list_clients")).length, 0);
    await page.close();
  });

  it("keeps the diagnosis run in Arabic across a reload, its time under the Arabic label, without running it again", async () => {
    const words = tables.ar.settings.health;
    const [label_before, label_after] = words.last.split("{{at}}");
    // One client more than the last diagnosis counted: the kept result shown is this run's.
    await shared.program.call("create_client", {
      input: { contactName: "Client du diagnostic", companyName: null, phone: null, address: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
    });
    const clients = (await shared.program.call("list_clients")).length;
    const clients_shown = (health) => health.locator("dt", { hasText: /^Clients$/ }).locator("xpath=following-sibling::dd");
    const { page } = await open_settings({ language: "ar" });
    const commands = watch_commands(page);
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    // The card's own texts are fixed French ones; its title names it in both languages.
    const health = card(page, "Santé des données");
    await health.getByTestId("health-checked-at").waitFor();
    assert.notEqual(await clients_shown(health).textContent(), String(clients));
    const ran = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/run_data_health_check");
    await health.getByRole("button", { name: words.run, exact: true }).click();
    await (await ran).finished();
    await clients_shown(health).filter({ hasText: new RegExp(`^${clients}$`) }).waitFor();
    const checked_at = health.getByTestId("health-checked-at");
    await checked_at.filter({ hasText: label_before }).waitFor();
    const kept = await shared.program.call("get_last_data_health_check");
    assert.equal(kept.report.clientsTotal, clients);
    // The kept time, as the computer's clock reads it, in the dd/mm/yyyy hh:mm order of the label.
    const local = new Date(kept.checkedAt);
    const two = (n) => String(n).padStart(2, "0");
    const parts = [two(local.getDate()), two(local.getMonth() + 1), String(local.getFullYear()), two(local.getHours()), two(local.getMinutes())];
    const read_time = (text) => {
      assert.ok(text.startsWith(label_before) && text.endsWith(label_after), JSON.stringify(text));
      assert.doesNotMatch(text, /Dernier diagnostic/);
      return text.slice(label_before.length, text.length - label_after.length).match(/\d+/g);
    };
    // Once the card has read the kept copy back, its time is the core's, the one a reload shows.
    const shown_at = await eventually(() => checked_at.textContent(), (text) => JSON.stringify(read_time(text)) === JSON.stringify(parts));
    assert.deepEqual(read_time(shown_at), parts);

    const kept_read = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/get_last_data_health_check");
    await page.reload();
    await settings_drawn(page, "ar");
    await (await kept_read).finished();
    const again = card(page, "Santé des données");
    await clients_shown(again).filter({ hasText: new RegExp(`^${clients}$`) }).waitFor();
    await again.getByTestId("health-checked-at").waitFor();
    assert.equal(await again.getByTestId("health-checked-at").textContent(), shown_at);
    assert.deepEqual(read_time(shown_at), parts);
    assert.equal(await again.getByTestId("health-never").count(), 0);
    await page.waitForLoadState("networkidle");
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(commands.filter((name) => name === "run_data_health_check").length, 1, commands.join(", "));
    await page.close();
  });

  it("offers the search indexes' repair and the values' correction a hand edit calls for, and each clears its warning", async () => {
    const db = join(shared.program.data_dir, "orvanta.db");
    const sqlite = (statement) => execFileSync("sqlite3", [db, statement], { encoding: "utf8" }).trim();
    await shared.program.call("create_client", {
      input: { contactName: "Client retouché", companyName: null, phone: null, address: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
    });
    // A client renamed while the index's trigger was away, and a price written as a word.
    const trigger = sqlite("SELECT sql FROM sqlite_master WHERE name = 'client_search_update';");
    sqlite(`DROP TRIGGER client_search_update; UPDATE clients SET contact_name = 'Yacine Hamdi' WHERE contact_name = 'Client retouché'; ${trigger};`);
    sqlite("INSERT INTO items(designation, reference, unit_price_ht) VALUES ('Rotule retouchée', 'RTL-77', 'cher');");
    assert.equal((await shared.program.call("search_clients", { search: "Hamdi", limit: 20 })).length, 0);

    const { page } = await open_settings();
    const dialogs = answer_dialogs(page, true);
    const health = card(page, "Santé des données");
    await health.getByRole("button", { name: "Lancer le diagnostic" }).click();
    await health.getByTestId("search-indexes-out-of-step").filter({ hasText: "client_search" }).waitFor();
    await health.getByTestId("values-of-another-kind").filter({ hasText: "colonne unit_price_ht (text)" }).waitFor();

    await health.getByRole("button", { name: "Refaire les index de recherche" }).click();
    await health.getByTestId("search-repair-done").filter({ hasText: "Index de recherche refaits : client_search." }).waitFor();
    assert.equal((await shared.program.call("search_clients", { search: "Hamdi", limit: 20 })).length, 1);

    await health.getByRole("button", { name: "Corriger les valeurs" }).click();
    const corrected = health.getByRole("region", { name: "Valeurs corrigées" });
    await corrected.getByText(/colonne unit_price_ht \(text\) : « cher » devient 0$/).waitFor();
    assert.match(dialogs.seen[0].message, /^Corriger les valeurs d’un autre type \?/);
    assert.equal(sqlite("SELECT typeof(unit_price_ht) FROM items WHERE reference = 'RTL-77';"), "real");

    // The diagnosis run again after each finds neither.
    await health.getByRole("button", { name: "Lancer le diagnostic" }).click();
    await eventually(
      async () => (await health.getByTestId("search-indexes-out-of-step").count()) + (await health.getByTestId("values-of-another-kind").count()),
      (left) => left === 0,
    );
    assert.equal(await health.getByRole("button", { name: "Refaire les index de recherche" }).count(), 0);
    assert.equal(await health.getByRole("button", { name: "Corriger les valeurs" }).count(), 0);
    await page.close();
  });

  it("refuses automatic backups without a folder, picks one, keeps the interval at least 1, writes a backup and stages a restore before one restart", async () => {
    const backups_before = () => readdirSync(backup_dir).filter((name) => /^orvanta-backup-\d{8}-\d{6}\.db$/.test(name));
    let restore_path = null;
    const { page, shell } = await open_settings({
      window: true,
      shell: {
        "plugin:dialog|open": (args) => (args.directory ? backup_dir : restore_path),
      },
    });
    const backup = card(page, "Sauvegarde et restauration");
    const now = backup.getByRole("button", { name: "Sauvegarder maintenant" });
    assert.equal(await now.isDisabled(), true);
    await backup.getByLabel("Activer les sauvegardes automatiques").check();
    await backup.getByRole("button", { name: "Enregistrer la configuration" }).click();
    await backup.getByRole("alert").filter({ hasText: "Choisissez un dossier de sauvegarde." }).waitFor();
    // Nothing was stored: the box shows so, and is ticked again once a folder is chosen.
    assert.equal(await backup.getByLabel("Activer les sauvegardes automatiques").isChecked(), false);

    await backup.getByRole("button", { name: "Choisir un dossier" }).click();
    const folder = backup.getByLabel("Dossier de sauvegarde");
    await page.waitForFunction(() => document.querySelector("#settings-backup input[readonly]")?.value !== "");
    assert.equal(await folder.inputValue(), backup_dir);
    await backup.getByLabel("Activer les sauvegardes automatiques").check();
    await backup.getByLabel("Fréquence (heures)").fill("0");
    await backup.getByRole("button", { name: "Enregistrer la configuration" }).click();
    await page.waitForFunction(() => document.querySelector("#settings-backup input[type=number]")?.value === "1");
    const settings = await shared.program.call("get_backup_settings");
    assert.deepEqual([settings.enabled, settings.directory, settings.intervalHours], [true, backup_dir, 1]);
    assert.equal(await backup.getByRole("alert").count(), 0);

    await now.click();
    const written = await eventually(backups_before, (names) => names.length > 0);
    assert.equal(written.length, 1);

    restore_path = join(backup_dir, written[0]);
    const dialogs = answer_dialogs(page, false, true);
    await backup.getByRole("button", { name: "Restaurer une sauvegarde" }).click();
    await eventually(() => dialogs.seen.length, (seen) => seen === 1);
    await page.waitForTimeout(200);
    assert.equal(dialogs.seen[0].message, "Restaurer cette sauvegarde ? Les données actuelles seront remplacées.");
    assert.equal(shell.names().includes("plugin:process|restart"), false);
    await backup.getByRole("button", { name: "Restaurer une sauvegarde" }).click();
    await eventually(() => shell.names(), (names) => names.includes("plugin:process|restart"));
    await page.waitForTimeout(200);
    assert.equal(shell.names().filter((name) => name === "plugin:process|restart").length, 1);
    const opens = shell.calls.filter((call) => call.name === "plugin:dialog|open" && !call.args.directory);
    assert.deepEqual(opens.at(-1).args.filters, [{ name: "MiravexBelvano", extensions: ["db"] }]);
    assert.ok(existsSync(join(shared.program.data_dir, "orvanta.restore-pending.db")));
    await page.close();
  });
});
