import { useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { Pencil, Power, PowerOff } from "lucide-react";
import { useId, useState } from "react";
import { create_supplier, list_suppliers, set_supplier_status, update_supplier, type Supplier } from "../../commands/parties";
import { supplier_form_values, supplier_input_of, suppliers_matching, type SupplierFormValues } from "./parties_logic";
import { Badge } from "../../components/Badge";
import { Dialog } from "../../components/Dialog";
import { TextField } from "../../components/fields";
import "../../components/records.css";
import { supplier_keys } from "../../lib/keys/parties";

// This screen's texts are French in both interface languages.
const FIELDS: [keyof SupplierFormValues, string, { type?: string; required?: boolean; multiline?: boolean }?][] = [
  ["companyName", "Raison sociale", { required: true }],
  ["contactName", "Nom du contact"],
  ["phone", "Téléphone"],
  ["email", "Email", { type: "email" }],
  ["address", "Adresse"],
  ["nif", "NIF"],
  ["nis", "NIS"],
  ["ai", "AI"],
  ["rc", "RC"],
  ["bankName", "Banque"],
  ["bankAccount", "Compte bancaire / RIB"],
  ["paymentTerms", "Conditions de paiement"],
  ["notes", "Notes", { multiline: true }],
];

export function SuppliersScreen() {
  const cache = useQueryClient();
  const form_id = useId();
  const [include_inactive, set_include_inactive] = useState(false);
  const [search, set_search] = useState("");
  const [form, set_form] = useState<{ supplier: Supplier | null; values: SupplierFormValues } | null>(null);
  const suppliers = useQuery({
    queryKey: supplier_keys.list(include_inactive),
    queryFn: () => list_suppliers(include_inactive),
  });
  const refresh = () => cache.invalidateQueries({ queryKey: supplier_keys.all });

  const save = use_command_mutation({
    mutationFn: async ({ supplier, values }: { supplier: Supplier | null; values: SupplierFormValues }) => {
      const input = supplier_input_of(values);
      if (supplier) await update_supplier(supplier.id, input);
      else await create_supplier(input);
    },
    onSuccess: () => {
      void refresh();
      set_form(null);
    },
  });
  const status = use_command_mutation({
    mutationFn: ({ id, next }: { id: number; next: "active" | "inactive" }) => set_supplier_status(id, next),
    onSuccess: () => void refresh(),
  });

  const shown = suppliers.data ? suppliers_matching(suppliers.data, search) : [];

  return (
    <section className="parties-screen">
      <header className="parties-head">
        <div>
          <div className="parties-kicker">Achats</div>
          <h1>Fournisseurs</h1>
          <p className="parties-subtitle">Gérez vos partenaires, coordonnées et comptes fournisseurs.</p>
        </div>
        <button type="button" className="button button-primary" onClick={() => set_form({ supplier: null, values: supplier_form_values(null) })}>
          Nouveau fournisseur
        </button>
      </header>
      <div className="parties-toolbar">
        <input
          type="search"
          className="parties-search"
          aria-label="Rechercher un fournisseur, NIF ou contact"
          placeholder="Rechercher un fournisseur, NIF ou contact"
          value={search}
          onChange={(event) => set_search(event.target.value)}
        />
        <button type="button" className="button button-ghost" onClick={() => set_include_inactive(!include_inactive)}>
          {include_inactive ? "Masquer les inactifs" : "Afficher les inactifs"}
        </button>
      </div>
      <div className="parties-card">
        <h2>Fournisseurs</h2>
        {suppliers.isLoading ? (
          <p className="parties-placeholder">Chargement…</p>
        ) : (
          <div className="parties-table-wrap">
            <table className="parties-table">
              <thead>
                <tr>
                  <th>Raison sociale</th>
                  <th>Contact</th>
                  <th>Téléphone</th>
                  <th>NIF</th>
                  <th>Statut</th>
                  <th>Actions</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((supplier) => {
                  const active = supplier.status === "active";
                  return (
                    <tr key={supplier.id}>
                      <td>{supplier.companyName}</td>
                      <td>{supplier.contactName || "—"}</td>
                      <td>{supplier.phone || "—"}</td>
                      <td>{supplier.nif || "—"}</td>
                      <td>
                        <Badge variant={active ? "success" : "outline"}>{active ? "Actif" : "Inactif"}</Badge>
                      </td>
                      <td className="parties-actions">
                        <button
                          type="button"
                          className="button button-ghost"
                          title="Modifier"
                          aria-label="Modifier"
                          onClick={() => set_form({ supplier, values: supplier_form_values(supplier) })}
                        >
                          <Pencil size={16} aria-hidden="true" />
                        </button>
                        <button
                          type="button"
                          className="button button-ghost"
                          title={active ? "Désactiver" : "Activer"}
                          aria-label={active ? "Désactiver" : "Activer"}
                          onClick={() => status.mutate({ id: supplier.id, next: active ? "inactive" : "active" })}
                        >
                          {active ? <PowerOff size={16} aria-hidden="true" /> : <Power size={16} aria-hidden="true" />}
                        </button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>

      {form ? (
        <Dialog
          open
          size="large"
          title={form.supplier ? "Modifier le fournisseur" : "Nouveau fournisseur"}
          onClose={() => set_form(null)}
          footer={
            <>
              <button type="button" className="button button-ghost" onClick={() => set_form(null)}>
                Annuler
              </button>
              <button type="submit" form={form_id} className="button button-primary" disabled={save.isPending}>
                Enregistrer
              </button>
            </>
          }
        >
          <form
            id={form_id}
            className="parties-form"
            onSubmit={(event) => {
              event.preventDefault();
              save.mutate(form);
            }}
          >
            <div className="parties-grid">
              {FIELDS.map(([key, label, extra]) => (
                <TextField
                  key={key}
                  label={label}
                  value={form.values[key]}
                  onChange={(value) => set_form({ ...form, values: { ...form.values, [key]: value } })}
                  {...extra}
                />
              ))}
            </div>
          </form>
        </Dialog>
      ) : null}
    </section>
  );
}
