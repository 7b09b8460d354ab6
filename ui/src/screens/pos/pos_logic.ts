// The register keeps only the cart and the entry fields; the core checks and writes everything.
import type { InvoiceProduct, InvoiceProductVariant } from "../../commands/catalog";
import type { Client } from "../../commands/parties";
import type { PosPaymentMethod, PosSale, PosSaleLineInput, Warehouse } from "../../commands/pos";
import { cent_line, cent_totals, round_cents } from "../../lib/money";
import { format_money } from "../../lib/format";
import type { Language } from "../../lib/language";
import { attribute_pair_list, type AttributeNames } from "../../lib/variant_attributes";

export const SEARCH_DEBOUNCE_MS = 250;
export const PAYMENT_METHODS: PosPaymentMethod[] = ["cash", "card", "bank_transfer", "cheque"];

const SERVICE_UNITS = new Set(["h", "heure", "jour", "service", "forfait"]);

// Services are sold by time or by the job: the screen never holds them back for stock.
export function is_service(unit: string | null | undefined): boolean {
  return SERVICE_UNITS.has((unit ?? "").trim().toLowerCase());
}

export interface CartLine {
  product: InvoiceProduct;
  variant: InvoiceProductVariant | null;
  quantity: number;
  unitPriceHt: number;
  taxRate: number;
  stock: number;
  // The cashier (or one more scan) asked for more than the stock and the quantity was brought
  // down to it: the line says so beside its quantity.
  held?: boolean;
}

export type Translate = (key: string) => string;

// A text that does not read as a number counts as 0.
export function parse_amount(text: string): number {
  const value = Number(text.trim().replace(",", "."));
  return text.trim() !== "" && Number.isFinite(value) ? value : 0;
}

// Two decimals in the interface language's own format, whatever the computer's locale: the window
// and a browser on the same till must read the same amounts.
export function amount_text(value: number, language: Language | string): string {
  return format_money(value, language);
}

export function price_text(value: number, language: Language | string): string {
  return `${amount_text(value, language)} HT`;
}

// What the cashier hands back once the amount received covers the total; nothing before that.
export function change_due(received: number, total_ttc: number): number | null {
  const change = received - total_ttc;
  return change >= -0.005 ? Math.max(change, 0) : null;
}

// The documents' rule, as the core applies it to the sale: the till's total is an invoice's.
export function line_ttc(line: CartLine): number {
  return cent_line(line.quantity, line.unitPriceHt, line.taxRate).ttc;
}

export function cart_totals(cart: CartLine[]): { ht: number; tva: number; ttc: number } {
  const totals = cent_totals(cart.map((line) => cent_line(line.quantity, line.unitPriceHt, line.taxRate)));
  return { ht: totals.ht, tva: totals.tax, ttc: totals.ttc };
}

function capped(quantity: number, line: CartLine): number {
  return is_service(line.product.unit) ? quantity : Math.min(quantity, line.stock);
}

export type AddOutcome = { cart: CartLine[] } | { choose_variant: InvoiceProduct } | { refused: "notAvailable" };

// The rate a line sells at: under IFU no base VAT, only a product's own special tax, as on an
// invoice; otherwise the product's (or the variant's) VAT.
export function till_rate(product: InvoiceProduct, rate: number, ifu: boolean): number {
  return ifu ? (product.specialTaxRate ?? 0) : rate;
}

export function add_product(cart: CartLine[], product: InvoiceProduct, ifu = false): AddOutcome {
  if (product.hasVariants) return { choose_variant: product };
  if (!is_service(product.unit) && product.availableStock <= 0) return { refused: "notAvailable" };
  const index = cart.findIndex((line) => line.product.id === product.id && line.variant === null);
  if (index >= 0) {
    const line = cart[index];
    return { cart: cart.map((l, i) => (i === index ? with_quantity(line, line.quantity + 1) : l)) };
  }
  const line: CartLine = {
    product,
    variant: null,
    quantity: 1,
    unitPriceHt: product.unitPriceHt,
    taxRate: till_rate(product, product.taxRate, ifu),
    stock: product.availableStock,
  };
  return { cart: [...cart, line] };
}

export function add_variant(cart: CartLine[], product: InvoiceProduct, variant: InvoiceProductVariant, ifu = false): CartLine[] {
  const index = cart.findIndex((line) => line.product.id === product.id && line.variant?.id === variant.id);
  if (index >= 0) {
    const quantity = Math.min(cart[index].quantity + 1, variant.availableStock);
    return cart.map((l, i) => (i === index ? { ...l, quantity, held: quantity <= l.quantity } : l));
  }
  return [
    ...cart,
    { product, variant, quantity: 1, unitPriceHt: variant.unitPriceHt, taxRate: till_rate(product, variant.taxRate, ifu), stock: variant.availableStock },
  ];
}

// A typed quantity is brought into [1, stock]; a service has no upper bound.
export function typed_quantity(line: CartLine, text: string): number {
  return typed_line(line, text).quantity;
}

// The line at the quantity asked, brought into [1, stock], marked when the stock held it back.
export function with_quantity(line: CartLine, asked: number): CartLine {
  const quantity = Math.max(1, capped(asked, line));
  return { ...line, quantity, held: asked > quantity };
}

// The line at the quantity typed in its box.
export function typed_line(line: CartLine, text: string): CartLine {
  return with_quantity(line, Math.floor(parse_amount(text)));
}

// The key of a cart line: one line per product and variant.
export function line_key(line: Pick<CartLine, "product" | "variant">): string {
  return `${line.product.id}-${line.variant?.id ?? 0}`;
}

