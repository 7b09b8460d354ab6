import { useQuery } from "@tanstack/react-query";
import { DataTable } from "../../../components/DataTable";
import { list_stock_transfers } from "../../../commands/stock";
import { Card } from "../parts";
import { warehouse_name } from "../stock_logic";
import { stock_keys } from "../../../lib/keys/stock";
import { STATUS_BADGE, use_warehouse_names } from "./shared";

export function TransfersTab() {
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
