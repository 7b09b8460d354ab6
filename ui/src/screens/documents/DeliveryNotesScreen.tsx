// Delivery notes: drafts are prepared and edited here, marking one delivered takes its goods out
// of stock, and a delivered note is billed as an invoice opened on the invoices screen.
import { useState, type FormEvent } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { Eye, PackageCheck, Pencil, Plus, Trash2 } from "lucide-react";
import { search_items, type ItemChoice } from "../../commands/items";
import {
  convert_delivery_note_to_invoice,
  create_delivery_note,
  delete_delivery_note,
  list_delivery_notes,
  set_delivery_note_status,
  update_delivery_note,
  type DeliveryNote,
  type DeliveryNoteLine,
} from "../../commands/sales";
import { format_date, today_iso } from "../../lib/format";
import { useUiStore } from "../../state/ui_store";
import { NumberCell } from "./DocumentForm";
import { Badge } from "../../components/Badge";
import { Dialog } from "../../components/Dialog";
import { confirm_action } from "../../lib/dialogs";
import { use_pending_call } from "../../lib/pending";
import { FormButtons } from "../../components/fields";
import { ClientSelect, ErrorLine, IconButton, RemoveLineCell, TableHead, DocumentRows, run_call } from "./kit";
import { parse_number } from "./line_math";
import { delivery_confirmation_text, delivery_note_actions, delivery_note_state, first_unlinked_line } from "./rules";
import "./documents.css";
import { dashboard_keys } from "../../lib/keys/dashboard";
import { document_keys } from "../../lib/keys/documents";
import { item_keys } from "../../lib/keys/items";


const new_note_line = (position: number): DeliveryNoteLine => ({ position, itemId: null, designation: "", quantity: 1 });

