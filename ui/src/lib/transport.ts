// The one place that knows how a call reaches the core. The desktop shell injects
// `window.__orvanta_ipc` before the page runs; without it the page was opened from the address that
// `orvanta serve` printed and talks to the same dispatcher over HTTP on the loopback interface.
// Either way a call settles with the command's JSON result or rejects with a text.

export type CommandArgs = Record<string, unknown>;

export interface ShellBridge {
  invoke(command: string, args: CommandArgs): Promise<unknown>;
}

declare global {
  interface Window {
    __orvanta_ipc?: ShellBridge;
  }
}

export const SERVE_TOKEN_STORAGE_KEY = "orvanta.serve-token";

// Kept in sessionStorage rather than localStorage: the token belongs to one run of `orvanta serve`
// and to this tab, but a reload without the query parameter must keep working.
export function capture_serve_token(location: Location = window.location, storage: Storage = window.sessionStorage): void {
  const token = new URLSearchParams(location.search).get("token");
  if (token) {
    storage.setItem(SERVE_TOKEN_STORAGE_KEY, token);
  }
}

function serve_token(): string {
  return window.sessionStorage.getItem(SERVE_TOKEN_STORAGE_KEY) ?? "";
}

function cause_text(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

async function invoke_over_http(command: string, args: CommandArgs): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Orvanta-Token": serve_token() },
      body: JSON.stringify(args),
    });
  } catch (failure) {
    throw `Liaison avec Orvanta impossible : ${cause_text(failure)}`;
  }
  let body: unknown = undefined;
  let unreadable = "";
  try {
    body = JSON.parse(await response.text());
  } catch (failure) {
    unreadable = cause_text(failure);
  }
  // The server explains its own refusals (a wrong token, a body it cannot read) the same way as a
  // command's failure, whatever the HTTP status.
  if (body !== null && typeof body === "object" && "error" in body) {
    throw String((body as { error: unknown }).error);
  }
  if (response.status === 403) {
    throw "Liaison avec Orvanta refusée : jeton de session invalide. Rouvrez l'adresse affichée par orvanta serve.";
  }
  if (!response.ok) {
    throw `Liaison avec Orvanta impossible : HTTP ${response.status}`;
  }
  if (unreadable) {
    throw `Réponse illisible d'Orvanta pour ${command} : ${unreadable}`;
  }
  if (body !== null && typeof body === "object" && "ok" in body) {
    return (body as { ok: unknown }).ok;
  }
  throw `Réponse illisible d'Orvanta pour ${command} : ni résultat ni erreur.`;
}

async function invoke_over_shell(bridge: ShellBridge, command: string, args: CommandArgs): Promise<unknown> {
  try {
    return await bridge.invoke(command, args);
  } catch (failure) {
    // The shell rejects with the command's text; anything else is the bridge's own fault.
    throw typeof failure === "string" ? failure : cause_text(failure);
  }
}

// Also carries the shell's own operations ("plugin:dialog|save", "plugin:process|restart", …):
// they travel the same way as commands.
export function transport_invoke(command: string, args: CommandArgs): Promise<unknown> {
  const bridge = window.__orvanta_ipc;
  if (bridge && typeof bridge.invoke === "function") {
    return invoke_over_shell(bridge, command, args);
  }
  return invoke_over_http(command, args);
}
