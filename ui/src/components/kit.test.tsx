// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { MemoryRouter, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { init_translations } from "../i18n";
import { use_saved_indicator, use_status_message } from "../lib/status";
import { use_url_intent, without_parameter } from "../lib/url_intent";
import { Dialog } from "./Dialog";
import { DataTable } from "./DataTable";
import { StatusLine } from "./StatusLine";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
init_translations("fr");

let container: HTMLDivElement;
let root: ReactRoot;
beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
});
const render = (node: React.ReactNode) => act(async () => root.render(node));

interface Row {
  id: number;
  name: string;
}

function IntentProbe({ rows, opened, new_allowed }: { rows: Row[] | undefined; opened: string[]; new_allowed?: boolean | null }) {
  const location = useLocation();
  use_url_intent<Row>({
    rows,
    id_of: (row) => row.id,
    on_new: () => opened.push("new"),
    on_focus: (row) => opened.push(`focus ${row.name}`),
    new_allowed,
  });
  return <output>{`${location.pathname}${location.search}`}</output>;
}

describe("use_url_intent", () => {
  it("opens the form for ?new=1 at once and leaves the bare path", async () => {
    const opened: string[] = [];
    await render(
      <MemoryRouter initialEntries={["/clients?new=1"]}>
        <IntentProbe rows={undefined} opened={opened} />
      </MemoryRouter>,
    );
    expect(opened).toEqual(["new"]);
    expect(container.textContent).toBe("/clients");
  });

  it("waits for the list to hold the id, opens it once, and keeps an unknown id in the address", async () => {
    const opened: string[] = [];
    const tree = (rows: Row[] | undefined, entry: string) => (
      <MemoryRouter initialEntries={[entry]}>
        <IntentProbe rows={rows} opened={opened} />
      </MemoryRouter>
    );
    await render(tree(undefined, "/items?focus=7&tab=x"));
    expect(opened).toEqual([]);
    await render(tree([{ id: 3, name: "filtre" }], "/items?focus=7&tab=x"));
    expect(opened).toEqual([]);
    expect(container.textContent).toBe("/items?focus=7&tab=x");
    await render(tree([{ id: 3, name: "filtre" }, { id: 7, name: "plaquette" }], "/items?focus=7&tab=x"));
    await render(tree([{ id: 3, name: "filtre" }, { id: 7, name: "plaquette" }], "/items?focus=7&tab=x"));
    expect(opened).toEqual(["focus plaquette"]);
    expect(container.textContent).toBe("/items?tab=x");
  });

  it("holds ?new=1 while the right is unknown, then opens the form only when it is granted", async () => {
    const cases: [string, (boolean | null)[], string[]][] = [
      ["granted once the session is read", [null, true], ["new"]],
      ["refused once the session is read", [null, false], []],
      ["refused at once", [false], []],
    ];
    for (const [name, steps, expected] of cases) {
      const opened: string[] = [];
      for (const allowed of steps.slice(0, -1)) {
        await render(
          <MemoryRouter key={name} initialEntries={["/clients?new=1"]}>
            <IntentProbe rows={[]} opened={opened} new_allowed={allowed} />
          </MemoryRouter>,
        );
        expect(opened, name).toEqual([]);
        expect(container.textContent, name).toBe("/clients?new=1");
      }
      await render(
        <MemoryRouter key={name} initialEntries={["/clients?new=1"]}>
          <IntentProbe rows={[]} opened={opened} new_allowed={steps.at(-1)} />
        </MemoryRouter>,
      );
      expect(opened, name).toEqual(expected);
      expect(container.textContent, name).toBe("/clients");
    }
  });

  it("removes one parameter and keeps the others", () => {
    expect(without_parameter("?focus=3", "focus")).toBe("");
    expect(without_parameter("?a=1&focus=3&b=2", "focus")).toBe("?a=1&b=2");
  });
});

