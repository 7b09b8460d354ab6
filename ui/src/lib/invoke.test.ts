import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const transport_invoke = vi.fn();
vi.mock("./transport", () => ({ transport_invoke: (...args: unknown[]) => transport_invoke(...args) }));

const { error_display_text, invoke_command, invoke_reference_read, REFERENCE_READ_TIMEOUT_TEXT } = await import("./invoke");

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  transport_invoke.mockReset();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("invoke_command", () => {
  it.each([[undefined], [null]])("sends an absent argument object (%s) as {}", async (args) => {
    transport_invoke.mockResolvedValue(42);
    await expect(invoke_command("list_clients", args)).resolves.toBe(42);
    expect(transport_invoke).toHaveBeenCalledWith("list_clients", {});
  });

  it("passes the core's failure text through unchanged", async () => {
    transport_invoke.mockRejectedValue("Command nope not found");
    await expect(invoke_command("nope", { a: 1 })).rejects.toBe("Command nope not found");
    expect(transport_invoke).toHaveBeenCalledWith("nope", { a: 1 });
  });
});

describe("invoke_reference_read", () => {
  it("fails with the time-out text after 15 s and ignores the late answer", async () => {
    const answer = deferred<unknown>();
    transport_invoke.mockReturnValue(answer.promise);
    const read = invoke_reference_read("get_catalog_summary", { lang: "fr" });
    const outcome = read.then(
      (value) => ({ value }),
      (failure: unknown) => ({ failure }),
    );
    await vi.advanceTimersByTimeAsync(14_999);
    expect(await Promise.race([outcome, Promise.resolve("pending")])).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    const settled = await outcome;
    expect(settled).toEqual({ failure: new Error(REFERENCE_READ_TIMEOUT_TEXT) });
    expect(error_display_text((settled as { failure: unknown }).failure)).toBe(REFERENCE_READ_TIMEOUT_TEXT);
    answer.resolve({ categories: [] });
    await vi.runAllTimersAsync();
    expect(await outcome).toEqual(settled);
  });

  it("settles with an answer that comes in time and clears its timer", async () => {
    const answer = deferred<unknown>();
    transport_invoke.mockReturnValue(answer.promise);
    const read = invoke_reference_read("get_available_warranties", { lang: "ar" });
    await vi.advanceTimersByTimeAsync(10_000);
    answer.resolve([{ id: 1, title: "12 mois" }]);
    await expect(read).resolves.toEqual([{ id: 1, title: "12 mois" }]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("passes a failure that comes in time unchanged and clears its timer", async () => {
    transport_invoke.mockRejectedValue("Verrouillage DB impossible : poisoned lock: another task failed inside");
    await expect(invoke_reference_read("get_category_catalog_options", { query: {} })).rejects.toBe(
      "Verrouillage DB impossible : poisoned lock: another task failed inside",
    );
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("error_display_text", () => {
  it.each([
    ["Client introuvable.", "Client introuvable."],
    [new Error("Rapport d'import absent après le pull."), "Rapport d'import absent après le pull."],
    ["Error:   texte", "texte"],
    ["Error:texte", "texte"],
    ["Erreur : rien à retirer", "Erreur : rien à retirer"],
    ["Une Error: au milieu reste", "Une Error: au milieu reste"],
    [new TypeError("Failed to fetch"), "TypeError: Failed to fetch"],
    [42, "42"],
  ])("%s gives %s", (failure, text) => {
    expect(error_display_text(failure)).toBe(text);
  });
});
