// The product form's own rules, apart from drawing: start values, category mapping, SKU variants,
// barcodes, the main vehicle compatibility and what a save sends.
import type { Item, ItemInput, ItemPriceInput, PartCatalogSuggestion } from "../../commands/items";
import { attribute_values } from "../../lib/variant_attributes";

export interface RefEntry {
  id: number;
  name: string;
  slug?: string | null;
}

export interface VehicleModel {
  id: number;
  name: string;
  vehicle_make_id: number;
  year_from?: number | null;
  year_to?: number | null;
}

export interface VehicleEngine {
  id: number;
  name: string;
  code?: string | null;
  displacement_cc?: number | null;
  power_hp?: number | null;
  vehicle_model_id: number;
}

export interface EngineSuggestion {
  id: number;
  name: string;
  code?: string | null;
  displacement_cc?: number | null;
  vehicle_model_id: number;
  status?: string | null;
}

export interface CatalogAttribute {
  id: number;
  name: string;
  categories: { id: number; usage?: string | null }[];
  values: { id: number; value: string }[];
}

export interface TechnicalSpecification {
  id: number;
  name: string;
  unit?: string | null;
  type?: string | null;
  categoryIds: number[];
}

export interface Compatibility {
  vehicleMakeId: number | null;
  vehicleModelId: number | null;
  vehicleEngineId: number | null;
  sellerVehicleEngineSuggestionId: number | null;
  fuelTypeId: number | null;
  yearFrom: number | null;
  yearTo: number | null;
  fuel?: string | null;
  engine?: string | null;
  displacement?: string | null;
}

export interface Variant {
  attributes: Record<string, string[]>;
  sku: string;
  price: number;
  quantity: number;
  // Absent on variants made before rates were carried: the core then taxes them as the product.
  taxRate?: number;
}

export interface SpecificationValue {
  valueBoolean: boolean | null;
  valueNumber: number | null;
  valueText: string | null;
}

export interface Marketplace {
  marketplaceCategoryId?: number | null;
  marketplaceCategorySlug?: string | null;
  relatedMarketplaceCategoryIds?: number[];
  vehicleCompatibilities?: Compatibility[];
  technicalSpecifications?: Record<string, SpecificationValue>;
  attributes?: Record<string, string[]>;
  variants?: Variant[];
  replaceVariants?: boolean;
  hasWarranty?: boolean;
  warrantyId?: number | null;
  [key: string]: unknown;
}

// The form keeps three names of its own beside the input; they travel with it and the core ignores them.
export interface ProductForm extends Omit<ItemInput, "marketplace"> {
  partBrandName: string | null;
  vehicleMakeName: string | null;
  sellerVehicleEngineSuggestionId: number | null;
  marketplace: Marketplace;
}

export function default_price(): ItemPriceInput {
  return { label: "par défaut", amount: 0, currencyCode: "DZD", isDefault: true };
}

export function new_product_form(ifu: boolean): ProductForm {
  return {
    designation: "",
    reference: null,
    description: null,
    barcode: null,
    tags: null,
    unit: "u",
    unitPriceHt: 0,
    taxRate: ifu ? 0 : 19,
    specialTaxId: null,
    prices: [default_price()],
    categoryId: null,
    categoryName: null,
    brandId: null,
    brandName: null,
    partBrandId: null,
    relatedCategoryIds: [],
    vehicleMakeId: null,
    vehicleModelId: null,
    vehicleModel: null,
    vehicleEngineId: null,
    fuelTypeId: null,
    yearFrom: null,
    yearTo: null,
    vehicleFuel: null,
    vehicleEngine: null,
    vehicleDisplacement: null,
    weight: 0,
    minQty: 1,
    discount: 0,
    discountType: "flat",
    partCatalogItemId: null,
    sellerPartNameId: null,
    partBrandName: null,
    vehicleMakeName: null,
    sellerVehicleEngineSuggestionId: null,
    marketplace: {},
  };
}

function as_object(value: unknown): Marketplace {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? { ...(value as Marketplace) } : {};
}

