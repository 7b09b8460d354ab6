// Tries the whole shop on this machine alone: a stand-in of the marketplace on 127.0.0.1, and the
// program as built pointed at it (ORVANTA_MARKETPLACE_URL) on a data folder of its own.
//
//   node scripts/demo.mjs [--data-dir DIR] [--reset] [--serve]
//
// DIR (build/demo by default) keeps the shop, the stand-in's records and the key of the stored
// session between runs; --reset empties it first. The first start fills the shop with the
// program's demonstration data and a few auto parts, all through the program's own commands
// (`orvanta call`). Every start signs the demo seller in, prints the accounts, then opens the
// window (with no display the program starts serve mode and prints its address); --serve asks for
// serve mode whatever the display. Ctrl+C ends the program and the stand-in.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs, promisify } from "node:util";
import { empty_sync_state, serve_sync, start_marketplace } from "./marketplace_stand_in.mjs";

const repo_root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const run_file = promisify(execFile);

// The accounts the stand-in knows. They open nothing but this stand-in.
export const DEMO_SELLER = Object.freeze({
  email: "vendeur.demo@orvanta.example",
  password: "Demo-Vendeur-2026",
  user: { id: 501, name: "Vendeur démo", email: "vendeur.demo@orvanta.example" },
  shop: { id: 77, name: "Pièces Auto Démo" },
});
export const DEMO_CASHIER = Object.freeze({
  id: 502,
  username: "caisse",
  password: "Demo-Caisse-2026",
  display_name: "Caisse comptoir",
  role_code: "sales",
  // What the counter needs: open the till, sell (pos.validate also closes it), find and make clients.
  permissions: ["pos.view", "pos.create", "pos.validate", "clients.view", "clients.create", "products.view", "invoices.view"],
});

export const DEMO_REFERENTIAL = Object.freeze({
  categories: [
    { id: 1, name: "Filtration", slug: "filtration", parent_id: 0 },
    { id: 2, name: "Filtres à huile", slug: "filtres-a-huile", parent_id: 1 },
    { id: 3, name: "Filtres à air", slug: "filtres-a-air", parent_id: 1 },
    { id: 4, name: "Freinage", slug: "freinage", parent_id: 0 },
    { id: 5, name: "Plaquettes de frein", slug: "plaquettes-de-frein", parent_id: 4 },
    { id: 6, name: "Disques de frein", slug: "disques-de-frein", parent_id: 4 },
    { id: 7, name: "Allumage", slug: "allumage", parent_id: 0 },
    { id: 8, name: "Bougies", slug: "bougies", parent_id: 7 },
    { id: 9, name: "Batteries", slug: "batteries", parent_id: 0 },
    { id: 10, name: "Huiles moteur", slug: "huiles-moteur", parent_id: 0 },
  ],
  brands: [
    { id: 1, name: "Atlas Filtration" },
    { id: 2, name: "Sahel Freinage" },
    { id: 3, name: "Tassili Énergie" },
  ],
  part_brands: [
    { id: 11, name: "Atlas Filtration" },
    { id: 12, name: "Sahel Freinage" },
  ],
  vehicle_makes: [
    { id: 21, name: "Renault" },
    { id: 22, name: "Peugeot" },
    { id: 23, name: "Hyundai" },
  ],
  vehicle_models: [
    { id: 31, name: "Symbol", vehicle_make_id: 21, year_from: 2013, year_to: 2021 },
    { id: 32, name: "208", vehicle_make_id: 22, year_from: 2012, year_to: 2019 },
    { id: 33, name: "Accent", vehicle_make_id: 23, year_from: 2011, year_to: 2017 },
  ],
  vehicle_engines: [
    { id: 41, name: "1.5 dCi", code: "K9K", displacement_cc: 1461, power_hp: 75, vehicle_model_id: 31 },
    { id: 42, name: "1.6 VTi", code: "EP6", displacement_cc: 1598, power_hp: 120, vehicle_model_id: 32 },
    { id: 43, name: "1.4 CVVT", code: "G4FA", displacement_cc: 1396, power_hp: 100, vehicle_model_id: 33 },
  ],
  seller_vehicle_engine_suggestions: [],
  fuel_types: [
    { id: 51, name: "Diesel" },
    { id: 52, name: "Essence" },
  ],
  attributes: [],
  technical_units: [],
  technical_specifications: [],
  warranties: [
    { id: 61, title: "Garantie 6 mois" },
    { id: 62, title: "Garantie 12 mois" },
  ],
});

// The demonstration shop's own company, so that its documents print a seller with every fiscal
// identifier and the dashboard finds the profile complete. Fictitious identifiers, in the shape of
// the demonstration clients' own; the regime stays the shop's first one (IFU, no VAT).
export const DEMO_COMPANY = Object.freeze({
  name: "SARL Pièces Auto Démo",
  contactName: "Service comptoir",
  address: "Zone d’activités, lot 12, Rouiba, Alger",
  phone: "+213 23 85 40 12",
  email: "contact@pieces-auto-demo.example",
  nin: null,
  nif: "099916000123456",
  nis: "099916000654321",
  ai: "16012345678",
  rc: "16/00-0123456B26",
  cnasNumber: "16000123456",
});

