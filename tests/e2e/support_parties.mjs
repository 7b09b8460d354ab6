// What the clients, suppliers and products scenarios share beyond support.mjs: a scripted
// marketplace stand-in on this machine's loopback (seller and sub-account sign-in, session check,
// catalogue referential), calls to the core over /ipc, and direct edits of the test database for
// states only a synchronisation would reach (web clients, products mapped to the marketplace).
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { fresh_dir, start_server, wait_for_frame, watch_page } from "./support.mjs";

const SELLER = { id: 1, name: "Vendeur Test", email: "vendeur@example.test" };
const SHOP = { id: 1, name: "Boutique Test" };

export const REFERENTIAL = {
  categories: [
    { id: 1, name: "Filtres à huile", slug: "filtres-a-huile", parent_id: 0 },
    { id: 2, name: "Plaquettes de frein", slug: "plaquettes-de-frein", parent_id: 0 },
  ],
  brands: [{ id: 1, name: "Bosch" }],
  part_brands: [{ id: 11, name: "Valeo" }],
  vehicle_makes: [{ id: 21, name: "Renault" }],
  vehicle_models: [{ id: 31, name: "Clio", vehicle_make_id: 21, year_from: 2005, year_to: 2012 }],
  vehicle_engines: [{ id: 41, name: "1.5 dCi", code: "K9K", displacement_cc: 1461, power_hp: 85, vehicle_model_id: 31 }],
  seller_vehicle_engine_suggestions: [],
  fuel_types: [{ id: 51, name: "Diesel" }],
  attributes: [],
  technical_units: [],
  technical_specifications: [],
  warranties: [{ id: 61, title: "Garantie 6 mois" }],
};

// Answers the paths the core asks; anything else is refused and logged.
export async function start_marketplace({ permissions = ["*"], referential = REFERENTIAL } = {}) {
  const log = [];
  const state = { permissions, referential };
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const path = new URL(request.url, "http://stand-in").pathname;
      log.push(`${request.method} ${path}`);
      const send = (status, value) => {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(value));
      };
      switch (`${request.method} ${path}`) {
        case "POST /api/v2/seller/desktop/login":
        case "GET /api/v2/seller/desktop/session":
          return send(200, { result: true, access_token: "seller-token", user: SELLER, shop: SHOP });
        case "POST /api/v2/seller/desktop/subaccount-login":
          return send(200, {
            result: true,
            access_token: "sub-token",
            subaccount: { id: 7, username: "caisse", display_name: "Caisse", role_code: "sales" },
            seller: SELLER,
            shop: SHOP,
            permissions: state.permissions,
          });
        case "GET /api/v2/seller/desktop/catalog/referential":
          return send(200, { result: true, ...state.referential, counts: {}, updated_at: "2026-12-16T00:00:00Z" });
        default:
          return send(404, { result: false, message: "Chemin inconnu du serveur de test." });
      }
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    log,
    state,
    async stop() {
      await new Promise((done) => server.close(done));
    },
  };
}

// One data folder, one marketplace stand-in and one `orvanta serve` pointed at it, signed in as the seller.
export async function start_shop(options = {}) {
  const marketplace = await start_marketplace(options);
  const data_dir = fresh_dir("parties");
  const previous = process.env.ORVANTA_MARKETPLACE_URL;
  process.env.ORVANTA_MARKETPLACE_URL = marketplace.url;
  let server;
  try {
    server = await start_server(data_dir);
  } finally {
    if (previous === undefined) delete process.env.ORVANTA_MARKETPLACE_URL;
    else process.env.ORVANTA_MARKETPLACE_URL = previous;
  }
  const shop = {
    server,
    marketplace,
    data_dir,
    async call(command, args = {}) {
      const response = await fetch(`${server.origin}/ipc/${command}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Orvanta-Token": server.token },
        body: JSON.stringify(args),
      });
      const answer = await response.json();
      if ("error" in answer) throw new Error(`${command}: ${answer.error}`);
      return answer.ok;
    },
    sql(statement) {
      return execFileSync("sqlite3", [join(data_dir, "orvanta.db"), statement], { encoding: "utf8" });
    },
    async stop() {
      await server.stop();
      await marketplace.stop();
      rmSync(data_dir, { recursive: true, force: true });
    },
  };
  await shop.call("connect_miravex_seller", { email: SELLER.email, password: "secret", deviceName: "poste" });
  return shop;
}

// A page signed in to this run of the server (the token travels in the first address) on `path`.
export async function open_screen(browser, shop, path) {
  const page = await browser.context.newPage();
  const watch = watch_page(page);
  watch.logs = [];
  page.on("console", (message) => {
    if (message.text().startsWith("[Orvanta]")) watch.logs.push(message.text());
  });
  page.on("dialog", (dialog) => {
    const answer = page.__dialog_answers?.shift();
    watch.dialogs = [...(watch.dialogs ?? []), dialog.message()];
    if (answer === false) void dialog.dismiss();
    else void dialog.accept();
  });
  await page.goto(shop.server.url);
  await wait_for_frame(page);
  await page.goto(`${shop.server.origin}${path}`);
  await wait_for_frame(page);
  return { page, watch };
}

export function new_item(designation, extra = {}) {
  return {
    reference: null,
    designation,
    description: null,
    unitPriceHt: 100,
    unit: "u",
    taxRate: 19,
    specialTaxId: null,
    prices: [{ label: "par défaut", amount: 100, currencyCode: "DZD", isDefault: true }],
    categoryId: 1,
    categoryName: "Filtres à huile",
    minQty: 1,
    ...extra,
  };
}

// `open_screen` with the interface in `language` ("fr" or "ar") from the first drawing of `path`.
export async function open_screen_in(browser, shop, language, path) {
  const opened = await open_screen(browser, shop, "/");
  await opened.page.evaluate((lang) => window.localStorage.setItem("orvanta.lang", lang), language);
  await opened.page.goto(`${shop.server.origin}${path}`);
  return opened;
}

// Opens the till of a page on /pos with an empty float; `press` is how the button is pressed.
export async function open_till(page, press = "click") {
  await page.getByRole("heading", { name: "Ouvrir la caisse" }).waitFor();
  await page.waitForFunction(() => document.querySelector("select option")?.textContent !== "Chargement...");
  await page.getByLabel("Fond de caisse").fill("0");
  await page.getByRole("button", { name: "Ouvrir la caisse" })[press]();
  await page.getByRole("heading", { name: "Caisse POS" }).waitFor();
}