// The keys of the stored product that are not part of what a save writes: read-only figures and
// the price list, whose rows the form rebuilds without their ids.
const READ_ONLY_KEYS = [
  "id",
  "specialTaxLabel",
  "specialTaxRate",
  "specialTaxType",
  "specialTaxBrackets",
  "createdAt",
  "localStock",
  "remotePublicStock",
  "prices",
  "marketplace",
] as const;

// Every stored key the form does not edit (tracking mode, stock limits, purchase cost, location and
// whatever the core adds later) travels back unchanged, so an edit never resets them.
function stored_fields(item: Item): Record<string, unknown> {
  const kept: Record<string, unknown> = { ...(item as unknown as Record<string, unknown>) };
  for (const key of READ_ONLY_KEYS) delete kept[key];
  return kept;
}

export function form_from_item(item: Item, ifu: boolean, vehicle_makes: RefEntry[]): ProductForm {
  const marketplace = as_object(item.marketplace);
  const compatibilities = Array.isArray(marketplace.vehicleCompatibilities) ? marketplace.vehicleCompatibilities : [];
  const part_brand_id = item.partBrandId ?? item.brandId ?? null;
  const make = vehicle_makes.find((entry) => entry.id === item.vehicleMakeId);
  return {
    ...stored_fields(item),
    designation: item.designation,
    reference: item.reference,
    description: item.description,
    barcode: item.barcode,
    tags: item.tags,
    unit: item.unit,
    unitPriceHt: item.unitPriceHt,
    taxRate: ifu ? 0 : item.taxRate,
    specialTaxId: item.specialTaxId,
    prices:
      item.prices.length > 0
        ? item.prices.map(({ label, amount, currencyCode, isDefault }) => ({ label, amount, currencyCode, isDefault }))
        : [default_price()],
    categoryId: item.categoryId,
    categoryName: item.categoryName,
    brandId: item.brandId,
    brandName: item.brandName,
    partBrandId: part_brand_id,
    relatedCategoryIds: [...item.relatedCategoryIds],
    vehicleMakeId: item.vehicleMakeId,
    vehicleModelId: item.vehicleModelId,
    vehicleModel: item.vehicleModel,
    vehicleEngineId: item.vehicleEngineId,
    fuelTypeId: item.fuelTypeId,
    yearFrom: item.yearFrom,
    yearTo: item.yearTo,
    vehicleFuel: item.vehicleFuel,
    vehicleEngine: item.vehicleEngine,
    vehicleDisplacement: item.vehicleDisplacement,
    weight: item.weight,
    minQty: item.minQty,
    discount: item.discount,
    discountType: item.discountType,
    partCatalogItemId: item.partCatalogItemId,
    sellerPartNameId: item.sellerPartNameId,
    partBrandName: null,
    vehicleMakeName: make ? make.name : null,
    sellerVehicleEngineSuggestionId: compatibilities[0]?.sellerVehicleEngineSuggestionId ?? null,
    marketplace,
  };
}

// Accents, case and punctuation runs do not tell two category names apart, in any script: Latin
// accents and the Arabic vowel and hamza marks fold away (« إضاءة » and « اضاءة » are one name),
// other marks stay with their letters.
export function normalize(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f\u064b-\u065f\u0670]/g, "")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\p{M}]+/gu, "-")
    .replace(/^-+|-+$/g, "");
}

function filled(text: string | null | undefined): text is string {
  return typeof text === "string" && text !== "";
}

export function map_marketplace_category(main: RefEntry, marketplace_categories: RefEntry[]): RefEntry | null {
  // A name of punctuation alone has an empty key, which names no category.
  const key = normalize(filled(main.slug) ? main.slug : main.name);
  const name_key = normalize(main.name);
  return (
    marketplace_categories.find(
      (candidate) =>
        (key !== "" && filled(candidate.slug) && normalize(candidate.slug) === key) ||
        (name_key !== "" && normalize(candidate.name) === name_key),
    ) ?? null
  );
}

