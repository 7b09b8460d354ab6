import { describe, expect, it } from "vitest";
import fr from "../../i18n/fr.json";
import type { InvoiceProduct, InvoiceProductVariant } from "../../commands/catalog";
import {
  add_product,
  add_variant,
  attribute_pairs,
  amount_received,
  cart_totals,
  line_ttc,
  client_entry,
  day_totals,
  focus_after_removal,
  local_day_span,
  list_key,
  parse_amount,
  product_detail,
  sale_lines,
  search_enter,
  typed_line,
  typed_quantity,
  variant_detail,
  variant_title,
  warehouse_label,
  type CartLine,
} from "./pos_logic";

const t = (key: string) => key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], fr) as string;

function product(extra: Partial<InvoiceProduct> = {}): InvoiceProduct {
  return {
    id: 1,
    designation: "Filtre à huile",
    reference: "FH-1",
    barcode: "6130001",
    unitPriceHt: 100,
    unit: "u",
    taxRate: 19,
    specialTaxId: null,
    specialTaxRate: null,
    specialTaxType: null,
    specialTaxBrackets: [],
    availableStock: 2,
    hasVariants: false,
    variants: [],
    ...extra,
  };
}

const variant = (extra: Partial<InvoiceProductVariant> = {}): InvoiceProductVariant => ({
  id: 7,
  sku: "PL-R",
  attributes: { Couleur: ["Rouge"], Taille: ["M", "L"] },
  designation: null,
  unitPriceHt: 80,
  taxRate: 9,
  availableStock: 2,
  ...extra,
});

function cart_of(outcome: ReturnType<typeof add_product>): CartLine[] {
  if (!("cart" in outcome)) throw new Error(`no cart: ${JSON.stringify(outcome)}`);
  return outcome.cart;
}

describe("cart rules", () => {
  it("caps a stocked product at its stock, lets a service past it, refuses an unstocked product", () => {
    let cart: CartLine[] = [];
    for (let i = 0; i < 3; i++) cart = cart_of(add_product(cart, product()));
    expect(cart.map((l) => l.quantity)).toEqual([2]);

    let services: CartLine[] = [];
    for (const unit of ["Heure", "forfait"]) {
      services = [];
      for (let i = 0; i < 2; i++) services = cart_of(add_product(services, product({ id: 2, unit, availableStock: 0 })));
      expect(services.map((l) => l.quantity)).toEqual([2]);
    }
    expect(add_product([], product({ availableStock: 0 }))).toEqual({ refused: "notAvailable" });
  });

  it("never puts a product with variants in the cart directly, and counts each variant on its own line", () => {
    const parent = product({ hasVariants: true, variants: [variant(), variant({ id: 8, sku: "PL-B" })] });
    expect(add_product([], parent)).toEqual({ choose_variant: parent });
    let cart = add_variant([], parent, parent.variants[0]);
    cart = add_variant(cart, parent, parent.variants[0]);
    cart = add_variant(cart, parent, parent.variants[0]);
    cart = add_variant(cart, parent, parent.variants[1]);
    expect(cart.map((l) => [l.variant?.id, l.quantity, l.unitPriceHt, l.taxRate])).toEqual([
      [7, 2, 80, 9],
      [8, 1, 80, 9],
    ]);
    expect(sale_lines(cart)[0]).toEqual({ itemId: 1, variantId: 7, sku: "PL-R", quantity: 2, unitPriceHt: 80, taxRate: 9 });
  });

  it("brings a typed quantity into [1, stock], with no upper bound for a service", () => {
    const stocked = cart_of(add_product([], product({ availableStock: 7 })))[0];
    const service = cart_of(add_product([], product({ unit: "h", availableStock: 0 })))[0];
    expect(["0", "50", "", "3", "-4", "abc"].map((text) => typed_quantity(stocked, text))).toEqual([1, 7, 1, 3, 1, 1]);
    expect(typed_quantity(service, "50")).toBe(50);
  });

  it("marks a line the stock held back, typed or added, until a quantity within the stock is asked", () => {
    const stocked = cart_of(add_product([], product({ availableStock: 7 })))[0];
    const service = cart_of(add_product([], product({ unit: "h", availableStock: 0 })))[0];
    expect(["50", "8", "7", "0", "3"].map((text) => [typed_line(stocked, text).quantity, typed_line(stocked, text).held])).toEqual([
      [7, true],
      [7, true],
      [7, false],
      [1, false],
      [3, false],
    ]);
    expect(typed_line(service, "50")).toMatchObject({ quantity: 50, held: false });
    expect(stocked.held).toBeFalsy();
    // One more scan of an article whose whole stock is in the cart.
    let cart = cart_of(add_product([], product()));
    cart = cart_of(add_product(cart, product()));
    expect(cart[0]).toMatchObject({ quantity: 2, held: false });
    cart = cart_of(add_product(cart, product()));
    expect(cart[0]).toMatchObject({ quantity: 2, held: true });
    const parent = product({ hasVariants: true, variants: [variant({ availableStock: 1 })] });
    const variants = add_variant(add_variant([], parent, parent.variants[0]), parent, parent.variants[0]);
    expect(variants[0]).toMatchObject({ quantity: 1, held: true });
  });

  it("sells without base VAT under IFU, at a product's special tax when it has one, as an invoice line", () => {
    const rates = (ifu: boolean, extra: Partial<InvoiceProduct> = {}) => [
      cart_of(add_product([], product(extra), ifu))[0].taxRate,
      add_variant([], product(extra), variant(), ifu)[0].taxRate,
    ];
    expect(rates(false)).toEqual([19, 9]);
    expect(rates(true)).toEqual([0, 0]);
    expect(rates(true, { specialTaxId: 3, specialTaxRate: 7, specialTaxType: "simple" })).toEqual([7, 7]);
  });

  it("totals the cart by the documents' rule: each line's HT and VAT in cents, then their sums", () => {
    const cart = cart_of(add_product([], product({ unitPriceHt: 0.1, taxRate: 19, availableStock: 10 })));
    expect(cart_totals([{ ...cart[0], quantity: 3 }])).toEqual({ ht: 0.3, tva: 0.06, ttc: 0.36 });
    const priced = cart_of(add_product([], product({ unitPriceHt: 54.404, taxRate: 9, availableStock: 10 })));
    const line = { ...priced[0], quantity: 4 };
    expect(cart_totals([line, line])).toEqual({ ht: 435.24, tva: 39.18, ttc: 474.42 });
    expect(line_ttc(line)).toBe(237.21);
  });
});

