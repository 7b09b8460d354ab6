// The small dialogs of the invoices and quotes screens: a new client from the form, the
// cancellation of an issued invoice, its payment ("Marquer payée") and the printable preview.
import { useState, type FormEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { get_company } from "../../commands/company";
import { create_client } from "../../commands/parties";
import { amount_due, list_payments, pay_remaining, PAYMENT_METHODS, type PaymentMethod } from "../../commands/payments";
import { cancel_document, get_document, type SalesDocument } from "../../commands/sales";
import { format_money, today_iso } from "../../lib/format";
import { error_display_text } from "../../lib/invoke";
import { use_pending_call } from "../../lib/pending";
import { DocumentPreview } from "../../components/DocumentPreview";
import { Dialog } from "../../components/Dialog";
import { FormButtons } from "../../components/fields";
import { ErrorLine, run_call } from "./kit";
import { company_keys } from "../../lib/keys/company";
import { client_keys } from "../../lib/keys/parties";
import { document_keys } from "../../lib/keys/documents";

const blank_to_null = (text: string) => (text.trim() === "" ? null : text);

export function NewClientDialog(props: { onClose: () => void; onCreated: (id: number) => void }) {
  const { t } = useTranslation();
  const queries = useQueryClient();
  const [fields, set_fields] = useState({ companyName: "", contactName: "", phone: "", email: "", address: "" });
  const saving = use_pending_call();
  const [error, set_error] = useState<string | null>(null);
  const field = (name: keyof typeof fields) => ({
    value: fields[name],
    onChange: (event: { target: { value: string } }) => set_fields({ ...fields, [name]: event.target.value }),
  });
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    let id = 0;
    const created = await run_call(saving, set_error, async () => {
      id = await create_client({
        companyName: blank_to_null(fields.companyName),
        contactName: fields.contactName,
        address: blank_to_null(fields.address),
        phone: blank_to_null(fields.phone),
        email: blank_to_null(fields.email),
        nif: null,
        nis: null,
        ai: null,
        rc: null,
        notes: null,
      });
      await queries.invalidateQueries({ queryKey: client_keys.all });
    });
    if (created) props.onCreated(id);
  };
  return (
    <Dialog open title="Nouveau client" onClose={props.onClose} busy={saving.pending}>
      <form className="doc-form-grid" onSubmit={submit}>
        <label>
          Raison sociale
          <input {...field("companyName")} />
        </label>
        <label>
          Nom du contact
          <input required {...field("contactName")} />
        </label>
        <label>
          Téléphone
          <input {...field("phone")} />
        </label>
        <label>
          Email
          <input type="email" {...field("email")} />
        </label>
        <label>
          Adresse
          <input {...field("address")} />
        </label>
        <ErrorLine text={error} />
        <FormButtons className="doc-buttons" onCancel={props.onClose} busy={saving.pending} cancelLabel={t("common.cancel")} submitLabel={saving.pending ? t("common.loading") : t("common.save")} />
      </form>
    </Dialog>
  );
}

export const CANCEL_REASON_MAX = 500;

export function CancelInvoiceDialog(props: { invoice: SalesDocument; onClose: () => void; onCancelled: () => Promise<void> }) {
  const [reason, set_reason] = useState("");
  const running = use_pending_call();
  const [error, set_error] = useState<string | null>(null);
  const trimmed = reason.trim();
  const confirm = async () => {
    const cancelled = await run_call(running, set_error, () => cancel_document(props.invoice.id, trimmed));
    if (!cancelled) return;
    set_reason("");
    await props.onCancelled();
    props.onClose();
  };
  return (
    <Dialog open title="Annuler la facture" onClose={props.onClose} busy={running.pending}>
      <p>
        {props.invoice.status === "paid"
          ? "Cette facture est payée. Son annulation nécessite une permission d’administration et sera journalisée."
          : "La facture sera conservée dans l’historique et verrouillée. Le stock ne sera pas restauré automatiquement."}
      </p>
      <label className="doc-field">
        Motif de l’annulation
        <textarea
          required
          maxLength={CANCEL_REASON_MAX}
          value={reason}
          onChange={(event) => set_reason(event.target.value.slice(0, CANCEL_REASON_MAX))}
        />
      </label>
      <ErrorLine text={error} />
      <div className="doc-buttons">
        <button type="button" className="button" onClick={props.onClose} disabled={running.pending}>
          Annuler
        </button>
        <button type="button" className="button button-primary" onClick={confirm} disabled={trimmed === "" || running.pending}>
          Confirmer l’annulation
        </button>
      </div>
    </Dialog>
  );
}

