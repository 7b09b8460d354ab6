// The identity and codes sections: the name's suggestions (the shop's own products, the parts
// catalogue) and the generated barcode.
import type { PartCatalogSuggestion } from "../../../commands/items";
import type { ProductForm } from "./record";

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