// The auto parts added after the program's own demonstration data, with their stock on arrival.
export const DEMO_PARTS = Object.freeze([
  { reference: "FH-208", designation: "Filtre à huile", category: 2, brand: 1, make: 22, model: 32, engine: 42, fuel: 52, price: 1200, cost: 800, stock: 24 },
  { reference: "FA-SYM", designation: "Filtre à air", category: 3, brand: 1, make: 21, model: 31, engine: 41, fuel: 51, price: 950, cost: 600, stock: 15 },
  { reference: "PF-ACC", designation: "Plaquettes de frein avant", category: 5, brand: 2, make: 23, model: 33, engine: 43, fuel: 52, price: 4800, cost: 3300, stock: 10 },
  { reference: "DF-208", designation: "Disque de frein avant", category: 6, brand: 2, make: 22, model: 32, engine: 42, fuel: 52, price: 7500, cost: 5200, stock: 6 },
  { reference: "BG-IR4", designation: "Bougie d’allumage iridium", category: 8, brand: null, make: null, model: null, engine: null, fuel: null, price: 650, cost: 400, stock: 40 },
  { reference: "BAT-70", designation: "Batterie 12 V 70 Ah", category: 9, brand: 3, make: null, model: null, engine: null, fuel: null, price: 16500, cost: 12800, stock: 5 },
  { reference: "HM-5W30", designation: "Huile moteur 5W-30 (5 L)", category: 10, brand: null, make: null, model: null, engine: null, fuel: null, price: 5200, cost: 3900, stock: 20 },
]);

const by_id = (list, id) => (id === null ? null : list.find((entry) => entry.id === id));

// `tax_rate` follows the company's regime, as the demonstration data does (none under "ifu").
function part_input(part, tax_rate) {
  const category = by_id(DEMO_REFERENTIAL.categories, part.category);
  const brand = by_id(DEMO_REFERENTIAL.brands, part.brand);
  const model = by_id(DEMO_REFERENTIAL.vehicle_models, part.model);
  const engine = by_id(DEMO_REFERENTIAL.vehicle_engines, part.engine);
  const fuel = by_id(DEMO_REFERENTIAL.fuel_types, part.fuel);
  return {
    reference: part.reference,
    designation: part.designation,
    description: null,
    unitPriceHt: part.price,
    unit: "pièce",
    taxRate: tax_rate,
    specialTaxId: null,
    prices: [{ label: "par défaut", amount: part.price, currencyCode: "DZD", isDefault: true }],
    purchaseCost: part.cost,
    stockMinimum: 2,
    categoryId: category.id,
    categoryName: category.name,
    brandId: brand?.id ?? null,
    brandName: brand?.name ?? null,
    vehicleMakeId: part.make,
    vehicleModel: model?.name ?? null,
    vehicleModelId: model?.id ?? null,
    vehicleEngineId: engine?.id ?? null,
    fuelTypeId: fuel?.id ?? null,
    yearFrom: model?.year_from ?? null,
    yearTo: model?.year_to ?? null,
    vehicleFuel: fuel?.name ?? null,
    vehicleEngine: engine?.name ?? null,
    vehicleDisplacement: engine ? String(engine.displacement_cc) : null,
    minQty: 1,
    marketplace: { marketplaceCategoryId: category.id, marketplaceCategorySlug: category.slug, relatedMarketplaceCategoryIds: [] },
  };
}

// The folder's parts: the program's data folder, the stand-in's records, the key the stored
// session is encrypted with, and the mark of a finished first fill (without it the fill was cut
// short, and the next start begins again from nothing).
export function demo_paths(folder) {
  return {
    folder,
    data: join(folder, "shop"),
    marketplace: join(folder, "marketplace.json"),
    secret_key: join(folder, "secret.key"),
    filled: join(folder, "filled"),
  };
}

function read_state(file) {
  if (!existsSync(file)) return empty_sync_state();
  try {
    return { ...empty_sync_state(), ...JSON.parse(readFileSync(file, "utf8")) };
  } catch (failure) {
    throw new Error(`${file} est illisible (${failure.message}) : relancez avec --reset (make demo-reset).`);
  }
}

// Written whole to a neighbour, then renamed over: a stop half-way leaves the previous copy.
function keep_state(file, state) {
  writeFileSync(`${file}.tmp`, JSON.stringify(state));
  renameSync(`${file}.tmp`, file);
}

function program_binary() {
  return process.env.ORVANTA_BIN || join(repo_root, "build", "orvanta");
}

// One command of the program through its script front door; its result, or an Error with its text.
async function call(env, paths, name, args = {}) {
  let stdout;
  try {
    ({ stdout } = await run_file(program_binary(), ["call", "--data-dir", paths.data, name, JSON.stringify(args)], { env }));
  } catch (failure) {
    stdout = failure.stdout ?? "";
    if (!stdout) throw new Error(`${name} : ${failure.stderr || failure.message}`);
  }
  const answer = JSON.parse(stdout);
  if ("error" in answer) throw new Error(`${name} : ${answer.error}`);
  return answer.ok;
}

