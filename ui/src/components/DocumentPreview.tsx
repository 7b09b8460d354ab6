// The printable invoice or quote, shared by every screen that prints or exports one. It draws the
// amounts of the document it is handed and computes no totals of its own, so what is printed or
// exported is what was stored.
//   <DocumentPreview document={stored} company={company} onClose={close} />
import { Mail, Phone } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { Company } from "../commands/company";
import type { SalesDocument } from "../commands/sales";
import { useUiStore } from "../state/ui_store";
import { footer_lines, use_document_look } from "../lib/document_look";
import { round_cents } from "../lib/money";
import { line_cents } from "../screens/documents/line_math";
import { format_date, format_money } from "../lib/format";
import { use_pdf_export } from "../lib/save_pdf";
import { amount_in_words } from "../lib/words";
import { Ltr } from "./Ltr";
import "./document_preview.css";

export const PRINT_AREA_ID = "print-area";

type Line = SalesDocument["lines"][number];

export interface TaxRow {
  rate: number;
  amount: number;
}

// One row per rate, in the order the rates first appear among the lines that carry tax: the sum
// of the cents of its lines' tax, so that the rows add up to the document's VAT.
export function tax_rows(lines: readonly Line[]): TaxRow[] {
  const rows: TaxRow[] = [];
  for (const line of lines) {
    const tax = line_cents(line).tax;
    if (!(tax > 0)) continue;
    const row = rows.find((candidate) => candidate.rate === line.taxRate);
    if (row) row.amount = round_cents(row.amount + tax);
    else rows.push({ rate: line.taxRate, amount: tax });
  }
  return rows;
}

export interface TaxDisplay {
  // The rate column and the per-rate rows.
  tax_column: boolean;
  ifu_note: boolean;
}

// A shop under the flat-rate regime (IFU) shows no tax on a document that carries none.
export function tax_display(document: Pick<SalesDocument, "taxTotal" | "lines">, company: Pick<Company, "fiscalRegime">): TaxDisplay {
  const ifu = company.fiscalRegime === "ifu";
  const taxed = document.taxTotal > 0 || document.lines.some((line) => line.lineTotalTtc > line.lineTotalHt);
  return { tax_column: !ifu || taxed, ifu_note: ifu && !taxed };
}

const present = (text: string | null | undefined): text is string => typeof text === "string" && text.trim() !== "";
const given = (text: string | null | undefined): text is string => typeof text === "string" && text !== "";

