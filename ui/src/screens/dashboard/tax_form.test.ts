import { describe, expect, it } from "vitest";
import { empty_tax_form, maximum_of, new_bracket, number_or_zero, tax_payload } from "./tax_form";

describe("tax form payload", () => {
  it("starts as a simple tax at 0 with one open bracket from 1", () => {
    expect(empty_tax_form()).toEqual({ taxType: "simple", label: "", rate: 0, brackets: [{ minQuantity: 1, maxQuantity: null, value: 0 }] });
  });
  it("sends an empty bracket list with a simple tax", () => {
    expect(tax_payload({ ...empty_tax_form(), label: "TVA 7", rate: 7 })).toEqual({ rate: 7, label: "TVA 7", taxType: "simple", brackets: [] });
  });
  it("keeps the rate typed in simple mode with a quantity tax and its brackets", () => {
    const form = { ...empty_tax_form(), label: "Emballage", rate: 5, taxType: "quantity" as const };
    form.brackets = [{ minQuantity: 1, maxQuantity: 10, value: 20 }, { ...new_bracket(), minQuantity: 11 }];
    expect(tax_payload(form)).toEqual({
      rate: 5,
      label: "Emballage",
      taxType: "quantity",
      brackets: [{ minQuantity: 1, maxQuantity: 10, value: 20 }, { minQuantity: 11, maxQuantity: null, value: 0 }],
    });
  });
  it.each([
    ["", 0, null],
    ["abc", 0, 0],
    ["12.5", 12.5, 12.5],
    ["  ", 0, null],
  ])("« %s » reads as %s, as a maximum %s", (text, value, maximum) => {
    expect(number_or_zero(text)).toBe(value);
    expect(maximum_of(text)).toBe(maximum);
  });
});
