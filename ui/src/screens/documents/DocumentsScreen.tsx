// The invoices and quotes screens: one list per type, the form, status changes, conversion,
// cancellation and the printable preview.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Ban, Check, CircleX, FileOutput, Pencil, Plus, Printer, Send, ThumbsDown, ThumbsUp, Trash2, X } from "lucide-react";
import { get_company } from "../../commands/company";
import {
  convert_quote_to_invoice,
  delete_document,
  document_position,
  get_document,
  list_documents_paginated,
  set_document_status,
  type DocType,
  type DocumentPageMove,
  type SalesDocument,
} from "../../commands/sales";
import { format_date, format_money } from "../../lib/format";
import { error_display_text } from "../../lib/invoke";
import { useUiStore } from "../../state/ui_store";
import { CancelInvoiceDialog, PayInvoiceDialog, PreviewDialog } from "./dialogs";
import { DocumentForm } from "./DocumentForm";
import { Badge } from "../../components/Badge";
import { confirm_action } from "../../lib/dialogs";
import { can_offer, use_grant, use_session } from "../../lib/session";
import { use_focus_rows, use_url_intent } from "../../lib/url_intent";
import { PAGE_SIZE, place_move } from "../../lib/paging";
import { Pager } from "../../components/Pager";
import { use_pending_call } from "../../lib/pending";
import { IconButton, DocumentRows } from "./kit";
import { invoice_actions, quote_actions, status_badge, type InvoiceAction, type QuoteAction } from "./rules";
import "./documents.css";
import { dashboard_keys } from "../../lib/keys/dashboard";
import { document_keys } from "../../lib/keys/documents";
import { company_keys } from "../../lib/keys/company";

type FormState = { existing: SalesDocument | null } | null;

export function InvoicesScreen() {
  return <DocumentsScreen docType="invoice" />;
}

export function QuotesScreen() {
  return <DocumentsScreen docType="quote" />;
}