// Written on a company never filled in (no NIF and no NIS), so a shop filled by an older
// demonstration gets it too, and a company the user has edited is left as it is.
async function ensure_company(run) {
  const company = await run("get_company");
  if (company.nif || company.nis) return;
  const { id: _id, ...kept } = company;
  await run("update_company", { input: { ...kept, ...DEMO_COMPANY } });
  console.log(`  entreprise de démonstration : ${DEMO_COMPANY.name} (NIF ${DEMO_COMPANY.nif})`);
}

async function fill_shop(run) {
  await run("sync_catalog_referential", { lang: "fr" });
  for (const seed of ["seed_demo_data", "seed_demo_stock", "seed_demo_expenses", "seed_demo_hr", "seed_demo_users"]) {
    console.log(`  ${seed} : ${await run(seed)}`);
  }
  const [warehouse] = await run("list_warehouses", { includeInactive: false });
  const { fiscalRegime } = await run("get_company");
  const lines = [];
  for (const part of DEMO_PARTS) {
    const id = await run("create_item", { input: part_input(part, fiscalRegime === "ifu" ? 0 : 19) });
    lines.push({ itemId: id, variantId: null, sku: null, quantity: part.stock, lotNumber: null, serialNumber: null });
  }
  const movement = await run("create_stock_entry", {
    input: { reference: "DEMO-PIECES", movementType: "entry", warehouseId: warehouse.id, movementDate: new Date().toISOString().slice(0, 10), notes: "Arrivage de démonstration", lines },
  });
  await run("validate_stock_movement", { id: movement });
  console.log(`  ${DEMO_PARTS.length} pièces auto créées avec leur catégorie et leur stock.`);
}

function print_accounts(marketplace_url, paths) {
  console.log(
    [
      "",
      `Place de marché de démonstration sur ${marketplace_url} (rien ne quitte cette machine).`,
      `  Vendeur   : e-mail ${DEMO_SELLER.email} · mot de passe ${DEMO_SELLER.password}`,
      `  Caissier  : sous-compte ${DEMO_CASHIER.username} du vendeur ${DEMO_SELLER.email} · mot de passe ${DEMO_CASHIER.password}`,
      `La boutique est gardée dans ${paths.folder} d'une fois sur l'autre ; make demo-reset (ou --reset) repart de zéro.`,
      "",
    ].join("\n"),
  );
}

export async function run_demo({ folder, reset = false, serve = false }) {
  const paths = demo_paths(resolve(folder));
  if (!existsSync(program_binary())) throw new Error(`${program_binary()} est absent : construisez d'abord le programme (make).`);
  if (reset) rmSync(paths.folder, { recursive: true, force: true });
  const first_start = !existsSync(paths.filled);
  if (first_start) {
    for (const part of [paths.data, paths.marketplace, paths.secret_key]) rmSync(part, { recursive: true, force: true });
  }
  mkdirSync(paths.data, { recursive: true });

  const marketplace = await start_marketplace({ seller: DEMO_SELLER, public_shop_active: true });
  marketplace.add_subaccount(DEMO_CASHIER);
  serve_sync(marketplace, { referential: DEMO_REFERENTIAL, state: read_state(paths.marketplace), on_change: (state) => keep_state(paths.marketplace, state) });

  const env = { ...process.env, ORVANTA_MARKETPLACE_URL: marketplace.url, ORVANTA_DATA_DIR: paths.data, ORVANTA_SECRET_KEY_FILE: paths.secret_key };
  const run = (name, args) => call(env, paths, name, args);
  try {
    // The demonstration shop is a shop of one computer: its first.
    await run("connect_miravex_seller", {
      email: DEMO_SELLER.email, password: DEMO_SELLER.password, deviceName: "Poste de démonstration", computerRole: "first",
    });
    if (first_start) {
      console.log(`Première ouverture : la boutique de démonstration est remplie dans ${paths.data}`);
      await fill_shop(run);
      writeFileSync(paths.filled, `${new Date().toISOString()}\n`);
    }
    await ensure_company(run);
  } catch (failure) {
    await marketplace.close();
    throw failure;
  }
  print_accounts(marketplace.url, paths);

  const args = serve ? ["serve", "--data-dir", paths.data] : [];
  const program = spawn(program_binary(), args, { env, stdio: "inherit" });
  const stop = () => program.kill("SIGTERM");
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  const code = await new Promise((ended) => program.on("exit", (status, signal) => ended(status ?? (signal ? 0 : 1))));
  process.off("SIGINT", stop);
  process.off("SIGTERM", stop);
  await marketplace.close();
  return code;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({
    options: {
      "data-dir": { type: "string", default: join(repo_root, "build", "demo") },
      reset: { type: "boolean", default: false },
      serve: { type: "boolean", default: false },
    },
  });
  run_demo({ folder: values["data-dir"], reset: values.reset, serve: values.serve }).then(
    (code) => process.exit(code),
    (failure) => {
      console.error(`Démonstration impossible : ${failure.message}`);
      process.exit(1);
    },
  );
}
