import type { Item } from "../../commands/items";
import type { Warehouse } from "../../commands/stock";
import type { StockBlock } from "./form/stock_entry";
import { Field } from "../../components/fields";
import { NumberField, id_or_null } from "./product_form_fields";

// The quantity added to stock by a validated entry once the product is saved.
export function ProductStockEntrySection({
  item,
  stock,
  set_stock,
  warehouses,
  stock_error,
}: {
  item: Item | null;
  stock: StockBlock;
  set_stock: (stock: StockBlock) => void;
  warehouses: Warehouse[] | undefined;
  stock_error: string | null;
}) {
  return (
    <fieldset className="parties-fieldset">
      <legend>Stock et stockage</legend>
      <p className="parties-muted">La quantité saisie sera ajoutée au stock par un mouvement d’entrée validé.</p>
      <div className="parties-grid">
        <Field label="Entrepôt">
          {(id) => (
            <select
              id={id}
              disabled={(warehouses ?? []).length === 0}
              value={stock.warehouseId ?? ""}
              onChange={(event) => set_stock({ ...stock, warehouseId: id_or_null(event.target.value) })}
            >
              <option value="">{(warehouses ?? []).length === 0 ? "Aucun entrepôt actif n’est disponible." : "Sélectionner un entrepôt"}</option>
              {(warehouses ?? []).map((warehouse) => (
                <option key={warehouse.id} value={warehouse.id}>
                  {warehouse.name}
                  {warehouse.isDefault ? " ★" : ""}
                </option>
              ))}
            </select>
          )}
        </Field>
        <NumberField label="Quantité à ajouter au stock" value={stock.quantity} onValue={(value) => set_stock({ ...stock, quantity: value ?? 0 })} />
        <NumberField label="Coût unitaire" value={stock.unitCost} onValue={(value) => set_stock({ ...stock, unitCost: value ?? 0 })} />
        <Field label="Référence du mouvement">
          {(id) => <input id={id} value={stock.reference} onChange={(event) => set_stock({ ...stock, reference: event.target.value })} />}
        </Field>
        <Field label="Note de stockage">
          {(id) => <input id={id} value={stock.note} onChange={(event) => set_stock({ ...stock, note: event.target.value })} />}
        </Field>
      </div>
      {item ? <p>Stock actuel: {item.localStock}</p> : null}
      {warehouses && warehouses.length === 0 ? <p className="parties-negative">Aucun entrepôt actif n’est disponible.</p> : null}
      {stock_error ? (
        <p className="parties-negative" role="alert">
          {stock_error}
        </p>
      ) : null}
    </fieldset>
  );
}
