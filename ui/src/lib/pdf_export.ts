// The PDF writer and the HTML-to-image renderer are large and only needed when a user exports a
// document, so they are fetched on the first export and never slow down the window's start.

type Html2Canvas = typeof import("html2canvas").default;
type JsPdf = typeof import("jspdf").jsPDF;

let libraries: Promise<{ html2canvas: Html2Canvas; jsPDF: JsPdf }> | null = null;

export function load_pdf_libraries(): Promise<{ html2canvas: Html2Canvas; jsPDF: JsPdf }> {
  if (!libraries) {
    libraries = Promise.all([import("html2canvas"), import("jspdf")]).then(([renderer, writer]) => ({
      html2canvas: renderer.default,
      jsPDF: writer.jsPDF,
    }));
    // A failed fetch (for example a build replaced under a running window) may succeed later.
    libraries.catch(() => {
      libraries = null;
    });
  }
  return libraries;
}

export interface PdfSlice {
  // First image row of the slice and number of rows it takes.
  top: number;
  rows: number;
  // Height of the slice on the page, in millimetres.
  height_mm: number;
}

export const PAGE_MARGIN_MM = 10;

// Cuts one tall image into page-sized bands: each page holds `content_height_mm` of content at the
// page's content width, the last one whatever remains. A band may cut through a line of text.
export function plan_pdf_slices(image_width: number, image_height: number, content_width_mm: number, content_height_mm: number): PdfSlice[] {
  const rows_per_page = Math.max(1, Math.floor((content_height_mm * image_width) / content_width_mm));
  const slices: PdfSlice[] = [];
  for (let top = 0; top < image_height; top += rows_per_page) {
    const rows = Math.min(rows_per_page, image_height - top);
    slices.push({ top, rows, height_mm: (rows * content_width_mm) / image_width });
  }
  return slices;
}

export async function export_element_to_pdf(element: HTMLElement): Promise<Uint8Array<ArrayBuffer>> {
  const { html2canvas, jsPDF } = await load_pdf_libraries();
  const image = await html2canvas(element, {
    scale: 2,
    backgroundColor: "#ffffff",
    useCORS: true,
    windowWidth: element.scrollWidth,
  });
  const pdf = new jsPDF({ orientation: "portrait", unit: "mm", format: "a4" });
  const width_mm = pdf.internal.pageSize.getWidth() - 2 * PAGE_MARGIN_MM;
  const height_mm = pdf.internal.pageSize.getHeight() - 2 * PAGE_MARGIN_MM;
  const slices = plan_pdf_slices(image.width, image.height, width_mm, height_mm);
  slices.forEach((slice, index) => {
    const band = document.createElement("canvas");
    band.width = image.width;
    band.height = slice.rows;
    const context = band.getContext("2d");
    if (!context) throw new Error("Le rendu de la page en image est indisponible.");
    context.drawImage(image, 0, slice.top, image.width, slice.rows, 0, 0, image.width, slice.rows);
    if (index > 0) pdf.addPage();
    pdf.addImage(band.toDataURL("image/png"), "PNG", PAGE_MARGIN_MM, PAGE_MARGIN_MM, width_mm, slice.height_mm, undefined, "FAST");
  });
  return new Uint8Array(pdf.output("arraybuffer"));
}
