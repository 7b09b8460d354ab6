// The cart: its lines (each removable by its button or by Delete), the client choice and the small
// new-client form.
import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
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
  line_ttc,
  list_key,
  typed_quantity,
  type CartLine,
  type ListState,
} from "./pos_logic";

export function CartLines({
  cart,
  on_change,
  on_emptied,
}: {
  cart: CartLine[];
  on_change: (cart: CartLine[]) => void;
  // The last line went: the caller puts the focus back on the search.
  on_emptied: () => void;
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

  if (cart.length === 0) return <p>{t("pos.emptyCart")}</p>;
  const remove = (index: number) => {
    const next = focus_after_removal(index, cart.length);
    on_change(cart.filter((_, i) => i !== index));
    if (next === null) on_emptied();
    else focus_next.current = next;
  };
  return (
    <ul className="pos-lines" ref={list_ref} aria-label={t("pos.cart")}>
      {cart.map((line, index) => (
        <li
          key={`${line.product.id}-${line.variant?.id ?? 0}`}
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
          <div>
            <strong>{line.product.designation}</strong>
            {line.variant && <small>{`${attribute_pairs(line.variant, attribute_names)} · ${t("pos.sku")}: ${line.variant.sku}`}</small>}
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
                const quantity = typed_quantity(line, event.target.value);
                on_change(cart.map((l, i) => (i === index ? { ...l, quantity } : l)));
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
// empty box. Enter chooses only among the answer for the text in the box.
export function ClientPicker({ chosen, on_choose }: { chosen: Client | null; on_choose: (client: Client) => void }) {
  const { t } = useTranslation();
  const [typed, set_typed] = useState("");
  const [list, set_list] = useState<ListState>({ open: false, highlight: 0 });
  const box_ref = useRef<HTMLDivElement>(null);
  const found = use_client_search(typed, list.open);
  const shown = found.clients ?? [];

  useEffect(() => {
    const press = (event: MouseEvent) => {
      if (box_ref.current && !box_ref.current.contains(event.target as Node)) set_list((state) => ({ ...state, open: false }));
    };
    document.addEventListener("mousedown", press);
    return () => document.removeEventListener("mousedown", press);
  }, []);

  const pick = (client: Client) => {
    on_choose(client);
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
          onFocus={() => set_list({ open: true, highlight: 0 })}
          onChange={(event) => {
            set_typed(event.target.value);
            set_list({ open: true, highlight: 0 });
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

export function NewClient({ on_created }: { on_created: (id: number) => Promise<void> }) {
  const { t } = useTranslation();
  const [shown, set_shown] = useState(false);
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
      await on_created(id);
      set_contact("");
      set_company("");
      set_phone("");
      set_shown(false);
    } catch (error) {
      set_failure(error_display_text(error));
    }
  };
  return (
    <div className="pos-new-client">
      <button type="button" className="button button-ghost" onClick={() => set_shown(!shown)}>
        {t("pos.newClient")}
      </button>
      {shown && (
        <div className="pos-card pos-client-form" role="group" aria-label={t("pos.createClient")}>
          <div className="pos-variants-head">
            <h3>{t("pos.createClient")}</h3>
            <button type="button" className="button button-ghost" onClick={() => set_shown(false)}>
              {t("pos.close")}
            </button>
          </div>
          <label>
            {t("pos.contactName")}
            <input className="input" value={contact} onChange={(event) => set_contact(event.target.value)} />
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
      )}
    </div>
  );
}
