// The program used in a browser, as `make run` offers it on a machine without a display: what the
// window does through its desktop dialogs is done with the browser's means against the real
// `orvanta serve`. A saved PDF is a download under the proposed name, a folder or a backup file is
// typed in the page's own box, and the restart after a staged restore starts the program again at
// the same address, the page reloading once it answers.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { answer_dialogs, call_command, eventually, launch_browser, open_signed_in, start_program, to_program, watch_commands } from "./support.mjs";
import { add_client, add_product, invoice_input, ipc, set_company } from "./support_documents.mjs";

let browser;
let program;
let backup_dir;
const fixture = {};

before(async () => {
  program = await start_program();
  backup_dir = mkdtempSync(join(tmpdir(), "orvanta-e2e-browser-backups-"));
  await set_company(program.server);
  fixture.client = await add_client(program.server, "Karim Benali", "SARL Atlas");
  const filter = await add_product(program.server, { designation: "Filtre à huile", reference: "FH-1", price: 1200, stock: 5 });
  fixture.invoice = await ipc(program.server, "create_document", {
    input: invoice_input({ clientId: fixture.client, lines: [{ designation: "Filtre à huile", quantity: 2, price: 1200, itemId: filter }] }),
  });
  fixture.number = (await ipc(program.server, "get_document", { id: fixture.invoice })).number;
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (backup_dir) rmSync(backup_dir, { recursive: true, force: true });
});

// The page's own box that stands for the window's chooser.
const path_box = (page) => page.getByRole("dialog");
async function type_path(page, title, path) {
  const box = path_box(page);
  await box.getByRole("heading", { name: title, exact: true }).waitFor();
  await box.getByLabel("Chemin sur l’ordinateur où MiravexBelvano fonctionne").fill(path);
  await box.getByRole("button", { name: "Choisir", exact: true }).click();
  await box.waitFor({ state: "detached" });
}

const card = (page, name) => page.getByRole("region", { name, exact: true });

const dialog_operations = (names) => names.filter((name) => name.startsWith("plugin:dialog|"));

