export const pos_keys = {
  sales: ["pos-sales"],
  sales_from: (from: string) => ["pos-sales", from],
} as const;