describe("payment amount", () => {
  it.each([
    ["cash", "", 1190],
    ["cash", "2000", 2000],
    ["cash", "n/a", 0],
    ["card", "2000", 1190],
    ["cheque", "", 1190],
    ["bank_transfer", "5", 1190],
  ] as const)("%s with %j sends %d", (method, typed, expected) => {
    expect(amount_received(method, typed, 1190)).toBe(expected);
  });

  it("reads the opening float, 0 for what does not parse", () => {
    expect([parse_amount("1500"), parse_amount("12,5"), parse_amount(""), parse_amount("x")]).toEqual([1500, 12.5, 0, 0]);
  });
});

describe("entry texts", () => {
  it("writes the product entries, the variant choice and the warehouses", () => {
    expect(product_detail(product(), t, "fr")).toBe("FH-1 · Stock: 2 unités · 100,00 DA HT");
    expect(product_detail(product({ reference: null }), t, "fr")).toBe("6130001 · Stock: 2 unités · 100,00 DA HT");
    expect(product_detail(product({ reference: "", barcode: null, availableStock: 0 }), t, "fr")).toBe(
      "— · Stock: 0 unités · 100,00 DA HT · Rupture de stock",
    );
    expect(product_detail(product({ hasVariants: true, availableStock: 5 }), t, "fr")).toBe(
      "FH-1 · Stock total: 5 unités · Produit avec variantes",
    );
    expect(product_detail(product({ unit: "service", availableStock: 0 }), t, "fr")).toBe("FH-1 · Stock: 0 unités · 100,00 DA HT");
    expect(variant_title(variant())).toBe("Couleur: Rouge · Taille: M · Taille: L");
    expect(variant_title(variant({ designation: "Rouge M" }))).toBe("Rouge M");
    expect(variant_title(variant({ attributes: {} }))).toBe("PL-R");
    // A value the marketplace sent as a bare text (or number) is a list of that one value.
    expect(variant_title(variant({ attributes: { Diamètre: "215", Largeur: 55 } }))).toBe("Diamètre: 215 · Largeur: 55");
    expect(attribute_pairs(variant({ attributes: { Diamètre: "215", Taille: ["M", "L"], Vide: null } }))).toBe("Diamètre: 215 · Taille: M · Taille: L");
    expect(variant_detail(variant({ availableStock: 0 }), t, "fr")).toBe("SKU: PL-R · Stock: 0 unités · 80,00 DA HT · Rupture de stock");
    // Generated variants key their attributes by the catalogue attribute's id: the names are shown.
    const names = new Map([
      ["3", "Couleur"],
      ["7", "Taille"],
    ]);
    expect(variant_title(variant({ attributes: { "3": ["Rouge"], "7": ["16"] } }), names)).toBe("Couleur: Rouge · Taille: 16");
    expect(attribute_pairs(variant({ attributes: { "3": ["Rouge"], "9": ["X"] } }), names)).toBe("Couleur: Rouge · 9: X");
    const base = { id: 1, address: null, manager: null, phone: null, status: "active" };
    expect(warehouse_label({ ...base, name: "Magasin", code: "MAG", isDefault: true }, t)).toBe("Magasin (MAG) — principal");
    expect(warehouse_label({ ...base, name: "Dépôt", code: "DEP", isDefault: false }, t)).toBe("Dépôt (DEP)");
  });

  it("writes a client's entry with its phone when it has one", () => {
    const clients = [
      { contactName: "Amine", phone: "0550", companyName: "SARL Atlas" },
      { contactName: "Bachir", phone: null, companyName: null },
    ];
    expect(clients.map(client_entry)).toEqual(["Amine · 0550", "Bachir"]);
  });
});

