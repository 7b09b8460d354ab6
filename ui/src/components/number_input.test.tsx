// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NumberInput, same_number } from "./NumberInput";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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
});

// A price field the screen may fill itself (`screen_value`) and the user may type in.
function PriceProbe({ screen_value }: { screen_value: number }) {
  const [value, set_value] = useState(screen_value);
  const [from_screen, set_from_screen] = useState(screen_value);
  if (from_screen !== screen_value) {
    set_from_screen(screen_value);
    set_value(screen_value);
  }
  return <NumberInput aria-label="Prix" min={0} step={0.01} value={value} onChange={(event) => set_value(Number(event.target.value))} />;
}

const field = () => container.querySelector("input")!;
async function type_in(text: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(field(), text);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("NumberInput", () => {
  it("lets a value the screen put in pass, and holds what the user types to the limits", async () => {
    await act(async () => root.render(<PriceProbe screen_value={0.125} />));
    expect(field().value).toBe("0.125");
    expect(field().checkValidity()).toBe(true);

    // Typed over the same number, key by key.
    await type_in("0.12");
    await type_in("0.125");
    expect([field().getAttribute("step"), field().getAttribute("min")]).toEqual(["0.01", "0"]);
    expect(field().validity.stepMismatch).toBe(true);
    await type_in("-1");
    expect(field().validity.rangeUnderflow).toBe(true);
    await type_in("0.5");
    expect(field().checkValidity()).toBe(true);

    // The screen computes a new value: it passes again, as it is.
    await act(async () => root.render(<PriceProbe screen_value={16.666666666666664} />));
    expect(field().value).toBe("16.666666666666664");
    expect(field().checkValidity()).toBe(true);
  });

  it("compares numbers, not texts", () => {
    const cases: [string, string, boolean][] = [
      ["1.50", "1.5", true],
      ["0.125", "0.13", false],
      ["", "", true],
      ["", "0", false],
      ["0", "", false],
    ];
    for (const [typed, shown, same] of cases) expect(same_number(typed, shown), `${typed} / ${shown}`).toBe(same);
  });
});
