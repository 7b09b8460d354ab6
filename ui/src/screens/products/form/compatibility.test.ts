import { describe, expect, it } from "vitest";
import {
  apply_main_compatibility,
  apply_pending_mapping,
  choose_main_category,
  map_marketplace_category,
  merge_by_id,
  model_label,
  normalize,
} from "./compatibility";
import { new_product_form } from "./record";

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

describe("vehicle lists", () => {
  it("labels of models, and merged reference entries", () => {
    expect(model_label({ id: 1, name: "Clio", vehicle_make_id: 1, year_from: 2005, year_to: null })).toBe("Clio (2005-)");
    expect(model_label({ id: 1, name: "Clio", vehicle_make_id: 1 })).toBe("Clio");
    expect(merge_by_id([[{ id: 1 }, { id: 2 }], [{ id: 2 }, { id: 3 }]]).map((e) => e.id)).toEqual([1, 2, 3]);
  });
});
