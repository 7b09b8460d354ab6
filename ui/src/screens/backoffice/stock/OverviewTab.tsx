import { useEffect, useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Badge } from "../../../components/Badge";
import { DataTable } from "../../../components/DataTable";
import { Pager } from "../../../components/Pager";
import { PAGE_SIZE, place_move } from "../../../lib/paging";
import { get_stock_page, get_stock_summary, stock_position, type StockPageMove } from "../../../commands/stock";
import { TextField } from "../../../components/fields";
import { Card, Indicator, SelectField } from "../parts";
import { use_debounced } from "../../../lib/debounce";
import {
  format_amount_da,
  format_total_da,
  format_units,
  is_below_minimum,
  level_tracking_label,
} from "../stock_logic";
import { stock_keys } from "../../../lib/keys/stock";
import { use_stock_lists } from "./shared";

// The overview's page: its first row's offset in the list, and how it is read.
interface StockPlace {
  offset: number;
  move: StockPageMove;
  // The rows asked: the list's last page is read from the end with the rows it holds.
  limit?: number;
}

const FIRST_STOCK_PAGE: StockPlace = { offset: 0, move: { kind: "first" } };

export const STOCK_SEARCH_DEBOUNCE_MS = 250;

export function OverviewTab() {
  const { active } = use_stock_lists();
  const [warehouse_id, set_warehouse_id] = useState<number | null>(null);
  const [search, set_search] = useState("");
  // The box shows every keystroke; the core is asked once the typing pauses. A page's place
  // belongs to the filter it was reached in: a new filter shows its first page.
  const asked = use_debounced(search, STOCK_SEARCH_DEBOUNCE_MS);
  const [placed, set_placed] = useState<{ warehouse_id: number | null; search: string; at: StockPlace }>({ warehouse_id: null, search: "", at: FIRST_STOCK_PAGE });
  const at = placed.warehouse_id === warehouse_id && placed.search === asked ? placed.at : FIRST_STOCK_PAGE;
  const set_at = (next: StockPlace) => set_placed({ warehouse_id, search: asked, at: next });
  const text = asked === "" ? null : asked;
  // The page first; the indicators, which sum every row of the filter, once the filter's page has
  // drawn (and again after a stock write). A filter typed over before then never asks for them.
  const levels = useQuery({
    queryKey: stock_keys.level_page(warehouse_id, asked, at),
    queryFn: () => get_stock_page(warehouse_id, text, at.limit ?? PAGE_SIZE, at.offset, at.move),
    placeholderData: keepPreviousData,
  });
  const filter_key = JSON.stringify([warehouse_id, asked]);
  const [drawn_filter, set_drawn_filter] = useState<string | null>(null);
  useEffect(() => {
    if (levels.isSuccess && !levels.isPlaceholderData && asked === search) set_drawn_filter(filter_key);
  }, [levels.isSuccess, levels.isPlaceholderData, asked, search, filter_key]);
  const summary = useQuery({
    queryKey: stock_keys.summary(warehouse_id, asked),
    queryFn: () => get_stock_summary(warehouse_id, text),
    placeholderData: keepPreviousData,
    enabled: drawn_filter === filter_key,
  });
  const total = summary.data?.total ?? 0;
  const rows = levels.data?.rows ?? [];
  const move = (target: number) => {
    const shown = rows.length > 0 ? { first: stock_position(rows[0]), last: stock_position(rows[rows.length - 1]) } : null;
    const moved = place_move(levels.data?.offset ?? 0, target, total, shown);
    set_at({ offset: target, move: moved, limit: moved.kind === "end" ? Math.max(1, total - target) : PAGE_SIZE });
  };
  const shown = { references: total, units: summary.data?.units ?? 0, value: summary.data?.value ?? 0, alerts: summary.data?.alerts ?? 0 };
  return (
    <>
      <div className="bo-indicators">
        <Indicator label="Références" value={shown.references} />
        <Indicator label="Unités disponibles" value={format_units(shown.units)} />
        <Indicator label="Valeur indicative" value={format_total_da(shown.value)} />
        <Indicator label="Alertes stock minimum" value={shown.alerts} tone={shown.alerts > 0 ? "warning" : undefined} />
      </div>
      <div className="bo-filters">
        <SelectField
          label="Entrepôt"
          value={warehouse_id === null ? "" : String(warehouse_id)}
          onChange={(value) => set_warehouse_id(value === "" ? null : Number(value))}
          options={[{ value: "", label: "Tous les entrepôts" }, ...active.map((warehouse) => ({ value: String(warehouse.id), label: `${warehouse.name} (${warehouse.code})` }))]}
        />
        <TextField label="Recherche" type="search" value={search} onChange={set_search} placeholder="Rechercher un produit ou une référence" />
      </div>
      <Card title="Stock disponible">
        <DataTable
          rows={rows}
          loading={levels.isPending}
          row_key={(level) => `${level.warehouseId}-${level.itemId}`}
          empty_text="Aucun stock enregistré. Créez une entrée pour commencer."
          columns={[
            { key: "designation", header: "Produit", cell: (level) => level.designation },
            { key: "reference", header: "Référence", cell: (level) => level.reference || "—" },
            { key: "tracking", header: "Traçabilité", cell: (level) => level_tracking_label(level.trackingMode) },
            { key: "quantity", header: "Quantité", align: "end", cell: (level) => format_units(level.quantity) },
            { key: "cost", header: "Coût indicatif", align: "end", cell: (level) => format_amount_da(level.averageCost) },
            {
              key: "state",
              header: "État",
              cell: (level) => (is_below_minimum(level) ? <Badge variant="warning">Sous minimum</Badge> : <Badge variant="success">Disponible</Badge>),
            },
          ]}
        />
        <Pager page={levels.data && summary.data && !summary.isPlaceholderData ? { offset: levels.data.offset, total, rows } : undefined} onMove={move} />
      </Card>
    </>
  );
}