// "Marquer payée": one payment of what remains due, by the method and on the day chosen (today by
// default); the invoice reads paid once the payment is recorded.
export function PayInvoiceDialog(props: { invoice: SalesDocument; onClose: () => void; onPaid: () => Promise<void> }) {
  const { t, i18n } = useTranslation();
  const { invoice } = props;
  const [method, set_method] = useState<PaymentMethod>("cash");
  const [date, set_date] = useState(today_iso());
  const running = use_pending_call();
  const [error, set_error] = useState<string | null>(null);
  const payments = useQuery({ queryKey: document_keys.invoice_payments(invoice.id), queryFn: () => list_payments("invoice", invoice.id), retry: false });
  const due = payments.data ? amount_due(invoice.totalTtc, payments.data) : null;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const paid = await run_call(running, set_error, () =>
      pay_remaining({ documentType: "invoice", documentId: invoice.id, total: invoice.totalTtc, currencyCode: invoice.currencyCode, method, date }),
    );
    if (!paid) return;
    await props.onPaid();
    props.onClose();
  };
  return (
    <Dialog open title={t("invoices.payTitle")} onClose={props.onClose} busy={running.pending}>
      <form className="doc-form-grid" onSubmit={submit}>
        <p>
          {due === null
            ? t("common.loading")
            : t("invoices.payIntro", { amount: format_money(due, i18n.language, invoice.currencyCode, invoice.currencySymbol), number: invoice.number })}
        </p>
        <label>
          {t("invoices.payMethod")}
          <select value={method} onChange={(event) => set_method(event.target.value as PaymentMethod)}>
            {PAYMENT_METHODS.map((value) => (
              <option key={value} value={value}>
                {t(`pos.methods.${value}`)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t("invoices.payDate")}
          <input type="date" required value={date} max={today_iso()} onChange={(event) => set_date(event.target.value)} />
        </label>
        <ErrorLine text={error ?? (payments.error ? error_display_text(payments.error) : null)} />
        <FormButtons className="doc-buttons" onCancel={props.onClose} busy={running.pending || due === null} cancelLabel={t("common.cancel")} submitLabel={running.pending ? t("common.loading") : t("invoices.payConfirm")} />
      </form>
    </Dialog>
  );
}

// The preview shows the document exactly as stored: its lines and totals are the ones the
// journal entry and the payments were made from.
export function PreviewDialog(props: { id: number; onClose: () => void }) {
  const { t } = useTranslation();
  const document = useQuery({ queryKey: document_keys.one(props.id), queryFn: () => get_document(props.id), retry: false });
  const company = useQuery({ queryKey: company_keys.company, queryFn: get_company });
  const failure = document.error ?? company.error;
  return (
    <Dialog open title={t("common.preview")} onClose={props.onClose} size="wide">
      {document.data && company.data ? (
        <DocumentPreview document={document.data} company={company.data} onClose={props.onClose} />
      ) : failure ? (
        <>
          <p role="alert" className="doc-error">
            {error_display_text(failure) || "Impossible de charger l’aperçu du document."}
          </p>
          <div className="doc-buttons">
            <button type="button" className="button" onClick={props.onClose}>
              {t("common.cancel")}
            </button>
          </div>
        </>
      ) : (
        <p>{t("common.loading")}</p>
      )}
    </Dialog>
  );
}
