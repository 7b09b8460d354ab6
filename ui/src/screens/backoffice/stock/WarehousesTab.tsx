// The warehouses tab and the dialog that creates or edits a warehouse.
import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../../lib/pending";
import { Badge } from "../../../components/Badge";
import { DataTable } from "../../../components/DataTable";
import { Dialog } from "../../../components/Dialog";
import type { Warehouse } from "../../../commands/pos";
import {
  create_warehouse,
  list_warehouses,
  set_warehouse_status,
  update_warehouse,
  type WarehouseInput,
} from "../../../commands/stock";
import { FormButtons, TextField } from "../../../components/fields";
import { CheckField, Card, ErrorBox } from "../parts";
import { text_or_null } from "../stock_logic";
import { stock_keys } from "../../../lib/keys/stock";
import type { Messages } from "../../../lib/status";
import { refresh_warehouses, type DialogProps } from "./shared";

export function WarehousesTab({ messages, onEdit }: { messages: Messages; onEdit(warehouse: Warehouse): void }) {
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

export function WarehouseDialog({ warehouse, messages, onClose }: DialogProps & { warehouse: Warehouse | null }) {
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
