import { afterEach, describe, expect, it, vi } from "vitest";
import type { MarketplaceSession } from "../../commands/marketplace";
import { default_device_name, is_complete_code, only_code_digits, sign_in_after_verification } from "./sign_in";

const session = { connected: true, sellerName: "Nadia" } as MarketplaceSession;
const FALLBACK = "La connexion au serveur Miravex a échoué. Réessayez.";

describe("registration code", () => {
  it.each([["12a3-4 5", "12345"], ["1 2 3 4 5 6 7 8", "123456"], ["abc", ""], ["０１２3", "3"]])("%j keeps %j", (typed, kept) => {
    expect(only_code_digits(typed)).toBe(kept);
  });

  it("is complete with exactly six digits", () => {
    expect(["12345", "123456", "12345a"].map(is_complete_code)).toEqual([false, true, false]);
  });
});

describe("device name", () => {
  it("names the platform, or the fallback when there is none", () => {
    expect(default_device_name("Linux x86_64")).toBe("MiravexBelvano - Linux x86_64");
    expect(default_device_name("")).toBe("Poste vendeur");
  });
});

describe("sign-in after verification", () => {
  afterEach(() => vi.useRealTimers());

  it("tries once more 800 ms after a failure, then succeeds without an error", async () => {
    vi.useFakeTimers();
    const connect = vi.fn().mockRejectedValueOnce("Compte pas encore prêt").mockResolvedValueOnce(session);
    const outcome = sign_in_after_verification(connect, FALLBACK);
    await vi.advanceTimersByTimeAsync(799);
    expect(connect).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(connect).toHaveBeenCalledTimes(2);
    expect(await outcome).toEqual({ ok: true, session });
  });

  it("gives up after two attempts with the last failure's text", async () => {
    vi.useFakeTimers();
    const connect = vi.fn().mockRejectedValueOnce("premier").mockRejectedValueOnce(new Error("second"));
    const outcome = sign_in_after_verification(connect, FALLBACK);
    await vi.advanceTimersByTimeAsync(800);
    expect(await outcome).toEqual({ ok: false, text: "second" });
    expect(connect).toHaveBeenCalledTimes(2);
  });

  it("falls back to the fixed text when the failures carry none", async () => {
    vi.useFakeTimers();
    const connect = vi.fn().mockRejectedValue(undefined);
    const outcome = sign_in_after_verification(connect, FALLBACK);
    await vi.advanceTimersByTimeAsync(800);
    expect(await outcome).toEqual({ ok: false, text: FALLBACK });
  });

  it("does not wait when the first attempt succeeds", async () => {
    const connect = vi.fn().mockResolvedValue(session);
    expect(await sign_in_after_verification(connect, FALLBACK)).toEqual({ ok: true, session });
    expect(connect).toHaveBeenCalledTimes(1);
  });
});
