// What a save sends and the order of its steps: the product, then its opening stock, resumed
// from where a failed attempt stopped.
import { apply_main_compatibility } from "./compatibility";
import { default_price_amount } from "./prices";
import type { ProductForm } from "./record";
import {
  opening_variant_quantities,
  stock_entry_of,
  type StockBlock,
  type VariantLine,
  type VariantQuantity,
} from "./stock_entry";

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
