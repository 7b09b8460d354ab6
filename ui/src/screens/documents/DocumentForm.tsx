// The quote and invoice form: header, lines with their product choice, totals, and the saving
// steps. Totals here are for the eye; the core stores its own.
import { useMemo, useRef, useState, type FormEvent } from "react";
import { Link } from "react-router-dom";
import { useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Plus } from "lucide-react";
import { list_invoice_products, type InvoiceProduct } from "../../commands/catalog";
import { get_item } from "../../commands/items";
import { list_currencies } from "../../commands/company";
import { create_document, set_document_status, update_document, type DocType, type DocumentLine, type SalesDocument } from "../../commands/sales";
import { use_attribute_names } from "../../state/attribute_names";
import { use_debounced } from "../../lib/debounce";
import { format_money, today_iso } from "../../lib/format";
import { use_pending_call } from "../../lib/pending";
import { useUiStore } from "../../state/ui_store";
import { NumberInput } from "../../components/NumberInput";
import { NewClientDialog } from "./dialogs";
import {
  apply_product,
  apply_variant,
  document_input,
  edit_line_number,
  exchange_rate_of,
  header_of,
  is_foreign_currency,
  lines_of,
  new_header,
  new_line,
  save_document,
  type_designation,
  type FormHeader,
  type LineNumberField,
} from "./form_model";
import { ClientSelect, RemoveLineCell, TableHead } from "./kit";
import { document_totals, parse_number, type RatedProduct } from "./line_math";
import { company_keys } from "../../lib/keys/company";
import { document_keys } from "../../lib/keys/documents";
import { item_keys } from "../../lib/keys/items";

// A number field of a line, named by its column; steps of a cent for what is typed (a price copied
// from a product or a computed rate may hold more decimals).
const LINE_SEARCH_DEBOUNCE_MS = 250;

export function NumberCell(props: { label: string; min: number; value: number; required?: boolean; onChange: (text: string) => void }) {
  return (
    <td>
      <NumberInput
        aria-label={props.label}
        required={props.required}
        min={props.min}
        step={0.01}
        value={props.value}
        onChange={(event) => props.onChange(event.target.value)}
      />
    </td>
  );
}

type SearchMode = "available" | "full";

export interface FormProps {
  docType: DocType;
  // null: a new document.
  existing: SalesDocument | null;
  ifu: boolean;
  companyCurrency: string | null;
  canCreateClient: boolean;
  onClose: () => void;
  // Marks stale the lists a saved document changes and waits for those on view to be read again.
  refresh: () => Promise<void>;
  // A refused issue is shown by the screen above its list.
  onIssueRefused: (failure: unknown) => void;
  onIssueStarted: () => void;
}

