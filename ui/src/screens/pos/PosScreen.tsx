import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { list_invoice_products, type InvoiceProduct, type InvoiceProductQuery } from "../../commands/catalog";
import { create_client, list_clients, type Client } from "../../commands/parties";
import {
  close_cashier_session,
  complete_pos_sale,
  get_open_cashier_session,
  get_pos_cashier_user,
  list_pos_warehouses,
  open_cashier_session,
  type CashierSession,
  type PosPaymentMethod,
  type Warehouse,
} from "../../commands/pos";
import { useUiStore } from "../../state/ui_store";
import { use_attribute_names } from "../../state/attribute_names";
import { use_company } from "../../state/company";
import { error_display_text } from "../../lib/invoke";
import { use_pending_call } from "../../lib/pending";
import {
  add_product,
  add_variant,
  amount_received,
  amount_text,
  attribute_pairs,
  cart_totals,
  change_due,
  client_entry,
  clients_matching,
  is_service,
  line_ttc,
  list_key,
  parse_amount,
  PAYMENT_METHODS,
  product_detail,
  product_disabled,
  sale_lines,
  search_enter,
  SEARCH_DEBOUNCE_MS,
  typed_quantity,
  variant_detail,
  warehouse_label,
  variant_title,
  type CartLine,
  type ListState,
} from "./pos_logic";
import "./pos.css";

// The core's refusal of a count that differs from the expected cash without a note.
const NOTE_REQUIRED = "Une note est obligatoire lorsqu'un écart de caisse existe.";

export function PosScreen() {
  const { t } = useTranslation();
  const [cashier, set_cashier] = useState<number | null>(null);
  const [session, set_session] = useState<CashierSession | null | undefined>(undefined);
  const [message, set_message] = useState<string | null>(null);

  const load_session = useCallback(async () => {
    try {
      const user = await get_pos_cashier_user();
      set_cashier(user);
      set_session(await get_open_cashier_session(user));
    } catch (failure) {
      set_cashier(null);
      set_session(null);
      set_message(error_display_text(failure));
    }
  }, []);
  useEffect(() => void load_session(), [load_session]);

  if (session === undefined) return <section className="pos-screen">{t("common.loading", "Chargement...")}</section>;
  if (session === null)
    return <OpenCard cashier={cashier} message={message} set_message={set_message} reload={load_session} />;
  return <Register cashier={cashier!} session={session} message={message} set_message={set_message} reload={load_session} />;
}

interface FaceProps {
  cashier: number | null;
  message: string | null;
  set_message: (text: string | null) => void;
  reload: () => Promise<void>;
}

function OpenCard({ cashier, message, set_message, reload }: FaceProps) {
  const { t } = useTranslation();
  const [warehouses, set_warehouses] = useState<Warehouse[] | null>(null);
  const [chosen, set_chosen] = useState<number | null>(null);
  const [float, set_float] = useState("0");
  const busy_call = use_pending_call();
  const busy = busy_call.pending;

  useEffect(() => {
    list_pos_warehouses()
      .then(set_warehouses)
      .catch((failure) => {
        set_warehouses([]);
        set_message(error_display_text(failure));
      });
  }, [set_message]);
  useEffect(() => {
    if (!warehouses) return;
    if (warehouses.length > 0 && message === t("pos.noWarehouseAvailable")) set_message(null);
    if (!warehouses.some((w) => w.id === chosen)) set_chosen(warehouses[0]?.id ?? null);
  }, [warehouses, chosen, message, set_message, t]);

  const loading = warehouses === null;
  const open = async () => {
    if (cashier === null) return set_message(t("pos.noCashier"));
    if (chosen === null) return set_message(t("pos.noWarehouseAvailable"));
    set_message(null);
    try {
      await open_cashier_session({ cashierUserId: cashier, warehouseId: chosen, openingCash: parse_amount(float) });
      await reload();
    } catch (failure) {
      set_message(error_display_text(failure));
    }
  };

  return (
    <section className="pos-screen">
      <div className="pos-card pos-open">
        <h1>{t("pos.openRegister")}</h1>
        <p>{t("pos.openHelp")}</p>
        <label>
          {t("pos.registerWarehouse")}
          <select
            className="input"
            value={chosen ?? ""}
            disabled={loading || warehouses.length === 0}
            onChange={(event) => set_chosen(Number(event.target.value))}
          >
            {loading || warehouses.length === 0 ? (
              <option value="">{loading ? t("common.loading", "Chargement...") : t("pos.noActiveWarehouse")}</option>
            ) : (
              warehouses.map((w) => (
                <option key={w.id} value={w.id}>
                  {warehouse_label(w, t)}
                </option>
              ))
            )}
          </select>
        </label>
        <label>
          {t("pos.openingFloat")}
          <input className="input" type="number" min={0} value={float} onChange={(event) => set_float(event.target.value)} />
        </label>
        {warehouses?.length === 0 && <p className="pos-warning">{t("pos.noWarehouseAvailable")}</p>}
        {message && <p role="alert">{message}</p>}
        <button type="button" className="button button-primary" disabled={busy || loading || chosen === null} onClick={() => void busy_call.run(open)}>
          {t("pos.openRegister")}
        </button>
      </div>
    </section>
  );
}

