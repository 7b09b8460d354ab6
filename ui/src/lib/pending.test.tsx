// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { use_command_mutation, use_pending_call } from "./pending";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Each call waits for the test to answer it.
let calls: { resolve: () => void; reject: (failure: Error) => void }[] = [];
const command = () => new Promise<void>((resolve, reject) => calls.push({ resolve, reject }));

function MutationButton({ failures }: { failures: string[] }) {
  const save = use_command_mutation({ mutationFn: command, onError: (failure: Error) => failures.push(failure.message) });
  return (
    <button type="button" disabled={save.isPending} onClick={() => save.mutate()}>
      Enregistrer
    </button>
  );
}

function CallButton() {
  const call = use_pending_call();
  return (
    <button type="button" disabled={call.pending} onClick={() => void call.run(command).catch(() => undefined)}>
      Valider
    </button>
  );
}

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  calls = [];
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const button = () => host.querySelector("button") as HTMLButtonElement;
// Two clicks in a row, before the screen is drawn again: what a fast double-click can deliver.
const double_click = () =>
  act(async () => {
    button().click();
    button().click();
  });

describe("one click, one command", () => {
  const cases = [
    { name: "a command mutation", draw: (failures: string[]) => <QueryClientProvider client={new QueryClient()}><MutationButton failures={failures} /></QueryClientProvider> },
    { name: "a pending call", draw: () => <CallButton /> },
  ];
  for (const { name, draw } of cases) {
    it(`${name}: a double-click sends one command, the button stays disabled until it answers, then serves again`, async () => {
      const failures: string[] = [];
      act(() => root.render(draw(failures)));
      await double_click();
      expect(calls.length).toBe(1);
      expect(button().disabled).toBe(true);

      await act(async () => calls[0].resolve());
      expect(button().disabled).toBe(false);
      await double_click();
      expect(calls.length).toBe(2);

      // A refusal frees the button too, and still reaches the screen's error handler.
      await act(async () => calls[1].reject(new Error("Refusé")));
      expect(button().disabled).toBe(false);
      if (name === "a command mutation") expect(failures).toEqual(["Refusé"]);
    });
  }
});
