// The cart: its lines (each removable by its button or by Delete), the client choice and the small
// new-client form.
import { UserPlus, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { create_client, type Client } from "../../commands/parties";
import { useUiStore } from "../../state/ui_store";
import { use_attribute_names } from "../../state/attribute_names";
import { use_client_search } from "../../state/clients";
import { error_display_text } from "../../lib/invoke";
import { use_pending_call } from "../../lib/pending";
import {
  amount_text,
  attribute_pairs,
  client_entry,
  focus_after_removal,
  is_service,
  line_key,
  line_ttc,
  list_key,
  typed_line,
  type CartLine,
  type ListState,
} from "./pos_logic";

export function CartLines({
  cart,
  shown,
  onChange,
  onEmptied,
}: {
  cart: CartLine[];
  // The line the last article went to: brought into view inside the cart's scroll box.
  shown: { key: string; n: number } | null;
  onChange: (cart: CartLine[]) => void;
  // The last line went: the caller puts the focus back on the search.
  onEmptied: () => void;
}) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const attribute_names = use_attribute_names();
  const list_ref = useRef<HTMLUListElement>(null);
  const focus_next = useRef<number | null>(null);

  useEffect(() => {
    if (focus_next.current === null) return;
    const rows = list_ref.current?.querySelectorAll<HTMLLIElement>(":scope > li");
    rows?.[focus_next.current]?.focus();
    focus_next.current = null;
  });

  // Before the frame is drawn, so the line just scanned is never shown out of view first.
  useLayoutEffect(() => {
    if (!shown) return;
    const row = list_ref.current?.querySelector<HTMLLIElement>(`:scope > li[data-line="${shown.key}"]`);
    const box = row?.closest<HTMLElement>(".pos-cart-scroll");
    if (!row || !box) return;
    // Only the cart's own box scrolls: the screen around it stays put.
    const line = row.getBoundingClientRect();
    const view = box.getBoundingClientRect();
    if (line.bottom > view.bottom) box.scrollTop += line.bottom - view.bottom;
    else if (line.top < view.top) box.scrollTop -= view.top - line.top;
  }, [shown, cart.length]);

  if (cart.length === 0) return <p>{t("pos.emptyCart")}</p>;
  const remove = (index: number) => {
    const next = focus_after_removal(index, cart.length);
    onChange(cart.filter((_, i) => i !== index));
    if (next === null) onEmptied();
    else focus_next.current = next;
  };
  return (
    <ul className="pos-lines" ref={list_ref} aria-label={t("pos.cart")}>
      {cart.map((line, index) => (
        <li
          key={line_key(line)}
          data-line={line_key(line)}
          tabIndex={0}
          aria-label={line.product.designation}
          onKeyDown={(event) => {
            // Delete inside the quantity box edits the number; on the line itself it removes it.
            if (event.key === "Delete" && event.target === event.currentTarget) {
              event.preventDefault();
              remove(index);
            }
          }}
        >
          <div className="pos-line-name">
            <strong dir="auto" title={line.product.designation}>
              {line.product.designation}
            </strong>
            {line.variant && <small dir="auto">{`${attribute_pairs(line.variant, attribute_names)} · ${t("pos.sku")}: ${line.variant.sku}`}</small>}
            {line.held && (
              <small className="pos-warning pos-held">
                {t("pos.heldToStock", { stock: line.stock })}
              </small>
            )}
          </div>
          <label className="pos-qty">
            <span className="pos-hidden">Quantité</span>
            <input
              className="input"
              type="number"
              aria-label="Quantité"
              min={1}
              max={is_service(line.product.unit) ? undefined : line.stock}
              value={line.quantity}
              onChange={(event) => {
                const typed = typed_line(line, event.target.value);
                onChange(cart.map((l, i) => (i === index ? typed : l)));
              }}
            />
            <span>{`/ ${line.stock}`}</span>
          </label>
          <span className="pos-line-total">{amount_text(line_ttc(line), language)}</span>
          <button
            type="button"
            className="button button-icon"
            title={t("pos.removeLine")}
            aria-label={`${t("pos.removeLine")} — ${line.product.designation}`}
            onClick={() => remove(index)}
          >
            <X size={16} />
          </button>
        </li>
      ))}
    </ul>
  );
}

