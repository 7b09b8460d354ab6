// The dialogs that move stock: an entry or an exit, a transfer between warehouses, an inventory
// count. Each creates a draft and validates it.
import { useState, type FormEvent, type ReactNode } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../../lib/pending";
import { Dialog } from "../../../components/Dialog";
import { search_items, type ItemChoice } from "../../../commands/items";
import {
  create_inventory_count,
  create_stock_entry,
  create_stock_exit,
  create_stock_transfer,
  validate_inventory_count,
  validate_stock_movement,
  validate_stock_transfer,
} from "../../../commands/stock";
import { today_iso } from "../../../lib/format";
import { FormButtons, TextField } from "../../../components/fields";
import { ErrorBox, NumberField, SelectField } from "../parts";
import {
  create_then_validate,
  movement_unit_cost,
  stock_line,
  text_or_null,
  transfer_unit_cost,
  type DraftMemo,
} from "../stock_logic";
import { stock_keys } from "../../../lib/keys/stock";
import {
  use_stock_lists,
  ITEM_CHOICES,
  warehouse_options,
  item_options,
  refresh_stock,
  type DialogProps,
} from "./shared";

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

export function MovementDialog(props: DialogProps & { kind: "entry" | "exit" }) {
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

export function TransferDialog(props: DialogProps) {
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

export function InventoryDialog(props: DialogProps) {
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
