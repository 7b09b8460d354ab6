// The stock screen and its six tabs. Its texts are French only.
import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { Badge } from "../../components/Badge";
import { DataTable } from "../../components/DataTable";
import { Dialog } from "../../components/Dialog";
import { search_items, type ItemChoice } from "../../commands/items";
import { Pager } from "../../components/Pager";
import { PAGE_SIZE, place_move } from "../../lib/paging";
import type { Warehouse } from "../../commands/pos";
import {
  create_inventory_count,
  create_stock_entry,
  create_stock_exit,
  create_stock_transfer,
  create_warehouse,
  get_stock_page,
  get_stock_settings,
  get_stock_summary,
  list_inventory_counts,
  list_stock_movements_paginated,
  list_stock_transfers,
  list_warehouses,
  seed_demo_stock,
  set_warehouse_status,
  stock_position,
  update_stock_settings,
  update_warehouse,
  validate_inventory_count,
  validate_stock_movement,
  validate_stock_transfer,
  type StockPageMove,
  type StockSettings,
  type WarehouseInput,
} from "../../commands/stock";
import { today_iso } from "../../lib/format";
import { get_dashboard_stats } from "../../commands/dashboard";
import { demo_offered } from "../dashboard/dashboard_logic";
import { FormButtons, TextField } from "../../components/fields";
import { CheckField, Card, ErrorBox, Indicator, NumberField, PageHead, SelectField, SuccessBox, failure_text } from "./parts";
import { use_debounced } from "../../lib/debounce";
import {
  COSTING_METHODS,
  STOCK_TABS,
  create_then_validate,
  format_amount_da,
  format_total_da,
  format_units,
  is_below_minimum,
  item_choice_label,
  level_tracking_label,
  movement_type_label,
  movement_unit_cost,
  record_status_label,
  stock_line,
  stock_tab_of_path,
  text_or_null,
  transfer_unit_cost,
  warehouse_name,
  type DraftMemo,
  type StockTab,
} from "./stock_logic";
import { dashboard_keys } from "../../lib/keys/dashboard";
import { stock_keys } from "../../lib/keys/stock";

// The overview's page: its first row's offset in the list, and how it is read.
interface StockPlace {
  offset: number;
  move: StockPageMove;
  // The rows asked: the list's last page is read from the end with the rows it holds.
  limit?: number;
}
const FIRST_STOCK_PAGE: StockPlace = { offset: 0, move: { kind: "first" } };
export const STOCK_SEARCH_DEBOUNCE_MS = 250;

const STATUS_BADGE = (status: string) => <Badge variant={status === "validated" ? "success" : "secondary"}>{record_status_label(status)}</Badge>;

interface Messages {
  error: string | null;
  success: string | null;
  fail(failure: unknown): void;
  succeed(text?: string): void;
}

function use_messages(): Messages {
  const [error, set_error] = useState<string | null>(null);
  const [success, set_success] = useState<string | null>(null);
  return {
    error,
    success,
    fail: (failure) => set_error(failure_text(failure)),
    // A successful write clears the last refusal; a success text stays until the page is loaded again.
    succeed: (text) => {
      set_error(null);
      if (text !== undefined) set_success(text);
    },
  };
}

function use_stock_lists() {
  const active = useQuery({ queryKey: stock_keys.warehouse_list(false), queryFn: () => list_warehouses(false) });
  return { active: active.data ?? [] };
}

// The products a form offers: the first matches of the typed text, never the whole catalogue.
const ITEM_CHOICES = 20;

function warehouse_options(warehouses: readonly Warehouse[]) {
  return warehouses.map((warehouse) => ({ value: String(warehouse.id), label: warehouse.name }));
}

function item_options(items: readonly ItemChoice[]) {
  return items.map((item) => ({ value: String(item.id), label: item_choice_label(item) }));
}