function DocumentsScreen({ docType }: { docType: DocType }) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const queries = useQueryClient();
  const invoice = docType === "invoice";
  const list_key = invoice ? document_keys.invoices : document_keys.quotes;
  // A page at a time, newest first: the whole list of a large shop is tens of megabytes.
  // A move of one page, or to the end, is read from the shown page's place and costs only its
  // rows at any depth; a jump further is read by its offset.
  const [at, set_at] = useState<{ offset: number; move: DocumentPageMove; limit: number }>({ offset: 0, move: { kind: "first" }, limit: PAGE_SIZE });
  const list = useQuery({
    queryKey: document_keys.page(list_key, at.offset, at.move),
    queryFn: () => list_documents_paginated(docType, at.limit, at.offset, null, at.move),
    placeholderData: keepPreviousData,
  });
  const move_to = (target: number) => {
    const rows = list.data?.rows ?? [];
    const shown = rows.length > 0 ? { first: document_position(rows[0]), last: document_position(rows[rows.length - 1]) } : null;
    const total = list.data?.total ?? 0;
    const moved = place_move(list.data?.offset ?? 0, target, total, shown);
    // The list's last page is read from the end with the rows it holds.
    set_at({ offset: target, move: moved, limit: moved.kind === "end" ? Math.max(1, total - target) : PAGE_SIZE });
  };
  const intent_rows = use_focus_rows(list.data?.rows, (doc) => doc.id, document_keys.one, get_document);
  const company = useQuery({ queryKey: company_keys.company, queryFn: get_company });
  const session = use_session().data;
  // The quotes screen tests no permission of its own.
  const can = {
    create: !invoice || can_offer(session, "invoices.create"),
    cancel: can_offer(session, "invoices.cancel"),
    admin: can_offer(session, "invoices.admin"),
    pay: can_offer(session, "accounting.create") && can_offer(session, "accounting.view"),
    create_client: can_offer(session, "clients.create"),
  };
  const [form, set_form] = useState<FormState>(null);
  const [preview, set_preview] = useState<number | null>(null);
  const [cancelling, set_cancelling] = useState<SalesDocument | null>(null);
  const [paying, set_paying] = useState<SalesDocument | null>(null);
  const status_call = use_pending_call();
  const status_running = status_call.pending;
  const convert_call = use_pending_call();
  const [status_error, set_status_error] = useState<string | null>(null);

  useEffect(() => {
    if (!can.create && form) set_form(null);
  }, [can.create, form]);

  const open_new = useCallback(() => {
    if (can.create) set_form({ existing: null });
  }, [can.create]);
  const invoice_form_granted = use_grant("invoices.create");
  use_url_intent({
    rows: intent_rows,
    id_of: (row) => row.id,
    onNew: open_new,
    onFocus: (row) => set_preview(row.id),
    new_allowed: invoice ? invoice_form_granted : true,
  });

  const refresh = useCallback(
    async (also_other_type = false) => {
      const keys: (readonly string[])[] = invoice ? [document_keys.invoices, dashboard_keys.stats] : [document_keys.quotes];
      if (also_other_type) keys.push(invoice ? document_keys.quotes : document_keys.invoices, dashboard_keys.stats);
      await Promise.all(keys.map((queryKey) => queries.invalidateQueries({ queryKey })));
    },
    [invoice, queries],
  );

  const change_status = (doc: SalesDocument, status: string) =>
    status_call.run(async () => {
      set_status_error(null);
      try {
        await set_document_status(doc.id, status);
        await refresh();
      } catch (failure) {
        if (invoice) set_status_error(error_display_text(failure));
      }
    });
  const remove = async (doc: SalesDocument) => {
    if (!(await confirm_action(t("common.confirmDelete")))) return;
    try {
      await delete_document(doc.id);
      await refresh();
    } catch {
      // The list stays as it was.
    }
  };
  const convert = (doc: SalesDocument) =>
    convert_call.run(async () => {
      try {
        await convert_quote_to_invoice(doc.id);
        await refresh(true);
      } catch {
        // The list stays as it was.
      }
    });

  const status_label = (status: string) => t(`${invoice ? "invoices" : "quotes"}.statuses.${status}`, { defaultValue: status });
  const icon = (size = 16) => ({ size, "aria-hidden": true as const });
  const invoice_buttons: Record<InvoiceAction, (doc: SalesDocument) => ReactNode> = {
    edit: (doc) => <IconButton key="edit" label={t("common.edit")} onClick={() => set_form({ existing: doc })}><Pencil {...icon()} /></IconButton>,
    print: (doc) => <IconButton key="print" label={t("common.print")} onClick={() => set_preview(doc.id)}><Printer {...icon()} /></IconButton>,
    markPaid: (doc) => <IconButton key="paid" label={t("invoices.markPaid")} disabled={status_running} onClick={() => set_paying(doc)}><Check {...icon()} /></IconButton>,
    issue: (doc) => <IconButton key="issue" label={t("invoices.statuses.sent")} disabled={status_running} onClick={() => void change_status(doc, "sent")}><Send {...icon()} /></IconButton>,
    delete: (doc) => <IconButton key="delete" label={t("common.delete")} onClick={() => void remove(doc)}><Trash2 {...icon()} /></IconButton>,
    cancel: (doc) => <IconButton key="cancel" label={t("invoices.cancelInvoice")} onClick={() => set_cancelling(doc)}><Ban {...icon()} /></IconButton>,
    cancelPaid: (doc) => <IconButton key="cancelPaid" label={t("invoices.cancelPaidInvoice")} onClick={() => set_cancelling(doc)}><CircleX {...icon()} /></IconButton>,
  };
  const quote_buttons: Record<QuoteAction, (doc: SalesDocument) => ReactNode> = {
    edit: invoice_buttons.edit,
    print: invoice_buttons.print,
    convert: (doc) => <IconButton key="convert" label={t("quotes.convert")} disabled={convert_call.pending} onClick={() => void convert(doc)}><FileOutput {...icon()} /></IconButton>,
    sent: (doc) => <IconButton key="sent" label={t("quotes.statuses.sent")} disabled={status_running} onClick={() => void change_status(doc, "sent")}><Send {...icon()} /></IconButton>,
    accepted: (doc) => <IconButton key="accepted" label={t("quotes.statuses.accepted")} disabled={status_running} onClick={() => void change_status(doc, "accepted")}><ThumbsUp {...icon()} /></IconButton>,
    refused: (doc) => <IconButton key="refused" label={t("quotes.statuses.refused")} disabled={status_running} onClick={() => void change_status(doc, "refused")}><ThumbsDown {...icon()} /></IconButton>,
    delete: invoice_buttons.delete,
  };
  const row_actions = (doc: SalesDocument) =>
    invoice
      ? invoice_actions(doc, can).map((action) => invoice_buttons[action](doc))
      : quote_actions(doc).map((action) => quote_buttons[action](doc));

  const title = invoice ? t("invoices.title") : t("quotes.title");
  const columns = [
    invoice ? t("invoices.number") : t("quotes.number"),
    t("invoices.client"),
    t("invoices.issueDate"),
    t("invoices.amount"),
    t("invoices.status"),
    t("invoices.actions"),
  ];

  return (
    <div className="doc-screen">
      <div className="doc-page-head">
        <h1>{title}</h1>
        {can.create && (
          <button type="button" className="button button-primary" onClick={open_new}>
            <Plus {...icon()} /> {invoice ? t("invoices.newInvoice") : t("quotes.newQuote")}
          </button>
        )}
      </div>
      {status_error && (
        <div role="alert" className="doc-alert">
          <span>Émission impossible : {status_error}</span>
          <IconButton label="Fermer le message" onClick={() => set_status_error(null)}>
            <X {...icon()} />
          </IconButton>
        </div>
      )}
      {form && (
        <DocumentForm
          key={form.existing?.id ?? "new"}
          docType={docType}
          existing={form.existing}
          ifu={company.data?.fiscalRegime === "ifu"}
          companyCurrency={company.data?.currencyCode ?? null}
          canCreateClient={can.create_client}
          onClose={() => set_form(null)}
          refresh={() => refresh()}
          onIssueStarted={() => set_status_error(null)}
          onIssueRefused={(failure) => set_status_error(error_display_text(failure))}
        />
      )}
      <section className="doc-card">
        {list.isLoading ? (
          <p>{t("common.loading")}</p>
        ) : (
          <DocumentRows
            // A new page is shown from its top.
            key={list.data?.offset ?? 0}
            rows={list.data?.rows ?? []}
            caption={title}
            columns={columns}
            empty={t("common.noData")}
            render={(doc) => (
              <tr key={doc.id} className="doc-row">
                <td className="doc-number">{doc.number}</td>
                <td>{doc.clientName || (invoice ? t("invoices.guestClient") : "—")}</td>
                <td>{format_date(doc.issueDate, language)}</td>
                <td className="doc-amount">{format_money(doc.totalTtc, language, doc.currencyCode, doc.currencySymbol)}</td>
                <td>
                  <Badge variant={status_badge(docType, doc.status)} title={invoice ? (doc.cancellationReason ?? undefined) : undefined}>
                    {status_label(doc.status)}
                  </Badge>
                </td>
                <td className="doc-actions">{row_actions(doc)}</td>
              </tr>
            )}
          />
        )}
        <Pager page={list.data} onMove={move_to} />
      </section>
      {preview !== null && <PreviewDialog id={preview} onClose={() => set_preview(null)} />}
      {paying && <PayInvoiceDialog invoice={paying} onClose={() => set_paying(null)} onPaid={() => refresh()} />}
      {cancelling && <CancelInvoiceDialog invoice={cancelling} onClose={() => set_cancelling(null)} onCancelled={() => refresh()} />}
    </div>
  );
}
