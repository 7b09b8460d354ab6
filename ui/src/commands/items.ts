// Products: the list, the paged list of the products screen, the form's writes, bulk actions on a
// selection and the name suggestions of the parts catalogue.
import { invoke_command } from "../lib/invoke";
import type { TaxBracket } from "./tax_rates";

export interface ItemPrice {
  id: number;
  itemId: number;
  label: string;
  amount: number;
  currencyCode: string;
  isDefault: boolean;
}

export interface ItemPriceInput {
  label: string;
  amount: number;
  currencyCode: string;
  isDefault: boolean;
}

// What the product form sends and the stored product shares. Keys the form does not keep take the
// core's defaults.
interface ItemFields {
  reference: string | null;
  designation: string;
  description: string | null;
  unitPriceHt: number;
  unit: string;
  taxRate: number;
  specialTaxId: number | null;
  partCatalogItemId: number | null;
  sellerPartNameId: number | null;
  categoryName: string | null;
  categoryId: number | null;
  relatedCategoryIds: number[];
  brandName: string | null;
  brandId: number | null;
  partBrandId: number | null;
  vehicleMakeId: number | null;
  vehicleModel: string | null;
  vehicleModelId: number | null;
  vehicleEngineId: number | null;
  fuelTypeId: number | null;
  yearFrom: number | null;
  yearTo: number | null;
  vehicleFuel: string | null;
  vehicleEngine: string | null;
  vehicleDisplacement: string | null;
  weight: number;
  minQty: number;
  barcode: string | null;
  tags: string | null;
  discount: number;
  discountType: string;
}

// Stored with the product but not shown by the form: an edit sends them back as read, a new
// product leaves them out and takes the core's defaults.
interface StockFields {
  // "none", "lot" or "serial"
  trackingMode: string;
  stockMinimum: number;
  stockMaximum: number | null;
  stockUnit: string | null;
  defaultLocation: string | null;
  purchaseCost: number;
}

export interface ItemInput extends ItemFields, Partial<StockFields> {
  prices: ItemPriceInput[];
  marketplace?: Record<string, unknown>;
}

// The product as the core stores it; `marketplace` is its publication data, keys sorted.
export interface Item extends ItemFields, StockFields {
  id: number;
  specialTaxLabel: string | null;
  specialTaxRate: number | null;
  specialTaxType: string | null;
  specialTaxBrackets: TaxBracket[];
  prices: ItemPrice[];
  createdAt: string;
  localStock: number;
  remotePublicStock?: number | null;
  marketplace: Record<string, unknown>;
}

export type ItemSortBy = "reference" | "designation" | "unit" | "stock" | "price" | "tax";
export type SortDirection = "asc" | "desc";
export type ItemScope = "marketplace" | "local" | "all";

// The products screen sends only these keys; the filters it does not offer stay absent.
export interface ItemPageQuery {
  page: number;
  pageSize: number;
  search: string;
  sortBy: ItemSortBy;
  sortDirection: SortDirection;
  scope: ItemScope;
}

export interface ItemPage {
  items: Item[];
  page: number;
  pageSize: number;
  total: number;
  totalPages: number;
}

export interface BulkItemFailure {
  itemId: number;
  reason: string;
}

export interface BulkItemResult {
  requested: number;
  success: number;
  failed: number;
  errors: BulkItemFailure[];
}

// "standard": a part of the standard catalogue (`id` is the part); "seller": one of the seller's own
// names (`id` is the name, `catalogId` the part it names, if any).
export interface PartCatalogSuggestion {
  id: number;
  label: string;
  type: "standard" | "seller";
  catalogId?: number | null;
  slug?: string;
  description?: string | null;
}

export function list_items(): Promise<Item[]> {
  return invoke_command<Item[]>("list_items");
}

export function list_items_paginated(query: ItemPageQuery): Promise<ItemPage> {
  return invoke_command<ItemPage>("list_items_paginated", { query });
}

// One product by id with everything the form and the print read.
export function get_item(id: number): Promise<Item> {
  return invoke_command<Item>("get_item", { id });
}

// What a product chooser shows and what the forms copy from the chosen product.
export interface ItemChoice {
  id: number;
  reference: string | null;
  designation: string;
  categoryId: number | null;
  categoryName: string | null;
  trackingMode: string;
  purchaseCost: number;
  unitPriceHt: number;
  unit: string;
}

// The first live products whose designation or reference holds the text (case ignored), in the
// products list's order; null or blank: the first products. At most `limit` (1..100).
export function search_items(search: string | null, categoryId: number | null = null, limit = 20): Promise<ItemChoice[]> {
  return invoke_command<ItemChoice[]>("search_items", { search, categoryId, limit });
}

// Answers the new product's id.
export function create_item(input: ItemInput): Promise<number> {
  return invoke_command<number>("create_item", { input });
}

export function update_item(id: number, input: ItemInput): Promise<null> {
  return invoke_command<null>("update_item", { id, input });
}

export function delete_item(id: number): Promise<null> {
  return invoke_command<null>("delete_item", { id });
}

export type BulkItemCommand =
  | "bulk_archive_items"
  | "bulk_restore_items"
  | "bulk_publish_items"
  | "bulk_unpublish_items"
  | "bulk_delete_items";

export function bulk_items(command: BulkItemCommand, ids: number[]): Promise<BulkItemResult> {
  return invoke_command<BulkItemResult>(command, { ids });
}

// `language`: "sa" for Arabic, else "fr".
export function search_part_catalog(query: string, language: string, categoryName: string | null): Promise<PartCatalogSuggestion[]> {
  return invoke_command<PartCatalogSuggestion[]>("search_part_catalog", { query, language, categoryName });
}
