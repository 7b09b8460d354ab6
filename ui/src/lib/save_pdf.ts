// Export of a printable area as a PDF file the user names: the save dialog, the page turned into
// A4 pages, and the core writing the bytes; in a browser, a download under the proposed name.
// Used by the document preview and the payslip.
//   const pdf = use_pdf_export();
//   <button disabled={pdf.state.running} onClick={() => pdf.save("print-area", "FAC-0001.pdf")}>
import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { save_pdf } from "../commands/print";
import { download_file } from "./download";
import { error_display_text } from "./invoke";
import { export_element_to_pdf } from "./pdf_export";
import { choose_save_target, type DialogFilter } from "./shell";

export interface PdfExportState {
  running: boolean;
  error: string | null;
  saved: boolean;
}

export const PDF_EXPORT_IDLE: Readonly<PdfExportState> = Object.freeze({ running: false, error: null, saved: false });

const PDF_FILTER: DialogFilter = { name: "PDF", extensions: ["pdf"] };
const PDF_TYPE = "application/pdf";

// A fault of the page's own (the rendering, a download the browser refuses), whose text tells the
// user something; everything else (the dialog, the core refusing or failing to write) shows the
// one general sentence.
class PageFailure extends Error {}

export async function save_pdf_with_dialog(
  element_id: string,
  proposed_name: string,
  report: (state: PdfExportState) => void,
  generic_error: string,
): Promise<void> {
  const element = document.getElementById(element_id);
  if (!element) return;
  report({ running: true, error: null, saved: false });
  let outcome: PdfExportState = { ...PDF_EXPORT_IDLE };
  try {
    const target = await choose_save_target(proposed_name, [PDF_FILTER]);
    if (target) {
      let bytes: Uint8Array<ArrayBuffer>;
      try {
        bytes = await export_element_to_pdf(element);
      } catch (failure) {
        throw new PageFailure(error_display_text(failure));
      }
      if ("path" in target) {
        await save_pdf(target.path, bytes);
      } else {
        try {
          download_file(bytes, target.download, PDF_TYPE);
        } catch (failure) {
          throw new PageFailure(error_display_text(failure));
        }
      }
      outcome = { running: false, error: null, saved: true };
    }
  } catch (failure) {
    outcome = { running: false, error: failure instanceof PageFailure ? failure.message : generic_error, saved: false };
  } finally {
    report(outcome);
  }
}

export interface PdfExport {
  state: PdfExportState;
  save(element_id: string, proposed_name: string): Promise<void>;
}

// One export at a time per holder: a second press while one runs does nothing, even before the
// disabled button has been drawn.
export function use_pdf_export(): PdfExport {
  const { t } = useTranslation();
  const [state, set_state] = useState<PdfExportState>(PDF_EXPORT_IDLE);
  const running = useRef(false);
  const save = useCallback(
    async (element_id: string, proposed_name: string) => {
      if (running.current) return;
      running.current = true;
      try {
        await save_pdf_with_dialog(element_id, proposed_name, set_state, t("common.pdfError"));
      } finally {
        running.current = false;
      }
    },
    [t],
  );
  return { state, save };
}
