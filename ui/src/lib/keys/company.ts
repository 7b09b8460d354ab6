export const company_keys = {
  company: ["company"],
  currencies: ["currencies"],
} as const;
