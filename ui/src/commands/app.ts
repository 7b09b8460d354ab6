// Application core: the two commands the frame needs before any screen is drawn.
// Each later command group adds a file of its own beside this one (clients.ts, documents.ts, …),
// one small wrapper per command that fixes its argument keys.
import { invoke_command } from "../lib/invoke";

export interface HealthCheck {
  ok: boolean;
  app: string;
  version: string;
}

export interface StartupStatus {
  databaseReady: boolean;
  databaseError: string | null;
}

export function health_check(): Promise<HealthCheck> {
  return invoke_command<HealthCheck>("health_check");
}

export function get_startup_status(): Promise<StartupStatus> {
  return invoke_command<StartupStatus>("get_startup_status");
}
