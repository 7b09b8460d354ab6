// The record the product form edits: what a new product starts from, what an existing one opens
// with (every stored field it does not show carried along), and the reading of its typed fields.
import type { Item, ItemInput, ItemPriceInput } from "../../../commands/items";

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

export function filled(text: string | null | undefined): text is string {
  return typeof text === "string" && text !== "";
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