export function StockScreen() {
  const tab = stock_tab_of_path(useLocation().pathname);
  const navigate = useNavigate();
  const messages = use_messages();
  const client = useQueryClient();
  const [dialog, set_dialog] = useState<"entry" | "exit" | "transfer" | "inventory" | "warehouse" | null>(null);
  const [editing, set_editing] = useState<Warehouse | null>(null);
  const current = STOCK_TABS.find((entry) => entry.tab === tab) ?? STOCK_TABS[0];

  // Demonstration stock only where the dashboard offers its demo: on a shop without invoices or
  // clients. On a live shop it would put office supplies and movements into the real books.
  // Asked on the overview only, the one tab that offers it: on a large shop the dashboard's figures
  // take the core for a while, and the other tabs' own reads would wait behind them.
  const stats = useQuery({ queryKey: dashboard_keys.stats, queryFn: get_dashboard_stats, retry: false, enabled: tab === "overview" });
  const demo_shown = demo_offered(stats.data);
  const demo = use_command_mutation({
    mutationFn: seed_demo_stock,
    onSuccess: (text) => {
      messages.succeed(text);
      void client.invalidateQueries({ queryKey: stock_keys.levels });
      void client.invalidateQueries({ queryKey: stock_keys.movements });
      void client.invalidateQueries({ queryKey: stock_keys.warehouses });
    },
    onError: messages.fail,
  });

  const head_buttons: Record<StockTab, ReactNode> = {
    overview: (
      <>
        {demo_shown && (
          <button type="button" className="button" disabled={demo.isPending} onClick={() => demo.mutate()}>
            {demo.isPending ? "Chargement..." : "Charger les démos"}
          </button>
        )}
        <button type="button" className="button" onClick={() => set_dialog("exit")}>
          Sortie
        </button>
        <button type="button" className="button button-primary" onClick={() => set_dialog("entry")}>
          Entrée
        </button>
      </>
    ),
    warehouses: (
      <button
        type="button"
        className="button button-primary"
        onClick={() => {
          set_editing(null);
          set_dialog("warehouse");
        }}
      >
        Nouvel entrepôt
      </button>
    ),
    movements: null,
    transfers: (
      <button type="button" className="button button-primary" onClick={() => set_dialog("transfer")}>
        Nouveau transfert
      </button>
    ),
    inventory: (
      <button type="button" className="button button-primary" onClick={() => set_dialog("inventory")}>
        Nouvel inventaire
      </button>
    ),
    settings: null,
  };

  const close = () => set_dialog(null);
  return (
    <div className="bo-page">
      <PageHead label="Stock" title={current.title} subtitle="Suivez les quantités disponibles et sécurisez chaque mouvement." actions={head_buttons[tab]} />
      <nav className="bo-tabs" aria-label="Onglets du stock">
        {STOCK_TABS.map((entry) => (
          <button
            key={entry.tab}
            type="button"
            className={entry.tab === tab ? "button bo-tab-current" : "button"}
            aria-current={entry.tab === tab ? "page" : undefined}
            onClick={() => navigate(entry.path)}
          >
            {entry.label}
          </button>
        ))}
      </nav>
      <ErrorBox text={messages.error} />
      <SuccessBox text={messages.success} />
      {tab === "overview" ? <OverviewTab /> : null}
      {tab === "warehouses" ? (
        <WarehousesTab
          messages={messages}
          onEdit={(warehouse) => {
            set_editing(warehouse);
            set_dialog("warehouse");
          }}
        />
      ) : null}
      {tab === "movements" ? <MovementsTab /> : null}
      {tab === "transfers" ? <TransfersTab /> : null}
      {tab === "inventory" ? <InventoryTab /> : null}
      {tab === "settings" ? <SettingsTab messages={messages} /> : null}
      {dialog === "entry" || dialog === "exit" ? <MovementDialog kind={dialog} messages={messages} onClose={close} /> : null}
      {dialog === "transfer" ? <TransferDialog messages={messages} onClose={close} /> : null}
      {dialog === "inventory" ? <InventoryDialog messages={messages} onClose={close} /> : null}
      {dialog === "warehouse" ? <WarehouseDialog warehouse={editing} messages={messages} onClose={close} /> : null}
    </div>
  );
}

