// The printable invoice or quote. It draws the amounts of the document it is handed and computes
// no totals of its own, so what is printed or exported is what was stored.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Company } from "../../commands/company";
import { save_pdf } from "../../commands/print";
import type { SalesDocument } from "../../commands/sales";
import { format_date, format_money } from "../../lib/format";
import { error_display_text } from "../../lib/invoke";
import { export_element_to_pdf } from "../../lib/pdf_export";
import { save_file_dialog } from "../../lib/shell";
import { amount_in_words } from "../../lib/words";
import { useUiStore } from "../../app/ui_store";

export const CUSTOMIZATION_STORAGE_KEY = "orvanta.customization";
export const CUSTOMIZATION_CHANGED_EVENT = "orvanta:customization-changed";

export interface DocumentLook {
  accentColor: string;
  showBankDetails: boolean;
  showLegalNotice: boolean;
  showSignature: boolean;
  footerText: string;
}

export const DEFAULT_LOOK: DocumentLook = {
  accentColor: "#2563eb",
  showBankDetails: true,
  showLegalNotice: true,
  showSignature: false,
  footerText: "Document généré par MiravexBelvano",
};

export function read_document_look(): DocumentLook {
  try {
    const stored = window.localStorage.getItem(CUSTOMIZATION_STORAGE_KEY);
    if (!stored) return DEFAULT_LOOK;
    const parsed: unknown = JSON.parse(stored);
    return parsed && typeof parsed === "object" ? { ...DEFAULT_LOOK, ...(parsed as Partial<DocumentLook>) } : DEFAULT_LOOK;
  } catch {
    return DEFAULT_LOOK;
  }
}

export interface PdfExportState {
  running: boolean;
  error: string | null;
  saved: boolean;
}

export class PageExportError extends Error {}

// The export of an element as a PDF file the user names. A fault of the page's own rendering
// shows its text; anything the core refuses shows the one general sentence.
export async function save_pdf_with_dialog(
  element_id: string,
  proposed_name: string,
  report: (state: PdfExportState) => void,
  generic_error: string,
): Promise<void> {
  const element = document.getElementById(element_id);
  if (!element) return;
  report({ running: true, error: null, saved: false });
  try {
    const path = await save_file_dialog(proposed_name, [{ name: "PDF", extensions: ["pdf"] }]);
    if (!path) {
      report({ running: false, error: null, saved: false });
      return;
    }
    let bytes: Uint8Array;
    try {
      bytes = await export_element_to_pdf(element);
    } catch (failure) {
      throw new PageExportError(error_display_text(failure instanceof Error ? failure.message : failure));
    }
    await save_pdf(path, bytes);
    report({ running: false, error: null, saved: true });
  } catch (failure) {
    report({ running: false, error: failure instanceof PageExportError ? failure.message : generic_error, saved: false });
  }
}

function present(text: string | null | undefined): text is string {
  return typeof text === "string" && text.trim() !== "";
}

export interface TaxRow {
  rate: number;
  amount: number;
}

// One row per rate, in the order the rates first appear among the taxed lines.
export function tax_rows(lines: readonly SalesDocument["lines"][number][]): TaxRow[] {
  const rows: TaxRow[] = [];
  for (const line of lines) {
    const tax = line.lineTotalTtc - line.lineTotalHt;
    if (!(tax > 0)) continue;
    const row = rows.find((candidate) => candidate.rate === line.taxRate);
    if (row) row.amount += tax;
    else rows.push({ rate: line.taxRate, amount: tax });
  }
  return rows;
}

