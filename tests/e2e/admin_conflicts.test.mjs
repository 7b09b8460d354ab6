// The synchronisation conflicts screen against the real program, with open conflicts written into
// the data folder's database the way the synchronisation records them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe, it } from "node:test";
import { answer_dialogs, open_signed_in, watch_commands } from "./support.mjs";
import { program_for_this_file } from "./support_admin.mjs";

let client_id;
const shared = program_for_this_file({ setup: add_open_conflicts });

async function add_open_conflicts(program) {
  client_id = await program.call("create_client", {
    input: { companyName: null, contactName: "Karim local", address: null, phone: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
  });
  const sql = [
    `INSERT INTO sync_conflicts (entity_type, local_id, local_json, server_json, created_at) VALUES ('client', ${client_id}, '{"contactName":"Karim local","phone":"0550"}', '{"server":{"contactName":"Karim serveur","remote_id":"c-9"}}', '2026-07-01 10:00:00');`,
    `INSERT INTO sync_conflicts (entity_type, local_id, local_json, server_json, created_at) VALUES ('item', 42, 'version locale illisible', '{"name":"Filtre"}', '2026-07-02 11:00:00');`,
  ].join("\n");
  execFileSync("sqlite3", [join(program.data_dir, "orvanta.db"), sql]);
}

describe("sync conflicts screen", { timeout: 60_000 }, () => {
  it("shows each open conflict with both versions and calls nothing when a confirmation is declined", async () => {
    const { page } = await open_signed_in(shared.browser, shared.program.server, { path: "/sync-conflicts" });
    const commands = watch_commands(page);
    const client_card = page.getByRole("article", { name: `client · enregistrement ${client_id}` });
    const item_card = page.getByRole("article", { name: "item · enregistrement 42" });
    await client_card.waitFor();
    await client_card.getByText("Créé le 2026-07-01 10:00:00").waitFor();
    await client_card.getByText("Ouvert").waitFor();
    assert.equal(await client_card.getByLabel("Version locale").textContent(), '{\n  "contactName": "Karim local",\n  "phone": "0550"\n}');
    assert.equal(await item_card.getByLabel("Version locale").textContent(), "version locale illisible");
    assert.equal(await item_card.getByLabel("Version serveur").textContent(), '{\n  "name": "Filtre"\n}');
    // Newest first.
    assert.equal(await page.getByRole("article").first().getAttribute("aria-label"), "item · enregistrement 42");

    const dialogs = answer_dialogs(page, false);
    await client_card.getByRole("button", { name: "Utiliser serveur" }).click();
    await page.waitForTimeout(300);
    assert.equal(dialogs.seen[0].message, "Appliquer réellement la version serveur et abandonner les modifications locales en attente ?");
    assert.equal(commands.includes("resolve_sync_conflict"), false);
    await page.close();
  });

  it("says when nothing is open, in Arabic right to left with its own texts", async () => {
    execFileSync("sqlite3", [join(shared.program.data_dir, "orvanta.db"), "UPDATE sync_conflicts SET status = 'local' WHERE status = 'open';"]);
    const { page } = await open_signed_in(shared.browser, shared.program.server, { path: "/sync-conflicts", language: "ar" });
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    const empty = (await import("../../ui/src/i18n/ar.json", { with: { type: "json" } })).default.syncConflicts.empty;
    await page.getByText(empty).waitFor();
    await page.close();
  });
});
