// The backup card: a folder just chosen stays in its field through "Sauvegarder maintenant", and
// the card says when the last backup was made. The restore of a backup written by another
// computer, even one that never signed in, asks what this computer is to the shop, with nothing
// chosen.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { answer_dialogs, call_command, eventually, fresh_dir, open_signed_in, start_program, start_server } from "./support.mjs";
import { program_for_this_file } from "./support_admin.mjs";

const shared = program_for_this_file();

describe("backup card", { timeout: 90_000 }, () => {
  it("keeps the folder just chosen through a backup made at once, and shows the backup's time", async () => {
    const folder = fresh_dir("backup-card");
    const { page, faults } = await open_signed_in(shared.browser, shared.program.server, {
      path: "/settings",
      window: true,
      shell: { "plugin:dialog|open": () => folder },
    });
    const backup = page.getByRole("region", { name: "Sauvegarde et restauration", exact: true });
    const field = backup.getByLabel("Dossier de sauvegarde");
    await backup.getByText("Aucune sauvegarde", { exact: true }).waitFor();

    await backup.getByRole("button", { name: "Choisir un dossier" }).click();
    await field.and(page.locator(`[value="${folder}"]`)).waitFor();
    await backup.getByRole("button", { name: "Sauvegarder maintenant" }).click();

    // The settings read again after the backup bring its time; the field keeps what was chosen.
    await backup.getByText(/^Dernière sauvegarde : \d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/).waitFor({ timeout: 15_000 });
    assert.equal((await shared.program.call("get_backup_settings")).directory, null, "nothing was saved");
    assert.equal(readdirSync(folder).filter((name) => /^orvanta-backup-\d{8}-\d{6}\.db$/.test(name)).length, 1);
    assert.equal(await field.inputValue(), folder);
    assert.deepEqual(await backup.getByRole("alert").allTextContents(), []);

    // Saved, the settings read back are what the field shows.
    await backup.getByRole("button", { name: "Enregistrer la configuration" }).click();
    const deadline = Date.now() + 10_000;
    while ((await shared.program.call("get_backup_settings")).directory !== folder && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal((await shared.program.call("get_backup_settings")).directory, folder);
    assert.equal(await field.inputValue(), folder);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("asks whether this computer replaces the one of a backup that never signed in, from the number the user gives", async () => {
    // Another computer of the shop, never signed in, issues an invoice and writes a backup.
    const folder = fresh_dir("backup-other");
    const other = await start_program();
    let backup_path;
    try {
      const client = await other.call("create_client", { input: { contactName: "Nadia" } });
      const line = { position: -1, designation: "Courroie", quantity: 1, unitPriceHt: 1000, taxRate: 0, lineTotalHt: 0, lineTotalTtc: 0 };
      await other.call("create_document", {
        input: { docType: "invoice", clientId: client, currencyCode: "DZD", issueDate: "2026-03-05", dueDate: null, status: "sent", notes: null, lines: [line] },
      });
      backup_path = await other.call("backup_database", { directory: folder });
    } finally {
      await other.stop();
    }

    const { page, shell, faults } = await open_signed_in(shared.browser, shared.program.server, {
      path: "/settings",
      window: true,
      shell: { "plugin:dialog|open": () => backup_path },
    });
    const card = page.getByRole("region", { name: "Sauvegarde et restauration", exact: true });
    const dialogs = answer_dialogs(page, true, true);
    const asked = page.getByTestId("restore-computer");
    const go = asked.getByRole("button", { name: "Continuer la restauration" });
    await card.getByRole("button", { name: "Restaurer une sauvegarde" }).click();
    await asked.getByText("Cette sauvegarde peut avoir été écrite par un autre ordinateur.", { exact: false }).waitFor();
    assert.deepEqual(await asked.getByRole("radio").evaluateAll((radios) => radios.map((r) => r.checked)), [false, false]);
    assert.equal(await go.isDisabled(), true);

    await asked.getByLabel("Remplace un ordinateur de la boutique", { exact: false }).check();
    await asked.getByText("au moins 2, soit FAC000002", { exact: false }).waitFor();
    const number = asked.getByLabel("Reprendre sa numérotation au numéro");
    await number.fill("1");
    await go.click();
    await card.getByRole("alert").filter({ hasText: "La numérotation reprend au moins au numéro 2" }).waitFor();
    assert.equal(existsSync(join(shared.program.data_dir, "orvanta.restore-pending.db")), false);

    await card.getByRole("button", { name: "Restaurer une sauvegarde" }).click();
    await asked.getByLabel("Remplace un ordinateur de la boutique", { exact: false }).check();
    await number.fill("FAC000007");
    await go.click();
    await eventually(() => shell.names(), (names) => names.includes("plugin:process|restart"));
    assert.equal(dialogs.seen.length, 2);
    assert.deepEqual(faults.filter((fault) => !fault.includes("/ipc/")), []);
    await page.close();

    // Started again on the restored file, this computer continues the other's series from there.
    await shared.program.server.stop();
    const again = await start_server(shared.program.data_dir, { marketplace_url: shared.program.marketplace.url });
    try {
      const numbering = await call_command(again, "get_numbering_series");
      assert.equal(numbering.series, "");
      assert.equal(numbering.nextInvoice, "FAC000007");
    } finally {
      await again.stop();
    }
  });
});
