// Reads and actions the layout, the sidebar and the header share.
import { useCallback } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "react-router-dom";
import { disconnect_miravex_seller, get_sync_status } from "../commands/marketplace";
import { list_currencies } from "../commands/company";
import { get_backup_settings } from "../commands/maintenance";
import { MIRAVEX_SESSION_STORAGE_KEY } from "./sync_view";
import { marketplace_keys } from "../lib/keys/marketplace";
import { maintenance_keys } from "../lib/keys/maintenance";
import { company_keys } from "../lib/keys/company";

export const SESSION_WATCH_MS = 300_000;
export const SYNC_STATUS_MS = 60_000;
export const SYNC_QUEUE_MS = 30_000;

// Read once a session exists, then every minute; never retried.
export function use_sync_status(has_session: boolean) {
  return useQuery({
    queryKey: marketplace_keys.sync_status,
    queryFn: get_sync_status,
    enabled: has_session,
    retry: false,
    refetchInterval: has_session ? SYNC_STATUS_MS : false,
  });
}

export { use_company } from "../state/company";

export function use_currencies() {
  return useQuery({ queryKey: company_keys.currencies, queryFn: list_currencies });
}

export function use_backup_settings() {
  return useQuery({ queryKey: maintenance_keys.backup_settings, queryFn: get_backup_settings });
}

export function forget_local_session(): void {
  try {
    window.localStorage.removeItem(MIRAVEX_SESSION_STORAGE_KEY);
  } catch {
    // Nothing kept, nothing to remove.
  }
}

// Sign-out, by the user or because the session ended: the marketplace is told (a refusal changes
// nothing), the local copy and the cached session go, and the sign-in screen replaces the page.
export function use_end_session(): () => Promise<void> {
  const query_client = useQueryClient();
  const navigate = useNavigate();
  return useCallback(async () => {
    await disconnect_miravex_seller().catch(() => {});
    forget_local_session();
    await query_client.cancelQueries({ queryKey: marketplace_keys.session });
    navigate("/login", { replace: true });
    query_client.removeQueries({ queryKey: marketplace_keys.session });
  }, [query_client, navigate]);
}
