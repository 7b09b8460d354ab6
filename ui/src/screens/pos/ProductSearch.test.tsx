// @vitest-environment jsdom
import { act, createRef } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InvoiceProduct } from "../../commands/catalog";
import { init_translations } from "../../i18n";

const searches: { search: string | undefined; answer: (products: InvoiceProduct[]) => void }[] = [];
vi.mock("../../commands/catalog", () => ({
  list_invoice_products: (query: { search?: string }) =>
    new Promise<InvoiceProduct[]>((resolve) => searches.push({ search: query.search, answer: resolve })),
}));
const { ProductSearch } = await import("./PosSearch");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
init_translations("fr");

const item = (id: number, reference: string): InvoiceProduct => ({
  id,
  designation: `Article ${reference}`,
  reference,
  barcode: null,
  unitPriceHt: 10,
  unit: "u",
  taxRate: 19,
  specialTaxId: null,
  specialTaxRate: null,
  specialTaxType: null,
  specialTaxBrackets: [],
  availableStock: 3,
  hasVariants: false,
  variants: [],
});

let container: HTMLDivElement;
let root: ReactRoot;
let added: string[];
let failures: string[];
let box: HTMLInputElement;
// The till around the search, with another of its fields.
let till: HTMLDivElement;
let field: HTMLInputElement;
beforeEach(async () => {
  vi.useFakeTimers();
  searches.length = 0;
  added = [];
  failures = [];
  till = document.createElement("div");
  container = document.createElement("div");
  field = document.createElement("input");
  till.append(container, field);
  document.body.appendChild(till);
  root = createRoot(container);
  const ref = createRef<HTMLInputElement>();
  await act(async () =>
    root.render(
      <ProductSearch
        warehouseId={1}
        input_ref={ref}
        scope={{ current: till }}
        onFailure={(text) => failures.push(text)}
        onAdd={(product) => {
          added.push(product.reference!);
          return "added";
        }}
      />,
    ),
  );
  box = container.querySelector("input")!;
});
afterEach(async () => {
  await act(async () => root.unmount());
  till.remove();
  vi.useRealTimers();
});

function type(text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
}
const key = (name: string) => box.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));

describe("search box", () => {
  it("restarts the debounce at every change and searches the trimmed text once", async () => {
    await act(async () => type("F"));
    await act(async () => vi.advanceTimersByTime(200));
    await act(async () => type(" FH "));
    await act(async () => vi.advanceTimersByTime(200));
    expect(searches).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(60));
    expect(searches.map((s) => s.search)).toEqual(["FH"]);
  });

  it("Enter right after a scan frees the box at once and adds the scanned text's first entry", async () => {
    await act(async () => type("FH-1"));
    await act(async () => vi.advanceTimersByTime(250));
    await act(async () => searches[0].answer([item(1, "FH-1"), item(2, "FH-12")]));
    // the scanner types the longer code and Enter well within the debounce
    await act(async () => type("FH-12"));
    await act(async () => key("Enter"));
    expect(box.value).toBe("");
    expect(added).toEqual([]);
    expect(searches.map((s) => s.search)).toEqual(["FH-1", "FH-12"]);
    await act(async () => searches[1].answer([item(2, "FH-12")]));
    expect(added).toEqual(["FH-12"]);
    // the scanned text's timer was dropped: only the emptied box's own search follows
    await act(async () => vi.advanceTimersByTime(1000));
    expect(searches.map((s) => s.search)).toEqual(["FH-1", "FH-12", undefined]);
  });

  it("scans faster than the answers all reach the cart in order, and a code found nowhere is named", async () => {
    for (const code of ["AB-1", "ZZ-404", "CD-2"]) {
      await act(async () => type(code));
      await act(async () => key("Enter"));
      expect(box.value).toBe("");
      await act(async () => vi.advanceTimersByTime(100));
    }
    const asked = () => searches.filter((s) => s.search !== undefined);
    expect(asked().map((s) => s.search)).toEqual(["AB-1", "ZZ-404", "CD-2"]);
    // the answers come back last first: nothing is handled before the first scan's answer
    await act(async () => asked()[2].answer([item(3, "CD-2")]));
    await act(async () => asked()[1].answer([]));
    expect(added).toEqual([]);
    await act(async () => asked()[0].answer([item(1, "AB-1"), item(9, "AB-10")]));
    expect(added).toEqual(["AB-1", "CD-2"]);
    expect(failures).toEqual(["Aucun article ne correspond au code scanné « ZZ-404 »."]);
  });

  it("never shows an answer that belongs to another text", async () => {
    await act(async () => type("AB"));
    await act(async () => vi.advanceTimersByTime(250));
    await act(async () => type("ABC"));
    await act(async () => searches[0].answer([item(5, "AB")]));
    expect(added).toEqual([]);
    expect(container.querySelectorAll('[role="option"]')).toHaveLength(0);
  });

  it("Enter on entries of the text in the box adds the highlighted one after the arrows", async () => {
    await act(async () => type("FH"));
    await act(async () => vi.advanceTimersByTime(250));
    await act(async () => searches[0].answer([item(1, "FH-1"), item(2, "FH-12"), item(3, "FH-13")]));
    for (const name of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp"]) await act(async () => key(name));
    await act(async () => key("Enter"));
    expect(added).toEqual(["FH-12"]);
  });
});

describe("a scanner's burst wherever the focus is", () => {
  // Keys `gap` ms apart into the other field, as the browser would type them, then Enter.
  function type_keys(text: string, gap: number) {
    for (const key of text) {
      vi.advanceTimersByTime(gap);
      const down = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      field.dispatchEvent(down);
      if (down.defaultPrevented) continue;
      field.value += key;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }
    vi.advanceTimersByTime(gap);
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    field.dispatchEvent(enter);
    return enter;
  }

  it("gives the field it landed in back what the cashier typed, keeps its Enter from the page and adds the code's article", async () => {
    field.value = "2";
    field.focus();
    let enter!: KeyboardEvent;
    await act(async () => {
      enter = type_keys("6132967503158", 2);
    });
    expect([field.value, enter.defaultPrevented]).toEqual(["2", true]);
    const asked = searches.filter((s) => s.search === "6132967503158");
    expect(asked).toHaveLength(1);
    await act(async () => asked[0].answer([item(4, "DF-9")]));
    expect(added).toEqual(["DF-9"]);
    // The field the cashier was filling keeps the focus.
    expect(document.activeElement).toBe(field);
  });

  it("leaves a person's typing in the field, its Enter to the page", async () => {
    field.value = "";
    let enter!: KeyboardEvent;
    await act(async () => {
      enter = type_keys("1500", 90);
    });
    expect([field.value, enter.defaultPrevented]).toEqual(["1500", false]);
    expect(searches.filter((s) => s.search === "1500")).toHaveLength(0);
  });
});