function OverviewTab() {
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

function WarehousesTab({ messages, onEdit }: { messages: Messages; onEdit(warehouse: Warehouse): void }) {
  const client = useQueryClient();
  const all = useQuery({ queryKey: stock_keys.warehouse_list(true), queryFn: () => list_warehouses(true) });
  const status = use_command_mutation({
    mutationFn: (warehouse: Warehouse) => set_warehouse_status(warehouse.id, warehouse.status === "active" ? "inactive" : "active"),
    onSuccess: () => {
      messages.succeed();
      refresh_warehouses(client);
    },
    onError: messages.fail,
  });
  return (
    <Card title="Entrepôts">
      <DataTable
        rows={all.data}
        loading={all.isPending}
        row_key={(warehouse) => warehouse.id}
        columns={[
          { key: "code", header: "Code", cell: (warehouse) => warehouse.code },
          {
            key: "name",
            header: "Nom",
            cell: (warehouse) => (
              <>
                {warehouse.name} {warehouse.isDefault ? <Badge variant="outline">Principal</Badge> : null}
              </>
            ),
          },
          { key: "manager", header: "Responsable", cell: (warehouse) => warehouse.manager || "—" },
          { key: "address", header: "Adresse", cell: (warehouse) => warehouse.address || "—" },
          {
            key: "status",
            header: "Statut",
            cell: (warehouse) => <Badge variant={warehouse.status === "active" ? "success" : "secondary"}>{warehouse.status === "active" ? "Actif" : "Inactif"}</Badge>,
          },
          {
            key: "actions",
            header: "Actions",
            cell: (warehouse) => (
              <div className="bo-row-actions">
                <button type="button" className="button" onClick={() => onEdit(warehouse)}>
                  Modifier
                </button>
                <button type="button" className="button" disabled={status.isPending} onClick={() => status.mutate(warehouse)}>
                  {warehouse.status === "active" ? "Désactiver" : "Activer"}
                </button>
              </div>
            ),
          },
        ]}
      />
    </Card>
  );
}

function refresh_warehouses(client: ReturnType<typeof useQueryClient>) {
  void client.invalidateQueries({ queryKey: stock_keys.warehouses });
}

function refresh_stock(client: ReturnType<typeof useQueryClient>) {
  void client.invalidateQueries({ queryKey: stock_keys.levels });
  void client.invalidateQueries({ queryKey: stock_keys.movements });
  void client.invalidateQueries({ queryKey: stock_keys.transfers });
  void client.invalidateQueries({ queryKey: stock_keys.counts });
}

// A page of the history at a time: a year of counter sales is tens of thousands of movements.
function MovementsTab() {
  const [offset, set_offset] = useState(0);
  const movements = useQuery({
    queryKey: stock_keys.movements_page(offset),
    queryFn: () => list_stock_movements_paginated(PAGE_SIZE, offset),
    placeholderData: keepPreviousData,
  });
  return (
    <Card title="Historique immuable">
      <DataTable
        rows={movements.data?.rows}
        loading={movements.isPending}
        row_key={(movement) => movement.id}
        columns={[
          { key: "reference", header: "Référence", cell: (movement) => movement.reference },
          { key: "type", header: "Type", cell: (movement) => movement_type_label(movement.movementType) },
          { key: "date", header: "Date", cell: (movement) => movement.movementDate },
          { key: "lines", header: "Lignes", align: "end", cell: (movement) => movement.lines.length },
          { key: "status", header: "Statut", cell: (movement) => STATUS_BADGE(movement.status) },
        ]}
      />
      <Pager page={movements.data} onMove={set_offset} />
    </Card>
  );
}

// Transfers and counts name their warehouses; an inactive one still has its name.
function use_warehouse_names() {
  const { active } = use_stock_lists();
  const all = useQuery({ queryKey: stock_keys.warehouse_list(true), queryFn: () => list_warehouses(true) });
  return all.data ?? active;
}

function TransfersTab() {
  const names = use_warehouse_names();
  const transfers = useQuery({ queryKey: stock_keys.transfers, queryFn: list_stock_transfers });
  return (
    <Card title="Historique des transferts">
      <DataTable
        rows={transfers.data}
        loading={transfers.isPending}
        row_key={(transfer) => transfer.id}
        empty_text="Aucun transfert enregistré."
        columns={[
          { key: "reference", header: "Référence", cell: (transfer) => transfer.reference },
          { key: "source", header: "Source", cell: (transfer) => warehouse_name(names, transfer.sourceWarehouseId) },
          { key: "destination", header: "Destination", cell: (transfer) => warehouse_name(names, transfer.destinationWarehouseId) },
          { key: "date", header: "Date", cell: (transfer) => transfer.transferDate },
          { key: "lines", header: "Lignes", align: "end", cell: (transfer) => transfer.lines.length },
          { key: "status", header: "Statut", cell: (transfer) => STATUS_BADGE(transfer.status) },
        ]}
      />
    </Card>
  );
}

function InventoryTab() {
  const names = use_warehouse_names();
  const counts = useQuery({ queryKey: stock_keys.counts, queryFn: list_inventory_counts });
  return (
    <Card title="Historique des inventaires">
      <DataTable
        rows={counts.data}
        loading={counts.isPending}
        row_key={(count) => count.id}
        empty_text="Aucun inventaire enregistré."
        columns={[
          { key: "reference", header: "Référence", cell: (count) => count.reference },
          { key: "warehouse", header: "Entrepôt", cell: (count) => warehouse_name(names, count.warehouseId) },
          { key: "date", header: "Date", cell: (count) => count.countDate },
          { key: "lines", header: "Produits comptés", align: "end", cell: (count) => count.lines.length },
          { key: "status", header: "Statut", cell: (count) => STATUS_BADGE(count.status) },
        ]}
      />
    </Card>
  );
}

function SettingsTab({ messages }: { messages: Messages }) {
  const client = useQueryClient();
  const { active } = use_stock_lists();
  const stored = useQuery({ queryKey: stock_keys.settings, queryFn: get_stock_settings });
  const [edits, set_edits] = useState<StockSettings | null>(null);
  const defaults: StockSettings = {
    allowNegativeStock: false,
    defaultWarehouseId: active.find((warehouse) => warehouse.isDefault)?.id ?? null,
    costingMethod: "average",
    lowStockAlerts: true,
  };
  const shown = edits ?? stored.data ?? defaults;
  const edit = (change: Partial<StockSettings>) => set_edits({ ...shown, ...change });
  const save = use_command_mutation({
    mutationFn: () => update_stock_settings(shown),
    onSuccess: () => {
      messages.succeed("Paramètres stock enregistrés.");
      set_edits(null);
      void client.invalidateQueries({ queryKey: stock_keys.settings });
    },
    onError: messages.fail,
  });
  return (
    <Card title="Configuration du stock">
      <p className="bo-sub">Ces règles s’appliquent aux nouveaux mouvements et aux alertes.</p>
      <div className="bo-form">
        <SelectField
          label="Entrepôt par défaut"
          value={shown.defaultWarehouseId === null ? "" : String(shown.defaultWarehouseId)}
          onChange={(value) => edit({ defaultWarehouseId: value === "" ? null : Number(value) })}
          options={[{ value: "", label: "Aucun" }, ...warehouse_options(active)]}
        />
        <SelectField label="Méthode de valorisation" value={shown.costingMethod} onChange={(value) => edit({ costingMethod: value })} options={COSTING_METHODS} />
        <CheckField label="Activer les alertes de stock minimum" checked={shown.lowStockAlerts} onChange={(checked) => edit({ lowStockAlerts: checked })} />
        <CheckField
          label="Autoriser temporairement les sorties négatives"
          checked={shown.allowNegativeStock}
          onChange={(checked) => edit({ allowNegativeStock: checked })}
        />
      </div>
      <div className="bo-card-actions">
        <button type="button" className="button button-primary" disabled={save.isPending} onClick={() => save.mutate()}>
          Enregistrer les paramètres
        </button>
      </div>
    </Card>
  );
}

interface DialogProps {
  messages: Messages;
  onClose(): void;
}

// One product line: the chosen product, the typed quantity and the form's own texts. The id of a
// draft whose validation was refused is kept for a retry with the same form.
function use_line_form(initial_quantity: string) {
  const { active } = use_stock_lists();
  const [warehouse, set_warehouse] = useState<string | null>(null);
  const [item, set_item] = useState<string | null>(null);
  const [item_search, set_item_search] = useState("");
  const choices = useQuery({
    queryKey: stock_keys.choices(item_search.trim()),
    queryFn: () => search_items(item_search.trim() === "" ? null : item_search, null, ITEM_CHOICES),
    placeholderData: keepPreviousData,
  });
  // The chosen product stays chosen while the search moves on to other matches.
  const [chosen, set_chosen] = useState<ItemChoice | null>(null);
  const found = choices.data ?? [];
  const items = chosen && !found.some((entry) => entry.id === chosen.id) ? [chosen, ...found] : found;
  const [quantity, set_quantity] = useState(initial_quantity);
  const [reference, set_reference] = useState("");
  const [memo, set_memo] = useState<DraftMemo | null>(null);
  const warehouse_id = warehouse ?? (active[0] ? String(active[0].id) : "");
  const item_id = item ?? (items[0] ? String(items[0].id) : "");
  return {
    active,
    items,
    warehouse_id,
    set_warehouse,
    item_id,
    set_item: (id: string) => {
      set_item(id);
      set_chosen(items.find((entry) => String(entry.id) === id) ?? null);
    },
    item_search,
    set_item_search,
    chosen_item: items.find((entry) => String(entry.id) === item_id),
    quantity,
    set_quantity,
    reference,
    set_reference,
    memo,
    set_memo,
  };
}

type LineForm = ReturnType<typeof use_line_form>;

// Creates the draft (or reuses the one kept for this very form) and validates it. A refused
// validation leaves the draft in its history, so the lists are read again either way.
function use_draft_submit<I>(form: LineForm, { messages, onClose }: DialogProps, create: (input: I) => Promise<number>, validate: (id: number) => Promise<null>) {
  const client = useQueryClient();
  return use_command_mutation({
    mutationFn: (input: I) => create_then_validate(form.memo, JSON.stringify(input), () => create(input), validate, form.set_memo),
    onSuccess: () => {
      messages.succeed();
      refresh_stock(client);
      onClose();
    },
    onError: (failure) => {
      messages.fail(failure);
      refresh_stock(client);
    },
  });
}

function LineDialog({
  title,
  submit_label,
  busy,
  messages,
  onClose,
  onSubmit,
  children,
}: DialogProps & { title: string; submit_label: string; busy: boolean; onSubmit(): void; children: ReactNode }) {
  const send = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <Dialog open title={title} onClose={onClose} busy={busy}>
      <form onSubmit={send}>
        <ErrorBox text={messages.error} />
        <div className="bo-form">{children}</div>
        <FormButtons busy={busy} submitLabel={submit_label} onCancel={onClose} />
      </form>
    </Dialog>
  );
}

