export const maintenance_keys = {
  startup_status: ["startup-status"],
  backup_settings: ["backup-settings"],
  // Both reads of the data health check; `health` marks them stale together.
  health: ["data-health"],
  health_run: ["data-health", "run"],
  health_kept: ["data-health", "kept"],
} as const;
