// A variant's attributes map an attribute name to its list of values. Data from the marketplace may
// give one value as a bare text (or number) instead: it counts as a list of that one value, so
// every screen that draws the attributes reads them through here.
export type VariantAttributes = Record<string, readonly unknown[] | unknown>;

export function attribute_values(values: unknown): string[] {
  if (Array.isArray(values)) return values.filter((value) => value !== null && value !== undefined).map(String);
  if (values === null || values === undefined || typeof values === "object") return [];
  return [String(values)];
}

// The variants the product form generates key their attributes by the catalogue attribute's id;
// these are the names to print instead ("3" → "Couleur"). A key the map does not hold is shown as
// it is: variants from elsewhere may already be keyed by name.
export type AttributeNames = ReadonlyMap<string, string>;

export function attribute_names_of(catalogue_attributes: readonly unknown[] | null | undefined): AttributeNames {
  const names = new Map<string, string>();
  for (const entry of catalogue_attributes ?? []) {
    if (entry === null || typeof entry !== "object") continue;
    const { id, name } = entry as { id?: unknown; name?: unknown };
    if ((typeof id === "number" || typeof id === "string") && typeof name === "string" && name.trim() !== "") names.set(String(id), name);
  }
  return names;
}

// "Taille: L", "Couleur: Noir", "Couleur: Rouge": one pair per value, in the attributes' order.
export function attribute_pair_list(attributes: VariantAttributes | null | undefined, names?: AttributeNames): string[] {
  if (attributes === null || attributes === undefined || typeof attributes !== "object") return [];
  return Object.entries(attributes).flatMap(([key, values]) => {
    const name = names?.get(key) ?? key;
    return attribute_values(values).map((value) => `${name}: ${value}`);
  });
}
