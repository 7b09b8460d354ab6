// The users, roles and audit tabs against the real program, with the seller's sub-accounts and
// their audit answered by the marketplace stand-in.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { open_signed_in, watch_commands } from "./support.mjs";
import { program_for_this_file } from "./support_admin.mjs";

const shared = program_for_this_file();

async function open_tab(path) {
  const opened = await open_signed_in(shared.browser, shared.program.server, { path });
  await opened.page.getByText("Contrôlez les accès et gardez une trace des opérations sensibles.").waitFor();
  return opened;
}

const SUBACCOUNTS = [
  { id: 5, username: "caisse1", display_name: "Caisse 1", role_code: "sales", last_login_at: null, status: "active" },
  { id: 6, username: "depot", display_name: "Dépôt", role_code: "stock", last_login_at: "2026-07-01 09:00:00", status: "inactive" },
];

describe("users tab", { timeout: 90_000 }, () => {
  it("offers only the roles the database holds and refuses a too-short password in the dialog", async () => {
    const { page } = await open_tab("/users");
    const commands = watch_commands(page);
    const roles = (await shared.program.call("list_roles")).map((role) => role.code);
    assert.equal(roles.includes("auditor"), false);
    await page.getByRole("button", { name: "Nouvel utilisateur" }).click();
    const dialog = page.getByRole("dialog", { name: "Créer un utilisateur" });
    const role = dialog.getByLabel("Rôle");
    await role.locator("option").first().waitFor({ state: "attached" });
    const offered = await role.locator("option").evaluateAll((options) => options.map((option) => option.value));
    const order = ["readonly", "auditor", "sales", "purchases", "stock", "accounting", "hr", "management", "admin"];
    assert.deepEqual(offered, order.filter((code) => roles.includes(code)));
    assert.equal(await role.inputValue(), "readonly");

    await dialog.getByLabel("Identifiant").fill("comptoir");
    await dialog.getByLabel("Nom affiché").fill("Comptoir");
    await dialog.getByLabel("Mot de passe (8 caractères minimum)").fill("court");
    await dialog.getByRole("button", { name: "Créer" }).click();
    assert.equal(await dialog.getByLabel("Mot de passe (8 caractères minimum)").evaluate((input) => input.validity.tooShort), true);
    assert.equal(commands.includes("create_user"), false);

    await dialog.getByLabel("Mot de passe (8 caractères minimum)").fill("assez-long");
    await role.selectOption("sales");
    await dialog.getByRole("button", { name: "Créer" }).click();
    await page.getByRole("status").filter({ hasText: "Utilisateur créé." }).waitFor();
    assert.equal(await dialog.count(), 0);
    const row = page.getByRole("row").filter({ hasText: "comptoir" });
    await row.getByText("Ventes").waitFor();
    await row.getByText("Jamais").waitFor();
    await page.close();
  });

  it("loads the demo users with their badges, searches them and toggles a status", async () => {
    const { page } = await open_tab("/users");
    await page.getByRole("button", { name: "Charger les démos" }).click();
    await page.getByRole("status").filter({ hasText: /utilisateur\(s\) ajouté\(s\)\./ }).waitFor();
    const auditor = page.getByRole("region", { name: "Comptes locaux" }).getByRole("row").filter({ hasText: "audit.demo" });
    await auditor.getByText("Auditeur", { exact: true }).waitFor();
    await auditor.getByText("Actif").waitFor();

    const local = page.getByRole("region", { name: "Comptes locaux" });
    await page.getByLabel("Rechercher un utilisateur...").fill("SALES");
    await local.getByRole("row").filter({ hasText: "audit.demo" }).waitFor({ state: "detached" });
    const listed = await local.locator("tbody tr td:first-child").allTextContents();
    assert.deepEqual(listed.sort(), ["comptoir", "vente.demo"]);
    await page.getByLabel("Rechercher un utilisateur...").fill("personne");
    await page.getByText("Aucun utilisateur trouvé.").waitFor();
    await page.getByLabel("Rechercher un utilisateur...").fill("");

    await auditor.getByRole("button", { name: "Activer / désactiver" }).click();
    await auditor.getByText("Inactif").waitFor();
    const stored = (await shared.program.call("list_users")).find((user) => user.username === "audit.demo");
    assert.equal(stored.status, "inactive");
    await page.close();
  });

  it("lists the seller's sub-accounts and deactivates one without sending a password", async () => {
    const marketplace = shared.program.marketplace;
    marketplace.reply("GET", "/seller/desktop/subaccounts", { status: 200, body: { result: true, accounts: SUBACCOUNTS } });
    marketplace.reply("PUT", "/seller/desktop/subaccounts/5", { status: 200, body: { result: true } });
    marketplace.reply("POST", "/seller/desktop/subaccounts/6/revoke-sessions", { status: 403, body: { result: false, message: "Révocation refusée par Miravex." } });
    try {
      const { page } = await open_tab("/users");
      const card = page.getByRole("region", { name: "Sous-comptes desktop vendeur" });
      const caisse = card.getByRole("row").filter({ hasText: "caisse1" });
      await caisse.getByText("Ventes").waitFor();
      await card.getByRole("row").filter({ hasText: "depot" }).getByText("Inactif").waitFor();
      await caisse.getByRole("button", { name: "Désactiver" }).click();
      await page.getByRole("status").filter({ hasText: "Sous-compte mis à jour." }).waitFor();
      const update = marketplace.requests_to("PUT", "/seller/desktop/subaccounts/5").at(-1).body;
      assert.equal(update.status, "inactive");
      assert.equal(update.password ?? null, null);
      assert.equal(update.role_code ?? update.roleCode, "sales");
      await card.getByRole("row").filter({ hasText: "depot" }).getByRole("button", { name: "Révoquer sessions" }).click();
      await page.getByRole("alert").filter({ hasText: "Révocation refusée par Miravex." }).waitFor();

      marketplace.reply("GET", "/seller/desktop/subaccounts", { status: 200, body: { result: true, accounts: [] } });
      await page.reload();
      await card.getByText("Aucun sous-compte desktop.").waitFor();
      await page.close();
    } finally {
      marketplace.unscript("GET", "/seller/desktop/subaccounts");
      marketplace.unscript("PUT", "/seller/desktop/subaccounts/5");
      marketplace.unscript("POST", "/seller/desktop/subaccounts/6/revoke-sessions");
    }
  });

  it("loads each tab as a new page", async () => {
    const { page } = await open_tab("/users");
    await page.getByRole("button", { name: "Rôles" }).click();
    await page.waitForURL((url) => url.pathname === "/users/roles");
    await page.getByRole("heading", { name: "Rôles et permissions" }).waitFor();
    assert.equal(await page.evaluate(() => performance.getEntriesByType("navigation")[0].type), "navigate");
    await page.close();
  });
});

