import { describe, expect, it, vi } from "vitest";
import type { StockLevel } from "../../commands/stock";
import {
  create_then_validate,
  format_amount_da,
  format_total_da,
  format_units,
  item_choice_label,
  level_tracking_label,
  movement_type_label,
  movement_unit_cost,
  record_status_label,
  stock_indicators,
  stock_tab_of_path,
  transfer_unit_cost,
  type DraftMemo,
} from "./stock_logic";

function level(quantity: number, minimumQuantity: number, averageCost: number): StockLevel {
  return { warehouseId: 1, itemId: 1, designation: "x", reference: null, quantity, minimumQuantity, maximumQuantity: null, averageCost, trackingMode: "none" };
}

// Intl writes a narrow no-break space between thousands; compare on plain spaces.
const plain = (text: string) => text.replace(/[\u202f\u00a0]/g, " ");

describe("stock indicators", () => {
  it("sums units and value, and counts a level at its minimum as an alert", () => {
    const shown = stock_indicators([level(2.5, 1, 100), level(1, 1, 0.125), level(3, 3, 10), level(10, 2, 1)]);
    expect(shown).toEqual({ references: 4, units: 16.5, value: 250.125 + 30 + 10, alerts: 2 });
    const pair = stock_indicators([level(2.5, 0, 100), level(1, 0, 0.125)]);
    expect(format_units(pair.units)).toBe("3,5");
    expect(format_amount_da(pair.value)).toBe("250,125 DA");
    expect(pair.alerts).toBe(0);
  });

  it("writes units with at most two decimals and amounts with at least two", () => {
    expect(format_units(1 / 3)).toBe("0,33");
    expect(plain(format_units(12000))).toBe("12 000");
    expect(format_amount_da(0)).toBe("0,00 DA");
    expect(plain(format_amount_da(1234.5))).toBe("1 234,50 DA");
    expect(format_amount_da(0.1 + 0.2)).toBe("0,30 DA");
  });

  it("writes the stock's total value with two decimals, the float noise of its sum gone", () => {
    expect(plain(format_total_da(19891754182.0098))).toBe("19 891 754 182,01 DA");
    expect(plain(format_total_da(250.125 + 30 + 10))).toBe("290,13 DA");
    expect(format_total_da(0)).toBe("0,00 DA");
  });

  it("is empty over no level", () => {
    expect(stock_indicators([])).toEqual({ references: 0, units: 0, value: 0, alerts: 0 });
  });
});

describe("labels", () => {
  it.each([
    ["exit", "Sortie"],
    ["delivery", "Sortie"],
    ["transfer_out", "Sortie"],
    ["return_supplier", "Sortie"],
    ["inventory_negative", "Sortie"],
    ["adjustment_negative", "Sortie"],
    ["entry", "Entrée"],
    ["transfer_in", "Entrée"],
    ["inventory_positive", "Entrée"],
    ["something_new", "Entrée"],
  ])("movement type %s reads %s", (type, label) => {
    expect(movement_type_label(type)).toBe(label);
  });

  it("names statuses, tracking and product choices", () => {
    expect([record_status_label("validated"), record_status_label("draft"), record_status_label("cancelled")]).toEqual(["Validé", "Brouillon", "Brouillon"]);
    expect(["none", "lot", "serial"].map(level_tracking_label)).toEqual(["Aucune", "Par lot", "N° de série"]);
    expect(item_choice_label({ designation: "Filtre", trackingMode: "lot" })).toBe("Filtre — lot");
    expect(item_choice_label({ designation: "Batterie", trackingMode: "serial" })).toBe("Batterie — série");
    expect(item_choice_label({ designation: "Joint", trackingMode: "none" })).toBe("Joint — sans suivi");
  });

  it("takes the tab from the second segment", () => {
    expect(stock_tab_of_path("/stock")).toBe("overview");
    expect(stock_tab_of_path("/stock/warehouses")).toBe("warehouses");
    expect(stock_tab_of_path("/stock/inventory")).toBe("inventory");
    expect(stock_tab_of_path("/stock/unknown")).toBe("overview");
  });
});

describe("unit costs", () => {
  it("values a movement at the purchase cost, else the sale price, else 0; a transfer at the sale price", () => {
    expect(movement_unit_cost({ purchaseCost: 80, unitPriceHt: 120 })).toBe(80);
    expect(movement_unit_cost({ purchaseCost: 0, unitPriceHt: 120 })).toBe(120);
    expect(movement_unit_cost({ purchaseCost: 0, unitPriceHt: 0 })).toBe(0);
    expect(movement_unit_cost(undefined)).toBe(0);
    expect(transfer_unit_cost({ unitPriceHt: 120 })).toBe(120);
    expect(transfer_unit_cost(undefined)).toBe(0);
  });
});

describe("create then validate", () => {
  it("validates the kept draft on a retry with the same form and makes a new one for a changed form", async () => {
    let memo: DraftMemo | null = null;
    const remember = (next: DraftMemo | null) => {
      memo = next;
    };
    let next_id = 10;
    const create = vi.fn(async () => next_id++);
    const refusals = ["Stock insuffisant", "Stock insuffisant"];
    const validate = vi.fn(async (id: number) => {
      const refusal = refusals.shift();
      if (refusal) throw refusal;
      return id;
    });
    await expect(create_then_validate(memo, "A", create, validate, remember)).rejects.toBe("Stock insuffisant");
    expect(memo).toEqual({ key: "A", id: 10 });
    await expect(create_then_validate(memo, "A", create, validate, remember)).rejects.toBe("Stock insuffisant");
    expect(create).toHaveBeenCalledTimes(1);
    await create_then_validate(memo, "B", create, validate, remember);
    expect(create).toHaveBeenCalledTimes(2);
    expect(validate.mock.calls.map((call) => call[0])).toEqual([10, 10, 11]);
    expect(memo).toBeNull();
  });

  it("keeps nothing when the creation itself is refused", async () => {
    let memo: DraftMemo | null = null;
    const validate = vi.fn();
    await expect(
      create_then_validate(null, "A", () => Promise.reject("Entrepôt inconnu"), validate, (next) => {
        memo = next;
      }),
    ).rejects.toBe("Entrepôt inconnu");
    expect(memo).toBeNull();
    expect(validate).not.toHaveBeenCalled();
  });
});