interface RegisterProps extends FaceProps {
  cashier: number;
  session: CashierSession;
}

function Register({ cashier, session, message, set_message, reload }: RegisterProps) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const attribute_names = use_attribute_names();
  const [warehouse_name, set_warehouse_name] = useState("");
  const [counted, set_counted] = useState("");
  const [note, set_note] = useState("");
  const busy_call = use_pending_call();
  const busy = busy_call.pending;
  const [cart, set_cart] = useState<CartLine[]>([]);
  const [client_id, set_client_id] = useState<number | null>(null);
  const [clients, set_clients] = useState<Client[]>([]);
  const [method, set_method] = useState<PosPaymentMethod>("cash");
  const [received, set_received] = useState("");
  const note_ref = useRef<HTMLInputElement>(null);
  const search_ref = useRef<HTMLInputElement>(null);

  useEffect(() => {
    list_pos_warehouses()
      .then((list) => set_warehouse_name(list.find((w) => w.id === session.warehouseId)?.name ?? ""))
      .catch(() => set_warehouse_name(""));
  }, [session.warehouseId]);
  const load_clients = useCallback(async () => {
    const list = await list_clients();
    set_clients(list);
    return list;
  }, []);
  useEffect(() => {
    load_clients().catch((failure) => set_message(error_display_text(failure)));
  }, [load_clients, set_message]);
  // No client chosen is a walk-in sale, which the core puts on the shop's counter client.
  useEffect(() => {
    if (client_id !== null && !clients.some((c) => c.id === client_id)) set_client_id(null);
  }, [clients, client_id]);

  const totals = cart_totals(cart);
  const ifu = use_company().data?.fiscalRegime === "ifu";

  const add = (product: InvoiceProduct): "added" | "variant" | "refused" => {
    const outcome = add_product(cart, product, ifu);
    if ("refused" in outcome) {
      set_message(t(`pos.${outcome.refused}`));
      return "refused";
    }
    if ("choose_variant" in outcome) {
      set_variant_of(product);
      return "variant";
    }
    set_cart(outcome.cart);
    return "added";
  };
  const [variant_of, set_variant_of] = useState<InvoiceProduct | null>(null);

  const complete = async () => {
    if (cart.length === 0) return set_message(t("pos.selectClientAndProduct"));
    set_message(null);
    try {
      const paid = amount_received(method, received, totals.ttc);
      const sale = await complete_pos_sale({
        sessionId: session.id,
        cashierUserId: cashier,
        clientId: client_id,
        lines: sale_lines(cart),
        payment: { paymentMethod: method, amountReceived: paid, reference: null, notes: null },
      });
      set_cart([]);
      set_received("");
      // The change is worked out on the core's total, the one the ticket carries.
      const change = method === "cash" && received.trim() !== "" ? change_due(paid, sale.totalTtc) : null;
      const handed_back = change === null ? "" : ` · ${t("pos.changeDue", { amount: amount_text(change, language) })}`;
      set_message(`${t("pos.saleCompleted")} ${sale.saleNumber}${handed_back}`);
    } catch (failure) {
      set_message(error_display_text(failure));
    }
  };

  const close = async () => {
    try {
      const closed = await close_cashier_session({
        sessionId: session.id,
        cashierUserId: cashier,
        countedCash: parse_amount(counted),
        closingNote: note.trim() === "" ? null : note.trim(),
      });
      set_message(`${t("pos.registerClosed")} (${amount_text(closed.cashDifference ?? 0, language)})`);
      await reload();
    } catch (failure) {
      const text = error_display_text(failure);
      set_message(text);
      if (text === NOTE_REQUIRED) note_ref.current?.focus();
    }
  };

  return (
    <section className="pos-screen">
      <header className="pos-head">
        <div>
          <div className="pos-kicker">{t("pos.label")}</div>
          <h1>{t("pos.title")}</h1>
          <p>{`${t("pos.session")} #${session.id} · ${warehouse_name}`}</p>
        </div>
        <div className="pos-closing">
          <label>
            {t("pos.countedCash")}
            <input className="input" type="number" min={0} value={counted} onChange={(event) => set_counted(event.target.value)} />
          </label>
          <label>
            {t("pos.closingNote")}
            <input className="input" ref={note_ref} value={note} onChange={(event) => set_note(event.target.value)} />
          </label>
          <button type="button" className="button button-ghost" disabled={busy || counted.trim() === ""} onClick={() => void busy_call.run(close)}>
            {t("pos.closeRegister")}
          </button>
        </div>
      </header>
      {message && (
        <p role="status" className="pos-message">
          {message}
        </p>
      )}
      <div className="pos-panels">
        <div className="pos-card">
          <h2>{t("pos.availableProducts")}</h2>
          <ProductSearch warehouseId={session.warehouseId} on_add={add} on_failure={set_message} input_ref={search_ref} />
          {variant_of && (
            <div className="pos-variants" role="group" aria-label={`${t("pos.selectVariant")} — ${variant_of.designation}`}>
              <div className="pos-variants-head">
                <h3>{`${t("pos.selectVariant")} — ${variant_of.designation}`}</h3>
                <button type="button" className="button button-icon" title={t("pos.close")} aria-label={t("pos.close")} onClick={() => set_variant_of(null)}>
                  <X size={16} />
                </button>
              </div>
              {variant_of.variants.map((variant) => (
                <button
                  type="button"
                  key={variant.id}
                  className="button button-ghost pos-variant"
                  disabled={variant.availableStock <= 0}
                  onClick={() => {
                    set_cart(add_variant(cart, variant_of, variant, ifu));
                    set_variant_of(null);
                    search_ref.current?.focus();
                  }}
                >
                  <span>{variant_title(variant, attribute_names)}</span>
                  <small>{variant_detail(variant, t, language)}</small>
                </button>
              ))}
            </div>
          )}
        </div>
        <div className="pos-card">
          <h2>{t("pos.cart")}</h2>
          <NewClient
            on_created={async (id) => {
              await load_clients();
              set_client_id(id);
              set_message(null);
            }}
          />
          <ClientPicker clients={clients} chosen={client_id} on_choose={set_client_id} />
          {cart.length === 0 ? (
            <p>{t("pos.emptyCart")}</p>
          ) : (
            <ul className="pos-lines">
              {cart.map((line, index) => (
                <li key={`${line.product.id}-${line.variant?.id ?? 0}`}>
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
                        set_cart(cart.map((l, i) => (i === index ? { ...l, quantity } : l)));
                      }}
                    />
                    <span>{`/ ${line.stock}`}</span>
                  </label>
                  <span className="pos-line-total">{amount_text(line_ttc(line), language)}</span>
                </li>
              ))}
            </ul>
          )}
          <dl className="pos-totals">
            <dt>{t("pos.subtotal")}</dt>
            <dd>{amount_text(totals.ht, language)}</dd>
            <dt>{t("pos.tax")}</dt>
            <dd>{amount_text(totals.tva, language)}</dd>
            <dt>{t("pos.total")}</dt>
            <dd>{amount_text(totals.ttc, language)}</dd>
          </dl>
          <label>
            {t("pos.paymentMethod")}
            <select className="input" value={method} onChange={(event) => set_method(event.target.value as PosPaymentMethod)}>
              {PAYMENT_METHODS.map((m) => (
                <option key={m} value={m}>
                  {t(`pos.methods.${m}`)}
                </option>
              ))}
            </select>
          </label>
          {method === "cash" && (
            <label>
              {t("pos.amountReceived")}
              <input className="input" type="number" min={totals.ttc} value={received} onChange={(event) => set_received(event.target.value)} />
            </label>
          )}
          {method === "cash" && received.trim() !== "" && change_due(parse_amount(received), totals.ttc) !== null && (
            <p className="pos-change" data-testid="pos-change">
              {t("pos.changeDue", { amount: amount_text(change_due(parse_amount(received), totals.ttc) ?? 0, language) })}
            </p>
          )}
          <button type="button" className="button button-primary" disabled={busy || cart.length === 0} onClick={() => void busy_call.run(complete)}>
            {t("pos.completeSale")}
          </button>
        </div>
      </div>
    </section>
  );
}