describe("list keys", () => {
  const closed = { open: false, highlight: 0 };
  const open = (highlight: number) => ({ open: true, highlight });
  it.each([
    ["ArrowDown", closed, 3, open(0), undefined],
    ["Enter", closed, 3, open(0), undefined],
    ["ArrowUp", closed, 3, open(0), undefined],
    ["ArrowDown", open(1), 3, open(2), undefined],
    ["ArrowDown", open(2), 3, open(2), undefined],
    ["ArrowUp", open(0), 3, open(0), undefined],
    ["ArrowUp", open(2), 3, open(1), undefined],
    ["Enter", open(1), 3, open(1), 1],
  ] as const)("%s from %j over %d entries", (key, state, count, next, choose) => {
    const action = list_key(state, key, count);
    expect(action.state).toEqual(next);
    expect(action.choose).toBe(choose);
    expect(action.handled).toBe(true);
  });

  it("Escape closes and clears; other keys are left to the box; Enter on an empty list chooses nothing", () => {
    expect(list_key(open(1), "Escape", 3)).toMatchObject({ state: { open: false }, clear: true, handled: true });
    expect(list_key(open(1), "a", 3).handled).toBe(false);
    expect(list_key(open(0), "Enter", 0).choose).toBeUndefined();
  });
});

describe("scan and Enter", () => {
  it("takes the highlighted entry only when the entries belong to the text in the box", () => {
    expect(search_enter("FH-1", "FH-1")).toBe("highlighted");
    expect(search_enter(" FH-1 ", "FH-1")).toBe("highlighted");
    expect(search_enter("FH-12", "FH-1")).toBe("search_now");
    expect(search_enter("FH-1", null)).toBe("search_now");
    expect(search_enter("", "")).toBe("highlighted");
  });
});

describe("removing a cart line", () => {
  it.each([
    // [removed index, lines before, line focused after]
    [0, 1, null],
    [0, 3, 0],
    [1, 3, 1],
    [2, 3, 1],
    [1, 2, 0],
  ] as const)("line %d of %d leaves the focus on %s", (index, count, focused) => {
    expect(focus_after_removal(index, count)).toBe(focused);
  });
});

describe("the day's tickets", () => {
  // The suite runs with TZ=Africa/Algiers (UTC+1, no summer time).
  it.each([
    ["mid-morning", new Date(2026, 0, 5, 10, 30), { from: "2026-01-04 23:00:00", to: "2026-01-05 23:00:00" }],
    ["just after midnight", new Date(2026, 0, 5, 0, 0, 1), { from: "2026-01-04 23:00:00", to: "2026-01-05 23:00:00" }],
    ["the last second", new Date(2026, 0, 5, 23, 59, 59), { from: "2026-01-04 23:00:00", to: "2026-01-05 23:00:00" }],
    ["the year's last day", new Date(2026, 11, 31, 12), { from: "2026-12-30 23:00:00", to: "2026-12-31 23:00:00" }],
  ])("%s lies in its local day", (_name, now, span) => {
    expect(local_day_span(now)).toEqual(span);
  });

  it("totals per method in the offered order and in all, in cents, leaving out what was never cashed", () => {
    const sale = (totalTtc: number, paymentMethod: string | null, status = "completed") => ({ totalTtc, paymentMethod, status });
    expect(
      day_totals([
        sale(0.1, "card"),
        sale(1635, "cash"),
        sale(0.2, "card"),
        sale(500, "cheque", "cancelled"),
        sale(119, "cash", "sync_pending"),
        sale(10, null),
        sale(99.99, "cheque"),
      ]),
    ).toEqual({
      by_method: [
        { method: "cash", total: 1754 },
        { method: "card", total: 0.3 },
        { method: "cheque", total: 99.99 },
        { method: "", total: 10 },
      ],
      total: 1864.29,
    });
    expect(day_totals([])).toEqual({ by_method: [], total: 0 });
  });
});
