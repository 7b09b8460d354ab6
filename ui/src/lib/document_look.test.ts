// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  CUSTOMIZATION_CHANGED_EVENT,
  CUSTOMIZATION_STORAGE_KEY,
  DEFAULT_LOOK,
  read_document_look,
  reset_document_look,
  save_document_look,
} from "./document_look";

const DEFAULTS = {
  accentColor: "#2563eb",
  showBankDetails: true,
  showLegalNotice: true,
  showSignature: false,
  footerText: "Document généré par MiravexBelvano",
};

beforeEach(() => localStorage.clear());

describe("document look in local storage", () => {
  it.each([
    ["nothing stored", null],
    ["a text that is not JSON", "{accentColor: red"],
    ["JSON that is not an object", "[1, 2]"],
    ["JSON null", "null"],
  ])("gives the defaults for %s", (_case, stored) => {
    if (stored !== null) localStorage.setItem(CUSTOMIZATION_STORAGE_KEY, stored);
    expect(read_document_look()).toEqual(DEFAULTS);
  });

  it("lets each stored field override its own default and keeps the others", () => {
    localStorage.setItem(CUSTOMIZATION_STORAGE_KEY, JSON.stringify({ showSignature: true, footerText: "" }));
    expect(read_document_look()).toEqual({ ...DEFAULTS, showSignature: true, footerText: "" });
  });

  it("keeps the default of a field stored with the wrong kind of value", () => {
    localStorage.setItem(
      CUSTOMIZATION_STORAGE_KEY,
      JSON.stringify({ accentColor: "rouge", showBankDetails: "false", showLegalNotice: false, footerText: 12 }),
    );
    expect(read_document_look()).toEqual({ ...DEFAULTS, showLegalNotice: false });
  });

  it("stores the whole look, then announces it; a reset stores the defaults the same way", () => {
    const seen: string[] = [];
    const listener = () => seen.push(localStorage.getItem(CUSTOMIZATION_STORAGE_KEY) ?? "");
    window.addEventListener(CUSTOMIZATION_CHANGED_EVENT, listener);
    try {
      save_document_look({ ...DEFAULTS, accentColor: "#112233", showBankDetails: false });
      expect(JSON.parse(seen[0])).toEqual({ ...DEFAULTS, accentColor: "#112233", showBankDetails: false });
      expect(reset_document_look()).toEqual(DEFAULTS);
      expect(seen).toHaveLength(2);
      expect(JSON.parse(seen[1])).toEqual(DEFAULTS);
      expect(DEFAULT_LOOK).toEqual(DEFAULTS);
    } finally {
      window.removeEventListener(CUSTOMIZATION_CHANGED_EVENT, listener);
    }
  });
});
