// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { apply_language_attributes, read_stored_language } from "./language";

beforeEach(() => localStorage.clear());

describe("read_stored_language", () => {
  it.each([
    [null, "fr"],
    ["en", "fr"],
    ["", "fr"],
    ["AR", "fr"],
    ["fr", "fr"],
    ["ar", "ar"],
  ])("stored %s starts the interface in %s", (stored, language) => {
    if (stored !== null) localStorage.setItem("orvanta.lang", stored);
    expect(read_stored_language()).toBe(language);
  });
});

describe("apply_language_attributes", () => {
  it("turns the page right to left for Arabic only", () => {
    apply_language_attributes("ar");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["ar", "rtl"]);
    apply_language_attributes("fr");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["fr", "ltr"]);
  });
});