export function DocumentPreview(props: { document: SalesDocument; company: Company; onClose?: () => void }) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const { document: doc, onClose } = props;
  // An issued invoice names the seller as it stood that day; bank details are today's.
  const company: Company = doc.issuedCompany ? { ...props.company, ...doc.issuedCompany } : props.company;
  const look = use_document_look();
  const pdf = use_pdf_export();
  const footer = footer_lines(look, t("document.legalNotice"));

  useEffect(() => {
    if (!onClose) return;
    const on_key = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [onClose]);

  const money = (amount: number) => format_money(amount, language, doc.currencyCode, doc.currencySymbol);
  const { tax_column, ifu_note } = tax_display(doc, company);
  const identifiers = (
    [
      ["NIN", company.nin],
      ["NIF", company.nif],
      ["NIS", company.nis],
      ["AI", company.ai],
      ["RC", company.rc],
    ] as const
  ).flatMap(([label, value]) => (present(value) ? [[label, value.trim()] as const] : []));
  const client_title = doc.clientCompanyName || doc.clientName || "—";
  const labelled = (label: string, value: string | null | undefined) =>
    given(value) ? (
      <span className="doc-print-pair">
        {label} : <Ltr whole>{value}</Ltr>
      </span>
    ) : null;
  const client_lines = [
    given(doc.clientCompanyName) && given(doc.clientName) ? doc.clientName : null,
    given(doc.clientAddress) ? <Ltr>{doc.clientAddress}</Ltr> : null,
    labelled("Tél", doc.clientPhone),
    labelled("Email", doc.clientEmail),
    labelled("NIF", doc.clientNif),
    labelled("NIS", doc.clientNis),
    labelled("AI", doc.clientAi),
    labelled("RC", doc.clientRc),
  ].filter((line) => line !== null);

  return (
    <div className="doc-preview-card">
      <div
        id={PRINT_AREA_ID}
        className="doc-print-area"
        dir={language === "ar" ? "rtl" : "ltr"}
        style={{ fontFamily: language === "ar" ? "Cairo, sans-serif" : "Inter, sans-serif" }}
      >
        <header className="doc-print-header">
          <div>
            <div className="doc-print-company">{company.name}</div>
            {given(company.contactName) && <div>{company.contactName}</div>}
            {given(company.address) && (
              <div>
                <Ltr>{company.address}</Ltr>
              </div>
            )}
            {(given(company.phone) || given(company.email)) && (
              <div>
                {given(company.phone) && (
                  <span>
                    <Phone className="doc-print-sign" aria-hidden="true" /> <Ltr whole>{company.phone}</Ltr>{" "}
                  </span>
                )}
                {given(company.email) && (
                  <span>
                    <Mail className="doc-print-sign" aria-hidden="true" /> <Ltr whole>{company.email}</Ltr>
                  </span>
                )}
              </div>
            )}
            {identifiers.length > 0 && (
              <div className="doc-print-identifiers" data-testid="preview-identifiers">
                {identifiers.map(([label, value]) => (
                  <span key={label}>
                    <span className="doc-print-pair">
                      <b>{label}</b> : <Ltr whole>{value}</Ltr>
                    </span>{" "}
                  </span>
                ))}
              </div>
            )}
            {given(company.bankRib) && (
              <div data-testid="preview-rib">
                Baridimob : <span dir="ltr">{company.bankRib}</span>
              </div>
            )}
          </div>
          <div className="doc-print-title-box">
            <div className="doc-print-title" style={{ color: look.accentColor }}>
              {doc.docType === "invoice" ? t("document.invoice") : t("document.quote")}
            </div>
            <div className="doc-print-number">
              <Ltr whole>{doc.number}</Ltr>
            </div>
          </div>
        </header>
        <section className="doc-print-parties">
          <div className="doc-print-client">
            <div className="doc-print-small-head">{t("document.client")}</div>
            <div className="doc-print-client-name">{client_title}</div>
            {client_lines.map((line, index) => (
              <div key={index}>{line}</div>
            ))}
          </div>
          <div>
            <div>
              {t("document.issueDate")} : {format_date(doc.issueDate, language)}
            </div>
            {given(doc.dueDate) && (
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
        {look.showBankDetails && (given(company.bankName) || given(company.bankIban)) && (
          <section className="doc-print-bank" data-testid="preview-bank">
            <div className="doc-print-small-head">{t("document.bankDetails")}</div>
            {given(company.bankName) && (
              <div>
                {t("document.bank")} : {company.bankName}
              </div>
            )}
            {given(company.bankIban) && (
              <div>
                IBAN : <Ltr>{company.bankIban}</Ltr>
              </div>
            )}
          </section>
        )}
        <section className="doc-print-totals" data-testid="preview-totals">
          <div>
            <span>{t("invoices.totals.subtotal")}</span> <span>{money(doc.subtotalHt)}</span>
          </div>
          {tax_column &&
            tax_rows(doc.lines).map((row) => (
              <div key={row.rate} className="doc-print-tax-row">
                <span>
                  {t("invoices.totals.tax")} {row.rate}%
                </span>{" "}
                <span>{money(row.amount)}</span>
              </div>
            ))}
          <div className="doc-print-grand-total">
            <span>{t("invoices.totals.total")}</span> <span>{money(doc.totalTtc)}</span>
          </div>
          {ifu_note && <div className="doc-print-ifu">{t("invoices.ifuNote")}</div>}
        </section>
        {doc.docType === "invoice" && (
          <section className="doc-print-words" data-testid="preview-words">
            <div className="doc-print-small-head">{t("document.amountInWords")}</div>
            <div>{amount_in_words(doc.totalTtc, language, doc.currencyCode)}</div>
          </section>
        )}
        {given(doc.notes) && (
          <section>
            <div className="doc-print-small-head">{t("common.notes")}</div>
            <div className="doc-print-notes">{doc.notes}</div>
          </section>
        )}
        {look.showSignature && <div className="doc-print-signature">{t("document.signature")}</div>}
        {footer.length > 0 && (
          <footer className="doc-print-footer">
            {footer.map((line, index) => (
              <div key={index}>{line}</div>
            ))}
          </footer>
        )}
      </div>
      <div className="no-print doc-preview-bar">
        {pdf.state.error ? (
          <span className="doc-preview-error" role="alert">
            {pdf.state.error}
          </span>
        ) : pdf.state.saved ? (
          <span role="status">✓ {t("common.pdfSaved")}</span>
        ) : null}
        <button type="button" className="button" onClick={() => window.print()}>
          {t("common.print")}
        </button>
        <button type="button" className="button" onClick={() => void pdf.save(PRINT_AREA_ID, `${doc.number}.pdf`)} disabled={pdf.state.running}>
          {pdf.state.running ? t("common.generatingPdf") : t("common.exportPdf")}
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
