// The reference lists of the parts catalogue; every key of them starts with "catalog-".
export const catalog_keys = {
  attribute_names: (lang: string) => ["catalog-attribute-names", lang],
  summary: (lang: string) => ["catalog-summary", lang],
  vehicles: (make_id: number, lang: string) => ["catalog-vehicles", make_id, lang],
  category_options: <S>(selected: S, lang: string) => ["catalog-category-options", selected, lang],
  warranties: (lang: string) => ["catalog-warranties", lang],
  part_search: (name: string, lang: string, category: string | null) => ["part-catalog-search", name, lang, category],
} as const;

export function is_catalog_key(key: readonly unknown[]): boolean {
  return typeof key[0] === "string" && key[0].startsWith("catalog-");
}