export function sale_lines(cart: CartLine[]): PosSaleLineInput[] {
  return cart.map((line) => ({
    itemId: line.product.id,
    variantId: line.variant?.id ?? null,
    sku: line.variant?.sku ?? null,
    quantity: line.quantity,
    unitPriceHt: line.unitPriceHt,
    taxRate: line.taxRate,
  }));
}

// Only cash can differ from the total; an empty field means the exact total was handed over.
export function amount_received(method: PosPaymentMethod, typed: string, total_ttc: number): number {
  if (method !== "cash" || typed.trim() === "") return total_ttc;
  return parse_amount(typed);
}

export function warehouse_label(warehouse: Warehouse, t: Translate): string {
  return `${warehouse.name} (${warehouse.code})${warehouse.isDefault ? ` — ${t("pos.mainWarehouse")}` : ""}`;
}

export function product_disabled(product: InvoiceProduct): boolean {
  return !is_service(product.unit) && product.availableStock <= 0;
}

export function product_detail(product: InvoiceProduct, t: Translate, language: Language | string): string {
  const code = product.reference || product.barcode || "—";
  const stock = product.hasVariants
    ? `${t("pos.totalStock")}: ${product.availableStock} ${t("pos.units")} · ${t("pos.withVariants")}`
    : `${t("pos.stock")}: ${product.availableStock} ${t("pos.units")} · ${price_text(product.unitPriceHt, language)}`;
  return `${code} · ${stock}${product_disabled(product) ? ` · ${t("pos.outOfStock")}` : ""}`;
}

export function attribute_pairs(variant: InvoiceProductVariant, names?: AttributeNames): string {
  return attribute_pair_list(variant.attributes, names).join(" · ");
}

export function variant_title(variant: InvoiceProductVariant, names?: AttributeNames): string {
  return variant.designation || attribute_pairs(variant, names) || variant.sku;
}

export function variant_detail(variant: InvoiceProductVariant, t: Translate, language: Language | string): string {
  const out = variant.availableStock <= 0 ? ` · ${t("pos.outOfStock")}` : "";
  return `${t("pos.sku")}: ${variant.sku} · ${t("pos.stock")}: ${variant.availableStock} ${t("pos.units")} · ${price_text(variant.unitPriceHt, language)}${out}`;
}

export function client_entry(client: Pick<Client, "contactName" | "phone">): string {
  return client.phone ? `${client.contactName} · ${client.phone}` : client.contactName;
}

export interface ListState {
  open: boolean;
  highlight: number;
}

export type ListKeyAction = { state: ListState; choose?: number; clear?: boolean; handled: boolean };

// The keys both list boxes share: Escape closes, the arrows move without wrapping, Enter chooses.
export function list_key(state: ListState, key: string, count: number): ListKeyAction {
  if (key === "Escape") return { state: { ...state, open: false }, clear: true, handled: true };
  if (!["ArrowDown", "ArrowUp", "Enter"].includes(key)) return { state, handled: false };
  if (!state.open) return { state: { open: true, highlight: 0 }, handled: true };
  if (count === 0) return { state, handled: key !== "Enter" };
  if (key === "ArrowDown") return { state: { ...state, highlight: Math.min(state.highlight + 1, count - 1) }, handled: true };
  if (key === "ArrowUp") return { state: { ...state, highlight: Math.max(state.highlight - 1, 0) }, handled: true };
  return { state, choose: Math.min(state.highlight, count - 1), handled: true };
}

// A scanner types the code and Enter faster than the debounce: the entries showing may belong to the
// previous text, so Enter then waits for the search of the text in the box and takes its first entry.
export function search_enter(typed: string, results_for: string | null): "highlighted" | "search_now" {
  return results_for !== null && results_for === typed.trim() ? "highlighted" : "search_now";
}

// After line `index` of `count` is removed, the line to focus in the shortened cart: the one that
// took its place, else the one before it; none once the cart is empty.
export function focus_after_removal(index: number, count: number): number | null {
  if (count <= 1) return null;
  return Math.min(index, count - 2);
}

// A Date as the core stamps its rows: UTC, "YYYY-MM-DD HH:MM:SS".
function utc_stamp(instant: Date): string {
  return instant.toISOString().slice(0, 19).replace("T", " ");
}

// The local calendar day holding `now`, as the span of UTC stamps the core compares: from its
// midnight (included) to the next one (excluded), whatever the zone's offset that day.
export function local_day_span(now: Date = new Date()): { from: string; to: string } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return { from: utc_stamp(start), to: utc_stamp(end) };
}

// Statuses of tickets that never took money into the drawer.
const NOT_CASHED = new Set(["draft", "cancelled", "returned"]);

export interface DayTotals {
  // In the order of the methods offered, only those the day's tickets used.
  by_method: { method: string; total: number }[];
  total: number;
}

// What the drawer and the card terminal should hold at the day's end: the cashed tickets' totals per
// payment method, and in all, summed in cents.
export function day_totals(sales: readonly Pick<PosSale, "status" | "totalTtc" | "paymentMethod">[]): DayTotals {
  const cents = new Map<string, number>();
  let all = 0;
  for (const sale of sales) {
    if (NOT_CASHED.has(sale.status)) continue;
    const amount = Math.round(round_cents(sale.totalTtc) * 100);
    const method = sale.paymentMethod ?? "";
    cents.set(method, (cents.get(method) ?? 0) + amount);
    all += amount;
  }
  const order = (method: string) => {
    const at = PAYMENT_METHODS.indexOf(method as PosPaymentMethod);
    return at < 0 ? PAYMENT_METHODS.length : at;
  };
  const by_method = [...cents.entries()]
    .sort(([a], [b]) => order(a) - order(b) || a.localeCompare(b))
    .map(([method, total]) => ({ method, total: total / 100 }));
  return { by_method, total: all / 100 };
}
