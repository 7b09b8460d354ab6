// The desktop shell's own services, reached through the same bridge as the core's commands but
// never seen by the core: update check and installation, restart, the native file dialogs and
// opening with the system's handler. In a browser (serve mode) the same jobs are done with the
// browser's means: a file is downloaded, a path is typed in the page's own dialog, a restart
// waits for `orvanta serve` to answer again and reloads the page, a web address opens in a new
// tab; the update installer is refused there with a text, like any failed command.
import { ask_path } from "../components/PathDialog";
import { invoke_command } from "./invoke";
import { reload_page } from "./page";
import { runs_in_window } from "./transport";

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

// Dispatched on `window` by the shell while an update downloads; only "Finished" (the whole
// package has arrived and is about to be checked and installed) matters to the header.
export const UPDATE_PROGRESS_EVENT = "orvanta:update-progress";

export type UpdateProgress =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface DialogFilter {
  name: string;
  // Without the dot: ["pdf"].
  extensions: string[];
}

// The newer version the feed offers, or null when there is none.
export function check_for_update(): Promise<UpdateOffer | null> {
  return invoke_command<UpdateOffer | null>("plugin:updater|check", {});
}

// Settles once the offered update is installed; the progress events seen meanwhile go to
// `on_progress`. The program keeps running the old version until it is restarted.
export async function download_and_install_update(on_progress?: (progress: UpdateProgress) => void): Promise<void> {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<UpdateProgress>).detail;
    if (detail && typeof detail === "object" && typeof detail.event === "string") on_progress?.(detail);
  };
  window.addEventListener(UPDATE_PROGRESS_EVENT, listener);
  try {
    await invoke_command<null>("plugin:updater|download_and_install", {});
  } finally {
    window.removeEventListener(UPDATE_PROGRESS_EVENT, listener);
  }
}

export const RESTART_POLL_MS = 300;
export const RESTART_WAIT_MS = 60_000;
export const RESTART_LOST_TEXT =
  "MiravexBelvano ne répond plus depuis son redémarrage : relancez orvanta serve puis rouvrez l’adresse qu’il affiche.";

// Does not settle when it succeeds: the program is replaced by a new start of itself. In a
// browser the page then reloads, as soon as the new start answers on the same address.
export async function restart_app(): Promise<never> {
  if (runs_in_window()) return invoke_command<never>("plugin:process|restart", {});
  await invoke_command<null>("plugin:process|restart", {});
  await wait_for_new_start();
  reload_page();
  return new Promise<never>(() => {});
}

// The process that answered the restart turns every call away until it is replaced, so the first
// answer that comes back is the new start's.
async function wait_for_new_start(): Promise<void> {
  const deadline = Date.now() + RESTART_WAIT_MS;
  for (;;) {
    await new Promise((waited) => setTimeout(waited, RESTART_POLL_MS));
    try {
      await invoke_command("health_check", {});
      return;
    } catch {
      if (Date.now() >= deadline) throw RESTART_LOST_TEXT;
    }
  }
}

// The chosen folder, or null when the dialog was cancelled.
export function open_folder_dialog(title?: string): Promise<string | null> {
  if (!runs_in_window()) return ask_path({ title: title ?? "Choisir un dossier" });
  return invoke_command<string | null>("plugin:dialog|open", { directory: true, multiple: false, title: title ?? null });
}

// One file matching the filters, or null when the dialog was cancelled.
export function open_file_dialog(filters: DialogFilter[], title?: string): Promise<string | null> {
  if (!runs_in_window()) return ask_path({ title: title ?? "Choisir un fichier" });
  return invoke_command<string | null>("plugin:dialog|open", { directory: false, multiple: false, filters, title: title ?? null });
}

// The window's save dialog: the path the user chose to save to (proposed name first), or null
// when cancelled.
export function save_file_dialog(proposed_name: string, filters: DialogFilter[]): Promise<string | null> {
  return invoke_command<string | null>("plugin:dialog|save", { defaultPath: proposed_name, filters });
}

// Where a file the user saves goes: in the window the path chosen in the save dialog, in a
// browser a download under the proposed name. Null: the dialog was cancelled.
export type SaveTarget = { path: string } | { download: string };

export async function choose_save_target(proposed_name: string, filters: DialogFilter[]): Promise<SaveTarget | null> {
  if (!runs_in_window()) return { download: proposed_name };
  const path = await save_file_dialog(proposed_name, filters);
  return path ? { path } : null;
}

// An http, https, mailto or tel address, or an absolute path, opened with the system's handler.
// In a browser a web address opens in a new tab of that browser.
export async function open_with_system(target: { url: string } | { path: string }): Promise<null> {
  if (!runs_in_window() && "url" in target && /^https?:\/\//i.test(target.url)) {
    const tab = window.open(target.url, "_blank");
    if (!tab) throw `Ouverture impossible : le navigateur a bloqué l’onglet de ${target.url}.`;
    tab.opener = null;
    return null;
  }
  return invoke_command<null>("plugin:opener|open", target);
}
