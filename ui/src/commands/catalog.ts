// The catalogue reference lists: their download from the marketplace and the choices the product
// form offers. Lists are the marketplace's entries as stored, keys in byte order.
import { invoke_command } from "../lib/invoke";
import type { VariantAttributes } from "../lib/variant_attributes";

export interface ReferentialSyncResult {
  counts: unknown;
  success: boolean;
  updated_at: unknown;
}

export interface CatalogCategory {
  id: number;
  name: string;
  parent_id: number;
  slug: string | null;
}

export interface CatalogOptions {
  attributes: unknown[];
  brands: unknown;
  categories: unknown;
  fuelTypes: unknown;
  marketplaceCategories: unknown;
  partBrands: unknown;
  sellerVehicleEngineSuggestions: unknown;
  technicalSpecifications: unknown[];
  technicalUnits: unknown;
  vehicleEngines: unknown;
  vehicleMakes: unknown;
  vehicleModels: unknown;
  warranties: unknown[];
}

export interface CatalogSummary {
  brands: unknown[];
  categories: unknown[];
  fuelTypes: unknown[];
  marketplaceCategories: unknown[];
  partBrands: unknown[];
  vehicleMakes: unknown[];
  warranties: unknown[];
}

export interface VehicleCatalogQuery {
  vehicleMakeId: number | null;
  vehicleModelId: number | null;
  lang: string | null;
}

export interface VehicleCatalogOptions {
  sellerVehicleEngineSuggestions: unknown[];
  vehicleEngines: unknown[];
  vehicleModels: unknown[];
}

export interface CategoryCatalogQuery {
  categoryIds: number[];
  lang: string | null;
}

export interface CategoryCatalogOptions {
  attributes: unknown[];
  technicalSpecifications: unknown[];
}

// Waits on the marketplace server (30 s at most) and on a synchronisation run in progress.
export function sync_catalog_referential(lang: string | null): Promise<ReferentialSyncResult> {
  return invoke_command<ReferentialSyncResult>("sync_catalog_referential", { lang });
}

export function get_catalog_options(lang: string | null): Promise<CatalogOptions> {
  return invoke_command<CatalogOptions>("get_catalog_options", { lang });
}

export function get_catalog_summary(lang: string | null): Promise<CatalogSummary> {
  return invoke_command<CatalogSummary>("get_catalog_summary", { lang });
}

export function get_vehicle_catalog_options(query: VehicleCatalogQuery): Promise<VehicleCatalogOptions> {
  return invoke_command<VehicleCatalogOptions>("get_vehicle_catalog_options", { query });
}

export function get_category_catalog_options(query: CategoryCatalogQuery): Promise<CategoryCatalogOptions> {
  return invoke_command<CategoryCatalogOptions>("get_category_catalog_options", { query });
}

export function get_available_warranties(lang: string | null): Promise<unknown[]> {
  return invoke_command<unknown[]>("get_available_warranties", { lang });
}

// The products as the sales forms see them: sellable ones with their stock and variants.
export interface InvoiceProductQuery {
  search?: string | null;
  warehouseId?: number | null;
  includeOutOfStock: boolean;
  includeServices: boolean;
  // The core brings it into 1..100.
  limit: number;
}

export interface InvoiceProductVariant {
  id: number;
  sku: string;
  // Lists of values; one may come from the marketplace as a bare text (see variant_attributes).
  attributes: VariantAttributes;
  designation: string | null;
  unitPriceHt: number;
  taxRate: number;
  availableStock: number;
}

export interface InvoiceProduct {
  id: number;
  designation: string;
  reference: string | null;
  barcode: string | null;
  unitPriceHt: number;
  unit: string | null;
  taxRate: number;
  specialTaxId: number | null;
  specialTaxRate: number | null;
  specialTaxType: string | null;
  specialTaxBrackets: import("./tax_rates").TaxBracket[];
  availableStock: number;
  hasVariants: boolean;
  variants: InvoiceProductVariant[];
}

export function list_invoice_products(query: InvoiceProductQuery): Promise<InvoiceProduct[]> {
  return invoke_command<InvoiceProduct[]>("list_invoice_products", { query });
}

// The fields of the full product record that the sales screens read; the core sends many more.
export interface ItemSummary {
  id: number;
  designation: string;
  unitPriceHt: number;
  taxRate: number;
  specialTaxId: number | null;
  specialTaxRate: number | null;
  specialTaxType: string | null;
  specialTaxBrackets: import("./tax_rates").TaxBracket[];
}

export function list_items(): Promise<ItemSummary[]> {
  return invoke_command<ItemSummary[]>("list_items");
}