export function choose_main_category(form: ProductForm, main: RefEntry | null, marketplace_categories: RefEntry[]): ProductForm {
  const mapped = main ? map_marketplace_category(main, marketplace_categories) : null;
  return {
    ...form,
    categoryId: main ? main.id : null,
    categoryName: main ? main.name : null,
    marketplace: {
      ...form.marketplace,
      marketplaceCategoryId: mapped ? mapped.id : null,
      marketplaceCategorySlug: mapped ? (mapped.slug ?? null) : null,
      relatedMarketplaceCategoryIds: [],
    },
  };
}

// Once the lists are in, a form holding a main category but no marketplace one gets the mapping;
// nothing changes when nothing maps (the form is returned as it was).
export function apply_pending_mapping(form: ProductForm, categories: RefEntry[], marketplace_categories: RefEntry[]): ProductForm {
  if (form.categoryId === null || form.marketplace.marketplaceCategoryId != null) return form;
  const main = categories.find((entry) => entry.id === form.categoryId);
  if (!main) return form;
  const mapped = map_marketplace_category(main, marketplace_categories);
  if (!mapped) return form;
  return {
    ...form,
    marketplace: {
      ...form.marketplace,
      marketplaceCategoryId: mapped.id,
      marketplaceCategorySlug: mapped.slug ?? null,
      relatedMarketplaceCategoryIds: [],
    },
  };
}

export function selected_marketplace_categories(marketplace: Marketplace): number[] {
  const ids: number[] = [];
  const add = (id: unknown) => {
    if (typeof id === "number" && !ids.includes(id)) ids.push(id);
  };
  add(marketplace.marketplaceCategoryId);
  for (const id of marketplace.relatedMarketplaceCategoryIds ?? []) add(id);
  return ids;
}

export function shown_attributes(attributes: CatalogAttribute[], selected: number[]): CatalogAttribute[] {
  return attributes.filter((attribute) => (attribute.categories ?? []).some((link) => selected.includes(link.id)));
}

export function variant_attributes(attributes: CatalogAttribute[], selected: number[]): CatalogAttribute[] {
  return shown_attributes(attributes, selected).filter((attribute) =>
    (attribute.categories ?? []).some((link) => link.usage === "variant"),
  );
}

export function shown_specifications(specifications: TechnicalSpecification[], selected: number[]): TechnicalSpecification[] {
  return specifications.filter((detail) => (detail.categoryIds ?? []).some((id) => selected.includes(id)));
}

export function sku_stem(reference: string | null, designation: string | null): string {
  const source = filled(reference) ? reference : filled(designation) ? designation : "ARTICLE";
  const stem = source.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").toUpperCase();
  return stem === "" ? "ARTICLE" : stem;
}

export function default_price_amount(form: Pick<ProductForm, "prices" | "unitPriceHt">): number {
  const chosen = form.prices.find((price) => price.isDefault);
  if (chosen) return chosen.amount;
  return Number.isFinite(form.unitPriceHt) ? form.unitPriceHt : 0;
}

// Every combination of the chosen values, attributes in list order; the first attribute varies slowest.
// Null when no attribute has a chosen value (the form then leaves its variants alone).
export function generate_variants(form: ProductForm, attributes: CatalogAttribute[]): Marketplace | null {
  const chosen = form.marketplace.attributes ?? {};
  const used = attributes
    .map((attribute) => ({ key: String(attribute.id), values: attribute_values(chosen[String(attribute.id)]) }))
    .filter((entry) => entry.values.length > 0);
  if (used.length === 0) return null;
  let combinations: Record<string, string[]>[] = [{}];
  for (const { key, values } of used) {
    const extended: Record<string, string[]>[] = [];
    for (const combination of combinations) {
      for (const value of values) extended.push({ ...combination, [key]: [value] });
    }
    combinations = extended;
  }
  const stem = sku_stem(form.reference, form.designation);
  const price = default_price_amount(form);
  const variants = combinations.map((attributes_of, index) => ({
    attributes: attributes_of,
    sku: `${stem}-${index + 1}`,
    price,
    quantity: 0,
    taxRate: form.taxRate,
  }));
  return { ...form.marketplace, variants, replaceVariants: true };
}

