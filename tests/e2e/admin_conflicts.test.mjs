// The synchronisation conflicts screen against the real program: open conflicts written into the
// data folder's database the way the synchronisation records them, and conflicts that a real
// synchronisation run recorded from the marketplace stand-in's push reply, resolved from the screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe, it } from "node:test";
import { answer_dialogs, open_signed_in, sign_in_seller, watch_commands } from "./support.mjs";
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

const sql = (statement) => execFileSync("sqlite3", [join(shared.program.data_dir, "orvanta.db"), statement], { encoding: "utf8" }).trim();

const NO_TEXTS = { companyName: null, address: null, phone: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null };

// One synchronisation run whose push the stand-in answers with a conflict for each entry of
// `conflicting` ("client:12" → the server's version) and accepts every other entry.
async function sync_with_conflicts(conflicting) {
  const { marketplace } = shared.program;
  marketplace.reply("POST", "/seller/desktop/sync/push", (request) => {
    const accepted = [];
    const conflicts = [];
    for (const op of request.body.operations) {
      const server = conflicting[`${op.entity_type}:${op.entity_id}`];
      if (server) conflicts.push({ sync_id: op.sync_id, server });
      else accepted.push({ sync_id: op.sync_id, status: "sent" });
    }
    return { status: 200, body: { result: true, accepted, conflicts } };
  });
  marketplace.reply("GET", "/seller/desktop/sync/pull", { status: 200, body: { result: true } });
  try {
    await shared.program.call("sync_now");
  } finally {
    marketplace.unscript("POST", "/seller/desktop/sync/push");
    marketplace.unscript("GET", "/seller/desktop/sync/pull");
  }
}

const card_of = (page, type, id) => page.getByRole("article", { name: `${type} · enregistrement ${id}` });

describe("sync conflicts screen", { timeout: 90_000 }, () => {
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

  it("resolves conflicts a push reported with each choice, and the core records each one", async () => {
    const ids = {};
    for (const name of ["Amine", "Sofiane", "Nadia"]) {
      ids[name] = await shared.program.call("create_client", { input: { ...NO_TEXTS, contactName: `${name} local`, phone: "0550000000" } });
    }
    await sign_in_seller(shared.program.server);
    const server_version = (name) => ({ contactName: `${name} serveur`, phone: "0661000000", remote_id: `web-${ids[name]}` });
    await sync_with_conflicts(Object.fromEntries(Object.keys(ids).map((name) => [`client:${ids[name]}`, server_version(name)])));
    const listed = await shared.program.call("list_sync_conflicts");
    for (const id of Object.values(ids)) assert.ok(listed.some((c) => c.entityType === "client" && c.localId === id), `conflict of client ${id}`);

    const { page, faults } = await open_signed_in(shared.browser, shared.program.server, { path: "/sync-conflicts" });
    const amine = card_of(page, "client", ids.Amine);
    await amine.waitFor();
    assert.equal(JSON.parse(await amine.getByLabel("Version serveur").textContent()).server.contactName, "Amine serveur");
    assert.equal(JSON.parse(await amine.getByLabel("Version locale").textContent()).contactName, "Amine local");

    const dialogs = answer_dialogs(page, true, true, true);
    const choices = [
      ["Amine", "Conserver local", "local"],
      ["Sofiane", "Utiliser serveur", "server"],
      ["Nadia", "Fusionner (local prioritaire)", "merged"],
    ];
    for (const [name, button, resolution] of choices) {
      const card = card_of(page, "client", ids[name]);
      await card.getByRole("button", { name: button }).click();
      await card.waitFor({ state: "detached" });
      assert.equal(sql(`SELECT status, resolved_at IS NOT NULL FROM sync_conflicts WHERE entity_type = 'client' AND local_id = ${ids[name]};`), `${resolution}|1`);
    }
    assert.deepEqual(
      dialogs.seen.map((box) => box.message),
      [
        "Conserver la version locale et la remettre en file de synchronisation ?",
        "Appliquer réellement la version serveur et abandonner les modifications locales en attente ?",
        "Fusionner les données serveur avec les champs métier locaux prioritaires, puis synchroniser le résultat ?",
      ],
    );
    // What each resolution left: the client row and its waiting push.
    const client_row = (id) => sql(`SELECT contact_name, phone, IFNULL(remote_id, '-') FROM clients WHERE id = ${id};`);
    const queued = (id) => sql(`SELECT operation || ' ' || length(sync_id) || ' ' || (sync_id LIKE '________-____-4___-____-____________') FROM sync_queue WHERE entity_type = 'client' AND local_id = ${id} AND status = 'pending';`);
    assert.equal(client_row(ids.Amine), "Amine local|0550000000|-");
    assert.equal(queued(ids.Amine), "upsert 36 1");
    assert.equal(client_row(ids.Sofiane), `Sofiane serveur|0661000000|web-${ids.Sofiane}`);
    assert.equal(queued(ids.Sofiane), "");
    assert.equal(client_row(ids.Nadia), `Nadia local|0550000000|web-${ids.Nadia}`);
    assert.equal(queued(ids.Nadia), "upsert 36 1");
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("shows the core's refusal under every card's buttons and keeps the conflict open", async () => {
    const supplier = await shared.program.call("create_supplier", {
      input: { ...NO_TEXTS, companyName: "Pièces Sahel", contactName: null, bankName: null, bankAccount: null, paymentTerms: null },
    });
    await sync_with_conflicts({ [`supplier:${supplier}`]: { companyName: "Pièces Sahel (serveur)" } });
    const { page } = await open_signed_in(shared.browser, shared.program.server, { path: "/sync-conflicts" });
    const card = card_of(page, "supplier", supplier);
    await card.waitFor();
    const cards = await page.getByRole("article").count();
    assert.ok(cards >= 2, "the refusal is to be seen on more than one card");
    answer_dialogs(page, true, true);

    // A choice the core does not carry out for this kind of record.
    await card.getByRole("button", { name: "Utiliser serveur" }).click();
    const unsupported = "La résolution effective n'est pas encore prise en charge pour le type d'entité « supplier ».";
    await page.getByRole("alert").filter({ hasText: unsupported }).first().waitFor();
    assert.equal(await page.getByRole("alert").filter({ hasText: unsupported }).count(), cards);
    assert.equal(await card.getByRole("alert").textContent(), unsupported);
    assert.equal(sql(`SELECT status FROM sync_conflicts WHERE entity_type = 'supplier' AND local_id = ${supplier};`), "open");
    assert.equal(await card.getByRole("button", { name: "Conserver local" }).isEnabled(), true);

    // Resolved meanwhile elsewhere: the card still shown is refused by the core.
    const [open] = (await shared.program.call("list_sync_conflicts")).filter((c) => c.entityType === "supplier" && c.localId === supplier);
    await shared.program.call("resolve_sync_conflict", { id: open.id, resolution: "local" });
    await card.getByRole("button", { name: "Conserver local" }).click();
    await card.getByRole("alert").filter({ hasText: "Conflit introuvable ou déjà résolu." }).waitFor();
    assert.equal(await page.getByRole("alert").filter({ hasText: "Conflit introuvable ou déjà résolu." }).count(), cards);
    assert.equal(sql(`SELECT status FROM sync_conflicts WHERE id = ${open.id};`), "local");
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