interface SearchProps {
  warehouseId: number;
  on_add: (product: InvoiceProduct) => "added" | "variant" | "refused";
  on_failure: (text: string) => void;
  input_ref: React.RefObject<HTMLInputElement | null>;
}

export function ProductSearch({ warehouseId, on_add, on_failure, input_ref }: SearchProps) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const [text, set_text] = useState("");
  const [list, set_list] = useState<ListState>({ open: false, highlight: 0 });
  const [results, set_results] = useState<{ for: string; products: InvoiceProduct[] } | null>(null);
  const box_ref = useRef<HTMLDivElement>(null);
  const current = useRef("");
  const enter_pending = useRef<string | null>(null);
  const timer = useRef<number | null>(null);
  current.current = text.trim();

  useEffect(() => input_ref.current?.focus(), [input_ref]);

  const choose = (product: InvoiceProduct) => {
    if (on_add(product) !== "refused") {
      set_text("");
      set_results(null);
      set_list({ open: false, highlight: 0 });
    }
    input_ref.current?.focus();
  };
  const choose_ref = useRef(choose);
  choose_ref.current = choose;

  const run_search = useCallback(
    (search: string) => {
      const query: InvoiceProductQuery & { offset: number } = {
        warehouseId,
        includeOutOfStock: false,
        includeServices: true,
        limit: 30,
        offset: 0,
      };
      if (search) query.search = search;
      list_invoice_products(query)
        .then((products) => {
          // An answer for a text no longer in the box is never shown nor added.
          if (search !== current.current) return;
          set_results({ for: search, products });
          set_list((state) => ({ ...state, highlight: 0 }));
          if (enter_pending.current === search) {
            enter_pending.current = null;
            if (products[0]) choose_ref.current(products[0]);
          }
        })
        .catch((failure) => on_failure(error_display_text(failure)));
    },
    [warehouseId, on_failure],
  );

  useEffect(() => {
    if (!list.open) return;
    const search = text.trim();
    timer.current = window.setTimeout(() => {
      timer.current = null;
      run_search(search);
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = null;
    };
  }, [text, list.open, run_search]);

  useEffect(() => {
    const press = (event: MouseEvent) => {
      if (box_ref.current && !box_ref.current.contains(event.target as Node)) set_list((state) => ({ ...state, open: false }));
    };
    document.addEventListener("mousedown", press);
    return () => document.removeEventListener("mousedown", press);
  }, []);

  const products = list.open && results ? results.products : [];
  const key = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && list.open && search_enter(text, results?.for ?? null) === "search_now") {
      event.preventDefault();
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = null;
      enter_pending.current = text.trim();
      run_search(text.trim());
      return;
    }
    const action = list_key(list, event.key, products.length);
    if (!action.handled) return;
    event.preventDefault();
    set_list(action.state);
    if (action.choose !== undefined) choose(products[action.choose]);
  };

  return (
    <div className="pos-search" ref={box_ref}>
      <input
        ref={input_ref}
        className="input"
        type="search"
        aria-label={t("pos.availableProducts")}
        placeholder={t("pos.searchPlaceholder")}
        value={text}
        onFocus={() => set_list((state) => (state.open ? state : { open: true, highlight: 0 }))}
        onChange={(event) => {
          set_text(event.target.value);
          set_list((state) => (state.open ? state : { open: true, highlight: 0 }));
        }}
        onKeyDown={key}
      />
      {list.open && results && (
        <ul role="listbox" aria-label={t("pos.availableProducts")} className="pos-results">
          {products.length === 0 ? (
            <li className="pos-empty">{text.trim() ? t("pos.noMatch") : t("pos.noProduct")}</li>
          ) : (
            products.map((product, index) => (
              <li
                key={product.id}
                role="option"
                aria-selected={index === list.highlight}
                aria-disabled={product_disabled(product)}
                className={index === list.highlight ? "pos-highlight" : undefined}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => {
                  if (!product_disabled(product)) choose(product);
                }}
              >
                <span>{product.designation}</span>
                <small>{product_detail(product, t, language)}</small>
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}

function ClientPicker({ clients, chosen, on_choose }: { clients: Client[]; chosen: number | null; on_choose: (id: number) => void }) {
  const { t } = useTranslation();
  const [typed, set_typed] = useState("");
  const [list, set_list] = useState<ListState>({ open: false, highlight: 0 });
  const box_ref = useRef<HTMLDivElement>(null);
  const shown = clients_matching(clients, typed);
  const current = clients.find((c) => c.id === chosen);

  useEffect(() => {
    const press = (event: MouseEvent) => {
      if (box_ref.current && !box_ref.current.contains(event.target as Node)) set_list((state) => ({ ...state, open: false }));
    };
    document.addEventListener("mousedown", press);
    return () => document.removeEventListener("mousedown", press);
  }, []);

  const pick = (client: Client) => {
    on_choose(client.id);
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
          value={list.open ? typed : current ? client_entry(current) : ""}
          onFocus={() => set_list({ open: true, highlight: 0 })}
          onChange={(event) => {
            set_typed(event.target.value);
            set_list({ open: true, highlight: 0 });
          }}
          onKeyDown={(event) => {
            const action = list_key(list, event.key, shown.length);
            if (!action.handled) return;
            event.preventDefault();
            set_list(action.state);
            if (action.clear) set_typed("");
            if (action.choose !== undefined) pick(shown[action.choose]);
          }}
        />
      </label>
      {list.open && (
        <ul role="listbox" aria-label={t("pos.client")} className="pos-results">
          {shown.length === 0 ? (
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

function NewClient({ on_created }: { on_created: (id: number) => Promise<void> }) {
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