function MovementDialog(props: DialogProps & { kind: "entry" | "exit" }) {
  const { kind } = props;
  const form = use_line_form("1");
  const [lot, set_lot] = useState("");
  const [serial, set_serial] = useState("");
  const tracking = form.chosen_item?.trackingMode ?? "none";
  const submit = use_draft_submit(form, props, kind === "entry" ? create_stock_entry : create_stock_exit, validate_stock_movement);
  const send = () => {
    if (form.warehouse_id === "" || form.item_id === "") return;
    submit.mutate({
      reference: text_or_null(form.reference),
      movementType: kind,
      warehouseId: Number(form.warehouse_id),
      movementDate: today_iso(),
      notes: null,
      lines: [
        stock_line(Number(form.item_id), Number(form.quantity), movement_unit_cost(form.chosen_item), {
          lotNumber: tracking === "lot" ? text_or_null(lot) : null,
          serialNumber: tracking === "serial" ? text_or_null(serial) : null,
        }),
      ],
    });
  };
  return (
    <LineDialog {...props} title={kind === "entry" ? "Nouvelle entrée" : "Nouvelle sortie"} submit_label="Valider le mouvement" busy={submit.isPending} onSubmit={send}>
      <SelectField label="Entrepôt" value={form.warehouse_id} onChange={form.set_warehouse} options={warehouse_options(form.active)} />
      <ItemField form={form} />
      <NumberField label="Quantité" value={form.quantity} onChange={form.set_quantity} min={0.01} required />
      <TextField label="Référence" value={form.reference} onChange={form.set_reference} />
      {tracking === "lot" ? <TextField label="Numéro de lot" value={lot} onChange={set_lot} required /> : null}
      {tracking === "serial" ? <TextField label="Numéro de série" value={serial} onChange={set_serial} required /> : null}
    </LineDialog>
  );
}

