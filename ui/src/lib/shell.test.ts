// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { init_translations } from "../i18n";

const reload_page = vi.fn();
vi.mock("./page", () => ({ reload_page: () => reload_page() }));
const {
  check_for_update,
  choose_save_target,
  download_and_install_update,
  open_file_dialog,
  open_folder_dialog,
  open_with_system,
  restart_app,
  RESTART_LOST_TEXT,
  RESTART_POLL_MS,
  RESTART_WAIT_MS,
  save_file_dialog,
  UPDATE_PROGRESS_EVENT,
} = await import("./shell");
type UpdateProgress = import("./shell").UpdateProgress;

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
init_translations("fr");

// The window's bridge as the shell defines it: it settles with the result or rejects with a text.
function install_bridge(answer: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
  const invoke = vi.fn(answer);
  window.__orvanta_ipc = { invoke };
  return invoke;
}

function progress(detail: UpdateProgress) {
  window.dispatchEvent(new CustomEvent(UPDATE_PROGRESS_EVENT, { detail }));
}

afterEach(async () => {
  delete window.__orvanta_ipc;
  vi.unstubAllGlobals();
  vi.useRealTimers();
  // A box that answered takes itself away on the next turn.
  await act(async () => new Promise((gone) => setTimeout(gone, 0)));
  document.body.replaceChildren();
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

describe("in the window", () => {
  it("saves to the path chosen in the save dialog, or nowhere when it is cancelled", async () => {
    const invoke = install_bridge(async () => "/home/shop/FAC-000001.pdf");
    await expect(choose_save_target("FAC-000001.pdf", [{ name: "PDF", extensions: ["pdf"] }])).resolves.toEqual({ path: "/home/shop/FAC-000001.pdf" });
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|save", { defaultPath: "FAC-000001.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] });
    install_bridge(async () => null);
    await expect(choose_save_target("FAC-000001.pdf", [])).resolves.toBeNull();
  });

  it("leaves the restart and the opening of an address to the shell", async () => {
    const invoke = install_bridge(() => new Promise(() => {}));
    void restart_app();
    void open_with_system({ url: "https://exemple.dz/aide" });
    await Promise.resolve();
    expect(invoke.mock.calls).toEqual([
      ["plugin:process|restart", {}],
      ["plugin:opener|open", { url: "https://exemple.dz/aide" }],
    ]);
  });
});

