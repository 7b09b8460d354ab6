// The till's product search (keyboard and scanner) and the choice of a variant.
import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { list_invoice_products, type InvoiceProduct, type InvoiceProductQuery, type InvoiceProductVariant } from "../../commands/catalog";
import { useUiStore } from "../../state/ui_store";
import { use_attribute_names } from "../../state/attribute_names";
import { error_display_text } from "../../lib/invoke";
import { list_key, product_detail, product_disabled, search_enter, SEARCH_DEBOUNCE_MS, variant_detail, variant_title, type ListState } from "./pos_logic";
import { scan_queue, type ScanQueue } from "./scan_queue";
import { use_scanner } from "./use_scanner";

interface SearchProps {
  warehouseId: number;
  onAdd: (product: InvoiceProduct) => "added" | "variant" | "refused";
  onFailure: (text: string) => void;
  input_ref: React.RefObject<HTMLInputElement | null>;
  // The till: a scanner's burst anywhere inside it is a scan.
  scope: React.RefObject<HTMLElement | null>;
  // The variant choice is open under the box: the list gives it its place, so that the list's
  // answers and its closing on a press never move the choice under the pointer.
  choosing?: boolean;
}

// A field of the till the cashier may be filling in when a scan comes.
function is_entry_field(element: Element | null): boolean {
  return element instanceof HTMLInputElement || element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement;
}

export function ProductSearch({ warehouseId, onAdd, onFailure, input_ref, scope, choosing = false }: SearchProps) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const [text, set_text] = useState("");
  const [list, set_list] = useState<ListState>({ open: false, highlight: 0 });
  const [results, set_results] = useState<{ for: string; products: InvoiceProduct[] } | null>(null);
  const box_ref = useRef<HTMLDivElement>(null);
  const current = useRef("");
  const timer = useRef<number | null>(null);
  current.current = text.trim();

  useEffect(() => input_ref.current?.focus(), [input_ref]);

  const query_for = useCallback(
    (search: string) => {
      const query: InvoiceProductQuery & { offset: number } = {
        warehouseId,
        includeOutOfStock: false,
        includeServices: true,
        limit: 30,
        offset: 0,
      };
      if (search) query.search = search;
      return query;
    },
    [warehouseId],
  );
  // The scans ended by Enter before their answer: the box is already free for the next one.
  const latest = useRef({ query_for, onAdd, onFailure, t });
  latest.current = { query_for, onAdd, onFailure, t };
  const scans = useRef<ScanQueue | null>(null);
  useEffect(() => {
    const queue = scan_queue<InvoiceProduct>({
      search: (code) => list_invoice_products(latest.current.query_for(code)),
      found: (_code, product) => {
        latest.current.onAdd(product);
        // A field the cashier is filling keeps the focus (the next scan is taken there too);
        // from anywhere else the focus comes back to the search.
        if (!is_entry_field(document.activeElement)) input_ref.current?.focus();
      },
      none: (code) => latest.current.onFailure(latest.current.t("pos.scanNotFound", { code })),
      failed: (_code, failure) => latest.current.onFailure(error_display_text(failure)),
    });
    scans.current = queue;
    return () => {
      queue.stop();
      if (scans.current === queue) scans.current = null;
    };
  }, [input_ref]);

  use_scanner(scope, (code) => scans.current?.push(code));

  const choose = (product: InvoiceProduct) => {
    if (onAdd(product) !== "refused") {
      set_text("");
      set_results(null);
      set_list({ open: false, highlight: 0 });
    }
    input_ref.current?.focus();
  };

  const run_search = useCallback(
    (search: string) => {
      list_invoice_products(query_for(search))
        .then((products) => {
          // An answer for a text no longer in the box is never shown.
          if (search !== current.current) return;
          set_results({ for: search, products });
          set_list((state) => ({ ...state, highlight: 0 }));
        })
        .catch((failure) => onFailure(error_display_text(failure)));
    },
    [query_for, onFailure],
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

  const shown = list.open && results !== null && !choosing;
  const products = shown && results ? results.products : [];
  const key = (event: KeyboardEvent<HTMLInputElement>) => {
    const code = text.trim();
    if (event.key === "Enter" && list.open && code !== "" && search_enter(text, results?.for ?? null) === "search_now") {
      // The entries showing belong to another text (a scanner is faster than the debounce): the
      // code leaves the box now and its own search puts its first entry into the cart.
      event.preventDefault();
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = null;
      set_text("");
      set_results(null);
      set_list((state) => ({ ...state, highlight: 0 }));
      scans.current?.push(code);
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
      {shown && (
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

// The variants of the product being added; whichever way it closes, the caller puts the focus back
// on the search so that the next scan lands there.
export function VariantChoice({
  product,
  onChoose,
  onClose,
}: {
  product: InvoiceProduct;
  onChoose: (variant: InvoiceProductVariant) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const attribute_names = use_attribute_names();
  const title = `${t("pos.selectVariant")} — ${product.designation}`;
  return (
    <div className="pos-variants" role="group" aria-label={title}>
      <div className="pos-variants-head">
        <h3>{title}</h3>
        <button type="button" className="button button-icon" title={t("pos.close")} aria-label={t("pos.close")} onClick={onClose}>
          <X size={16} />
        </button>
      </div>
      {product.variants.map((variant) => (
        <button
          type="button"
          key={variant.id}
          className="button button-ghost pos-variant"
          disabled={variant.availableStock <= 0}
          onClick={() => onChoose(variant)}
        >
          <span>{variant_title(variant, attribute_names)}</span>
          <small>{variant_detail(variant, t, language)}</small>
        </button>
      ))}
    </div>
  );
}
