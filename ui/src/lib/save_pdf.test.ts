// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const save_file_dialog = vi.fn();
const export_element_to_pdf = vi.fn();
const save_pdf = vi.fn();
vi.mock("./shell", () => ({ save_file_dialog: (...args: unknown[]) => save_file_dialog(...args) }));
vi.mock("./pdf_export", () => ({ export_element_to_pdf: (...args: unknown[]) => export_element_to_pdf(...args) }));
vi.mock("../commands/print", () => ({ save_pdf: (...args: unknown[]) => save_pdf(...args) }));
const { save_pdf_with_dialog } = await import("./save_pdf");

const GENERIC = "Impossible de générer le PDF.";
const BYTES = new Uint8Array([0x25, 0x50, 0x44, 0x46]);

async function run(id = "print-area") {
  const states: unknown[] = [];
  await save_pdf_with_dialog(id, "FAC-2026-0001.pdf", (state) => states.push(state), GENERIC);
  return states;
}

let area: HTMLElement;
beforeEach(() => {
  area = document.createElement("div");
  area.id = "print-area";
  document.body.appendChild(area);
  save_file_dialog.mockResolvedValue("/home/shop/FAC-2026-0001.pdf");
  export_element_to_pdf.mockResolvedValue(BYTES);
  save_pdf.mockResolvedValue(null);
});
afterEach(() => {
  area.remove();
  vi.resetAllMocks();
});

const RUNNING = { running: true, error: null, saved: false };

describe("save_pdf_with_dialog", () => {
  it("asks for a PDF name, renders the element, hands the bytes to the core and says so", async () => {
    expect(await run()).toEqual([RUNNING, { running: false, error: null, saved: true }]);
    expect(save_file_dialog).toHaveBeenCalledWith("FAC-2026-0001.pdf", [{ name: "PDF", extensions: ["pdf"] }]);
    expect(export_element_to_pdf).toHaveBeenCalledWith(area);
    expect(save_pdf).toHaveBeenCalledWith("/home/shop/FAC-2026-0001.pdf", BYTES);
  });

  it("does nothing at all when the page holds no such element", async () => {
    expect(await run("payslip-print-area")).toEqual([]);
    expect(save_file_dialog).not.toHaveBeenCalled();
  });

  it("stops without a message when the dialog is cancelled", async () => {
    save_file_dialog.mockResolvedValue(null);
    expect(await run()).toEqual([RUNNING, { running: false, error: null, saved: false }]);
    expect(export_element_to_pdf).not.toHaveBeenCalled();
    expect(save_pdf).not.toHaveBeenCalled();
  });

  it.each([
    ["the renderer fails in the page: its own text", () => export_element_to_pdf.mockRejectedValue(new Error("Image illisible : logo.png")), "Image illisible : logo.png"],
    ["the core refuses the file: the general sentence", () => save_pdf.mockRejectedValue("Le fichier doit avoir l'extension .pdf"), GENERIC],
    ["the save dialog itself fails: the general sentence", () => save_file_dialog.mockRejectedValue("Boîte de dialogue indisponible"), GENERIC],
  ])("when %s", async (_case, arrange, shown) => {
    arrange();
    expect(await run()).toEqual([RUNNING, { running: false, error: shown, saved: false }]);
  });

  it("writes nothing when the page fails to render", async () => {
    export_element_to_pdf.mockRejectedValue(new Error("boom"));
    await run();
    expect(save_pdf).not.toHaveBeenCalled();
  });
});
