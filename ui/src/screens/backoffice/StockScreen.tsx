// The stock screen: its head, its six tabs (stock/, one file per tab) and the dialogs its buttons
// open. Its texts are French only.
import { useState, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import type { Warehouse } from "../../commands/pos";
import { seed_demo_stock } from "../../commands/stock";
import { get_dashboard_stats } from "../../commands/dashboard";
import { demo_offered } from "../dashboard/dashboard_logic";
import { ErrorBox, PageHead, SuccessBox } from "./parts";
import { STOCK_TABS, stock_tab_of_path, type StockTab } from "./stock_logic";
import { dashboard_keys } from "../../lib/keys/dashboard";
import { stock_keys } from "../../lib/keys/stock";
import { InventoryTab } from "./stock/InventoryTab";
import { MovementsTab } from "./stock/MovementsTab";
import { OverviewTab } from "./stock/OverviewTab";
import { SettingsTab } from "./stock/SettingsTab";
import { TransfersTab } from "./stock/TransfersTab";
import { WarehousesTab, WarehouseDialog } from "./stock/WarehousesTab";
import { MovementDialog, TransferDialog, InventoryDialog } from "./stock/line_dialogs";
import { use_messages } from "../../lib/status";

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
