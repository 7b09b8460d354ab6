import { useQuery } from "@tanstack/react-query";
import { DataTable } from "../../../components/DataTable";
import { list_inventory_counts } from "../../../commands/stock";
import { Card } from "../parts";
import { warehouse_name } from "../stock_logic";
import { stock_keys } from "../../../lib/keys/stock";
import { STATUS_BADGE, use_warehouse_names } from "./shared";

export function InventoryTab() {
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