export function ean13_check_digit(twelve_digits: string): number {
  let sum = 0;
  for (let index = 0; index < twelve_digits.length; index += 1) {
    sum += Number(twelve_digits[index]) * (index % 2 === 0 ? 1 : 3);
  }
  return (10 - (sum % 10)) % 10;
}

export function generate_barcode(now_ms: number = Date.now(), random_digit: number = Math.floor(Math.random() * 10)): string {
  const time = String(Math.trunc(now_ms)).padStart(9, "0").slice(-9);
  const twelve = `20${time}${random_digit}`;
  return `${twelve}${ean13_check_digit(twelve)}`;
}

// The main vehicle goes first; an additional line for the same make and model is dropped so it is
// kept once.
export function apply_main_compatibility(form: ProductForm): Marketplace {
  const list = Array.isArray(form.marketplace.vehicleCompatibilities) ? form.marketplace.vehicleCompatibilities : [];
  if (form.vehicleModelId === null) return { ...form.marketplace };
  const main: Compatibility = {
    vehicleMakeId: form.vehicleMakeId,
    vehicleModelId: form.vehicleModelId,
    vehicleEngineId: form.vehicleEngineId,
    sellerVehicleEngineSuggestionId: form.sellerVehicleEngineSuggestionId,
    fuelTypeId: form.fuelTypeId,
    yearFrom: form.yearFrom,
    yearTo: form.yearTo,
    fuel: form.vehicleFuel,
    engine: form.vehicleEngine,
    displacement: form.vehicleDisplacement,
  };
  const same = list.findIndex(
    (entry) => entry.vehicleModelId === form.vehicleModelId && entry.vehicleMakeId === form.vehicleMakeId,
  );
  const rest = same >= 0 ? [...list.slice(0, same), ...list.slice(same + 1)] : [...list];
  return { ...form.marketplace, vehicleCompatibilities: [main, ...rest] };
}

// A new VAT choice carries along the variants taxed as the product was; a variant with a rate of
// its own (from the marketplace) keeps it.
export function set_tax_rate(form: ProductForm, rate: number): ProductForm {
  const variants = form.marketplace.variants;
  if (!Array.isArray(variants)) return { ...form, taxRate: rate };
  const following = (variant: Variant) => typeof variant.taxRate !== "number" || variant.taxRate === form.taxRate;
  return {
    ...form,
    taxRate: rate,
    marketplace: { ...form.marketplace, variants: variants.map((variant) => (following(variant) ? { ...variant, taxRate: rate } : variant)) },
  };
}

export function item_input_of(form: ProductForm, ifu: boolean): ProductForm {
  const tax_rate = ifu ? 0 : form.taxRate;
  const marketplace = apply_main_compatibility(form);
  if (Array.isArray(marketplace.variants)) {
    // In IFU mode nothing the shop sells carries VAT, its variants included.
    marketplace.variants = marketplace.variants.map((variant) =>
      ifu || typeof variant.taxRate !== "number" ? { ...variant, taxRate: tax_rate } : variant,
    );
  }
  return {
    ...form,
    taxRate: tax_rate,
    unitPriceHt: default_price_amount(form),
    marketplace,
  };
}

export function set_default_price(form: ProductForm, index: number): ProductForm {
  const prices = form.prices.map((price, at) => ({ ...price, isDefault: at === index }));
  return { ...form, prices, unitPriceHt: prices[index]?.amount ?? form.unitPriceHt };
}

// A number field that does not read as a number counts as 0.
export function number_or_zero(text: string): number {
  const value = Number(text);
  return text.trim() !== "" && Number.isFinite(value) ? value : 0;
}

