import { describe, expect, it } from "vitest";
import { special_tax_option_label } from "./prices";

describe("special taxes", () => {
  it("a label without its rate shows it", () => {
    expect(special_tax_option_label({ label: "TIC 5%", rate: 5 })).toBe("TIC 5%");
    expect(special_tax_option_label({ label: "TIC", rate: 5 })).toBe("TIC — 5 %");
  });
});
