// @vitest-environment jsdom
// The client choices of the sales forms and of the till on a shop with many clients: they ask the
// core for a bounded page or a search, never for the whole file, and show a saved client read by id.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, type ReactNode } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Client } from "../../commands/parties";
import { init_translations } from "../../i18n";
import { create_query_client } from "../../lib/query";

const client = (id: number): Client => ({
  id,
  companyName: id % 2 === 0 ? `SARL ${String(id).padStart(5, "0")}` : null,
  contactName: `Contact ${String(id).padStart(5, "0")}`,
  address: null,
  phone: `0550${String(id).padStart(6, "0")}`,
  email: null,
  nif: null,
  nis: null,
  ai: null,
  rc: null,
  notes: null,
  createdAt: "2026-01-01 00:00:00",
  externalKey: null,
  remoteId: null,
  remoteSource: null,
  clientScope: "local",
  syncLocked: false,
  mergedIntoId: null,
  archivedAt: null,
});
// In the core's order (contact name, then id).
const CLIENTS = Array.from({ length: 20_000 }, (_, at) => client(at + 1));
const calls: string[] = [];
vi.mock("../../commands/parties", () => ({
  list_clients: () => {
    calls.push("list_clients");
    return Promise.resolve(CLIENTS);
  },
  search_clients: (search: string, limit: number) => {
    calls.push(`search_clients ${JSON.stringify(search)} ${limit}`);
    const needle = search.trim().toLowerCase();
    const found = CLIENTS.filter((c) => [c.contactName, c.companyName ?? "", c.phone ?? ""].some((text) => text.toLowerCase().includes(needle)));
    return Promise.resolve(found.slice(0, Math.min(limit, 100)));
  },
  get_client: (id: number) => {
    calls.push(`get_client ${id}`);
    const found = CLIENTS.find((c) => c.id === id);
    return found ? Promise.resolve(found) : Promise.reject(new Error(`Client introuvable (${id})`));
  },
}));
const { ClientSelect } = await import("./kit");
const { ClientPicker } = await import("../pos/PosCart");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
init_translations("fr");

let container: HTMLDivElement;
let root: ReactRoot;
beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
});

async function show(node: ReactNode) {
  await act(async () => root.render(<QueryClientProvider client={create_query_client()}>{node}</QueryClientProvider>));
}
async function settle() {
  for (let round = 0; round < 3; round += 1) await act(async () => vi.advanceTimersByTime(300));
}
function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
const options = () => [...container.querySelectorAll("select option")].map((option) => option.textContent);

describe("the client list box of the sales forms", () => {
  it("offers the first page for an empty box, then the matches of the text typed, and gives the chosen id", async () => {
    const chosen: number[] = [];
    await show(<ClientSelect label="Client" value={0} onChange={(id) => chosen.push(id)} />);
    await settle();
    expect(calls).toEqual(['search_clients "" 100']);
    expect(options()).toHaveLength(101);
    expect(options().slice(0, 3)).toEqual(["— Client —", "Contact 00001", "SARL 00002"]);

    const search = container.querySelector<HTMLInputElement>('input[type="search"]')!;
    expect(search.getAttribute("aria-label")).toBe("Rechercher par nom, société, NIF ou téléphone");
    await act(async () => type(search, "  0550019999 "));
    await settle();
    expect(calls).toEqual(['search_clients "" 100', 'search_clients "0550019999" 100']);
    expect(options()).toEqual(["— Client —", "Contact 19999"]);

    const select = container.querySelector("select")!;
    select.value = "19999";
    await act(async () => select.dispatchEvent(new Event("change", { bubbles: true })));
    expect(chosen).toEqual([19999]);
  });

  it("shows a saved document's client read by its id when it lies beyond the first page", async () => {
    await show(<ClientSelect label="Client" value={15_000} onChange={() => undefined} />);
    await settle();
    expect(calls.sort()).toEqual(['get_client 15000', 'search_clients "" 100']);
    const select = container.querySelector("select")!;
    expect(select.value).toBe("15000");
    expect(select.selectedOptions[0].textContent).toBe("SARL 15000");
    expect(options()[1]).toBe("SARL 15000");
  });
});

describe("the till's client choice", () => {
  it("searches the core as it is typed and chooses with Enter only among the answer for the text in the box", async () => {
    const chosen: (Client | null)[] = [];
    await show(<ClientPicker chosen={null} onChoose={(c) => chosen.push(c)} />);
    await settle();
    // Nothing is read before the box is opened.
    expect(calls).toEqual([]);
    const box = container.querySelector<HTMLInputElement>('[role="combobox"]')!;
    await act(async () => box.dispatchEvent(new FocusEvent("focusin", { bubbles: true })));
    await settle();
    expect(calls).toEqual(['search_clients "" 100']);
    expect(container.querySelectorAll('[role="option"]')).toHaveLength(100);

    await act(async () => type(box, "Contact 12345"));
    // Enter before the answer for the new text chooses nothing.
    await act(async () => box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(chosen).toEqual([]);
    await settle();
    expect(calls).toEqual(['search_clients "" 100', 'search_clients "Contact 12345" 100']);
    expect([...container.querySelectorAll('[role="option"]')].map((li) => li.textContent)).toEqual(["Contact 12345 · 0550012345"]);
    await act(async () => box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(chosen.map((c) => c?.id)).toEqual([12345]);
  });

  it("says so when no client holds the text, and shows the chosen client in the closed box", async () => {
    await show(<ClientPicker chosen={CLIENTS[41]} onChoose={() => undefined} />);
    const box = container.querySelector<HTMLInputElement>('[role="combobox"]')!;
    expect(box.value).toBe("Contact 00042 · 0550000042");
    await act(async () => box.dispatchEvent(new FocusEvent("focusin", { bubbles: true })));
    await act(async () => type(box, "zzz"));
    await settle();
    expect(container.querySelector(".pos-empty")?.textContent).toBe("Aucun client trouvé.");
    expect(calls).not.toContain("list_clients");
  });

  it("opens on the chosen client's entry with the first clients listed, and emptying it goes back to the walk-in client", async () => {
    const chosen: (Client | null)[] = [];
    await show(<ClientPicker chosen={CLIENTS[41]} onChoose={(c) => chosen.push(c)} />);
    const box = container.querySelector<HTMLInputElement>('[role="combobox"]')!;
    await act(async () => box.dispatchEvent(new FocusEvent("focusin", { bubbles: true })));
    await settle();
    expect(box.value).toBe("Contact 00042 · 0550000042");
    expect(calls).toEqual(['search_clients "" 100']);
    expect(container.querySelectorAll('[role="option"]')).toHaveLength(100);
    await act(async () => type(box, "Contact 0004"));
    expect(chosen).toEqual([]);
    await act(async () => type(box, ""));
    expect(chosen).toEqual([null]);
  });
});
