// The cash register: its three faces (loading, the opening card, the open register). The open
// register is put together from its sections: the session head (PosSession), the product search
// and the variant choice (PosSearch), the cart (PosCart) and the payment (PosPayment); the rules
// live in pos_logic.
import { useCallback, useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import type { InvoiceProduct } from "../../commands/catalog";
import { get_client, type Client } from "../../commands/parties";
import { complete_pos_sale, get_open_cashier_session, get_pos_cashier_user, type CashierSession, type PosPaymentMethod } from "../../commands/pos";
import { useUiStore } from "../../state/ui_store";
import { use_company } from "../../state/company";
import { error_display_text } from "../../lib/invoke";
import { use_pending_call } from "../../lib/pending";
import { use_can } from "../../lib/session";
import { CartLines, ClientPicker, NewClient, NewClientButton } from "./PosCart";
import { Payment } from "./PosPayment";
import { ProductSearch, VariantChoice } from "./PosSearch";
import { OpenCard, SessionHead, type FaceProps } from "./PosSession";
import { add_product, add_variant, amount_received, amount_text, cart_totals, change_due, line_key, sale_lines, type CartLine } from "./pos_logic";
import "./pos.css";
import { client_keys } from "../../lib/keys/parties";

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

interface RegisterProps extends FaceProps {
  cashier: number;
  session: CashierSession;
}

function Register({ cashier, session, message, set_message, reload }: RegisterProps) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const busy_call = use_pending_call();
  const queries = useQueryClient();
  const [cart, set_cart] = useState<CartLine[]>([]);
  // No client chosen is a walk-in sale, which the core puts on the shop's counter client.
  const [client, set_client] = useState<Client | null>(null);
  const [method, set_method] = useState<PosPaymentMethod>("cash");
  const [received, set_received] = useState("");
  const [variant_of, set_variant_of] = useState<InvoiceProduct | null>(null);
  // The line the last article went to, brought into view in the cart (`n` tells two scans of the
  // same article apart).
  const [shown_line, set_shown_line] = useState<{ key: string; n: number } | null>(null);
  const show_line = (key: string) => set_shown_line((last) => ({ key, n: (last?.n ?? 0) + 1 }));
  const till_ref = useRef<HTMLElement>(null);
  const search_ref = useRef<HTMLInputElement>(null);
  // A cashier without the right to create clients is not offered the form the core would refuse.
  const can_create_client = use_can("clients.create");
  const [new_client, set_new_client] = useState(false);
  // The search is where the next scanned article must land: back there after each step that took
  // the focus away (a sale, the variant choice, the last line removed).
  const focus_search = () => search_ref.current?.focus();

  const totals = cart_totals(cart);
  const ifu = use_company().data?.fiscalRegime === "ifu";

  // Scans answered one right after the other are added before React draws again: each addition
  // starts from the cart the previous one made, not from the cart of the last drawing.
  const cart_now = useRef(cart);
  cart_now.current = cart;
  const change_cart = (next: CartLine[]) => {
    cart_now.current = next;
    set_cart(next);
  };

  const add = (product: InvoiceProduct): "added" | "variant" | "refused" => {
    const outcome = add_product(cart_now.current, product, ifu);
    if ("refused" in outcome) {
      set_message(t(`pos.${outcome.refused}`));
      return "refused";
    }
    if ("choose_variant" in outcome) {
      set_variant_of(product);
      return "variant";
    }
    change_cart(outcome.cart);
    show_line(line_key({ product, variant: null }));
    return "added";
  };

  const complete = async () => {
    if (cart.length === 0) return set_message(t("pos.selectClientAndProduct"));
    set_message(null);
    try {
      const paid = amount_received(method, received, totals.ttc);
      const sale = await complete_pos_sale({
        sessionId: session.id,
        cashierUserId: cashier,
        clientId: client?.id ?? null,
        lines: sale_lines(cart),
        payment: { paymentMethod: method, amountReceived: paid, reference: null, notes: null },
      });
      // The next customer starts afresh: a walk-in paying cash, nothing typed.
      change_cart([]);
      set_client(null);
      set_method("cash");
      set_received("");
      // The change is worked out on the core's total, the one the ticket carries.
      const change = method === "cash" && received.trim() !== "" ? change_due(paid, sale.totalTtc) : null;
      const handed_back = change === null ? "" : ` · ${t("pos.changeDue", { amount: amount_text(change, language) })}`;
      set_message(`${t("pos.saleCompleted")} ${sale.saleNumber}${handed_back}`);
      focus_search();
    } catch (failure) {
      set_message(error_display_text(failure));
    }
  };

  return (
    <section className="pos-screen pos-register" ref={till_ref}>
      <SessionHead cashier={cashier} session={session} set_message={set_message} reload={reload} />
      <div className="pos-panels">
        <div className="pos-card pos-search-card">
          <h2>{t("pos.availableProducts")}</h2>
          {/* Above the search rather than above both panels: the cart keeps its height. */}
          {message && (
            <p role="status" className="pos-message">
              {message}
            </p>
          )}
          <ProductSearch warehouseId={session.warehouseId} onAdd={add} onFailure={set_message} input_ref={search_ref} scope={till_ref} choosing={variant_of !== null} />
          {variant_of && (
            <VariantChoice
              product={variant_of}
              onChoose={(variant) => {
                change_cart(add_variant(cart_now.current, variant_of, variant, ifu));
                show_line(line_key({ product: variant_of, variant }));
                set_variant_of(null);
                focus_search();
              }}
              onClose={() => {
                set_variant_of(null);
                focus_search();
              }}
            />
          )}
        </div>
        <div className="pos-card pos-cart-card">
          {/* The sale's client stays in view above the lines; only the lines (and the new-client
              form while it is open) scroll, the totals and the sale button staying under them. */}
          <div className="pos-cart-head">
            <h2>{t("pos.cart")}</h2>
            {can_create_client && <NewClientButton shown={new_client} onToggle={() => set_new_client(!new_client)} />}
            <ClientPicker chosen={client} onChoose={set_client} />
          </div>
          <div className="pos-cart-scroll">
            {can_create_client && new_client && (
              <NewClient
                onClose={() => set_new_client(false)}
                onCreated={async (id) => {
                  set_client(await get_client(id));
                  void queries.invalidateQueries({ queryKey: client_keys.all });
                  set_message(null);
                }}
              />
            )}
            <CartLines cart={cart} shown={shown_line} onChange={change_cart} onEmptied={focus_search} />
          </div>
          <Payment
            totals={totals}
            method={method}
            onMethod={set_method}
            received={received}
            onReceived={set_received}
            can_complete={!busy_call.pending && cart.length > 0}
            onComplete={() => void busy_call.run(complete)}
          />
        </div>
      </div>
    </section>
  );
}
