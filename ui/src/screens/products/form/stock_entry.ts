// The stock entry section: the opening stock of a new product, its checks and the entry movement
// it becomes.
import type { ProductForm } from "./record";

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
