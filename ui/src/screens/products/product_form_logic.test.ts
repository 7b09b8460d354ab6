import { describe, expect, it, vi } from "vitest";
import type { Item } from "../../commands/items";
import {
  apply_main_compatibility,
  apply_pending_mapping,
  choose_catalog_suggestion,
  choose_main_category,
  ean13_check_digit,
  form_from_item,
  generate_barcode,
  generate_variants,
  item_input_of,
  local_suggestions,
  map_marketplace_category,
  merge_by_id,
  model_label,
  new_product_form,
  normalize,
  run_save,
  set_default_price,
  set_tax_rate,
  sku_stem,
  special_tax_option_label,
  stock_block_error,
  variant_attributes,
  type CatalogAttribute,
  type SaveProgress,
  type StockBlock,
} from "./product_form_logic";

const attributes: CatalogAttribute[] = [
  { id: 3, name: "Couleur", categories: [{ id: 10, usage: "variant" }], values: [] },
  { id: 5, name: "Matière", categories: [{ id: 10, usage: "filter" }], values: [] },
  { id: 7, name: "Taille", categories: [{ id: 10, usage: "variant" }], values: [] },
  { id: 9, name: "Autre", categories: [{ id: 99, usage: "variant" }], values: [] },
];

describe("SKU variants", () => {
  it("combines the chosen values in attribute order, first attribute slowest, from the reference's stem", () => {
    const form = { ...new_product_form(false), reference: "flt-20/a", designation: "Filtre" };
    form.marketplace = { attributes: { "3": ["Rouge", "Bleu"], "7": ["16", "17"] } };
    const shown = variant_attributes(attributes, [10]);
    expect(shown.map((a) => a.id)).toEqual([3, 7]);
    const marketplace = generate_variants(form, shown);
    expect(marketplace?.replaceVariants).toBe(true);
    expect(marketplace?.variants).toEqual([
      { attributes: { "3": ["Rouge"], "7": ["16"] }, sku: "FLT-20-A-1", price: 0, quantity: 0, taxRate: 19 },
      { attributes: { "3": ["Rouge"], "7": ["17"] }, sku: "FLT-20-A-2", price: 0, quantity: 0, taxRate: 19 },
      { attributes: { "3": ["Bleu"], "7": ["16"] }, sku: "FLT-20-A-3", price: 0, quantity: 0, taxRate: 19 },
      { attributes: { "3": ["Bleu"], "7": ["17"] }, sku: "FLT-20-A-4", price: 0, quantity: 0, taxRate: 19 },
    ]);
  });

  it("prices every variant at the default price and does nothing without a chosen value", () => {
    let form = { ...new_product_form(false), designation: "Plaquette avant" };
    form.prices = [
      { label: "gros", amount: 900, currencyCode: "DZD", isDefault: false },
      { label: "par défaut", amount: 1500, currencyCode: "DZD", isDefault: true },
    ];
    form.marketplace = { attributes: { "3": ["Noir"] } };
    expect(generate_variants(form, attributes.slice(0, 1))?.variants).toEqual([
      { attributes: { "3": ["Noir"] }, sku: "PLAQUETTE-AVANT-1", price: 1500, quantity: 0, taxRate: 19 },
    ]);
    form = { ...form, marketplace: { attributes: { "3": [] } } };
    expect(generate_variants(form, attributes.slice(0, 1))).toBeNull();
  });

  it("takes a chosen value the marketplace sent as one text as that one value, not its letters", () => {
    const form = { ...new_product_form(false), reference: "PN", designation: "Pneu" };
    form.marketplace = { attributes: { "3": "215" as unknown as string[] } };
    expect(generate_variants(form, attributes.slice(0, 1))?.variants).toEqual([{ attributes: { "3": ["215"] }, sku: "PN-1", price: 0, quantity: 0, taxRate: 19 }]);
  });

  it.each([
    ["flt-20/a", "x", "FLT-20-A"],
    [null, "  Kit d'embrayage ", "KIT-D-EMBRAYAGE"],
    ["", "abc", "ABC"],
    ["--//", "..", "ARTICLE"],
    [null, "", "ARTICLE"],
    ["é-ß", null, "ARTICLE"],
  ])("stem of reference %j and designation %j is %s", (reference, designation, stem) => {
    expect(sku_stem(reference, designation)).toBe(stem);
  });
});