describe("the program in a browser", { timeout: 180_000 }, () => {
  it("downloads an invoice's PDF under the document's number and says it is saved", async () => {
    const { page, faults } = await open_signed_in(browser, program.server, { path: `/invoices?focus=${fixture.invoice}` });
    const commands = watch_commands(page);
    await page.locator("#print-area").waitFor();
    const [download] = await Promise.all([
      page.waitForEvent("download", { timeout: 60_000 }),
      page.getByRole("button", { name: "Exporter en PDF" }).click(),
    ]);
    // A draft: its provisional reference names the file.
    assert.match(fixture.number, /^BROU-\d+$/);
    assert.equal(download.suggestedFilename(), `${fixture.number}.pdf`);
    const bytes = readFileSync(await download.path());
    assert.equal(bytes.subarray(0, 5).toString(), "%PDF-");
    assert.ok(bytes.length > 1000, `a whole PDF, not ${bytes.length} bytes`);
    await page.getByText("PDF enregistré avec succès.").waitFor();
    assert.equal(await page.getByText("Impossible de générer le PDF.").count(), 0);
    assert.deepEqual(dialog_operations(commands), []);
    assert.ok(!commands.includes("save_pdf"), "the file never goes through the program");
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("takes a typed backup folder, lets the core check it, saves it and backs up there", async () => {
    const { page, faults } = await open_signed_in(browser, program.server, { path: "/settings#settings-backup" });
    const commands = watch_commands(page);
    const backup = card(page, "Sauvegarde et restauration");
    const folder = backup.getByLabel("Dossier de sauvegarde");
    const now = backup.getByRole("button", { name: "Sauvegarder maintenant" });
    assert.equal(await now.isDisabled(), true);

    // Annuler leaves the folder as it was, even with a path typed.
    await backup.getByRole("button", { name: "Choisir un dossier" }).click();
    await path_box(page).getByLabel("Chemin sur l’ordinateur où MiravexBelvano fonctionne").fill(backup_dir);
    await path_box(page).getByRole("button", { name: "Annuler" }).click();
    await path_box(page).waitFor({ state: "detached" });
    assert.equal(await folder.inputValue(), "");

    const missing = join(backup_dir, "absent");
    await backup.getByRole("button", { name: "Choisir un dossier" }).click();
    await type_path(page, "Choisir un dossier", missing);
    assert.equal(await folder.inputValue(), missing);
    await now.click();
    await backup.getByRole("alert").filter({ hasText: "Le dossier de sauvegarde est introuvable." }).waitFor();

    await backup.getByRole("button", { name: "Choisir un dossier" }).click();
    await type_path(page, "Choisir un dossier", backup_dir);
    await backup.getByLabel("Activer les sauvegardes automatiques").check();
    await backup.getByRole("button", { name: "Enregistrer la configuration" }).click();
    const settings = await eventually(() => program.call("get_backup_settings"), (read) => read.directory === backup_dir);
    assert.deepEqual([settings.enabled, settings.directory], [true, backup_dir]);

    await now.click();
    const backups = () => readdirSync(backup_dir).filter((name) => /^orvanta-backup-\d{8}-\d{6}\.db$/.test(name));
    const written = await eventually(backups, (names) => names.length > 0);
    assert.equal(written.length, 1);
    fixture.backup = join(backup_dir, written[0]);
    assert.deepEqual(dialog_operations(commands), []);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("restores a backup chosen by its typed path, starts the program again at the same address and shows the restored data", async () => {
    assert.ok(fixture.backup, "the backup of the previous scenario");
    await add_client(program.server, "Client après la sauvegarde");
    const { page, faults } = await open_signed_in(browser, program.server, {
      path: "/settings#settings-backup",
      shell: { "plugin:process|restart": to_program },
    });
    const commands = watch_commands(page);
    const dialogs = answer_dialogs(page, true, true);
    const backup = card(page, "Sauvegarde et restauration");

    // A path that is no backup: the core's own check, and nothing staged.
    await backup.getByRole("button", { name: "Restaurer une sauvegarde" }).click();
    await type_path(page, "Choisir un fichier", join(backup_dir, "absent.db"));
    await backup.getByRole("alert").filter({ hasText: "Sélectionnez une sauvegarde .db valide." }).waitFor();
    assert.equal(existsSync(join(program.data_dir, "orvanta.restore-pending.db")), false);

    await backup.getByRole("button", { name: "Restaurer une sauvegarde" }).click();
    const reloaded = page.waitForEvent("load", { timeout: 60_000 });
    await type_path(page, "Choisir un fichier", fixture.backup);
    await reloaded;
    // The path that is no backup is refused when the card reads it, before any question: only the
    // real backup asks for the confirmation.
    assert.deepEqual(dialogs.seen.map((box) => box.message), [
      "Restaurer cette sauvegarde ? Les données actuelles seront remplacées.",
    ]);
    assert.equal(commands.filter((name) => name === "plugin:process|restart").length, 1);
    assert.deepEqual(dialog_operations(commands), []);
    assert.equal(new URL(page.url()).origin, program.server.origin);

    // The same address and token reach the restarted program, which holds the backup's data.
    await page.getByRole("main").getByRole("heading", { name: "Paramètres", exact: true }).waitFor();
    const clients = (await call_command(program.server, "list_clients", {})).map((client) => client.contactName);
    assert.deepEqual(clients, ["Karim Benali"]);
    assert.equal(existsSync(join(program.data_dir, "orvanta.restore-pending.db")), false);
    await page.goto(`${program.server.origin}/clients`);
    await page.getByText("Karim Benali").first().waitFor();
    assert.equal(await page.getByText("Client après la sauvegarde").count(), 0);

    // While the program starts again the page's waiting calls find it gone or turning them away.
    const restarting = /ERR_CONNECTION_REFUSED|ERR_CONNECTION_RESET|ERR_EMPTY_RESPONSE|status of 503/;
    assert.deepEqual(faults.filter((fault) => !restarting.test(fault)), []);
    await page.close();
  });
});