describe("roles and audit tabs", { timeout: 90_000 }, () => {
  it("removes a permission from a role, and it stays removed after a reload", async () => {
    const { page } = await open_tab("/users/roles");
    const roles = await shared.program.call("list_roles");
    const first = roles[0];
    await page.getByText("Sélectionnez précisément les actions autorisées.").waitFor();
    assert.equal(await page.getByRole("button", { name: new RegExp(`^${first.name}`) }).getAttribute("aria-pressed"), "true");

    await page.getByRole("button", { name: /sales$/ }).click();
    await page.getByRole("heading", { name: "Permissions de Ventes" }).waitFor();
    await page.getByText("Sélectionnez précisément les actions autorisées.").waitFor();
    const granted = await shared.program.call("get_role_permissions", { roleCode: "sales" });
    assert.ok(granted.includes("invoices.view"));
    const invoices = page.getByRole("group", { name: "Factures" });
    const view = invoices.getByRole("checkbox", { name: "Consulter" });
    assert.equal(await view.isChecked(), true);
    await view.uncheck();
    await page.getByRole("button", { name: "Enregistrer" }).click();
    await page.getByRole("status").filter({ hasText: "Permissions du rôle enregistrées." }).waitFor();
    assert.equal((await shared.program.call("get_role_permissions", { roleCode: "sales" })).includes("invoices.view"), false);

    await page.reload();
    await page.getByRole("button", { name: /sales$/ }).click();
    await page.getByText("Sélectionnez précisément les actions autorisées.").waitFor();
    assert.equal(await page.getByRole("group", { name: "Factures" }).getByRole("checkbox", { name: "Consulter" }).isChecked(), false);
    await page.close();
  });

  it("lists the local events, searches them, and appends the marketplace's sign-ins unfiltered", async () => {
    const marketplace = shared.program.marketplace;
    marketplace.reply("GET", "/seller/desktop/subaccounts/audit", {
      status: 200,
      body: { result: true, events: [{ id: 1, created_at: "2026-07-02 08:00:00", display_name: "", username: "caisse1", event: "login", reference: null, device_name: "Poste 2", result: "failed" }] },
    });
    try {
      const { page } = await open_tab("/users/audit");
      const remote = page.getByRole("row").filter({ hasText: "Orvanta desktop" });
      await remote.waitFor();
      assert.match(await remote.textContent(), /caisse1.*Orvanta desktop.*login.*Poste 2.*failed/);
      const local = await shared.program.call("list_audit_events", { module: null, action: null, search: null });
      assert.ok(local.length > 0);
      assert.equal(await page.locator("tbody tr").count(), local.length + 1);

      await page.getByLabel("Référence ou objet...").fill("zzz-rien");
      await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
      assert.equal(await remote.count(), 1);
      assert.equal(marketplace.requests_to("GET", "/seller/desktop/subaccounts/audit").length, 1);
      await page.close();
    } finally {
      marketplace.unscript("GET", "/seller/desktop/subaccounts/audit");
    }
  });
});