describe("variant VAT", () => {
  it("generated variants take the product's rate and follow a new VAT choice; a rate of their own stays; IFU sends 0", () => {
    let form = { ...new_product_form(false), designation: "Filtre", taxRate: 9 };
    form.marketplace = { attributes: { "3": ["Rouge", "Bleu"] } };
    form = { ...form, marketplace: generate_variants(form, variant_attributes(attributes, [10])) ?? {} };
    expect(form.marketplace.variants?.map((variant) => variant.taxRate)).toEqual([9, 9]);

    const own = { attributes: {}, sku: "OWN", price: 0, quantity: 0, taxRate: 0 };
    const older = { attributes: {}, sku: "OLD", price: 0, quantity: 0 };
    form = { ...form, marketplace: { ...form.marketplace, variants: [...(form.marketplace.variants ?? []), own, older] } };
    form = set_tax_rate(form, 19);
    expect(form.taxRate).toBe(19);
    expect(form.marketplace.variants?.map((variant) => variant.taxRate)).toEqual([19, 19, 0, 19]);

    expect(item_input_of(form, true).marketplace.variants?.map((variant) => variant.taxRate)).toEqual([0, 0, 0, 0]);
    const without_rate = { ...form, marketplace: { variants: [older] } };
    expect(item_input_of(without_rate, false).marketplace.variants?.[0].taxRate).toBe(19);
  });
});

