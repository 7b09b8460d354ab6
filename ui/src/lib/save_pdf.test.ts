// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const choose_save_target = vi.fn();
const export_element_to_pdf = vi.fn();
const save_pdf = vi.fn();
const download_file = vi.fn();
vi.mock("./shell", () => ({ choose_save_target: (...args: unknown[]) => choose_save_target(...args) }));
vi.mock("./pdf_export", () => ({ export_element_to_pdf: (...args: unknown[]) => export_element_to_pdf(...args) }));
vi.mock("../commands/print", () => ({ save_pdf: (...args: unknown[]) => save_pdf(...args) }));
vi.mock("./download", () => ({ download_file: (...args: unknown[]) => download_file(...args) }));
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
  choose_save_target.mockResolvedValue({ path: "/home/shop/FAC-2026-0001.pdf" });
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
    expect(choose_save_target).toHaveBeenCalledWith("FAC-2026-0001.pdf", [{ name: "PDF", extensions: ["pdf"] }]);
    expect(export_element_to_pdf).toHaveBeenCalledWith(area);
    expect(save_pdf).toHaveBeenCalledWith("/home/shop/FAC-2026-0001.pdf", BYTES);
    expect(download_file).not.toHaveBeenCalled();
  });

  it("in a browser, hands the bytes over as a download under the proposed name and says so", async () => {
    choose_save_target.mockResolvedValue({ download: "FAC-2026-0001.pdf" });
    expect(await run()).toEqual([RUNNING, { running: false, error: null, saved: true }]);
    expect(download_file).toHaveBeenCalledWith(BYTES, "FAC-2026-0001.pdf", "application/pdf");
    expect(save_pdf).not.toHaveBeenCalled();
  });

  it("does nothing at all when the page holds no such element", async () => {
    expect(await run("payslip-print-area")).toEqual([]);
    expect(choose_save_target).not.toHaveBeenCalled();
  });

  it("stops without a message when the dialog is cancelled", async () => {
    choose_save_target.mockResolvedValue(null);
    expect(await run()).toEqual([RUNNING, { running: false, error: null, saved: false }]);
    expect(export_element_to_pdf).not.toHaveBeenCalled();
    expect(save_pdf).not.toHaveBeenCalled();
  });

  it.each([
    ["the renderer fails in the page: its own text", () => export_element_to_pdf.mockRejectedValue(new Error("Image illisible : logo.png")), "Image illisible : logo.png"],
    ["the core refuses the file: the general sentence", () => save_pdf.mockRejectedValue("Le fichier doit avoir l'extension .pdf"), GENERIC],
    ["the save dialog itself fails: the general sentence", () => choose_save_target.mockRejectedValue("Boîte de dialogue indisponible"), GENERIC],
    [
      "the browser refuses the download: its own text",
      () => {
        choose_save_target.mockResolvedValue({ download: "FAC-2026-0001.pdf" });
        download_file.mockImplementation(() => {
          throw new Error("Le navigateur a refusé le téléchargement de FAC-2026-0001.pdf : quota dépassé");
        });
      },
      "Le navigateur a refusé le téléchargement de FAC-2026-0001.pdf : quota dépassé",
    ],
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
