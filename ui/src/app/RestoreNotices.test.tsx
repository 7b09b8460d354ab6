// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

const { RestoreNotices } = await import("./RestoreNotices");
const { init_translations } = await import("../i18n");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
init_translations("fr");

const SKIPPED = "Les numéros FAC001581 à FAC001583 ont été émis après cette sauvegarde ; la numérotation reprend à FAC001584.";

let container: HTMLDivElement | null = null;
afterEach(() => {
  container?.remove();
  container = null;
});

async function shown(take: () => Promise<string[]>) {
  container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(<RestoreNotices take={take} />));
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return { root, box: () => container!.querySelector("[data-testid=restore-notices]") };
}

describe("restore notices", () => {
  it("shows each text the restore left once, until closed", async () => {
    const take = vi.fn(async () => [SKIPPED, "Le numéro DEV000010 a été émis après cette sauvegarde ; la numérotation reprend à DEV000011."]);
    const { root, box } = await shown(take);
    expect(take).toHaveBeenCalledTimes(1);
    expect(box()?.textContent).toContain(SKIPPED);
    expect(box()?.textContent).toContain("DEV000011");
    const close = [...box()!.querySelectorAll("button")].find((b) => b.textContent === "Fermer")!;
    await act(async () => close.click());
    expect(box()).toBeNull();
    await act(async () => root.unmount());
  });

  it.each([
    ["no text", async () => [] as string[]],
    ["a refused call", async () => Promise.reject("Command take_restore_notices not found")],
    ["an answer of another form", async () => ({ texts: [SKIPPED] }) as unknown as string[]],
  ])("shows nothing for %s", async (_case, take) => {
    const { root, box } = await shown(take);
    expect(box()).toBeNull();
    await act(async () => root.unmount());
  });
});