describe("category mapping", () => {
  const marketplace = [
    { id: 1, name: "Freinage", slug: "" },
    { id: 2, name: "Filtres", slug: "filtres-a-huile" },
    { id: 3, name: "Éclairage Avant", slug: null },
  ];

  it.each([
    ["Élément  de   Freinage", "element-de-freinage"],
    ["--Filtres à HUILE!!", "filtres-a-huile"],
    ["a - - b", "a-b"],
    ["", ""],
  ])("normalize(%j) is %j", (text, key) => {
    expect(normalize(text)).toBe(key);
  });

  it("maps by slug across case, accents and punctuation runs, else by name, else nothing", () => {
    expect(map_marketplace_category({ id: 8, name: "Huile", slug: "Filtres À Huile" }, marketplace)?.id).toBe(2);
    expect(map_marketplace_category({ id: 8, name: "Filtres a huile", slug: null }, marketplace)?.id).toBe(2);
    expect(map_marketplace_category({ id: 8, name: "eclairage   avant", slug: "x" }, marketplace)?.id).toBe(3);
    // An empty marketplace slug never matches by slug, only by name.
    expect(map_marketplace_category({ id: 8, name: "Autre", slug: "" }, marketplace)).toBeNull();
    expect(map_marketplace_category({ id: 8, name: "FREINAGE", slug: "zz" }, marketplace)?.id).toBe(1);
  });

  it("keys keep the letters and digits of every script, and an empty key matches nothing", () => {
    const arabic = [
      { id: 11, name: "محرك", slug: null },
      { id: 12, name: "فرامل", slug: "" },
      { id: 13, name: "اضاءة", slug: null },
      { id: 14, name: "Freinage", slug: "freinage" },
      { id: 15, name: "!!", slug: null },
    ];
    expect.soft(normalize("  فرامل  أمامية 2 ")).toBe("فرامل-امامية-2");
    expect.soft(normalize("مُحَرِّك")).toBe("محرك");
    expect.soft(normalize("Тормоза ABS")).toBe("тормоза-abs");
    expect.soft(map_marketplace_category({ id: 1, name: "فرامل", slug: null }, arabic)?.id).toBe(12);
    // The hamza and the vowel marks fold as accents do in French.
    expect.soft(map_marketplace_category({ id: 2, name: "إضاءة", slug: null }, arabic)?.id).toBe(13);
    expect.soft(map_marketplace_category({ id: 3, name: "بطاريات", slug: null }, arabic)).toBeNull();
    expect.soft(map_marketplace_category({ id: 4, name: "?", slug: "" }, arabic)).toBeNull();
    expect.soft(map_marketplace_category({ id: 5, name: "", slug: null }, arabic)).toBeNull();
    expect.soft(map_marketplace_category({ id: 6, name: "freinage", slug: "?" }, arabic)?.id).toBe(14);
  });

  it("choosing a main category sets the mapping and empties the related categories", () => {
    const form = { ...new_product_form(false), marketplace: { relatedMarketplaceCategoryIds: [4] } };
    const chosen = choose_main_category(form, { id: 8, name: "Filtres", slug: "filtres-a-huile" }, marketplace);
    expect([chosen.categoryId, chosen.categoryName]).toEqual([8, "Filtres"]);
    expect(chosen.marketplace).toEqual({ marketplaceCategoryId: 2, marketplaceCategorySlug: "filtres-a-huile", relatedMarketplaceCategoryIds: [] });
    const unmapped = choose_main_category(form, { id: 9, name: "Rien", slug: null }, marketplace);
    expect(unmapped.marketplace.marketplaceCategoryId).toBeNull();
  });

  it("a pending mapping is applied once the lists arrive, and leaves a mapped or unmappable form unchanged", () => {
    const form = { ...new_product_form(false), categoryId: 8, categoryName: "Filtres" };
    const categories = [{ id: 8, name: "Filtres", slug: "filtres-a-huile" }];
    expect(apply_pending_mapping(form, categories, marketplace).marketplace.marketplaceCategoryId).toBe(2);
    const mapped = { ...form, marketplace: { marketplaceCategoryId: 1 } };
    expect(apply_pending_mapping(mapped, categories, marketplace)).toBe(mapped);
    expect(apply_pending_mapping(form, [{ id: 8, name: "Rien", slug: null }], marketplace)).toBe(form);
  });
});

describe("barcode", () => {
  it("is 20, the last nine digits of the time, a random digit and the EAN-13 check digit", () => {
    const code = generate_barcode(1_765_843_210_987, 4);
    expect(code).toBe("2084321098746");
    expect(ean13_check_digit("400638133393")).toBe(1);
    for (let i = 0; i < 50; i += 1) {
      const generated = generate_barcode();
      expect(generated).toMatch(/^20\d{11}$/);
      expect(Number(generated[12])).toBe(ean13_check_digit(generated.slice(0, 12)));
    }
  });
});

describe("main compatibility", () => {
  it("puts the main vehicle first and keeps an additional line of the same make and model once", () => {
    const form = {
      ...new_product_form(false),
      vehicleMakeId: 1,
      vehicleModelId: 11,
      vehicleEngine: "1.5 dCi",
      vehicleDisplacement: "1461",
      vehicleFuel: "Diesel",
      yearFrom: 2010,
    };
    const other = { vehicleMakeId: 2, vehicleModelId: 21, vehicleEngineId: null, sellerVehicleEngineSuggestionId: null, fuelTypeId: null, yearFrom: null, yearTo: null };
    const same = { ...other, vehicleMakeId: 1, vehicleModelId: 11, yearFrom: 1999 };
    form.marketplace = { vehicleCompatibilities: [other, same] };
    const list = apply_main_compatibility(form).vehicleCompatibilities ?? [];
    expect(list).toHaveLength(2);
    expect(list[0]).toMatchObject({ vehicleMakeId: 1, vehicleModelId: 11, yearFrom: 2010, engine: "1.5 dCi", displacement: "1461", fuel: "Diesel" });
    expect(list[1]).toBe(other);
    const without_model = { ...form, vehicleModelId: null };
    expect(apply_main_compatibility(without_model).vehicleCompatibilities).toEqual([other, same]);
  });
});

