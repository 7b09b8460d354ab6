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
import { VirtualRows } from "./VirtualRows";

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
    onNew: () => opened.push("new"),
    onFocus: (row) => opened.push(`focus ${row.name}`),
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

const VIEW = 440;
let restore_height: PropertyDescriptor | undefined;
// jsdom lays nothing out: the scrolling box is given a height of its own.
function give_the_box_a_height() {
  restore_height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("box") ? VIEW : 0;
    },
  });
}
function take_the_height_back() {
  if (restore_height) Object.defineProperty(HTMLElement.prototype, "clientHeight", restore_height);
}

function list(count: number, row_height: number) {
  return (
    <VirtualRows
      className="box"
      tableClassName="rows"
      rowHeight={row_height}
      count={count}
      head={
        <tr>
          <th>N°</th>
        </tr>
      }
      row={(index) => (
        <tr key={index} className="row">
          <td>{index}</td>
        </tr>
      )}
      placeholder={
        count === 0 ? (
          <tr>
            <td className="empty">Aucune donnée</td>
          </tr>
        ) : null
      }
    />
  );
}

// The rows drawn, and the heights of the spacers before and after them.
function drawn() {
  const numbers = [...container.querySelectorAll("tr.row td")].map((cell) => Number(cell.textContent));
  const spacers = [...container.querySelectorAll<HTMLTableRowElement>("tbody tr[aria-hidden]")];
  const body = [...container.querySelectorAll("tbody tr")];
  const before = spacers.find((row) => row === body[0]);
  const after = spacers.find((row) => row === body[body.length - 1] && row !== before);
  const height = (row: HTMLTableRowElement | undefined) => (row ? parseFloat(row.style.height) : 0);
  return { numbers, before: height(before), after: height(after) };
}

async function scroll_to(top: number) {
  const box = container.querySelector<HTMLDivElement>(".box")!;
  await act(async () => {
    box.scrollTop = top;
    box.dispatchEvent(new Event("scroll"));
  });
}

describe("a long list drawn as it is scrolled", () => {
  beforeEach(give_the_box_a_height);
  afterEach(take_the_height_back);

  it.each([44, 45])("draws the rows in view and a margin, with spacers true to the whole list (rows %i high)", async (row_height) => {
    const count = 50_000;
    await render(list(count, row_height));
    const checks: [string, number][] = [
      ["top", 0],
      ["middle", 25_000 * row_height],
      ["end", count * row_height - VIEW],
    ];
    for (const [where, top] of checks) {
      await scroll_to(top);
      const { numbers, before, after } = drawn();
      const first = numbers[0];
      expect(numbers, where).toEqual(Array.from({ length: numbers.length }, (_, at) => first + at));
      expect(numbers.length, where).toBeLessThan(40);
      expect(before, where).toBe(first * row_height);
      expect(before + numbers.length * row_height + after, where).toBe(count * row_height);
      const in_view_first = Math.floor(top / row_height);
      const in_view_last = Math.min(count - 1, Math.ceil((top + VIEW) / row_height) - 1);
      expect(first, where).toBeLessThanOrEqual(in_view_first);
      expect(numbers[numbers.length - 1], where).toBeGreaterThanOrEqual(in_view_last);
    }
    expect(drawn().numbers.at(-1)).toBe(count - 1);
    expect(drawn().after).toBe(0);
    expect(container.querySelector("table")?.getAttribute("aria-rowcount")).toBe(String(count + 1));
  });

  it("stays inside a short list, even scrolled past its end, and shows the placeholder for none", async () => {
    await render(list(3, 44));
    await scroll_to(10_000);
    expect(drawn()).toEqual({ numbers: [0, 1, 2], before: 0, after: 0 });
    await render(list(0, 44));
    expect(drawn().numbers).toEqual([]);
    expect(container.querySelector("tbody td.empty")?.textContent).toBe("Aucune donnée");
    expect(container.querySelector("thead th")?.textContent).toBe("N°");
  });
});
