// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  check_for_update,
  download_and_install_update,
  open_file_dialog,
  open_folder_dialog,
  save_file_dialog,
  UPDATE_PROGRESS_EVENT,
  type UpdateProgress,
} from "./shell";

// The window's bridge as the shell defines it: it settles with the result or rejects with a text.
function install_bridge(answer: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
  const invoke = vi.fn(answer);
  window.__orvanta_ipc = { invoke };
  return invoke;
}

function progress(detail: UpdateProgress) {
  window.dispatchEvent(new CustomEvent(UPDATE_PROGRESS_EVENT, { detail }));
}

afterEach(() => {
  delete window.__orvanta_ipc;
});

describe("shell operations", () => {
  it("send the names and argument keys the shell decodes", async () => {
    const invoke = install_bridge(async (command) => (command === "plugin:updater|check" ? null : "/home/shop/x"));
    await expect(check_for_update()).resolves.toBeNull();
    await expect(open_folder_dialog()).resolves.toBe("/home/shop/x");
    await open_file_dialog([{ name: "Base Orvanta", extensions: ["db"] }]);
    await save_file_dialog("FAC-000001.pdf", [{ name: "PDF", extensions: ["pdf"] }]);
    expect(invoke.mock.calls).toEqual([
      ["plugin:updater|check", {}],
      ["plugin:dialog|open", { directory: true, multiple: false, title: null }],
      ["plugin:dialog|open", { directory: false, multiple: false, filters: [{ name: "Base Orvanta", extensions: ["db"] }], title: null }],
      ["plugin:dialog|save", { defaultPath: "FAC-000001.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] }],
    ]);
  });

  it("pass the shell's refusal text through unchanged", async () => {
    install_bridge(() => Promise.reject("Les boîtes de dialogue ne sont disponibles que dans la fenêtre de l'application."));
    await expect(save_file_dialog("a.pdf", [])).rejects.toBe(
      "Les boîtes de dialogue ne sont disponibles que dans la fenêtre de l'application.",
    );
  });

  it("report the download's progress while the install runs, and stop listening afterwards", async () => {
    let finish!: () => void;
    install_bridge(
      () =>
        new Promise((resolve) => {
          finish = () => resolve(null);
        }),
    );
    const seen: string[] = [];
    const install = download_and_install_update((p) => seen.push(p.event));
    progress({ event: "Started", data: { contentLength: 10 } });
    progress({ event: "Progress", data: { chunkLength: 10 } });
    progress({ event: "Finished" });
    finish();
    await install;
    progress({ event: "Finished" });
    expect(seen).toEqual(["Started", "Progress", "Finished"]);
  });

  it("stop listening when the install fails, and fail with the shell's text", async () => {
    install_bridge(() => Promise.reject("Signature de la mise à jour invalide."));
    const seen: string[] = [];
    await expect(download_and_install_update((p) => seen.push(p.event))).rejects.toBe("Signature de la mise à jour invalide.");
    progress({ event: "Finished" });
    expect(seen).toEqual([]);
  });
});