describe("form records", () => {
  const item = {
    id: 4,
    reference: "R",
    designation: "Disque",
    description: null,
    unitPriceHt: 1200,
    unit: "u",
    taxRate: 19,
    specialTaxId: null,
    prices: [{ id: 9, itemId: 4, label: "par défaut", amount: 1200, currencyCode: "DZD", isDefault: true }],
    categoryId: 8,
    categoryName: "Freins",
    relatedCategoryIds: [],
    brandId: 6,
    brandName: null,
    partBrandId: null,
    vehicleMakeId: 1,
    marketplace: { vehicleCompatibilities: [{ sellerVehicleEngineSuggestionId: 77 }] },
  } as unknown as Item;

  it("an existing product copies its fields with the brand, make name, suggestion and IFU rules", () => {
    const form = form_from_item(item, true, [{ id: 1, name: "Renault" }]);
    expect(form.partBrandId).toBe(6);
    expect(form.vehicleMakeName).toBe("Renault");
    expect(form.sellerVehicleEngineSuggestionId).toBe(77);
    expect(form.taxRate).toBe(0);
    expect(form.prices).toEqual([{ label: "par défaut", amount: 1200, currencyCode: "DZD", isDefault: true }]);
    expect(form_from_item({ ...item, prices: [], marketplace: null as never }, false, []).prices).toEqual(new_product_form(false).prices);
  });

  it("an edit sends back every stored field the form does not show, and none of the read-only figures", () => {
    const stored = {
      ...item,
      trackingMode: "serial",
      stockMinimum: 2,
      stockMaximum: 40,
      stockUnit: "boîte",
      defaultLocation: "A-3",
      purchaseCost: 850,
      createdAt: "2026-01-01 10:00:00",
      localStock: 7,
      remotePublicStock: 3,
      specialTaxLabel: "TIC",
      futureKey: "kept",
    } as unknown as Item;
    const input = item_input_of(form_from_item(stored, false, []), false) as unknown as Record<string, unknown>;
    expect(input).toMatchObject({ trackingMode: "serial", stockMinimum: 2, stockMaximum: 40, stockUnit: "boîte", defaultLocation: "A-3", purchaseCost: 850, futureKey: "kept" });
    for (const key of ["id", "createdAt", "localStock", "remotePublicStock", "specialTaxLabel"]) expect(input).not.toHaveProperty(key);
  });

  it("a new product starts at 19 % (0 in IFU mode) with one default price", () => {
    expect(new_product_form(false)).toMatchObject({ unit: "u", taxRate: 19, minQty: 1, discountType: "flat", marketplace: {} });
    expect(new_product_form(true).taxRate).toBe(0);
  });

  it("one default price at a time, whose amount becomes the unit price sent, and IFU sends 0 % VAT", () => {
    let form = new_product_form(false);
    form = { ...form, prices: [...form.prices, { label: "gros", amount: 800, currencyCode: "DZD", isDefault: false }] };
    form = set_default_price(form, 1);
    expect(form.prices.map((p) => p.isDefault)).toEqual([false, true]);
    expect(form.unitPriceHt).toBe(800);
    const input = item_input_of({ ...form, taxRate: 19, unitPriceHt: 1 }, true);
    expect([input.taxRate, input.unitPriceHt]).toEqual([0, 800]);
  });

  it("suggestions: local matches within the category, at most ten; catalogue choices set the right ids", () => {
    const items = Array.from({ length: 14 }, (_, i) => ({
      id: i,
      designation: `Filtre ${i}`,
      reference: i === 13 ? "XFIL" : null,
      categoryId: i % 2,
      categoryName: null,
    }));
    expect(local_suggestions(items, " fil", null)).toHaveLength(10);
    expect(local_suggestions(items, "FILTRE", 1).every((entry) => entry.categoryId === 1)).toBe(true);
    expect(local_suggestions(items, "", null)).toEqual([]);
    const form = new_product_form(false);
    expect(choose_catalog_suggestion(form, { id: 5, label: "Filtre à air", type: "standard" })).toMatchObject({
      designation: "Filtre à air",
      partCatalogItemId: 5,
      sellerPartNameId: null,
    });
    expect(choose_catalog_suggestion(form, { id: 6, label: "Mon filtre", type: "seller", catalogId: null })).toMatchObject({
      partCatalogItemId: null,
      sellerPartNameId: 6,
    });
  });

  it("labels of models, special taxes, and merged reference entries", () => {
    expect(model_label({ id: 1, name: "Clio", vehicle_make_id: 1, year_from: 2005, year_to: null })).toBe("Clio (2005-)");
    expect(model_label({ id: 1, name: "Clio", vehicle_make_id: 1 })).toBe("Clio");
    expect(special_tax_option_label({ label: "TIC 5%", rate: 5 })).toBe("TIC 5%");
    expect(special_tax_option_label({ label: "TIC", rate: 5 })).toBe("TIC — 5 %");
    expect(merge_by_id([[{ id: 1 }, { id: 2 }], [{ id: 2 }, { id: 3 }]]).map((e) => e.id)).toEqual([1, 2, 3]);
  });
});

