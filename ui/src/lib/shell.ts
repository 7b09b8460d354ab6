// The desktop shell's own services, reached through the same bridge as the core's commands but
// never seen by the core: update check and installation, restart, the native file dialogs and
// opening with the system's handler. Outside the window (serve mode) the shell refuses what it
// cannot do there with a text, like any failed command.
import { invoke_command } from "./invoke";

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

// Does not settle when it succeeds: the program is replaced by a new start of itself.
export function restart_app(): Promise<never> {
  return invoke_command<never>("plugin:process|restart", {});
}

// The chosen folder, or null when the dialog was cancelled.
export function open_folder_dialog(title?: string): Promise<string | null> {
  return invoke_command<string | null>("plugin:dialog|open", { directory: true, multiple: false, title: title ?? null });
}

// One file matching the filters, or null when the dialog was cancelled.
export function open_file_dialog(filters: DialogFilter[], title?: string): Promise<string | null> {
  return invoke_command<string | null>("plugin:dialog|open", { directory: false, multiple: false, filters, title: title ?? null });
}

// The path the user chose to save to (proposed name first), or null when cancelled.
export function save_file_dialog(proposed_name: string, filters: DialogFilter[]): Promise<string | null> {
  return invoke_command<string | null>("plugin:dialog|save", { defaultPath: proposed_name, filters });
}

// An http, https, mailto or tel address, or an absolute path, opened with the system's handler.
export function open_with_system(target: { url: string } | { path: string }): Promise<null> {
  return invoke_command<null>("plugin:opener|open", target);
}
