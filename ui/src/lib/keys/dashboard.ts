export const dashboard_keys = {
  stats: ["dashboard"],
} as const;
