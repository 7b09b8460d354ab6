import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { DataTable } from "../../../components/DataTable";
import { Pager } from "../../../components/Pager";
import { PAGE_SIZE } from "../../../lib/paging";
import { list_stock_movements_paginated } from "../../../commands/stock";
import { Card } from "../parts";
import { movement_type_label } from "../stock_logic";
import { stock_keys } from "../../../lib/keys/stock";
import { STATUS_BADGE } from "./shared";

// A page of the history at a time: a year of counter sales is tens of thousands of movements.
export function MovementsTab() {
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