// The sale's client, searched in the core as it is typed: the first clients of the list for an
// empty box. Enter chooses only among the answer for the text in the box. The box opens on the
// chosen client's entry, selected so that typing replaces it; emptying it goes back to the walk-in
// client (null).
export function ClientPicker({ chosen, onChoose }: { chosen: Client | null; onChoose: (client: Client | null) => void }) {
  const { t } = useTranslation();
  const [typed, set_typed] = useState("");
  const [list, set_list] = useState<ListState>({ open: false, highlight: 0 });
  const box_ref = useRef<HTMLDivElement>(null);
  // The chosen entry as it stands is no search: the list offers the first clients, as for an empty box.
  const found = use_client_search(chosen && typed === client_entry(chosen) ? "" : typed, list.open);
  const shown = found.clients ?? [];

  useEffect(() => {
    const press = (event: MouseEvent) => {
      if (box_ref.current && !box_ref.current.contains(event.target as Node)) set_list((state) => ({ ...state, open: false }));
    };
    document.addEventListener("mousedown", press);
    return () => document.removeEventListener("mousedown", press);
  }, []);

  const pick = (client: Client) => {
    onChoose(client);
    set_typed("");
    set_list({ open: false, highlight: 0 });
  };

  return (
    <div className="pos-client" ref={box_ref}>
      <label>
        {t("pos.client")}
        <input
          className="input"
          role="combobox"
          aria-expanded={list.open}
          placeholder={t("pos.clientPlaceholder")}
          value={list.open ? typed : chosen ? client_entry(chosen) : ""}
          onFocus={(event) => {
            const entry = chosen ? client_entry(chosen) : "";
            set_typed(entry);
            set_list({ open: true, highlight: 0 });
            // Selected once drawn with the entry in it.
            const box = event.currentTarget;
            if (entry) requestAnimationFrame(() => box === document.activeElement && box.select());
          }}
          onChange={(event) => {
            set_typed(event.target.value);
            set_list({ open: true, highlight: 0 });
            if (event.target.value.trim() === "" && chosen) onChoose(null);
          }}
          onKeyDown={(event) => {
            const action = list_key(list, event.key, shown.length);
            if (!action.handled) return;
            event.preventDefault();
            if (action.choose !== undefined && !found.fresh) return;
            set_list(action.state);
            if (action.clear) set_typed("");
            if (action.choose !== undefined) pick(shown[action.choose]);
          }}
        />
      </label>
      {list.open && (
        <ul role="listbox" aria-label={t("pos.client")} className="pos-results">
          {found.clients === undefined ? (
            <li className="pos-empty">{t("common.loading", "Chargement...")}</li>
          ) : shown.length === 0 ? (
            <li className="pos-empty">{t("pos.noClientFound")}</li>
          ) : (
            shown.map((client, index) => (
              <li
                key={client.id}
                role="option"
                aria-selected={index === list.highlight}
                className={index === list.highlight ? "pos-highlight" : undefined}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => pick(client)}
              >
                {client_entry(client)}
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}

// The button that shows or hides the small new-client form.
export function NewClientButton({ shown, onToggle }: { shown: boolean; onToggle: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className="button button-ghost pos-new-client" title={t("pos.newClient")} aria-expanded={shown} onClick={onToggle}>
      <UserPlus size={18} aria-hidden="true" />
      <span className="pos-hidden">{t("pos.newClient")}</span>
    </button>
  );
}

export function NewClient({ onCreated, onClose }: { onCreated: (id: number) => Promise<void>; onClose: () => void }) {
  const { t } = useTranslation();
  const [contact, set_contact] = useState("");
  const [company, set_company] = useState("");
  const [phone, set_phone] = useState("");
  const saving_call = use_pending_call();
  const saving = saving_call.pending;
  const [failure, set_failure] = useState<string | null>(null);
  const save = async () => {
    set_failure(null);
    try {
      const id = await create_client({
        contactName: contact.trim(),
        companyName: company.trim() || null,
        phone: phone.trim() || null,
        address: null,
        email: null,
        nif: null,
        nis: null,
        ai: null,
        rc: null,
        notes: null,
      });
      await onCreated(id);
      set_contact("");
      set_company("");
      set_phone("");
      onClose();
    } catch (error) {
      set_failure(error_display_text(error));
    }
  };
  return (
    <div className="pos-card pos-client-form" role="group" aria-label={t("pos.createClient")}>
      <div className="pos-variants-head">
        <h3>{t("pos.createClient")}</h3>
        <button type="button" className="button button-ghost" onClick={onClose}>
          {t("pos.close")}
        </button>
      </div>
      <label>
        {t("pos.contactName")}
        <input className="input" autoFocus value={contact} onChange={(event) => set_contact(event.target.value)} />
      </label>
      <label>
        {t("pos.companyOptional")}
        <input className="input" value={company} onChange={(event) => set_company(event.target.value)} />
      </label>
      <label>
        {t("pos.phoneOptional")}
        <input className="input" value={phone} onChange={(event) => set_phone(event.target.value)} />
      </label>
      {failure && <p role="alert">{failure}</p>}
      <button type="button" className="button button-primary" disabled={saving || contact.trim() === ""} onClick={() => void saving_call.run(save)}>
        {saving ? t("pos.creating") : t("pos.createAndSelect")}
      </button>
    </div>
  );
}