export function number_or_null(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export interface StockBlock {
  warehouseId: number | null;
  quantity: number;
  unitCost: number;
  reference: string;
  note: string;
}

export const NEGATIVE_STOCK_TEXT = "La quantité à ajouter ne peut pas être négative.";
export const NO_WAREHOUSE_TEXT = "Aucun entrepôt actif n’est disponible.";

// The quantities typed in the variants table of a new product, which enter stock with the
// product's own opening quantity. Variants without a SKU are not saved, so they take none.
export interface VariantQuantity {
  sku: string;
  quantity: number;
}

export function opening_variant_quantities(form: ProductForm): VariantQuantity[] {
  const variants = Array.isArray(form.marketplace.variants) ? form.marketplace.variants : [];
  return variants
    .map((variant) => ({ sku: typeof variant.sku === "string" ? variant.sku.trim() : "", quantity: Number(variant.quantity ?? 0) }))
    .filter((entry) => entry.sku !== "" && entry.quantity !== 0);
}

export function stock_block_error(block: StockBlock, variants: VariantQuantity[] = []): string | null {
  if (!Number.isFinite(block.quantity) || block.quantity < 0 || !Number.isFinite(block.unitCost) || block.unitCost < 0) {
    return NEGATIVE_STOCK_TEXT;
  }
  if (variants.some((entry) => !Number.isFinite(entry.quantity) || entry.quantity < 0)) return NEGATIVE_STOCK_TEXT;
  if ((block.quantity > 0 || variants.length > 0) && block.warehouseId === null) return NO_WAREHOUSE_TEXT;
  return null;
}

function trimmed_or_null(text: string): string | null {
  const value = text.trim();
  return value === "" ? null : value;
}

export interface VariantLine extends VariantQuantity {
  variantId: number;
}

export function stock_entry_of(block: StockBlock, item_id: number, date: string, variants: VariantLine[] = []) {
  const line = (variantId: number | null, sku: string | null, quantity: number) => ({
    itemId: item_id,
    variantId,
    sku,
    quantity,
    lotNumber: null,
    serialNumber: null,
    unitCost: block.unitCost,
  });
  return {
    reference: trimmed_or_null(block.reference),
    movementType: "entry",
    warehouseId: block.warehouseId as number,
    movementDate: date,
    notes: trimmed_or_null(block.note),
    lines: [
      ...(block.quantity > 0 ? [line(null, null, block.quantity)] : []),
      ...variants.map((entry) => line(entry.variantId, entry.sku, entry.quantity)),
    ],
  };
}

// What a save already achieved. A retry after a failed stock step must neither create the product a
// second time nor record a second entry for the same stock fields: it updates the saved product and,
// when the stock fields are those of the entry already made, only validates that entry.
export interface SaveProgress {
  itemId: number | null;
  movement: { id: number; key: string } | null;
}

export function stock_key(block: StockBlock, item_id: number, variants: VariantQuantity[] = []): string {
  return JSON.stringify([item_id, block.warehouseId, block.quantity, block.unitCost, block.reference.trim(), block.note.trim(), variants]);
}

export interface SaveSteps {
  create_item: (input: ProductForm) => Promise<number>;
  update_item: (id: number, input: ProductForm) => Promise<unknown>;
  create_stock_entry: (input: ReturnType<typeof stock_entry_of>) => Promise<number>;
  validate_stock_movement: (id: number) => Promise<unknown>;
  // The saved product's active variants, with their ids.
  variants_of?: (item_id: number, sku: string) => Promise<{ id: number; sku: string }[]>;
}

export const VARIANT_NOT_SAVED_TEXT = "La variante {sku} n’a pas été enregistrée : son stock n’a pas pu être ajouté.";

async function variant_lines(item_id: number, wanted: VariantQuantity[], steps: SaveSteps): Promise<VariantLine[]> {
  if (wanted.length === 0) return [];
  const saved = steps.variants_of ? await steps.variants_of(item_id, wanted[0].sku) : [];
  return wanted.map((entry) => {
    const found = saved.find((variant) => variant.sku === entry.sku);
    if (!found) throw new Error(VARIANT_NOT_SAVED_TEXT.replace("{sku}", entry.sku));
    return { ...entry, variantId: found.id };
  });
}

// Runs the save from where `progress` stands, writing into it as each step succeeds; a failure
// leaves in it what was done. `existing_id` is the product the form was opened on; the variants
// table's quantities count only for a new product (an edit shows the stored ones, already in stock).
export async function run_save(
  input: ProductForm,
  existing_id: number | null,
  block: StockBlock,
  date: string,
  progress: SaveProgress,
  steps: SaveSteps,
): Promise<number> {
  const id_to_update = existing_id ?? progress.itemId;
  const opening_variants = existing_id === null ? opening_variant_quantities(input) : [];
  let item_id: number;
  if (id_to_update !== null) {
    await steps.update_item(id_to_update, input);
    item_id = id_to_update;
  } else {
    item_id = await steps.create_item(input);
  }
  progress.itemId = item_id;
  if (block.quantity > 0 || opening_variants.length > 0) {
    const key = stock_key(block, item_id, opening_variants);
    if (progress.movement === null || progress.movement.key !== key) {
      const lines = await variant_lines(item_id, opening_variants, steps);
      const movement_id = await steps.create_stock_entry(stock_entry_of(block, item_id, date, lines));
      progress.movement = { id: movement_id, key };
    }
    await steps.validate_stock_movement(progress.movement.id);
    progress.movement = null;
  }
  return item_id;
}

export interface LocalSuggestionSource {
  id: number;
  designation: string;
  reference: string | null;
  categoryId: number | null;
  categoryName: string | null;
}

export function local_suggestions<T extends LocalSuggestionSource>(items: T[], text: string, category_id: number | null): T[] {
  const needle = text.trim().toLowerCase();
  if (text.length < 1) return [];
  const found: T[] = [];
  for (const item of items) {
    if (category_id !== null && item.categoryId !== category_id) continue;
    if (item.designation.toLowerCase().includes(needle) || (item.reference ?? "").toLowerCase().includes(needle)) {
      found.push(item);
      if (found.length === 10) break;
    }
  }
  return found;
}

export function choose_catalog_suggestion(form: ProductForm, suggestion: PartCatalogSuggestion): ProductForm {
  if (suggestion.type === "standard") {
    return { ...form, designation: suggestion.label, partCatalogItemId: suggestion.id, sellerPartNameId: null };
  }
  return { ...form, designation: suggestion.label, partCatalogItemId: suggestion.catalogId ?? null, sellerPartNameId: suggestion.id };
}

export function merge_by_id<T extends { id: number }>(lists: T[][]): T[] {
  const seen = new Set<number>();
  const out: T[] = [];
  for (const list of lists) {
    for (const entry of list) {
      if (seen.has(entry.id)) continue;
      seen.add(entry.id);
      out.push(entry);
    }
  }
  return out;
}

export function model_label(model: VehicleModel): string {
  if (model.year_from == null) return model.name;
  return `${model.name} (${model.year_from}-${model.year_to ?? ""})`;
}

export function engine_label(engine: VehicleEngine): string {
  let text = engine.name;
  if (filled(engine.code)) text += ` (${engine.code})`;
  if (engine.displacement_cc != null) text += ` — ${engine.displacement_cc} cm³`;
  if (engine.power_hp != null) text += ` — ${engine.power_hp} ch`;
  return text;
}

export function suggestion_label(suggestion: EngineSuggestion, short = false): string {
  let text = suggestion.name;
  if (!short && filled(suggestion.code)) text += ` (${suggestion.code})`;
  text += " — proposition privée";
  if (suggestion.status === "pending") text += short ? ", en attente" : ", en attente de validation";
  return text;
}

export function special_tax_option_label(tax: { label: string; rate: number }): string {
  return tax.label.includes("%") ? tax.label : `${tax.label} — ${tax.rate} %`;
}

export function distinct_makes(form: ProductForm): number[] {
  const ids: number[] = [];
  const add = (id: number | null | undefined) => {
    if (typeof id === "number" && !ids.includes(id)) ids.push(id);
  };
  add(form.vehicleMakeId);
  for (const line of form.marketplace.vehicleCompatibilities ?? []) add(line.vehicleMakeId);
  return ids;
}
