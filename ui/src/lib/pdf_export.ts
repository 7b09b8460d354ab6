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
  // The table head drawn above the slice when the slice continues a table (image rows too).
  head: { top: number; rows: number } | null;
  // Height of the slice on the page, its head included, in millimetres.
  height_mm: number;
}

// Where a page may end, in rows of the rendered image: `keep` holds the spans no break may cut (a
// table row, a line of text, a picture); each entry of `heads` is a table's head (from `top` to
// `bottom`) and the end of its table, repeated at the top of every page that continues the table.
export interface PdfLayout {
  keep: readonly (readonly [number, number])[];
  heads: readonly { top: number; bottom: number; end: number }[];
}

export const PAGE_MARGIN_MM = 10;

const NO_LAYOUT: PdfLayout = { keep: [], heads: [] };

// Cuts one tall image into pages: each page holds up to `content_height_mm` of content at the
// page's content width and ends at the lowest row that cuts through nothing kept whole (never just
// under a table's head); a page that continues a table starts with that table's head. Only a piece
// taller than a page is cut where the page is full.
export function plan_pdf_slices(
  image_width: number,
  image_height: number,
  content_width_mm: number,
  content_height_mm: number,
  layout: PdfLayout = NO_LAYOUT,
): PdfSlice[] {
  const rows_per_page = Math.max(1, Math.floor((content_height_mm * image_width) / content_width_mm));
  const allowed = (y: number) =>
    !layout.keep.some(([top, bottom]) => top < y && y < bottom) && !layout.heads.some((head) => head.top < y && y <= head.bottom);
  const edges = [...new Set(layout.keep.flat())].sort((a, b) => b - a);
  const slices: PdfSlice[] = [];
  let top = 0;
  while (top < image_height) {
    const table = layout.heads.find((head) => top >= head.bottom && top < head.end);
    // A head taking half a page or more is not repeated: the page would hold little else.
    const head = table && (table.bottom - table.top) * 2 < rows_per_page ? { top: table.top, rows: table.bottom - table.top } : null;
    const limit = top + rows_per_page - (head?.rows ?? 0);
    let end = image_height;
    if (limit < image_height) {
      end = allowed(limit) ? limit : (edges.find((y) => y > top && y < limit && allowed(y)) ?? limit);
    }
    const rows = end - top;
    slices.push({ top, rows, head, height_mm: ((rows + (head?.rows ?? 0)) * content_width_mm) / image_width });
    top = end;
  }
  return slices;
}

// The spans of `element` a page break must not cut and its tables' heads, in CSS pixels from the
// element's top. Lines of text are measured one by one, so a long paragraph may still run over two
// pages between two of its lines.
export function measure_pdf_layout(element: HTMLElement): PdfLayout {
  const origin = element.getBoundingClientRect().top;
  const keep: [number, number][] = [];
  const add = (rect: DOMRect) => {
    if (rect.height > 0) keep.push([rect.top - origin, rect.bottom - origin]);
  };
  for (const line of element.querySelectorAll("tr")) add(line.getBoundingClientRect());
  for (const picture of element.querySelectorAll("img, svg, canvas")) {
    if (!picture.closest("tr")) add(picture.getBoundingClientRect());
  }
  const texts = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const range = element.ownerDocument.createRange();
  for (let text = texts.nextNode(); text; text = texts.nextNode()) {
    if (!text.textContent?.trim() || text.parentElement?.closest("tr, svg")) continue;
    range.selectNodeContents(text);
    for (const rect of range.getClientRects()) add(rect);
  }
  const heads = [...element.querySelectorAll("table")].flatMap((table) => {
    const head = table.tHead?.getBoundingClientRect();
    if (!head || head.height <= 0) return [];
    return [{ top: head.top - origin, bottom: head.bottom - origin, end: table.getBoundingClientRect().bottom - origin }];
  });
  return { keep, heads };
}

export async function export_element_to_pdf(element: HTMLElement): Promise<Uint8Array<ArrayBuffer>> {
  const { html2canvas, jsPDF } = await load_pdf_libraries();
  // Measured in the copy html2canvas draws, whose window may be narrower than this one.
  let measured: { layout: PdfLayout; height: number } | null = null;
  const image = await html2canvas(element, {
    scale: 2,
    backgroundColor: "#ffffff",
    useCORS: true,
    windowWidth: element.scrollWidth,
    onclone: (_document, copy) => {
      const height = copy.getBoundingClientRect().height;
      measured = { layout: measure_pdf_layout(copy), height };
    },
  });
  const layout = scaled_layout(measured, image.height);
  const pdf = new jsPDF({ orientation: "portrait", unit: "mm", format: "a4" });
  const width_mm = pdf.internal.pageSize.getWidth() - 2 * PAGE_MARGIN_MM;
  const height_mm = pdf.internal.pageSize.getHeight() - 2 * PAGE_MARGIN_MM;
  const slices = plan_pdf_slices(image.width, image.height, width_mm, height_mm, layout);
  slices.forEach((slice, index) => {
    const head_rows = slice.head?.rows ?? 0;
    const band = document.createElement("canvas");
    band.width = image.width;
    band.height = head_rows + slice.rows;
    const context = band.getContext("2d");
    if (!context) throw new Error("Le rendu de la page en image est indisponible.");
    if (slice.head) context.drawImage(image, 0, slice.head.top, image.width, head_rows, 0, 0, image.width, head_rows);
    context.drawImage(image, 0, slice.top, image.width, slice.rows, 0, head_rows, image.width, slice.rows);
    if (index > 0) pdf.addPage();
    pdf.addImage(band.toDataURL("image/png"), "PNG", PAGE_MARGIN_MM, PAGE_MARGIN_MM, width_mm, slice.height_mm, undefined, "FAST");
  });
  return new Uint8Array(pdf.output("arraybuffer"));
}

// The copy's layout is in CSS pixels; the image has its own rows (about twice as many). Edges two
// pieces share round to the same row.
function scaled_layout(measured: { layout: PdfLayout; height: number } | null, image_height: number): PdfLayout {
  if (!measured || measured.height <= 0) return NO_LAYOUT;
  const scale = image_height / measured.height;
  const row = (y: number) => Math.round(y * scale);
  return {
    keep: measured.layout.keep.map(([top, bottom]) => [row(top), row(bottom)] as const),
    heads: measured.layout.heads.map((head) => ({ top: row(head.top), bottom: row(head.bottom), end: row(head.end) })),
  };
}
