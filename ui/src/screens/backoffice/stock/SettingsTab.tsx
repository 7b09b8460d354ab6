import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../../lib/pending";
import { get_stock_settings, update_stock_settings, type StockSettings } from "../../../commands/stock";
import { CheckField, Card, SelectField } from "../parts";
import { COSTING_METHODS } from "../stock_logic";
import { stock_keys } from "../../../lib/keys/stock";
import type { Messages } from "../../../lib/status";
import { use_stock_lists, warehouse_options } from "./shared";

export function SettingsTab({ messages }: { messages: Messages }) {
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