export function DocumentPreview(props: { document: SalesDocument; company: Company; onClose?: () => void }) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const { document: doc, company, onClose } = props;
  const [look, set_look] = useState(read_document_look);
  const [pdf, set_pdf] = useState<PdfExportState>({ running: false, error: null, saved: false });

  useEffect(() => {
    const reread = () => set_look(read_document_look());
    window.addEventListener(CUSTOMIZATION_CHANGED_EVENT, reread);
    return () => window.removeEventListener(CUSTOMIZATION_CHANGED_EVENT, reread);
  }, []);
  useEffect(() => {
    if (!onClose) return;
    const on_key = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [onClose]);

  const money = (amount: number) => format_money(amount, language, doc.currencyCode, doc.currencySymbol);
  const ifu = company.fiscalRegime === "ifu";
  const taxed = doc.taxTotal > 0 || doc.lines.some((line) => line.lineTotalTtc > line.lineTotalHt);
  const tax_column = !ifu || taxed;
  const identifiers = (
    [
      ["NIN", company.nin],
      ["NIF", company.nif],
      ["NIS", company.nis],
      ["AI", company.ai],
      ["RC", company.rc],
    ] as const
  ).flatMap(([label, value]) => (present(value) ? [[label, value] as const] : []));
  const client_title = doc.clientCompanyName || doc.clientName || "—";
  const client_lines = [
    doc.clientCompanyName && doc.clientName ? doc.clientName : null,
    doc.clientAddress,
    doc.clientPhone ? `Tél : ${doc.clientPhone}` : null,
    doc.clientEmail ? `Email : ${doc.clientEmail}` : null,
    doc.clientNif ? `NIF : ${doc.clientNif}` : null,
    doc.clientNis ? `NIS : ${doc.clientNis}` : null,
    doc.clientAi ? `AI : ${doc.clientAi}` : null,
    doc.clientRc ? `RC : ${doc.clientRc}` : null,
  ].filter((line): line is string => !!line);
  const export_pdf = useCallback(() => {
    void save_pdf_with_dialog("print-area", `${doc.number}.pdf`, set_pdf, t("common.pdfError"));
  }, [doc.number, t]);

  return (
    <div className="doc-preview-card">
      <div
        id="print-area"
        className="doc-print-area"
        dir={language === "ar" ? "rtl" : "ltr"}
        style={{ fontFamily: language === "ar" ? "Cairo, sans-serif" : "Inter, sans-serif" }}
      >
        <header className="doc-print-header">
          <div>
            <div className="doc-print-company">{company.name}</div>
            {company.contactName && <div>{company.contactName}</div>}
            {company.address && <div>{company.address}</div>}
            {(company.phone || company.email) && (
              <div>
                {company.phone && <span>📞 {company.phone} </span>}
                {company.email && <span>✉️ {company.email}</span>}
              </div>
            )}
            {identifiers.length > 0 && (
              <div className="doc-print-identifiers">
                {identifiers.map(([label, value]) => (
                  <span key={label}>
                    <b>{label}</b> : {value.trim()}{" "}
                  </span>
                ))}
              </div>
            )}
            {company.bankRib && (
              <div>
                Baridimob : <span dir="ltr">{company.bankRib}</span>
              </div>
            )}
          </div>
          <div className="doc-print-title-box">
            <div className="doc-print-title" style={{ color: look.accentColor }}>
              {doc.docType === "invoice" ? t("document.invoice") : t("document.quote")}
            </div>
            <div className="doc-print-number">{doc.number}</div>
          </div>
        </header>
        <section className="doc-print-parties">
          <div className="doc-print-client">
            <div className="doc-print-small-head">{t("document.client")}</div>
            <div className="doc-print-client-name">{client_title}</div>
            {client_lines.map((line) => (
              <div key={line}>{line}</div>
            ))}
          </div>
          <div>
            <div>
              {t("document.issueDate")} : {format_date(doc.issueDate, language)}
            </div>
            {doc.dueDate && (
              <div>
                {t("document.dueDate")} : {format_date(doc.dueDate, language)}
              </div>
            )}
          </div>
        </section>
        <table className="doc-print-lines">
          <thead>
            <tr>
              <th>{t("invoices.designation")}</th>
              <th>{t("invoices.quantity")}</th>
              <th>{t("invoices.unitPrice")}</th>
              {tax_column && <th>{t("invoices.taxRate")}</th>}
              <th>{t("invoices.lineTotal")}</th>
            </tr>
          </thead>
          <tbody>
            {doc.lines.map((line, index) => (
              <tr key={line.id ?? index}>
                <td>{line.designation || "—"}</td>
                <td>{line.quantity}</td>
                <td>{money(line.unitPriceHt)}</td>
                {tax_column && <td>{line.taxRate}%</td>}
                <td>{money(line.lineTotalTtc)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        {look.showBankDetails && (company.bankName || company.bankIban) && (
          <section className="doc-print-bank">
            <div className="doc-print-small-head">{t("document.bankDetails")}</div>
            {company.bankName && (
              <div>
                {t("document.bank")} : {company.bankName}
              </div>
            )}
            {company.bankIban && <div>IBAN : {company.bankIban}</div>}
          </section>
        )}
        <section className="doc-print-totals" data-testid="preview-totals">
          <div>
            <span>{t("invoices.totals.subtotal")}</span> <span>{money(doc.subtotalHt)}</span>
          </div>
          {tax_column &&
            tax_rows(doc.lines).map((row) => (
              <div key={row.rate}>
                <span>
                  {t("invoices.totals.tax")} {row.rate}%
                </span>{" "}
                <span>{money(row.amount)}</span>
              </div>
            ))}
          <div className="doc-print-grand-total">
            <span>{t("invoices.totals.total")}</span> <span>{money(doc.totalTtc)}</span>
          </div>
          {!tax_column && <div className="doc-print-ifu">{t("invoices.ifuNote")}</div>}
        </section>
        {doc.docType === "invoice" && (
          <section className="doc-print-words">
            <div className="doc-print-small-head">{t("document.amountInWords")}</div>
            <div>{amount_in_words(doc.totalTtc, language, doc.currencyCode)}</div>
          </section>
        )}
        {doc.notes && (
          <section>
            <div className="doc-print-small-head">{t("common.notes")}</div>
            <div style={{ whiteSpace: "pre-wrap" }}>{doc.notes}</div>
          </section>
        )}
        {look.showSignature && <div className="doc-print-signature">{t("document.signature")}</div>}
        {(look.showLegalNotice || look.footerText !== "") && (
          <footer className="doc-print-footer">
            {look.showLegalNotice && <div>{t("document.legalNotice")}</div>}
            {look.footerText !== "" && <div>{look.footerText}</div>}
          </footer>
        )}
      </div>
      <div className="no-print doc-preview-bar">
        {pdf.error ? <span className="doc-error">{pdf.error}</span> : pdf.saved ? <span>✓ {t("common.pdfSaved")}</span> : null}
        <button type="button" className="button" onClick={() => window.print()}>
          {t("common.print")}
        </button>
        <button type="button" className="button" onClick={export_pdf} disabled={pdf.running}>
          {pdf.running ? t("common.generatingPdf") : t("common.exportPdf")}
        </button>
        {onClose && (
          <button type="button" className="button" onClick={onClose}>
            {t("common.cancel")}
          </button>
        )}
      </div>
    </div>
  );
}