// A browser on the address of `orvanta serve`: no bridge, the calls go over HTTP.
describe("in a browser", () => {
  const fetch_mock = vi.fn();
  const answer = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
  const stub_fetch = () => {
    fetch_mock.mockReset();
    vi.stubGlobal("fetch", fetch_mock);
  };
  const called = () => fetch_mock.mock.calls.map(([url]) => decodeURIComponent(String(url)));
  const box = () => document.querySelector<HTMLElement>("[role=dialog]");
  const field = () => box()!.querySelector<HTMLInputElement>("input")!;
  const button = (text: string) => [...box()!.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
  const type_path = (text: string) =>
    act(async () => {
      const set_value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set_value.call(field(), text);
      field().dispatchEvent(new Event("input", { bubbles: true }));
    });
  // The answer to come, once the box is drawn (wrapped: an async function would wait for it).
  const opened = async <T,>(ask: () => Promise<T>): Promise<{ answer: Promise<T> }> => {
    let answer!: Promise<T>;
    await act(async () => {
      answer = ask();
    });
    return { answer };
  };

  it("keeps the proposed name for a download, without asking anything", async () => {
    stub_fetch();
    await expect(choose_save_target("FAC-2026-0042.pdf", [{ name: "PDF", extensions: ["pdf"] }])).resolves.toEqual({ download: "FAC-2026-0042.pdf" });
    expect(fetch_mock).not.toHaveBeenCalled();
  });

  it("asks for a folder in the page's own box: its title, one path field, Annuler and Choisir", async () => {
    stub_fetch();
    const { answer: chosen } = await opened(() => open_folder_dialog());
    expect(box()!.querySelector("h2")!.textContent).toBe("Choisir un dossier");
    expect(box()!.querySelector("label")!.textContent).toBe("Chemin sur l’ordinateur où MiravexBelvano fonctionne");
    expect(box()!.querySelectorAll("input")).toHaveLength(1);
    expect([...box()!.querySelectorAll(".dialog-footer button")].map((b) => b.textContent)).toEqual(["Annuler", "Choisir"]);
    expect(button("Choisir").disabled).toBe(true);
    await type_path("   ");
    expect(button("Choisir").disabled).toBe(true);
    await type_path("  /srv/sauvegardes  ");
    await act(async () => button("Choisir").click());
    await expect(chosen).resolves.toBe("/srv/sauvegardes");
    await act(async () => new Promise((gone) => setTimeout(gone, 0)));
    expect(box()).toBeNull();
    expect(fetch_mock).not.toHaveBeenCalled();
  });

  it.each([
    ["Annuler", () => act(async () => button("Annuler").click())],
    ["Escape", () => act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })))],
  ])("answers null when the file box is left with %s, even with a path typed", async (_how, leave) => {
    stub_fetch();
    const { answer: chosen } = await opened(() => open_file_dialog([{ name: "MiravexBelvano", extensions: ["db"] }]));
    expect(box()!.querySelector("h2")!.textContent).toBe("Choisir un fichier");
    await type_path("/srv/sauvegardes/orvanta-backup.db");
    await leave();
    await expect(chosen).resolves.toBeNull();
  });

  it("submits the typed path with Enter, under the title the screen gave", async () => {
    stub_fetch();
    const { answer: chosen } = await opened(() => open_file_dialog([], "Choisir une sauvegarde"));
    expect(box()!.querySelector("h2")!.textContent).toBe("Choisir une sauvegarde");
    await type_path("/srv/b.db");
    await act(async () => box()!.querySelector("form")!.requestSubmit());
    await expect(chosen).resolves.toBe("/srv/b.db");
  });

  it("restarts, waits for the new start to answer, then reloads the page once", async () => {
    vi.useFakeTimers();
    stub_fetch();
    fetch_mock
      .mockResolvedValueOnce(answer({ ok: null }))
      .mockRejectedValueOnce(new TypeError("Failed to fetch"))
      .mockResolvedValueOnce(answer({ error: "Redémarrage d'Orvanta en cours." }, 503))
      .mockResolvedValue(answer({ ok: { ok: true, app: "Orvanta", version: "1.0.8" } }));
    let settled = false;
    void restart_app().finally(() => (settled = true));
    await vi.advanceTimersByTimeAsync(RESTART_POLL_MS * 2);
    expect(reload_page).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(RESTART_POLL_MS);
    expect(reload_page).toHaveBeenCalledTimes(1);
    expect(called()).toEqual(["/ipc/plugin:process|restart", "/ipc/health_check", "/ipc/health_check", "/ipc/health_check"]);
    await vi.advanceTimersByTimeAsync(RESTART_POLL_MS * 10);
    expect(fetch_mock).toHaveBeenCalledTimes(4);
    expect(settled).toBe(false);
    reload_page.mockReset();
  });

  it("fails with the server's text when the restart is refused, and with its own when no new start answers", async () => {
    vi.useFakeTimers();
    stub_fetch();
    fetch_mock.mockResolvedValueOnce(answer({ error: "Redémarrage impossible : programme introuvable." }));
    await expect(restart_app()).rejects.toBe("Redémarrage impossible : programme introuvable.");
    expect(called()).toEqual(["/ipc/plugin:process|restart"]);

    fetch_mock.mockResolvedValueOnce(answer({ ok: null })).mockRejectedValue(new TypeError("Failed to fetch"));
    const lost = restart_app().catch((failure: unknown) => failure);
    await vi.advanceTimersByTimeAsync(RESTART_WAIT_MS + RESTART_POLL_MS);
    await expect(lost).resolves.toBe(RESTART_LOST_TEXT);
    expect(reload_page).not.toHaveBeenCalled();
  });

  it("opens a web address in a new tab, and leaves any other target to the program", async () => {
    stub_fetch();
    fetch_mock.mockResolvedValue(answer({ error: "Ouverture refusée : le chemin doit être absolu." }));
    const tab = { opener: window } as unknown as Window;
    const open = vi.fn(() => tab);
    vi.stubGlobal("open", open);
    await expect(open_with_system({ url: "https://exemple.dz/aide" })).resolves.toBeNull();
    expect(open).toHaveBeenCalledWith("https://exemple.dz/aide", "_blank");
    expect(tab.opener).toBeNull();
    await expect(open_with_system({ path: "factures/FAC.pdf" })).rejects.toBe("Ouverture refusée : le chemin doit être absolu.");
    expect(called()).toEqual(["/ipc/plugin:opener|open"]);
    expect(JSON.parse(fetch_mock.mock.calls[0][1].body)).toEqual({ path: "factures/FAC.pdf" });

    open.mockReturnValue(null as unknown as Window);
    await expect(open_with_system({ url: "http://127.0.0.1:8080/" })).rejects.toBe("Ouverture impossible : le navigateur a bloqué l’onglet de http://127.0.0.1:8080/.");
  });
});
