// What the sign-in and registration screens share: the device name the marketplace lists the
// computer under, the verification code's filter, the automatic seller sign-in that follows a
// verification, and handing the session to the layout.
import type { QueryClient } from "@tanstack/react-query";
import type { MarketplaceSession } from "../../commands/marketplace";
import { error_display_text } from "../../lib/invoke";
import { marketplace_keys } from "../../lib/keys/marketplace";

export const SESSION_COPY_STORAGE_KEY = "orvanta-miravex-session";
export const DEVICE_NAME_PREFIX = "MiravexBelvano - ";
export const FALLBACK_DEVICE_NAME = "Poste vendeur";
export const CODE_LENGTH = 6;
export const SIGN_IN_RETRY_DELAY_MS = 800;
export const DONE_REDIRECT_DELAY_MS = 900;

export function default_device_name(platform: string | null | undefined): string {
  return platform ? DEVICE_NAME_PREFIX + platform : FALLBACK_DEVICE_NAME;
}

export function browser_device_name(): string {
  return default_device_name(typeof navigator === "undefined" ? "" : navigator.platform);
}

// Keeps only the digits, at most the code's six.
export function only_code_digits(typed: string): string {
  return typed.replace(/\D/g, "").slice(0, CODE_LENGTH);
}

export function is_complete_code(code: string): boolean {
  return /^\d{6}$/.test(code);
}

// The layout asks the core for the session itself; the copy in storage is for nothing else, and the
// cache entry spares the layout a second read right after sign-in.
export function hand_session_to_layout(query_client: QueryClient, session: MarketplaceSession): void {
  try {
    window.localStorage.setItem(SESSION_COPY_STORAGE_KEY, JSON.stringify(session));
  } catch {
    // Without storage the session still lives in the core and in the cache.
  }
  query_client.setQueryData(marketplace_keys.session, session);
}

export type SignInOutcome = { ok: true; session: MarketplaceSession } | { ok: false; text: string };

const wait = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// The marketplace may take a moment to open the desktop access of an account it has just verified:
// one failed sign-in is tried again once, 800 ms later.
export async function sign_in_after_verification(
  connect: () => Promise<MarketplaceSession>,
  fallback_text: string,
  pause: (ms: number) => Promise<void> = wait,
): Promise<SignInOutcome> {
  let last_text = "";
  for (let attempt = 0; attempt < 2; attempt++) {
    if (attempt > 0) await pause(SIGN_IN_RETRY_DELAY_MS);
    try {
      return { ok: true, session: await connect() };
    } catch (failure) {
      last_text = failure == null ? "" : error_display_text(failure);
    }
  }
  return { ok: false, text: last_text || fallback_text };
}
