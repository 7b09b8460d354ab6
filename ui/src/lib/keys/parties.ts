export const client_keys = {
  all: ["clients"],
  search: (asked: string) => ["clients", "search", asked],
  one: (id: number | null) => ["clients", "one", id],
} as const;

export const supplier_keys = {
  all: ["suppliers"],
  list: (include_inactive: boolean) => ["suppliers", include_inactive],
} as const;