// The product of a form: a search over the catalogue and the choice among its first matches.
function ItemField({ form }: { form: LineForm }) {
  return (
    <>
      <TextField label="Chercher" type="search" value={form.item_search} onChange={form.set_item_search} placeholder="Désignation ou référence" />
      <SelectField label="Produit" value={form.item_id} onChange={form.set_item} options={item_options(form.items)} />
    </>
  );
}

function TransferDialog(props: DialogProps) {
  const form = use_line_form("1");
  const [destination, set_destination] = useState<string | null>(null);
  const destination_id = destination ?? String((form.active[1] ?? form.active[0])?.id ?? "");
  const submit = use_draft_submit(form, props, create_stock_transfer, validate_stock_transfer);
  const send = () => {
    // One warehouse on both sides moves nothing: nothing is sent.
    if (form.warehouse_id === "" || form.item_id === "" || form.warehouse_id === destination_id) return;
    submit.mutate({
      reference: text_or_null(form.reference),
      sourceWarehouseId: Number(form.warehouse_id),
      destinationWarehouseId: Number(destination_id),
      transferDate: today_iso(),
      notes: null,
      lines: [stock_line(Number(form.item_id), Number(form.quantity), transfer_unit_cost(form.chosen_item))],
    });
  };
  return (
    <LineDialog {...props} title="Nouveau transfert" submit_label="Valider le transfert" busy={submit.isPending} onSubmit={send}>
      <SelectField label="Entrepôt source" value={form.warehouse_id} onChange={form.set_warehouse} options={warehouse_options(form.active)} />
      <SelectField label="Entrepôt destination" value={destination_id} onChange={set_destination} options={warehouse_options(form.active)} />
      <ItemField form={form} />
      <NumberField label="Quantité" value={form.quantity} onChange={form.set_quantity} min={0.01} required />
      <TextField label="Référence" value={form.reference} onChange={form.set_reference} />
    </LineDialog>
  );
}