export function DocumentForm(props: FormProps) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const queries = useQueryClient();
  const attribute_names = use_attribute_names();
  const invoice = props.docType === "invoice";
  const [header, set_header] = useState<FormHeader>(() =>
    props.existing ? header_of(props.existing, props.companyCurrency, today_iso()) : new_header(props.companyCurrency, today_iso()),
  );
  const [lines, set_lines] = useState<DocumentLine[]>(() => (props.existing ? lines_of(props.existing) : [new_line(0)]));
  const saved_id = useRef<number | null>(props.existing?.id ?? null);
  const saving_call = use_pending_call();
  const saving = saving_call.pending;
  const [client_dialog, set_client_dialog] = useState(false);
  const [active_line, set_active_line] = useState<number | null>(null);
  const [search, set_search] = useState("");
  const [mode, set_mode] = useState<SearchMode>("available");

  const currencies = useQuery({ queryKey: company_keys.currencies, queryFn: list_currencies });
  // A quote promises no stock: its lines search the whole catalogue, services included.
  const full = !invoice || mode === "full";
  const search_mode = full ? "full" : "available";
  // A line's search asks the core once the typing pauses, not at every keystroke. Until the answer
  // for the text in the box has come no list is offered (Enter then looks the code up itself).
  const asked = use_debounced(search, LINE_SEARCH_DEBOUNCE_MS);
  const results = useQuery({
    queryKey: document_keys.products(asked, search_mode),
    queryFn: () => list_invoice_products({ search: asked, includeOutOfStock: full, includeServices: full, limit: 30 }),
    enabled: active_line !== null,
  });
  const answered = asked === search ? results.data : undefined;
  // A quote of a shop with no product yet offers to make the first one.
  const any_product = useQuery({
    queryKey: document_keys.products("", "any"),
    queryFn: () => list_invoice_products({ includeOutOfStock: true, includeServices: true, limit: 1 }),
    enabled: !invoice,
  });
  const no_product = !invoice && any_product.data?.length === 0;
  // The products the opened document's lines name, each read by its id, for a line the search
  // holds no match for.
  const line_item_ids = useMemo(
    () => [...new Set((props.existing?.lines ?? []).flatMap((line) => (line.itemId == null ? [] : [line.itemId])))],
    [props.existing],
  );
  const line_items = useQueries({
    queries: line_item_ids.map((id) => ({ queryKey: item_keys.one(id), queryFn: () => get_item(id), retry: false, staleTime: 60_000 })),
  });
  const items = line_items.flatMap((read) => (read.data ? [read.data] : []));

  // The products chosen on this form, so a line keeps its product once the search has moved on.
  const chosen = useRef(new Map<number, InvoiceProduct>());
  const choose = (index: number, product: InvoiceProduct) => {
    chosen.current.set(product.id, product);
    update_line(index, (current) => apply_product(current, product, props.ifu));
  };
  const find_product = (line: DocumentLine): InvoiceProduct | undefined =>
    line.itemId == null
      ? undefined
      : (answered?.find((product) => product.id === line.itemId) ?? chosen.current.get(line.itemId));
  const held_product = (line: DocumentLine): RatedProduct | undefined => {
    if (line.itemId == null) return undefined;
    const found = find_product(line);
    return found ?? items.find((item) => item.id === line.itemId);
  };
  const variant_source = (line: DocumentLine): InvoiceProduct | undefined => {
    const product = find_product(line);
    return product && product.variants.length > 0 ? product : undefined;
  };

  const choose_searched = (index: number, product: InvoiceProduct) => {
    choose(index, product);
    set_search(product.designation);
    set_active_line(null);
  };
  // A scanner types the code and Enter before the list of that text has been read: the product is
  // then the one whose barcode or reference is exactly the text, and only when there is one.
  const enter_in_search = async (index: number, highlighted: InvoiceProduct | undefined) => {
    if (highlighted) return choose_searched(index, highlighted);
    const text = search.trim();
    if (!text) return;
    const found = await queries.fetchQuery({
      queryKey: document_keys.products(search, search_mode),
      queryFn: () => list_invoice_products({ search, includeOutOfStock: full, includeServices: full, limit: 30 }),
    });
    const exact = found.filter((product) => product.barcode === text || product.reference === text);
    if (exact.length === 1) choose_searched(index, exact[0]);
  };

  const update_line = (index: number, change: (line: DocumentLine) => DocumentLine) =>
    set_lines((current) => current.map((line, at) => (at === index ? change(line) : line)));
  const edit_number = (index: number, field: LineNumberField, text: string) =>
    update_line(index, (line) => edit_line_number(line, field, parse_number(text), held_product(line), props.ifu));

  const totals = useMemo(() => document_totals(lines), [lines]);

  const run = (issue: boolean) => saving_call.run(async () => {
    if (issue) props.onIssueStarted();
    const input = document_input(props.docType, header, lines);
    let created = false;
    let issuing = false;
    const commands = {
      create_document,
      update_document,
      set_document_status: (id: number, status: string, issueDate?: string) => {
        issuing = true;
        return set_document_status(id, status, issueDate);
      },
    };
    try {
      await save_document(
        input,
        saved_id.current,
        issue,
        commands,
        (id) => {
          saved_id.current = id;
          created = true;
        },
        exchange_rate_of(header),
      );
      await props.refresh();
      props.onClose();
    } catch (failure) {
      // A draft made before a refused issue is on the list already.
      if (created) await props.refresh().catch(() => undefined);
      if (issuing) props.onIssueRefused(failure);
    }
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void run(false);
  };

  const title = props.existing
    ? invoice
      ? `${t("invoices.editInvoice")} — ...`
      : t("common.edit")
    : invoice
      ? t("invoices.newInvoice")
      : t("quotes.newQuote");
  const columns = [
    t("invoices.designation"),
    t("invoices.quantity"),
    t("invoices.unitPrice"),
    ...(props.ifu ? [] : [t("invoices.taxRate")]),
    t("invoices.lineTotal"),
  ];
  const money = (amount: number) => format_money(amount, language, header.currencyCode);

  return (
    <section className="doc-card doc-form" aria-label={title}>
      <h2>{title}</h2>
      <form onSubmit={submit}>
        <div className="doc-form-grid">
          <ClientSelect label={t("invoices.client")} value={header.clientId} onChange={(clientId) => set_header({ ...header, clientId })}>
            {invoice && props.canCreateClient && (
              <button type="button" className="button" onClick={() => set_client_dialog(true)}>
                Nouveau client
              </button>
            )}
          </ClientSelect>
          <label>
            {t("invoices.currency")}
            <select value={header.currencyCode} onChange={(event) => set_header({ ...header, currencyCode: event.target.value })}>
              {!(currencies.data ?? []).some((currency) => currency.code === header.currencyCode) && <option value={header.currencyCode}>{header.currencyCode}</option>}
              {(currencies.data ?? []).map((currency) => (
                <option key={currency.code} value={currency.code}>
                  {currency.name} ({currency.code} — {currency.symbol})
                </option>
              ))}
            </select>
          </label>
          {is_foreign_currency(header.currencyCode) && (
            <label>
              {t("invoices.exchangeRate", { code: header.currencyCode })}
              <NumberInput
                min={0}
                step="any"
                value={header.exchangeRate}
                onChange={(event) => set_header({ ...header, exchangeRate: event.target.value })}
              />
            </label>
          )}
          <label>
            {t("invoices.issueDate")}
            <input type="date" required value={header.issueDate} onChange={(event) => set_header({ ...header, issueDate: event.target.value })} />
          </label>
          <label>
            {t("invoices.dueDate")}
            <input type="date" value={header.dueDate} onChange={(event) => set_header({ ...header, dueDate: event.target.value })} />
          </label>
        </div>

        <div className="doc-section-head">
          <h3>{invoice ? t("invoices.lines") : t("quotes.title")}</h3>
          <button type="button" className="button" onClick={() => set_lines([...lines, new_line(lines.length)])}>
            <Plus size={16} aria-hidden="true" /> {t("invoices.addLine")}
          </button>
        </div>
        {invoice && (
          <div className="doc-inline" role="group" aria-label={t("invoices.selectionMode")}>
            <span>{t("invoices.selectionMode")}</span>
            <button type="button" className={mode === "available" ? "button button-primary" : "button"} aria-pressed={mode === "available"} onClick={() => set_mode("available")}>
              {t("invoices.availableProducts")}
            </button>
            <button type="button" className={mode === "full" ? "button button-primary" : "button"} aria-pressed={mode === "full"} onClick={() => set_mode("full")}>
              {t("invoices.fullCatalog")}
            </button>
          </div>
        )}
        <table className="doc-lines">
          <TableHead columns={[...columns, <span className="doc-visually-hidden">{t("common.actions")}</span>]} />
          <tbody>
            {lines.map((line, index) => {
              const variants = variant_source(line);
              return (
                <tr key={index} data-line={index}>
                  <td className="doc-line-designation">
                    <InvoiceProductSearch
                      active={active_line === index}
                      search={active_line === index ? search : line.designation}
                      results={active_line === index ? answered : undefined}
                      loading={results.isLoading || asked !== search}
                      onFocus={() => {
                        set_active_line(index);
                        set_search(line.designation);
                      }}
                      onType={(text) => {
                        set_search(text);
                        update_line(index, (current) => type_designation(current, text, true));
                      }}
                      onChoose={(product) => choose_searched(index, product)}
                      onEnter={(highlighted) => enter_in_search(index, highlighted)}
                      money={(amount) => format_money(amount, language)}
                    />
                    {no_product && <Link to="/items?new=1">+ Créer le premier article</Link>}
                    {variants && (
                      <select
                        aria-label="Variante"
                        value={line.variantId != null ? String(line.variantId) : ""}
                        onChange={(event) => {
                          const variant = variants.variants.find((candidate) => String(candidate.id) === event.target.value);
                          if (variant) update_line(index, (current) => apply_variant(current, variants, variant, props.ifu, attribute_names));
                        }}
                      >
                        <option value="">— Sélectionner une variante —</option>
                        {variants.variants.map((variant) => (
                          <option key={variant.id} value={variant.id}>
                            {variant.sku} · {format_money(variant.unitPriceHt, language)} · stock {variant.availableStock}
                          </option>
                        ))}
                      </select>
                    )}
                    <input
                      aria-label={t("invoices.designation")}
                      placeholder={invoice ? t("invoices.designationPlaceholder") : "Désignation"}
                      required
                      value={line.designation}
                      onChange={(event) => update_line(index, (current) => type_designation(current, event.target.value, false))}
                    />
                  </td>
                  <NumberCell label={t("invoices.quantity")} min={0.01} value={line.quantity} onChange={(text) => edit_number(index, "quantity", text)} />
                  <NumberCell label={t("invoices.unitPrice")} min={0} value={line.unitPriceHt} onChange={(text) => edit_number(index, "unitPriceHt", text)} />
                  {!props.ifu && <NumberCell label={t("invoices.taxRate")} min={0} value={line.taxRate} onChange={(text) => edit_number(index, "taxRate", text)} />}
                  <td className="doc-amount" data-testid="line-ttc">
                    {money(line.lineTotalTtc)}
                  </td>
                  <RemoveLineCell
                    disabled={lines.length <= 1}
                    onClick={() => {
                      set_lines(lines.filter((_, at) => at !== index));
                      set_active_line(null);
                    }}
                  />
                </tr>
              );
            })}
          </tbody>
        </table>

        <dl className="doc-totals" data-testid="form-totals">
          {invoice && (
            <div>
              <dt>{t("invoices.totals.subtotal")}</dt>
              <dd>{money(totals.subtotalHt)}</dd>
            </div>
          )}
          {invoice && (!props.ifu || totals.taxTotal > 0) && (
            <div>
              <dt>{t("invoices.totals.tax")}</dt>
              <dd>{money(totals.taxTotal)}</dd>
            </div>
          )}
          <div className="doc-grand-total">
            <dt>{t("invoices.totals.total")}</dt>
            <dd>{money(totals.totalTtc)}</dd>
          </div>
        </dl>
        {invoice && props.ifu && totals.taxTotal <= 0 && <p className="doc-ifu-note">{t("invoices.ifuNote")}</p>}

        <label className="doc-field">
          {invoice ? t("invoices.notes") : t("common.notes")}
          <textarea value={header.notes} onChange={(event) => set_header({ ...header, notes: event.target.value })} />
        </label>
        <div className="doc-buttons">
          <button type="button" className="button" onClick={props.onClose}>
            {t("common.cancel")}
          </button>
          <button type="submit" className="button" disabled={saving}>
            {invoice ? t("invoices.saveDraft") : t("common.save")}
          </button>
          {invoice && (
            <button type="button" className="button button-primary" disabled={saving} onClick={() => void run(true)}>
              {t("invoices.issue")}
            </button>
          )}
        </div>
      </form>
      {client_dialog && (
        <NewClientDialog
          onClose={() => set_client_dialog(false)}
          onCreated={(id) => {
            set_header((current) => ({ ...current, clientId: id }));
            set_client_dialog(false);
          }}
        />
      )}
    </section>
  );
}

