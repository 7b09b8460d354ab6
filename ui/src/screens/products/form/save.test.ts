import { describe, expect, it, vi } from "vitest";
import { new_product_form } from "./record";
import { run_save, type SaveProgress } from "./save";
import { stock_block_error, type StockBlock } from "./stock_entry";

describe("save", () => {
  const block = (changes: Partial<StockBlock> = {}): StockBlock => ({ warehouseId: 1, quantity: 5, unitCost: 100, reference: " BL-1 ", note: "", ...changes });

  it.each([
    [{ quantity: -1 }, "La quantité à ajouter ne peut pas être négative."],
    [{ unitCost: -0.5 }, "La quantité à ajouter ne peut pas être négative."],
    [{ quantity: Number.NaN }, "La quantité à ajouter ne peut pas être négative."],
    [{ warehouseId: null }, "Aucun entrepôt actif n’est disponible."],
    [{ warehouseId: null, quantity: 0 }, null],
  ])("stock block %j gives %j", (changes, text) => {
    expect(stock_block_error(block(changes))).toBe(text);
  });

  function steps() {
    return {
      create_item: vi.fn(async () => 41),
      update_item: vi.fn(async () => null),
      create_stock_entry: vi.fn(async (_input: { lines: { variantId: number | null; sku: string | null; quantity: number; unitCost: number }[] }) => 700),
      validate_stock_movement: vi.fn(async () => null),
      variants_of: vi.fn(async () => [
        { id: 91, sku: "V-1" },
        { id: 92, sku: "V-2" },
      ]),
    };
  }

  const with_variants = (quantities: number[]) => {
    const form = new_product_form(false);
    form.marketplace = { variants: quantities.map((quantity, at) => ({ attributes: {}, sku: ` V-${at + 1} `, price: 0, quantity })) };
    return form;
  };

  it("the variants' quantities of a new product enter stock per variant in the entry of the opening stock", async () => {
    const calls = steps();
    await run_save(with_variants([3, 0]), null, block({ quantity: 2 }), "d", { itemId: null, movement: null }, calls);
    expect(calls.create_stock_entry.mock.calls[0][0].lines.map((line) => [line.variantId, line.sku, line.quantity, line.unitCost])).toEqual([
      [null, null, 2, 100],
      [91, "V-1", 3, 100],
    ]);
    expect(calls.validate_stock_movement).toHaveBeenCalledWith(700);

    // Variant quantities alone still make the entry; an edit never adds them again.
    const alone = steps();
    await run_save(with_variants([0, 4]), null, block({ quantity: 0 }), "d", { itemId: null, movement: null }, alone);
    expect(alone.create_stock_entry.mock.calls[0][0].lines.map((line) => [line.variantId, line.quantity])).toEqual([[92, 4]]);
    const edit = steps();
    await run_save(with_variants([3, 4]), 41, block({ quantity: 0 }), "d", { itemId: null, movement: null }, edit);
    expect(edit.create_stock_entry).not.toHaveBeenCalled();
  });

  it("a variant the core did not save stops the stock step with its SKU; a negative variant quantity is refused first", async () => {
    const calls = steps();
    calls.variants_of.mockResolvedValueOnce([{ id: 91, sku: "V-1" }]);
    await expect(run_save(with_variants([1, 1]), null, block({ quantity: 0 }), "d", { itemId: null, movement: null }, calls)).rejects.toThrow(
      "La variante V-2 n’a pas été enregistrée",
    );
    expect(calls.create_stock_entry).not.toHaveBeenCalled();
    expect(stock_block_error(block({ quantity: 0 }), [{ sku: "V-1", quantity: -2 }])).toBe("La quantité à ajouter ne peut pas être négative.");
    expect(stock_block_error(block({ quantity: 0, warehouseId: null }), [{ sku: "V-1", quantity: 2 }])).toBe("Aucun entrepôt actif n’est disponible.");
  });

  it("creates, enters and validates the stock with the trimmed reference and a null note", async () => {
    const calls = steps();
    const progress: SaveProgress = { itemId: null, movement: null };
    await expect(run_save(new_product_form(false), null, block(), "2026-12-16", progress, calls)).resolves.toBe(41);
    expect(calls.create_stock_entry).toHaveBeenCalledWith({
      reference: "BL-1",
      movementType: "entry",
      warehouseId: 1,
      movementDate: "2026-12-16",
      notes: null,
      lines: [{ itemId: 41, variantId: null, sku: null, quantity: 5, lotNumber: null, serialNumber: null, unitCost: 100 }],
    });
    expect(calls.validate_stock_movement).toHaveBeenCalledWith(700);
  });

  it("no stock call with a quantity of 0", async () => {
    const calls = steps();
    await run_save(new_product_form(false), 9, block({ quantity: 0 }), "2026-12-16", { itemId: null, movement: null }, calls);
    expect(calls.update_item).toHaveBeenCalledTimes(1);
    expect(calls.create_item).not.toHaveBeenCalled();
    expect(calls.create_stock_entry).not.toHaveBeenCalled();
  });

  it("a retry after a failed stock step updates the saved product and only validates the entry already made", async () => {
    const calls = steps();
    calls.validate_stock_movement.mockRejectedValueOnce("Stock refusé");
    const progress: SaveProgress = { itemId: null, movement: null };
    await expect(run_save(new_product_form(false), null, block(), "2026-12-16", progress, calls)).rejects.toBe("Stock refusé");
    expect(progress).toEqual({ itemId: 41, movement: { id: 700, key: expect.any(String) } });
    await run_save(new_product_form(false), null, block(), "2026-12-16", progress, calls);
    expect(calls.create_item).toHaveBeenCalledTimes(1);
    expect(calls.update_item).toHaveBeenCalledWith(41, expect.anything());
    expect(calls.create_stock_entry).toHaveBeenCalledTimes(1);
    expect(calls.validate_stock_movement).toHaveBeenCalledTimes(2);
  });

  it("changed stock fields after a refused entry make a new entry", async () => {
    const calls = steps();
    calls.create_stock_entry.mockRejectedValueOnce("Entrée refusée").mockResolvedValueOnce(701);
    const progress: SaveProgress = { itemId: null, movement: null };
    await expect(run_save(new_product_form(false), null, block(), "d", progress, calls)).rejects.toBe("Entrée refusée");
    expect(progress.movement).toBeNull();
    await run_save(new_product_form(false), null, block({ quantity: 6 }), "d", progress, calls);
    expect(calls.create_item).toHaveBeenCalledTimes(1);
    expect(calls.validate_stock_movement).toHaveBeenCalledWith(701);
  });
});
