// The catalogue reference lists: their download from the marketplace and the choices the product
// form offers. Lists are the marketplace's entries as stored, keys in byte order.
import { invoke_command } from "../lib/invoke";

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