function InventoryDialog(props: DialogProps) {
  const form = use_line_form("0");
  const [reason, set_reason] = useState("");
  const submit = use_draft_submit(form, props, create_inventory_count, validate_inventory_count);
  const send = () => {
    if (form.warehouse_id === "" || form.item_id === "") return;
    submit.mutate({
      reference: text_or_null(form.reference),
      warehouseId: Number(form.warehouse_id),
      countDate: today_iso(),
      notes: null,
      lines: [{ itemId: Number(form.item_id), countedQuantity: Number(form.quantity), lotNumber: null, serialNumber: null, reason: text_or_null(reason) }],
    });
  };
  return (
    <LineDialog {...props} title="Nouvel inventaire" submit_label="Valider l’inventaire" busy={submit.isPending} onSubmit={send}>
      <SelectField label="Entrepôt" value={form.warehouse_id} onChange={form.set_warehouse} options={warehouse_options(form.active)} />
      <ItemField form={form} />
      <NumberField label="Quantité comptée" value={form.quantity} onChange={form.set_quantity} min={0} required />
      <TextField label="Référence" value={form.reference} onChange={form.set_reference} />
      <TextField label="Justification (facultative)" value={reason} onChange={set_reason} wide />
    </LineDialog>
  );
}

function WarehouseDialog({ warehouse, messages, onClose }: DialogProps & { warehouse: Warehouse | null }) {
  const client = useQueryClient();
  const [form, set_form] = useState<WarehouseInput>(
    warehouse
      ? { code: warehouse.code, name: warehouse.name, address: warehouse.address, manager: warehouse.manager, phone: warehouse.phone, isDefault: warehouse.isDefault }
      : { code: "", name: "", address: null, manager: null, phone: null, isDefault: false },
  );
  const edit = (change: Partial<WarehouseInput>) => set_form({ ...form, ...change });
  const save = use_command_mutation({
    mutationFn: () => {
      const input = { ...form, address: text_or_null(form.address), manager: text_or_null(form.manager), phone: text_or_null(form.phone) };
      return warehouse ? update_warehouse(warehouse.id, input) : create_warehouse(input).then(() => null);
    },
    onSuccess: () => {
      messages.succeed();
      refresh_warehouses(client);
      onClose();
    },
    onError: messages.fail,
  });
  return (
    <Dialog open title={warehouse ? "Modifier l’entrepôt" : "Nouvel entrepôt"} onClose={onClose} busy={save.isPending}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          save.mutate();
        }}
      >
        <ErrorBox text={messages.error} />
        <div className="bo-form">
          <TextField label="Code" value={form.code} onChange={(code) => edit({ code })} required />
          <TextField label="Nom" value={form.name} onChange={(name) => edit({ name })} required />
          <TextField label="Adresse" value={form.address} onChange={(address) => edit({ address })} />
          <TextField label="Responsable" value={form.manager} onChange={(manager) => edit({ manager })} />
          <TextField label="Téléphone" value={form.phone} onChange={(phone) => edit({ phone })} />
          <CheckField label="Entrepôt principal" checked={form.isDefault} onChange={(isDefault) => edit({ isDefault })} />
        </div>
        <FormButtons busy={save.isPending} submitLabel="Enregistrer" onCancel={onClose} />
      </form>
    </Dialog>
  );
}