describe("save", () => {
  const block = (changes: Partial<StockBlock> = {}): StockBlock => ({ warehouseId: 1, quantity: 5, unitCost: 100, reference: " BL-1 ", note: "", ...changes });

  it.each([
    [{ quantity: -1 }, "La quantité à ajouter ne peut pas être négative."],
    [{ unitCost: -0.5 }, "La quantité à ajouter ne peut pas être négative."],
    [{ quantity: Number.NaN }, "La quantité à ajouter ne peut pas être négative."],
    [{ warehouseId: null }, "Aucun entrepôt actif n’est disponible."],
    [{ warehouseId: null, quantity: 0 }, null],
  ])("stock block %j gives %j", (changes, text) => {
    expect(stock_block_error(block(changes))).toBe(text);
  });

  function steps() {
    return {
      create_item: vi.fn(async () => 41),
      update_item: vi.fn(async () => null),
      create_stock_entry: vi.fn(async (_input: { lines: { variantId: number | null; sku: string | null; quantity: number; unitCost: number }[] }) => 700),
      validate_stock_movement: vi.fn(async () => null),
      variants_of: vi.fn(async () => [
        { id: 91, sku: "V-1" },
        { id: 92, sku: "V-2" },
      ]),
    };
  }

  const with_variants = (quantities: number[]) => {
    const form = new_product_form(false);
    form.marketplace = { variants: quantities.map((quantity, at) => ({ attributes: {}, sku: ` V-${at + 1} `, price: 0, quantity })) };
    return form;
  };

  it("the variants' quantities of a new product enter stock per variant in the entry of the opening stock", async () => {
    const calls = steps();
    await run_save(with_variants([3, 0]), null, block({ quantity: 2 }), "d", { itemId: null, movement: null }, calls);
    expect(calls.create_stock_entry.mock.calls[0][0].lines.map((line) => [line.variantId, line.sku, line.quantity, line.unitCost])).toEqual([
      [null, null, 2, 100],
      [91, "V-1", 3, 100],
    ]);
    expect(calls.validate_stock_movement).toHaveBeenCalledWith(700);

    // Variant quantities alone still make the entry; an edit never adds them again.
    const alone = steps();
    await run_save(with_variants([0, 4]), null, block({ quantity: 0 }), "d", { itemId: null, movement: null }, alone);
    expect(alone.create_stock_entry.mock.calls[0][0].lines.map((line) => [line.variantId, line.quantity])).toEqual([[92, 4]]);
    const edit = steps();
    await run_save(with_variants([3, 4]), 41, block({ quantity: 0 }), "d", { itemId: null, movement: null }, edit);
    expect(edit.create_stock_entry).not.toHaveBeenCalled();
  });

  it("a variant the core did not save stops the stock step with its SKU; a negative variant quantity is refused first", async () => {
    const calls = steps();
    calls.variants_of.mockResolvedValueOnce([{ id: 91, sku: "V-1" }]);
    await expect(run_save(with_variants([1, 1]), null, block({ quantity: 0 }), "d", { itemId: null, movement: null }, calls)).rejects.toThrow(
      "La variante V-2 n’a pas été enregistrée",
    );
    expect(calls.create_stock_entry).not.toHaveBeenCalled();
    expect(stock_block_error(block({ quantity: 0 }), [{ sku: "V-1", quantity: -2 }])).toBe("La quantité à ajouter ne peut pas être négative.");
    expect(stock_block_error(block({ quantity: 0, warehouseId: null }), [{ sku: "V-1", quantity: 2 }])).toBe("Aucun entrepôt actif n’est disponible.");
  });

  it("creates, enters and validates the stock with the trimmed reference and a null note", async () => {
    const calls = steps();
    const progress: SaveProgress = { itemId: null, movement: null };
    await expect(run_save(new_product_form(false), null, block(), "2026-12-16", progress, calls)).resolves.toBe(41);
    expect(calls.create_stock_entry).toHaveBeenCalledWith({
      reference: "BL-1",
      movementType: "entry",
      warehouseId: 1,
      movementDate: "2026-12-16",
      notes: null,
      lines: [{ itemId: 41, variantId: null, sku: null, quantity: 5, lotNumber: null, serialNumber: null, unitCost: 100 }],
    });
    expect(calls.validate_stock_movement).toHaveBeenCalledWith(700);
  });

  it("no stock call with a quantity of 0", async () => {
    const calls = steps();
    await run_save(new_product_form(false), 9, block({ quantity: 0 }), "2026-12-16", { itemId: null, movement: null }, calls);
    expect(calls.update_item).toHaveBeenCalledTimes(1);
    expect(calls.create_item).not.toHaveBeenCalled();
    expect(calls.create_stock_entry).not.toHaveBeenCalled();
  });

  it("a retry after a failed stock step updates the saved product and only validates the entry already made", async () => {
    const calls = steps();
    calls.validate_stock_movement.mockRejectedValueOnce("Stock refusé");
    const progress: SaveProgress = { itemId: null, movement: null };
    await expect(run_save(new_product_form(false), null, block(), "2026-12-16", progress, calls)).rejects.toBe("Stock refusé");
    expect(progress).toEqual({ itemId: 41, movement: { id: 700, key: expect.any(String) } });
    await run_save(new_product_form(false), null, block(), "2026-12-16", progress, calls);
    expect(calls.create_item).toHaveBeenCalledTimes(1);
    expect(calls.update_item).toHaveBeenCalledWith(41, expect.anything());
    expect(calls.create_stock_entry).toHaveBeenCalledTimes(1);
    expect(calls.validate_stock_movement).toHaveBeenCalledTimes(2);
  });

  it("changed stock fields after a refused entry make a new entry", async () => {
    const calls = steps();
    calls.create_stock_entry.mockRejectedValueOnce("Entrée refusée").mockResolvedValueOnce(701);
    const progress: SaveProgress = { itemId: null, movement: null };
    await expect(run_save(new_product_form(false), null, block(), "d", progress, calls)).rejects.toBe("Entrée refusée");
    expect(progress.movement).toBeNull();
    await run_save(new_product_form(false), null, block({ quantity: 6 }), "d", progress, calls);
    expect(calls.create_item).toHaveBeenCalledTimes(1);
    expect(calls.validate_stock_movement).toHaveBeenCalledWith(701);
  });
});