function StatusProbe() {
  const status = use_status_message();
  const saved = use_saved_indicator();
  return (
    <div>
      <button type="button" onClick={() => status.show("Premier")}>a</button>
      <button type="button" onClick={() => status.show("Refusé", "error")}>b</button>
      <button type="button" onClick={() => saved.mark()}>c</button>
      <StatusLine status={status} />
      {saved.visible ? <span className="saved">Enregistré</span> : null}
    </div>
  );
}

describe("status message and saved indicator", () => {
  it("clears a message 8 s after it was set, counting from the latest message, and the saved mark after 2 s", async () => {
    vi.useFakeTimers();
    await render(<StatusProbe />);
    const click = (label: string) =>
      act(async () => [...container.querySelectorAll("button")].find((b) => b.textContent === label)!.click());
    const line = () => container.querySelector(".status-line");
    await click("a");
    expect(line()?.textContent).toBe("Premier");
    expect(line()?.getAttribute("role")).toBe("status");
    await act(async () => vi.advanceTimersByTime(5_000));
    await click("b");
    await act(async () => vi.advanceTimersByTime(5_000));
    expect(line()?.textContent).toBe("Refusé");
    expect(line()?.getAttribute("role")).toBe("alert");
    await act(async () => vi.advanceTimersByTime(3_000));
    expect(line()).toBeNull();

    await click("c");
    expect(container.querySelector(".saved")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1_999));
    expect(container.querySelector(".saved")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(container.querySelector(".saved")).toBeNull();
  });
});

function DialogProbe({ busy = false, outside = true }: { busy?: boolean; outside?: boolean }) {
  const [open, set_open] = useState(true);
  return (
    <Dialog open={open} title="Nouveau client" onClose={() => set_open(false)} busy={busy} closeOnOutsideClick={outside}>
      <label>
        Nom
        <input />
      </label>
    </Dialog>
  );
}

describe("Dialog", () => {
  const escape = () => act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  const press_outside = () =>
    act(async () => container.querySelector(".dialog-overlay")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));

  it("is a dialog named by its title, closed by Escape", async () => {
    await render(<DialogProbe />);
    const dialog = container.querySelector('[role="dialog"]')!;
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe("Nouveau client");
    expect(container.querySelector('button[title="Fermer"]')?.getAttribute("aria-label")).toBe("Fermer");
    await escape();
    expect(container.querySelector('[role="dialog"]')).toBeNull();
  });

  it("closes on an outside press unless told not to, and refuses to close while busy", async () => {
    await render(<DialogProbe />);
    await press_outside();
    expect(container.querySelector('[role="dialog"]')).toBeNull();

    await act(async () => root.unmount());
    root = createRoot(container);
    await render(<DialogProbe outside={false} />);
    await press_outside();
    expect(container.querySelector('[role="dialog"]')).not.toBeNull();

    await act(async () => root.unmount());
    root = createRoot(container);
    await render(<DialogProbe busy />);
    await escape();
    await press_outside();
    expect(container.querySelector('[role="dialog"]')).not.toBeNull();
    expect((container.querySelector('button[title="Fermer"]') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("DataTable", () => {
  const columns = [{ key: "name", header: "Nom", cell: (row: Row) => row.name }];
  it.each([
    ["loading", { rows: undefined, loading: true }, "Chargement..."],
    ["empty", { rows: [], loading: false }, "Aucune donnée"],
    ["empty with the screen's text", { rows: [], loading: false, empty_text: "Aucun client." }, "Aucun client."],
  ])("%s", async (_name, props, text) => {
    await render(<DataTable<Row> columns={columns} row_key={(row) => row.id} {...props} />);
    expect(container.querySelector("tbody")?.textContent).toBe(text);
  });

  it("lists the rows in the order given", async () => {
    const rows = [{ id: 2, name: "Zed" }, { id: 1, name: "Amine" }];
    await render(<DataTable<Row> columns={columns} rows={rows} row_key={(row) => row.id} />);
    expect([...container.querySelectorAll("tbody td")].map((cell) => cell.textContent)).toEqual(["Zed", "Amine"]);
  });
});
