// A variant's attributes map an attribute name to its list of values. Data from the marketplace may
// give one value as a bare text (or number) instead: it counts as a list of that one value, so
// every screen that draws the attributes reads them through here.
export type VariantAttributes = Record<string, readonly unknown[] | unknown>;

export function attribute_values(values: unknown): string[] {
  if (Array.isArray(values)) return values.filter((value) => value !== null && value !== undefined).map(String);
  if (values === null || values === undefined || typeof values === "object") return [];
  return [String(values)];
}

// "Taille: L", "Couleur: Noir", "Couleur: Rouge": one pair per value, in the attributes' order.
export function attribute_pair_list(attributes: VariantAttributes | null | undefined): string[] {
  if (attributes === null || attributes === undefined || typeof attributes !== "object") return [];
  return Object.entries(attributes).flatMap(([name, values]) => attribute_values(values).map((value) => `${name}: ${value}`));
}
