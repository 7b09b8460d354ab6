export const tax_rate_keys = {
  all: ["tax-rates"],
} as const;
