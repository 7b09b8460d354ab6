export const access_keys = {
  users: ["users"],
  roles: ["roles"],
  permissions: ["permissions"],
  audit: ["audit-events"],
  audit_search: (search: string) => ["audit-events", search],
} as const;