function InvoiceProductSearch(props: {
  active: boolean;
  search: string;
  results: InvoiceProduct[] | undefined;
  loading: boolean;
  onFocus: () => void;
  onType: (text: string) => void;
  onChoose: (product: InvoiceProduct) => void;
  // Enter with the highlighted entry of the list drawn for the box's text, if any.
  onEnter: (highlighted: InvoiceProduct | undefined) => void;
  money: (amount: number) => string;
}) {
  const { t } = useTranslation();
  // Escape closes the list until the next typing or focus; it never empties the box, which the
  // form would take as a typed empty text unlinking the line's product.
  const [closed, set_closed] = useState(false);
  const [highlight, set_highlight] = useState({ results: props.results, at: 0 });
  const shown = props.active && !closed && props.search.trim() !== "";
  // A new list starts on its first entry.
  const at = highlight.results === props.results ? highlight.at : 0;
  const count = shown ? (props.results?.length ?? 0) : 0;
  return (
    <div className="doc-search">
      <input
        type="search"
        aria-label={t("invoices.searchProduct")}
        placeholder={t("invoices.searchProduct")}
        value={props.active ? props.search : ""}
        onFocus={() => {
          set_closed(false);
          props.onFocus();
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            set_closed(true);
          } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            if (count === 0) return;
            event.preventDefault();
            const next = event.key === "ArrowDown" ? Math.min(at + 1, count - 1) : Math.max(at - 1, 0);
            set_highlight({ results: props.results, at: next });
          } else if (event.key === "Enter") {
            // Never the form's submission: a scanner ends every code with Enter.
            event.preventDefault();
            props.onEnter(count > 0 ? props.results?.[at] : undefined);
          }
        }}
        onChange={(event) => {
          set_closed(false);
          props.onType(event.target.value);
        }}
      />
      {shown && props.results && (
        <ul className="doc-search-results" role="listbox" aria-label={t("invoices.searchProduct")}>
          {props.results.length === 0 ? (
            <li className="doc-muted">Aucune correspondance</li>
          ) : (
            props.results.map((product, index) => (
              <li key={product.id} role="option" aria-selected={index === at} className={index === at ? "doc-search-highlight" : undefined}>
                <button type="button" onMouseDown={(event) => event.preventDefault()} onClick={() => props.onChoose(product)}>
                  <span>{product.designation}</span>
                  <span className="doc-muted">
                    {product.reference || product.barcode || "—"} · Stock disponible: {product.availableStock} · {props.money(product.unitPriceHt)}
                  </span>
                </button>
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}
