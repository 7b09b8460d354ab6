export const item_keys = {
  all: ["items"],
  page: <P>(asked: P) => ["items", "page", asked],
  suggestions: (search: string, category_id: number | null | undefined) => ["items", "suggestions", search, category_id],
  any: ["items", "any"],
  choices: (search: string) => ["items", "choices", search],
  // One product read by its id, whatever page holds it.
  one: (id: number | null) => ["item", id],
} as const;
