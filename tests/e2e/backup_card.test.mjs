// The backup card: a folder just chosen stays in its field through "Sauvegarder maintenant", and
// the card says when the last backup was made.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { describe, it } from "node:test";
import { fresh_dir, open_signed_in } from "./support.mjs";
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
});
