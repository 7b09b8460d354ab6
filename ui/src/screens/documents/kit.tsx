// The pieces the document screens share beyond the common kit: icon buttons, the long list drawn
// as it is scrolled, the client list box, and the form helpers.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Trash2 } from "lucide-react";
import { error_display_text } from "../../lib/invoke";
import type { PendingCall } from "../../lib/pending";
import { use_client, use_client_search } from "../../state/clients";
import { VirtualRows } from "../../components/VirtualRows";

export function IconButton(props: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button type="button" className="button button-icon" title={props.label} aria-label={props.label} onClick={props.onClick} disabled={props.disabled}>
      {props.children}
    </button>
  );
}


const ROW_HEIGHT = 44;

// A document list: tens of thousands of rows stay usable, drawn as they are scrolled into view.
export function DocumentRows<T>(props: {
  rows: readonly T[];
  columns: ReactNode[];
  caption?: string;
  render: (row: T, index: number) => ReactNode;
  empty: ReactNode;
}) {
  return (
    <VirtualRows
      className="doc-table-scroll"
      tableClassName="doc-table"
      rowHeight={ROW_HEIGHT}
      count={props.rows.length}
      caption={props.caption && <caption className="doc-visually-hidden">{props.caption}</caption>}
      head={<TableHeadRow columns={props.columns} />}
      row={(index) => props.render(props.rows[index], index)}
      placeholder={
        props.rows.length === 0 ? (
          <tr>
            <td colSpan={props.columns.length} className="doc-empty">
              {props.empty}
            </td>
          </tr>
        ) : null
      }
    />
  );
}

export function ErrorLine(props: { text: string | null }) {
  if (!props.text) return null;
  return (
    <p role="alert" className="doc-error">
      {props.text}
    </p>
  );
}

// One call under its button's guard, with its failure text; answers whether it succeeded (a call
// refused because the previous one has not answered did not succeed).
export async function run_call(call: PendingCall, set_error: (text: string | null) => void, body: () => Promise<unknown>): Promise<boolean> {
  const done = await call.run(async () => {
    set_error(null);
    try {
      await body();
      return true;
    } catch (failure) {
      set_error(error_display_text(failure));
      return false;
    }
  });
  return done === true;
}

// The client list box of the sales forms: required, "— Client —" standing for no client. It offers
// the first clients of the list, or the first that hold the text typed in the search box under it
// (name, company, NIF or telephone), and always the chosen one, read by its id.
export function ClientSelect(props: { label: string; value: number; onChange: (id: number) => void; children?: ReactNode }) {
  const { t } = useTranslation();
  const [typed, set_typed] = useState("");
  const found = use_client_search(typed);
  const listed = found.clients?.find((client) => client.id === props.value);
  // Read at once beside the page, so a saved document shows its client whatever page holds it.
  const chosen = use_client(props.value === 0 ? null : props.value);
  const known = listed ?? chosen.data ?? null;
  const offered = client_options(found.clients ?? [], known);
  return (
    <div className="doc-client-choice">
      <label>
        {props.label}
        <span className="doc-inline">
          <select required value={props.value === 0 ? "" : String(props.value)} onChange={(event) => props.onChange(Number(event.target.value) || 0)}>
            <option value="">— {props.label} —</option>
            {props.value !== 0 && !known && <option value={String(props.value)}>{chosen.isError ? `#${props.value}` : t("common.loading")}</option>}
            {offered.map((client) => (
              <option key={client.id} value={client.id}>
                {client.companyName || client.contactName || ""}
              </option>
            ))}
          </select>
          {props.children}
        </span>
      </label>
      <input
        type="search"
        aria-label={t("invoices.clientSearch")}
        placeholder={t("invoices.clientSearch")}
        value={typed}
        onChange={(event) => set_typed(event.target.value)}
      />
    </div>
  );
}

// The options of a client list box: the chosen client first when the search did not bring it, then
// the clients found, in their order.
export function client_options<C extends { id: number }>(found: readonly C[], chosen: C | null): C[] {
  if (!chosen || found.some((client) => client.id === chosen.id)) return [...found];
  return [chosen, ...found];
}

export function TableHead(props: { columns: ReactNode[] }) {
  return (
    <thead>
      <TableHeadRow columns={props.columns} />
    </thead>
  );
}

function TableHeadRow(props: { columns: ReactNode[] }) {
  return (
    <tr>
      {props.columns.map((column, index) => (
        <th key={index} scope="col">
          {column}
        </th>
      ))}
    </tr>
  );
}

// The last cell of a form line; a form keeps at least one line.
export function RemoveLineCell(props: { disabled: boolean; onClick: () => void }) {
  return (
    <td>
      <IconButton label="Supprimer la ligne" disabled={props.disabled} onClick={props.onClick}>
        <Trash2 size={16} aria-hidden="true" />
      </IconButton>
    </td>
  );
}
