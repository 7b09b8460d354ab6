// Sign-in and seller registration against the real program and a marketplace stand-in.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { SELLER, open_signed_in } from "./support.mjs";
import { program_for_this_file } from "./support_admin.mjs";

const shared = program_for_this_file();

const signed_out = (path, language = "fr") => open_signed_in(shared.browser, shared.program.server, { path, language, as: null });

function login_requests() {
  return shared.program.marketplace.requests_to("POST", "/seller/desktop/login");
}

describe("sign-in screen", { timeout: 60_000 }, () => {
  it("shows the marketplace's refusal as sent, above the button", async () => {
    const { page, faults } = await signed_out("/login");
    await page.getByLabel("Email du vendeur propriétaire").fill(SELLER.email);
    await page.getByLabel("Mot de passe").fill("mauvais");
    await page.getByRole("button", { name: "Se connecter" }).click();
    await page.getByRole("alert").filter({ hasText: "Identifiants vendeur invalides." }).waitFor();
    assert.equal(await page.getByRole("alert").textContent(), "Identifiants vendeur invalides.");
    assert.equal(new URL(page.url()).pathname, "/login");
    assert.deepEqual(faults.filter((fault) => !fault.includes("/ipc/")), []);
    await page.close();
  });

  it("sends the fields as typed with the device name, shows the pending label, stores the session and replaces to /", async () => {
    const { page } = await signed_out("/login");
    const platform = await page.evaluate(() => navigator.platform);
    const device = page.getByLabel("Nom de ce poste");
    assert.equal(await device.inputValue(), platform ? `MiravexBelvano - ${platform}` : "Poste vendeur");
    let release;
    const held = new Promise((resolve) => (release = resolve));
    shared.program.marketplace.reply("POST", "/seller/desktop/login", async (request) => {
      await held;
      shared.program.marketplace.unscript("POST", "/seller/desktop/login");
      return request.body.password === SELLER.password
        ? { status: 200, body: { result: true, access_token: "jeton-attente", user: SELLER.user, shop: SELLER.shop } }
        : { status: 401, body: { result: false, message: "refusé" } };
    });
    shared.program.marketplace.reply("GET", "/seller/desktop/session", {
      status: 200,
      body: { result: true, user: SELLER.user, shop: SELLER.shop },
    });
    const before_count = login_requests().length;
    const history_before = await page.evaluate(() => history.length);
    await page.getByLabel("Email du vendeur propriétaire").fill(SELLER.email);
    await page.getByLabel("Mot de passe").fill(SELLER.password);
    await device.fill("  Caisse 2 ");
    await page.getByRole("button", { name: "Se connecter" }).click();
    const pending = page.getByRole("button", { name: "Connexion à Miravex…" });
    await pending.waitFor();
    assert.equal(await pending.isDisabled(), true);
    release();
    await page.waitForURL((url) => url.pathname === "/");
    const sent = login_requests().slice(before_count);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].body.device_name, "  Caisse 2 ");
    assert.equal(sent[0].body.email, SELLER.email);
    const copy = JSON.parse(await page.evaluate(() => localStorage.getItem("orvanta-miravex-session")));
    assert.equal(copy.connected, true);
    assert.equal(copy.shopName, SELLER.shop.name);
    // Replaced, not pushed: going back leaves the program's pages.
    assert.equal(await page.evaluate(() => history.length), history_before);
    shared.program.marketplace.unscript("GET", "/seller/desktop/session");
    await page.close();
  });

  it("asks the sub-account identifier only in that mode, and requires it and the device name", async () => {
    const { page } = await signed_out("/login");
    assert.equal(await page.getByLabel("Identifiant du sous-compte").count(), 0);
    await page.getByRole("button", { name: "Sous-compte" }).click();
    const before_count = shared.program.marketplace.requests.length;
    await page.getByLabel("Email du vendeur propriétaire").fill(SELLER.email);
    await page.getByLabel("Mot de passe").fill("Sous#2026");
    await page.getByRole("button", { name: "Se connecter" }).click();
    assert.equal(await page.getByLabel("Identifiant du sous-compte").evaluate((input) => input.validity.valueMissing), true);
    await page.getByLabel("Identifiant du sous-compte").fill("caisse1");
    await page.getByLabel("Nom de ce poste").fill("");
    await page.getByRole("button", { name: "Se connecter" }).click();
    assert.equal(await page.getByLabel("Nom de ce poste").evaluate((input) => input.validity.valueMissing), true);
    await page.getByLabel("Nom de ce poste").fill("Poste 3");
    await page.getByRole("button", { name: "Se connecter" }).click();
    await page.getByRole("alert").filter({ hasText: "Identifiants sous-compte invalides." }).waitFor();
    const sent = shared.program.marketplace.requests.slice(before_count);
    assert.deepEqual(sent.map((entry) => entry.path), ["/seller/desktop/subaccount-login"]);
    assert.equal(sent[0].body.username, "caisse1");
    await page.getByRole("link", { name: "Créer un compte vendeur" }).click();
    await page.waitForURL((url) => url.pathname === "/register");
    await page.close();
  });

  it("is right to left in Arabic, with the switch back to French", async () => {
    const { page } = await signed_out("/login", "ar");
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["ar", "rtl"]);
    await page.getByRole("heading", { name: "MiravexBelvano — الدخول من الحاسوب" }).waitFor();
    await page.getByRole("button", { name: "Français" }).click();
    await page.getByRole("heading", { name: "MiravexBelvano — connexion desktop" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), "ltr");
    await page.close();
  });
});