export function DeliveryNotesScreen() {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const queries = useQueryClient();
  const navigate = useNavigate();
  const list = useQuery({ queryKey: document_keys.delivery_notes, queryFn: list_delivery_notes });
  const [form, set_form] = useState<{ note: DeliveryNote | null } | null>(null);
  const [sheet, set_sheet] = useState<DeliveryNote | null>(null);
  // The unlinked-line message wins over a failed call's text.
  const [unlinked, set_unlinked] = useState<string | null>(null);
  const [call_error, set_call_error] = useState<string | null>(null);
  const delivering = use_pending_call();
  const converting = use_pending_call();

  const refresh = () => queries.invalidateQueries({ queryKey: document_keys.delivery_notes });
  const clear_message = () => {
    set_unlinked(null);
    set_call_error(null);
  };

  const deliver = async (note: DeliveryNote) => {
    clear_message();
    const line = first_unlinked_line(note.lines);
    if (line !== null) {
      set_unlinked(t("deliveryNotes.lineNotLinked", { line }));
      return;
    }
    if (!(await confirm_action(delivery_confirmation_text(note, t)))) return;
    const delivered = await run_call(delivering, set_call_error, () => set_delivery_note_status(note.id, "delivered"));
    if (delivered) await refresh();
  };
  const convert = async (note: DeliveryNote) => {
    if (!(await confirm_action(t("deliveryNotes.confirmConvert")))) return;
    let invoice_id = 0;
    const converted = await run_call(converting, set_call_error, async () => {
      invoice_id = await convert_delivery_note_to_invoice(note.id);
    });
    if (!converted) return;
    await Promise.all([refresh(), queries.invalidateQueries({ queryKey: document_keys.invoices }), queries.invalidateQueries({ queryKey: dashboard_keys.stats })]);
    navigate(`/invoices?focus=${invoice_id}`);
  };
  const remove = async (note: DeliveryNote) => {
    if (!(await confirm_action(t("common.confirmDelete")))) return;
    try {
      await delete_delivery_note(note.id);
      await refresh();
    } catch {
      // Nothing changes on the screen.
    }
  };

  const state_badge = (note: DeliveryNote) => {
    const state = delivery_note_state(note);
    const variant = state === "converted" ? "outline" : state === "delivered" ? "success" : "secondary";
    return <Badge variant={variant}>{t(`deliveryNotes.statuses.${state}`)}</Badge>;
  };
  const message = unlinked ?? call_error;
  const new_button = (
    <button type="button" className="button button-primary" onClick={() => set_form({ note: null })}>
      <Plus size={16} aria-hidden="true" /> {t("deliveryNotes.newNote")}
    </button>
  );

  return (
    <div className="doc-screen">
      <div className="doc-page-head">
        <div>
          <div className="doc-head-label">{t("deliveryNotes.title")}</div>
          <h1>{t("deliveryNotes.title")}</h1>
          <p className="doc-subtitle">{t("deliveryNotes.subtitle")}</p>
        </div>
        {new_button}
      </div>
      {message && (
        <div role="alert" className="doc-message">
          {message}
        </div>
      )}
      <section className="doc-card">
        <h2>{t("deliveryNotes.savedNotes")}</h2>
        {list.isLoading ? (
          <p>{t("common.loading")}</p>
        ) : (
          <DocumentRows
            rows={list.data ?? []}
            caption={t("deliveryNotes.savedNotes")}
            columns={[
              t("deliveryNotes.number"),
              t("deliveryNotes.client"),
              t("deliveryNotes.deliveryDate"),
              t("deliveryNotes.articles"),
              t("deliveryNotes.status"),
              t("common.actions"),
            ]}
            empty={
              <>
                <p>{t("common.noData")}</p>
                {new_button}
              </>
            }
            render={(note) => (
              <tr key={note.id} className="doc-row">
                <td className="doc-number">{note.number}</td>
                <td>{note.clientName || "—"}</td>
                <td>{format_date(note.issueDate, language)}</td>
                <td>{note.lines.length}</td>
                <td>{state_badge(note)}</td>
                <td className="doc-actions">
                  {delivery_note_actions(note).map((action) => {
                    switch (action) {
                      case "preview":
                        return (
                          <IconButton key={action} label={t("deliveryNotes.preview")} onClick={() => set_sheet(note)}>
                            <Eye size={16} aria-hidden="true" />
                          </IconButton>
                        );
                      case "edit":
                        return (
                          <IconButton key={action} label={t("common.edit")} onClick={() => set_form({ note })}>
                            <Pencil size={16} aria-hidden="true" />
                          </IconButton>
                        );
                      case "deliver":
                        return (
                          <IconButton key={action} label={t("deliveryNotes.markDelivered")} disabled={delivering.pending} onClick={() => void deliver(note)}>
                            <PackageCheck size={16} aria-hidden="true" />
                          </IconButton>
                        );
                      case "delete":
                        return (
                          <IconButton key={action} label={t("common.delete")} onClick={() => void remove(note)}>
                            <Trash2 size={16} aria-hidden="true" />
                          </IconButton>
                        );
                      case "convert":
                        return (
                          <button key={action} type="button" className="button" disabled={converting.pending} onClick={() => void convert(note)}>
                            {t("deliveryNotes.convert")}
                          </button>
                        );
                    }
                  })}
                </td>
              </tr>
            )}
          />
        )}
      </section>
      {sheet && (
        <DeliveryNoteSheet
          note={sheet}
          onClose={() => set_sheet(null)}
          onConvert={() => {
            const note = sheet;
            set_sheet(null);
            void convert(note);
          }}
        />
      )}
      {form && (
        <DeliveryNoteForm
          note={form.note}
          onClose={() => set_form(null)}
          onSaved={async () => {
            await refresh();
            set_form(null);
          }}
        />
      )}
    </div>
  );
}

