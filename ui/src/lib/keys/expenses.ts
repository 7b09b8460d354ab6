export const expense_keys = {
  all: ["expenses"],
  list: (trash: boolean) => ["expenses", trash],
} as const;