async function fill_registration(page, { confirmation = "Secret#1" } = {}) {
  await page.getByLabel("Prénom").fill("Nadia");
  await page.getByLabel("Email du vendeur propriétaire").fill("nadia@garage.dz");
  await page.getByLabel("Téléphone").fill("0550 11 22 33");
  await page.getByLabel("Mot de passe", { exact: true }).fill("Secret#1");
  await page.getByLabel("Confirmer le mot de passe").fill(confirmation);
  await page.getByLabel("Nom de la boutique").fill("Garage Nadia");
  await page.getByLabel("Adresse").fill("Oran");
}

describe("registration screen", { timeout: 60_000 }, () => {
  it("refuses a confirmation that differs without any request", async () => {
    const { page } = await signed_out("/register");
    const before_count = shared.program.marketplace.requests.length;
    await fill_registration(page, { confirmation: "Secret#2" });
    await page.getByRole("button", { name: "Créer mon compte vendeur" }).click();
    await page.getByRole("alert").filter({ hasText: "Les mots de passe ne correspondent pas." }).waitFor();
    assert.equal(shared.program.marketplace.requests.length, before_count);
    await page.close();
  });

  it("verifies the filtered code, signs in on the second attempt and reaches the dashboard", async () => {
    const marketplace = shared.program.marketplace;
    marketplace.reply("POST", "/seller/registration", { status: 200, body: { result: true } });
    marketplace.reply("POST", "/seller/registration/verify", { status: 200, body: { result: true } });
    let attempts = 0;
    marketplace.reply("POST", "/seller/desktop/login", () => {
      attempts += 1;
      return attempts === 1
        ? { status: 403, body: { result: false, message: "Accès desktop en cours d’activation." } }
        : { status: 200, body: { result: true, access_token: "jeton-nadia", user: { id: 77, name: "Nadia" }, shop: { id: 9, name: "Garage Nadia" } } };
    });
    marketplace.reply("GET", "/seller/desktop/session", { status: 200, body: { result: true, user: { id: 77, name: "Nadia" }, shop: { id: 9, name: "Garage Nadia" } } });
    try {
      const { page } = await signed_out("/register");
      await fill_registration(page);
      await page.getByRole("button", { name: "Créer mon compte vendeur" }).click();
      await page.getByText("Un code à 6 chiffres a été envoyé à nadia@garage.dz.").waitFor();
      const registered = marketplace.requests_to("POST", "/seller/registration").at(-1).body;
      assert.equal(registered.l_name, "");
      assert.equal(registered.name, "Nadia");
      const code = page.getByLabel("Code de vérification");
      const verify = page.getByRole("button", { name: "Vérifier et continuer" });
      await code.pressSequentially("12a-3 45");
      assert.equal(await code.inputValue(), "12345");
      assert.equal(await verify.isDisabled(), true);
      await code.pressSequentially("678");
      assert.equal(await code.inputValue(), "123456");
      assert.equal(await verify.isDisabled(), false);
      await verify.click();
      await page.getByText("Email vérifié. Le package Free est maintenant actif.").waitFor();
      assert.equal(await page.getByText("Votre boutique reste en attente d’approbation administrative.").count(), 1);
      assert.equal(await page.getByRole("alert").count(), 0);
      await page.waitForURL((url) => url.pathname === "/");
      assert.equal(attempts, 2);
      assert.equal(marketplace.requests_to("POST", "/seller/registration/verify").at(-1).body.verification_code, "123456");
      const logins = marketplace.requests_to("POST", "/seller/desktop/login").slice(-2);
      assert.ok(logins.every((entry) => entry.body.password === "Secret#1" && entry.body.device_name.startsWith("MiravexBelvano - ")));
      await page.close();
    } finally {
      for (const path of ["/seller/registration", "/seller/registration/verify", "/seller/desktop/login"]) marketplace.unscript("POST", path);
      marketplace.unscript("GET", "/seller/desktop/session");
    }
  });

  it("shows the last failure after two failed sign-ins and stays on the code step; resend calls the server", async () => {
    const marketplace = shared.program.marketplace;
    marketplace.reply("POST", "/seller/registration", { status: 200, body: { result: true } });
    marketplace.reply("POST", "/seller/registration/verify", { status: 200, body: { result: true } });
    marketplace.reply("POST", "/seller/registration/resend-code", { status: 200, body: { result: true } });
    try {
      const { page } = await signed_out("/register", "ar");
      assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
      await page.getByRole("button", { name: "Français" }).click();
      await fill_registration(page);
      await page.getByRole("button", { name: "Créer mon compte vendeur" }).click();
      const resend = page.getByRole("button", { name: "Renvoyer le code" });
      await resend.click();
      await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent === "Renvoyer le code" && !b.disabled));
      assert.equal(marketplace.requests_to("POST", "/seller/registration/resend-code").at(-1)?.body.email, "nadia@garage.dz");
      await page.getByLabel("Code de vérification").fill("654321");
      await page.getByRole("button", { name: "Vérifier et continuer" }).click();
      await page.getByRole("alert").filter({ hasText: "Identifiants vendeur invalides." }).waitFor();
      assert.equal(await page.getByText("Un code à 6 chiffres a été envoyé à nadia@garage.dz.").count(), 1);
      await page.getByRole("link", { name: "Retour à la connexion" }).click();
      await page.waitForURL((url) => url.pathname === "/login");
      await page.close();
    } finally {
      for (const path of ["/seller/registration", "/seller/registration/verify", "/seller/registration/resend-code"]) marketplace.unscript("POST", path);
    }
  });
});