// An on-screen look at the note; it is neither printed nor exported.
function DeliveryNoteSheet(props: { note: DeliveryNote; onClose: () => void; onConvert: () => void }) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const { note } = props;
  return (
    <Dialog open title={`${t("deliveryNotes.preview")} ${note.number}`} onClose={props.onClose} size="wide">
      <div className="doc-sheet-head">
        <div>
          <div className="doc-print-small-head">{t("deliveryNotes.client")}</div>
          <div>{note.clientName || "—"}</div>
        </div>
        <div style={{ textAlign: "end" }}>
          <h3>{t("deliveryNotes.title")}</h3>
          <div className="doc-number">{note.number}</div>
          <div>{format_date(note.issueDate, language)}</div>
        </div>
      </div>
      <table className="doc-lines">
        <TableHead columns={[t("deliveryNotes.productName"), t("deliveryNotes.quantity")]} />
        <tbody>
          {note.lines.map((line, index) => (
            <tr key={line.id ?? index}>
              <td>{line.designation}</td>
              <td>{line.quantity}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {note.notes && <p style={{ whiteSpace: "pre-wrap" }}>{note.notes}</p>}
      <div className="doc-sheet-signature">{t("deliveryNotes.signature")}</div>
      <div className="doc-buttons">
        {delivery_note_state(note) === "delivered" && (
          <button type="button" className="button button-primary" onClick={props.onConvert}>
            {t("deliveryNotes.convert")}
          </button>
        )}
        <button type="button" className="button" onClick={props.onClose}>
          {t("common.cancel")}
        </button>
      </div>
    </Dialog>
  );
}

// A line's product choice: the first products whose name or reference holds what the line's name
// field holds (the first products of the catalogue while it is empty), never the whole catalogue.
function NoteLineChoice({ typed, onChoose }: { typed: string; onChoose: (item: ItemChoice) => void }) {
  const { t } = useTranslation();
  const search = typed.trim();
  const items = useQuery({ queryKey: item_keys.choices(search), queryFn: () => search_items(search === "" ? null : search, null, 20), placeholderData: keepPreviousData });
  return (
    <select
      aria-label={t("deliveryNotes.chooseProduct")}
      value=""
      onChange={(event) => {
        const item = items.data?.find((candidate) => String(candidate.id) === event.target.value);
        if (item) onChoose(item);
      }}
    >
      <option value="">— {t("deliveryNotes.chooseProduct")} —</option>
      {(items.data ?? []).map((item) => (
        <option key={item.id} value={item.id}>
          {item.designation}
        </option>
      ))}
    </select>
  );
}

function DeliveryNoteForm(props: { note: DeliveryNote | null; onClose: () => void; onSaved: () => Promise<void> }) {
  const { t } = useTranslation();
  const [client_id, set_client_id] = useState(props.note?.clientId ?? 0);
  const [issue_date, set_issue_date] = useState(props.note?.issueDate ?? today_iso());
  const [notes, set_notes] = useState(props.note?.notes ?? "");
  const [lines, set_lines] = useState<DeliveryNoteLine[]>(() =>
    props.note && props.note.lines.length > 0 ? props.note.lines.map((line) => ({ ...line })) : [new_note_line(0)],
  );
  const saving = use_pending_call();
  const [error, set_error] = useState<string | null>(null);
  const update_line = (index: number, change: Partial<DeliveryNoteLine>) =>
    set_lines((current) => current.map((line, at) => (at === index ? { ...line, ...change } : line)));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const input = {
      clientId: client_id,
      issueDate: issue_date,
      status: "draft",
      notes: notes === "" ? null : notes,
      lines: lines.map((line, index) => ({ ...line, position: index })),
    };
    // The list reloads and the form closes inside the same guard: a second press while the list
    // reloads would save the note again.
    await run_call(saving, set_error, async () => {
      await (props.note ? update_delivery_note(props.note.id, input) : create_delivery_note(input));
      await props.onSaved();
    });
  };

  return (
    <Dialog open title={props.note ? t("deliveryNotes.editNote") : t("deliveryNotes.newNote")} onClose={props.onClose} busy={saving.pending} size="wide">
      <div className="doc-head-label">{t("deliveryNotes.title")}</div>
      <form onSubmit={submit}>
        <div className="doc-form-grid">
          <ClientSelect label={t("deliveryNotes.client")} value={client_id} onChange={set_client_id} />
          <label>
            {t("deliveryNotes.deliveryDate")}
            <input type="date" required value={issue_date} onChange={(event) => set_issue_date(event.target.value)} />
          </label>
        </div>
        <div className="doc-section-head">
          <h3>{t("deliveryNotes.articles")}</h3>
          <button type="button" className="button" onClick={() => set_lines([...lines, new_note_line(lines.length)])}>
            <Plus size={16} aria-hidden="true" /> {t("deliveryNotes.addArticle")}
          </button>
        </div>
        <table className="doc-lines">
          <TableHead columns={[t("deliveryNotes.productName"), t("deliveryNotes.quantity"), t("common.actions")]} />
          <tbody>
            {lines.map((line, index) => (
              <tr key={index}>
                <td className="doc-line-designation">
                  <NoteLineChoice typed={line.designation} onChoose={(item) => update_line(index, { itemId: item.id, designation: item.designation })} />
                  <input
                    aria-label={t("deliveryNotes.productName")}
                    placeholder={t("deliveryNotes.productName")}
                    required
                    value={line.designation}
                    onChange={(event) => update_line(index, { designation: event.target.value })}
                  />
                </td>
                <NumberCell label={t("deliveryNotes.quantity")} required min={0.01} value={line.quantity} onChange={(text) => update_line(index, { quantity: parse_number(text) })} />
                <RemoveLineCell disabled={lines.length <= 1} onClick={() => set_lines(lines.filter((_, at) => at !== index))} />
              </tr>
            ))}
          </tbody>
        </table>
        <label className="doc-field">
          {t("deliveryNotes.notes")}
          <textarea value={notes} onChange={(event) => set_notes(event.target.value)} />
        </label>
        <ErrorLine text={error} />
        <FormButtons className="doc-buttons" onCancel={props.onClose} busy={saving.pending} cancelLabel={t("common.cancel")} submitLabel={t("common.save")} />
      </form>
    </Dialog>
  );
}
