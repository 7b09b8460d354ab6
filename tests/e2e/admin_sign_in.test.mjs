// Sign-in and seller registration against the real program and a marketplace stand-in; the first
// sign-in of an installation, which asks what the computer is to the shop.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { SELLER, launch_browser, open_signed_in, start_program } from "./support.mjs";
import { program_for_this_file } from "./support_admin.mjs";

// The screens' own tests run on a computer whose question was answered at an earlier sign-in.
const shared = program_for_this_file({
  setup: (program) =>
    program.call("connect_miravex_seller", {
      email: SELLER.email, password: SELLER.password, deviceName: "Poste de test", computerRole: "first",
    }),
});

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

describe("first sign-in of an installation", { timeout: 90_000 }, () => {
  const fresh = { browser: null };
  before(async () => {
    fresh.browser = await launch_browser();
  });
  after(async () => {
    await fresh.browser?.close();
  });

  async function invoice_on(program) {
    const client = await program.call("create_client", { input: { contactName: "Nadia" } });
    const line = { position: -1, designation: "Courroie", quantity: 1, unitPriceHt: 1000, taxRate: 0, lineTotalHt: 0, lineTotalTtc: 0 };
    const id = await program.call("create_document", {
      input: { docType: "invoice", clientId: client, currencyCode: "DZD", issueDate: "2026-03-05", dueDate: null, status: "sent", notes: null, lines: [line] },
    });
    return (await program.call("get_document", { id })).number;
  }

  async function signed_out_on(program) {
    const { page } = await open_signed_in(fresh.browser, program.server, { path: "/login", as: null });
    await page.getByLabel("Email du vendeur propriétaire").fill(SELLER.email);
    await page.getByLabel("Mot de passe").fill(SELLER.password);
    const question = page.getByTestId("computer-role");
    await question.waitFor();
    return { page, question };
  }

  it("presets nothing, and a computer that replaces another continues its series only from the number given, after what it sold before", async () => {
    const program = await start_program();
    try {
      // Tried at the till before anyone said what it is: it issued in the first computer's series.
      assert.equal(await invoice_on(program), "FAC000001");
      const { page, question } = await signed_out_on(program);
      const submit = page.getByRole("button", { name: "Se connecter" });
      assert.deepEqual(await question.getByRole("radio").evaluateAll((radios) => radios.map((r) => r.checked)), [false, false, false]);
      assert.equal(await submit.isDisabled(), true);
      await question.getByLabel("Remplace un ordinateur de la boutique", { exact: false }).check();
      await question.getByLabel("Lettre de l’ordinateur remplacé", { exact: false }).fill("b");
      assert.equal(await submit.isDisabled(), true);
      await question.getByText("lisez-le sur la dernière facture qu’il a imprimée", { exact: false }).waitFor();
      await question.getByLabel("Reprendre sa numérotation au numéro").fill("FAC-B000061");
      await submit.click();
      await page.waitForURL((url) => url.pathname === "/");
      const login = program.marketplace.requests_to("POST", "/seller/desktop/login").at(-1);
      assert.equal(login.body.email, SELLER.email);
      // The numbers it issued before are listed once, above the screens.
      await page.getByText("cet ordinateur a émis dans la série du premier ordinateur de la boutique : FAC000001.", { exact: false }).waitFor();
      const numbering = await program.call("get_numbering_series");
      assert.deepEqual([numbering.series, numbering.nextInvoice, numbering.canChoose], ["B", "FAC-B000061", false]);
      assert.equal(await invoice_on(program), "FAC-B000061");
      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("proposes no letter to an added computer, names where each computer shows its own, and asks a cashier too", async () => {
    const program = await start_program();
    try {
      const { page, question } = await signed_out_on(program);
      await page.getByRole("button", { name: "Sous-compte" }).click();
      await page.getByLabel("Identifiant du sous-compte").fill("caisse1");
      await question.getByLabel("Ajouté à côté d’un autre ordinateur", { exact: false }).check();
      const letter = question.getByLabel("Lettre de cet ordinateur (de B à Z)");
      assert.equal(await letter.inputValue(), "");
      await question.getByText("Aucune lettre n’est encore vue dans ce fichier.", { exact: false }).waitFor();
      await question.getByText("Paramètres › Sauvegarde et restauration", { exact: false }).waitFor();
      const submit = page.getByRole("button", { name: "Se connecter" });
      assert.equal(await submit.isDisabled(), true);
      await letter.fill("d");
      await question.getByText("Ses factures seront numérotées FAC-D000001.", { exact: false }).waitFor();
      // Refused by the server: nothing is stored, and the question is still to answer.
      await submit.click();
      await page.getByRole("alert").filter({ hasText: "Identifiants sous-compte invalides." }).waitFor();
      assert.equal((await program.call("get_numbering_series")).canChoose, true);
      program.marketplace.add_subaccount({ id: 5, username: "caisse1", permissions: ["pos.view", "pos.sell"] });
      await page.getByLabel("Mot de passe").fill("Sous#2026");
      await submit.click();
      await page.waitForURL((url) => url.pathname !== "/login");
      const sent = program.marketplace.requests_to("POST", "/seller/desktop/subaccount-login");
      assert.equal(sent.length, 2);
      const numbering = await program.call("get_numbering_series");
      assert.deepEqual([numbering.series, numbering.canChoose], ["D", false]);
      await page.close();
    } finally {
      await program.stop();
    }
  });
});
