import { describe, expect, it } from "vitest";
import { ean13_check_digit, generate_barcode } from "./identity";

describe("barcode", () => {
  it("is 20, the last nine digits of the time, a random digit and the EAN-13 check digit", () => {
    const code = generate_barcode(1_765_843_210_987, 4);
    expect(code).toBe("2084321098746");
    expect(ean13_check_digit("400638133393")).toBe(1);
    for (let i = 0; i < 50; i += 1) {
      const generated = generate_barcode();
      expect(generated).toMatch(/^20\d{11}$/);
      expect(Number(generated[12])).toBe(ean13_check_digit(generated.slice(0, 12)));
    }
  });
});
