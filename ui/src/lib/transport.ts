// The one place that knows how a call reaches the core. The desktop shell injects
// `window.__orvanta_ipc` before the page runs; without it the page was opened from the address that
// `orvanta serve` printed and talks to the same dispatcher over HTTP on the loopback interface.
// Either way a call settles with the command's JSON result or rejects with a text.

import { AnswerRows } from "./answer_rows";

export type CommandArgs = Record<string, unknown>;

export interface ShellBridge {
  invoke(command: string, args: CommandArgs): Promise<unknown>;
}

declare global {
  interface Window {
    __orvanta_ipc?: ShellBridge;
  }
}

// Whether the page runs in the desktop window, whose shell injected the bridge, rather than in a
// browser on the address of `orvanta serve`.
export function runs_in_window(): boolean {
  return window_bridge() !== null;
}

function window_bridge(): ShellBridge | null {
  const bridge = window.__orvanta_ipc;
  return bridge != null && typeof bridge.invoke === "function" ? bridge : null;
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

async function post_call(command: string, args: CommandArgs): Promise<Response> {
  try {
    return await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Orvanta-Token": serve_token() },
      body: JSON.stringify(args),
    });
  } catch (failure) {
    throw `Liaison avec Orvanta impossible : ${cause_text(failure)}`;
  }
}

// The command's result out of the answer's whole text, or the text to reject with. `unread` is
// why the body could not be read, when it could not.
function settle_answer(command: string, response: Response, text: string, unread = ""): unknown {
  let body: unknown = undefined;
  let unreadable = unread;
  if (!unreadable) {
    try {
      body = JSON.parse(text);
    } catch (failure) {
      unreadable = cause_text(failure);
    }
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

async function settle_whole_answer(command: string, response: Response): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch (failure) {
    return settle_answer(command, response, "", cause_text(failure));
  }
  return settle_answer(command, response, text);
}

async function invoke_over_http(command: string, args: CommandArgs): Promise<unknown> {
  return settle_whole_answer(command, await post_call(command, args));
}

// Pieces already received resolve the next read at once, in the same task: without leaving it,
// and long enough for a frame, the page would draw nothing before the last row is read. A hidden
// page draws no frame, hence the timer.
function let_the_page_draw(): Promise<void> {
  return new Promise((drawn) => {
    const timer = setTimeout(drawn, 50);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() => {
      clearTimeout(timer);
      setTimeout(drawn, 0);
    });
  });
}

// Often enough for the list to grow visibly, rarely enough to leave the time to the reading.
const ROWS_REPORT_INTERVAL_MS = 100;

// The first rows are cut from a short start of the first piece, which may hold megabytes.
const FIRST_ROWS_TEXT = 64 * 1024;

async function invoke_rows_over_http(command: string, args: CommandArgs, on_rows: (rows: unknown[]) => void): Promise<unknown> {
  const response = await post_call(command, args);
  const reader = response.ok && response.body ? response.body.getReader() : null;
  if (!reader) return settle_whole_answer(command, response);
  const cutter = new AnswerRows();
  const decoder = new TextDecoder();
  const rows: unknown[] = [];
  let text = "";
  let reported_at = -Infinity;
  const take = async (part: string) => {
    const whole_rows = cutter.push(part);
    if (whole_rows === null) return;
    try {
      for (const row of JSON.parse(`[${whole_rows}]`) as unknown[]) rows.push(row);
    } catch {
      cutter.give_up();
      return;
    }
    const now = performance.now();
    if (now - reported_at >= ROWS_REPORT_INTERVAL_MS) {
      reported_at = now;
      on_rows(rows.slice());
      await let_the_page_draw();
    }
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      const piece = decoder.decode(value, { stream: !done });
      text += piece;
      if (rows.length === 0 && piece.length > FIRST_ROWS_TEXT) {
        await take(piece.slice(0, FIRST_ROWS_TEXT));
        await take(piece.slice(FIRST_ROWS_TEXT));
      } else {
        await take(piece);
      }
      if (done) break;
    }
  } catch (failure) {
    return settle_answer(command, response, "", cause_text(failure));
  }
  return cutter.complete() ? rows : settle_answer(command, response, text);
}

async function invoke_over_shell(bridge: ShellBridge, command: string, args: CommandArgs): Promise<unknown> {
  try {
    return await bridge.invoke(command, args);
  } catch (failure) {
    // The shell rejects with the command's text; anything else is the bridge's own fault.
    throw typeof failure === "string" ? failure : cause_text(failure);
  }
}

// For a command that answers a long list: while the answer arrives, `on_rows` receives the rows
// read so far (a new array each time, growing), so a screen can draw its first rows long before
// the end of tens of thousands. Settles exactly as transport_invoke does. The window's bridge hands
// over whole results, so there `on_rows` is never called.
export function transport_invoke_rows(command: string, args: CommandArgs, on_rows: (rows: unknown[]) => void): Promise<unknown> {
  const bridge = window_bridge();
  if (bridge) return invoke_over_shell(bridge, command, args);
  return invoke_rows_over_http(command, args, on_rows);
}

// Also carries the shell's own operations ("plugin:dialog|save", "plugin:process|restart", …):
// they travel the same way as commands.
export function transport_invoke(command: string, args: CommandArgs): Promise<unknown> {
  const bridge = window_bridge();
  if (bridge) return invoke_over_shell(bridge, command, args);
  return invoke_over_http(command, args);
}
