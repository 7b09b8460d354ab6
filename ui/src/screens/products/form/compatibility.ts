// The compatibility section: the main category and its marketplace mapping, the vehicles offered
// for the chosen makes and their labels, and the main vehicle put first in what a save sends.
import {
  filled,
  type Compatibility,
  type EngineSuggestion,
  type Marketplace,
  type ProductForm,
  type RefEntry,
  type VehicleEngine,
  type VehicleModel,
} from "./record";

// Accents, case and punctuation runs do not tell two category names apart, in any script: Latin
// accents and the Arabic vowel and hamza marks fold away (« إضاءة » and « اضاءة » are one name),
// other marks stay with their letters.
export function normalize(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f\u064b-\u065f\u0670]/g, "")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\p{M}]+/gu, "-")
    .replace(/^-+|-+$/g, "");
}

export function map_marketplace_category(main: RefEntry, marketplace_categories: RefEntry[]): RefEntry | null {
  // A name of punctuation alone has an empty key, which names no category.
  const key = normalize(filled(main.slug) ? main.slug : main.name);
  const name_key = normalize(main.name);
  return (
    marketplace_categories.find(
      (candidate) =>
        (key !== "" && filled(candidate.slug) && normalize(candidate.slug) === key) ||
        (name_key !== "" && normalize(candidate.name) === name_key),
    ) ?? null
  );
}

export function choose_main_category(form: ProductForm, main: RefEntry | null, marketplace_categories: RefEntry[]): ProductForm {
  const mapped = main ? map_marketplace_category(main, marketplace_categories) : null;
  return {
    ...form,
    categoryId: main ? main.id : null,
    categoryName: main ? main.name : null,
    marketplace: {
      ...form.marketplace,
      marketplaceCategoryId: mapped ? mapped.id : null,
      marketplaceCategorySlug: mapped ? (mapped.slug ?? null) : null,
      relatedMarketplaceCategoryIds: [],
    },
  };
}

// Once the lists are in, a form holding a main category but no marketplace one gets the mapping;
// nothing changes when nothing maps (the form is returned as it was).
export function apply_pending_mapping(form: ProductForm, categories: RefEntry[], marketplace_categories: RefEntry[]): ProductForm {
  if (form.categoryId === null || form.marketplace.marketplaceCategoryId != null) return form;
  const main = categories.find((entry) => entry.id === form.categoryId);
  if (!main) return form;
  const mapped = map_marketplace_category(main, marketplace_categories);
  if (!mapped) return form;
  return {
    ...form,
    marketplace: {
      ...form.marketplace,
      marketplaceCategoryId: mapped.id,
      marketplaceCategorySlug: mapped.slug ?? null,
      relatedMarketplaceCategoryIds: [],
    },
  };
}

export function selected_marketplace_categories(marketplace: Marketplace): number[] {
  const ids: number[] = [];
  const add = (id: unknown) => {
    if (typeof id === "number" && !ids.includes(id)) ids.push(id);
  };
  add(marketplace.marketplaceCategoryId);
  for (const id of marketplace.relatedMarketplaceCategoryIds ?? []) add(id);
  return ids;
}

export function merge_by_id<T extends { id: number }>(lists: T[][]): T[] {
  const seen = new Set<number>();
  const out: T[] = [];
  for (const list of lists) {
    for (const entry of list) {
      if (seen.has(entry.id)) continue;
      seen.add(entry.id);
      out.push(entry);
    }
  }
  return out;
}

export function model_label(model: VehicleModel): string {
  if (model.year_from == null) return model.name;
  return `${model.name} (${model.year_from}-${model.year_to ?? ""})`;
}

export function engine_label(engine: VehicleEngine): string {
  let text = engine.name;
  if (filled(engine.code)) text += ` (${engine.code})`;
  if (engine.displacement_cc != null) text += ` — ${engine.displacement_cc} cm³`;
  if (engine.power_hp != null) text += ` — ${engine.power_hp} ch`;
  return text;
}

export function suggestion_label(suggestion: EngineSuggestion, short = false): string {
  let text = suggestion.name;
  if (!short && filled(suggestion.code)) text += ` (${suggestion.code})`;
  text += " — proposition privée";
  if (suggestion.status === "pending") text += short ? ", en attente" : ", en attente de validation";
  return text;
}

export function distinct_makes(form: ProductForm): number[] {
  const ids: number[] = [];
  const add = (id: number | null | undefined) => {
    if (typeof id === "number" && !ids.includes(id)) ids.push(id);
  };
  add(form.vehicleMakeId);
  for (const line of form.marketplace.vehicleCompatibilities ?? []) add(line.vehicleMakeId);
  return ids;
}

// The main vehicle goes first; an additional line for the same make and model is dropped so it is
// kept once.
export function apply_main_compatibility(form: ProductForm): Marketplace {
  const list = Array.isArray(form.marketplace.vehicleCompatibilities) ? form.marketplace.vehicleCompatibilities : [];
  if (form.vehicleModelId === null) return { ...form.marketplace };
  const main: Compatibility = {
    vehicleMakeId: form.vehicleMakeId,
    vehicleModelId: form.vehicleModelId,
    vehicleEngineId: form.vehicleEngineId,
    sellerVehicleEngineSuggestionId: form.sellerVehicleEngineSuggestionId,
    fuelTypeId: form.fuelTypeId,
    yearFrom: form.yearFrom,
    yearTo: form.yearTo,
    fuel: form.vehicleFuel,
    engine: form.vehicleEngine,
    displacement: form.vehicleDisplacement,
  };
  const same = list.findIndex(
    (entry) => entry.vehicleModelId === form.vehicleModelId && entry.vehicleMakeId === form.vehicleMakeId,
  );
  const rest = same >= 0 ? [...list.slice(0, same), ...list.slice(same + 1)] : [...list];
  return { ...form.marketplace, vehicleCompatibilities: [main, ...rest] };
}
