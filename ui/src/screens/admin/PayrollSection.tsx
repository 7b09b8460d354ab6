// The payroll parameters in force from a chosen month, the income-tax bracket editor and the
// history of stored settings. Saved on their own, never with the company form.
import { useEffect, useState, type ChangeEvent, type FormEvent } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { Plus, Trash2 } from "lucide-react";
import { create_payroll_settings, type PayrollSettings } from "../../commands/payroll";
import { DataTable } from "../../components/DataTable";
import { NumberInput } from "../../components/NumberInput";
import {
  can_remove_bracket,
  ceiling_of,
  grouped,
  insert_bracket,
  payroll_form_from,
  payroll_input_of,
  rate_of,
  remove_bracket,
  update_bracket,
  type PayrollForm,
} from "./settings_logic";
import { FailureBox } from "./Failure";
import { payroll_keys } from "../../lib/keys/payroll";

const PAYROLL_FORM_ID = "settings-payroll-form";

type NumberKey = Exclude<keyof PayrollForm, "effectiveFrom" | "brackets">;

const NUMBER_FIELDS: { key: NumberKey; label: string; min: number; max?: number }[] = [
  { key: "cnasEmployeeRate", label: "CNAS salariale (%)", min: 0, max: 100 },
  { key: "cnasEmployerRate", label: "CNAS employeur (%)", min: 0, max: 100 },
  { key: "irgExemptionThreshold", label: "Seuil d'exonération IRG (DA)", min: 0 },
  { key: "irgSpecialThreshold", label: "Seuil spécial IRG (DA)", min: 0 },
  { key: "irgAbatementRate", label: "Abattement IRG (% de l’impôt)", min: 0, max: 100 },
  { key: "irgAbatementFloor", label: "Plancher de l’abattement IRG (DA)", min: 0 },
  { key: "irgAbatementCap", label: "Plafond de l’abattement IRG (DA)", min: 0 },
];

// An open-ended bracket shows a disabled text in place of its ceiling.
function BracketCeiling({ open_ended, value, onChange }: { open_ended: boolean; value: string; onChange: (event: ChangeEvent<HTMLInputElement>) => void }) {
  if (open_ended) {
    return <input form={PAYROLL_FORM_ID} aria-label="Plafond annuel de la tranche" type="text" disabled value="Au-delà du dernier seuil" readOnly />;
  }
  return <NumberInput form={PAYROLL_FORM_ID} aria-label="Plafond annuel de la tranche" min={0} step={100} value={value} onChange={onChange} />;
}

// The abatement is a share of the tax, held between its monthly floor and cap.
function abatement_of(row: PayrollSettings): string {
  return `${row.irgAbatementRate} % de l’impôt (${grouped(row.irgAbatementFloor)} à ${grouped(row.irgAbatementCap)} DA)`;
}

export function PayrollSection({ settings }: { settings: PayrollSettings[] | undefined }) {
  const query_client = useQueryClient();
  const [form, set_form] = useState<PayrollForm>(() => payroll_form_from(settings));
  // Ceilings are edited as typed; the bracket keeps the number (or null once emptied).
  const [ceiling_texts, set_ceiling_texts] = useState<Record<number, string>>({});

  useEffect(() => {
    if (settings) {
      set_form(payroll_form_from(settings));
      set_ceiling_texts({});
    }
  }, [settings]);

  const save = use_command_mutation({
    mutationFn: (values: PayrollForm) => create_payroll_settings(payroll_input_of(values)),
    onSuccess: () => query_client.invalidateQueries({ queryKey: payroll_keys.settings }),
  });

  const set_brackets = (next: PayrollForm["brackets"]) => {
    set_form((current) => ({ ...current, brackets: next }));
    set_ceiling_texts({});
  };

  function submit(event: FormEvent) {
    event.preventDefault();
    save.mutate(form);
  }

  const removable = can_remove_bracket(form.brackets);

  return (
    <section id="settings-payroll" className="admin-card" aria-labelledby="settings-payroll-title">
      <form id={PAYROLL_FORM_ID} onSubmit={submit} />
      <h2 id="settings-payroll-title">Paramètres de paie</h2>
      <p className="admin-muted">Configurez les taux et seuils utilisés pour les bulletins de paie.</p>
      <p className="admin-muted">Chaque réglage s'applique à partir de la période choisie. Les bulletins déjà validés restent inchangés.</p>
      <div className="admin-grid">
        <label className="admin-field">
          <span>Période d'effet</span>
          <input
            form={PAYROLL_FORM_ID}
            type="month"
            required
            value={form.effectiveFrom}
            onChange={(e) => set_form((current) => ({ ...current, effectiveFrom: e.target.value }))}
          />
        </label>
        {NUMBER_FIELDS.map((field) => (
          <label key={field.key} className="admin-field">
            <span>{field.label}</span>
            <NumberInput
              form={PAYROLL_FORM_ID}
              min={field.min}
              max={field.max}
              step={0.01}
              value={form[field.key]}
              onChange={(e) => set_form((current) => ({ ...current, [field.key]: e.target.value }))}
            />
          </label>
        ))}
      </div>
      <div className="admin-header">
        <div>
          <h3>Barème IRG</h3>
          <p className="admin-muted">Modifiez les seuils et les taux sans toucher au format technique.</p>
        </div>
        <button type="button" className="button button-ghost" onClick={() => set_brackets(insert_bracket(form.brackets))}>
          <Plus aria-hidden="true" size={16} /> Ajouter une tranche
        </button>
      </div>
      <div className="table-frame">
        <table className="data-table">
          <thead>
            <tr>
              <th scope="col">Plafond annuel de la tranche</th>
              <th scope="col">Taux IRG</th>
              <th scope="col" aria-label="Supprimer" />
            </tr>
          </thead>
          <tbody>
            {form.brackets.map((bracket, index) => {
              const open_ended = bracket.upTo === null && ceiling_texts[index] === undefined;
              return (
                <tr key={index}>
                  <td>
                    <BracketCeiling
                      open_ended={open_ended}
                      value={ceiling_texts[index] ?? String(bracket.upTo)}
                      onChange={(e) => {
                        const typed = e.target.value;
                        set_ceiling_texts((current) => {
                          const next = { ...current };
                          if (typed === "") delete next[index];
                          else next[index] = typed;
                          return next;
                        });
                        set_form((current) => ({ ...current, brackets: update_bracket(current.brackets, index, { upTo: ceiling_of(typed) }) }));
                      }}
                    />
                  </td>
                  <td>
                    <span className="admin-inline">
                      <NumberInput
                        form={PAYROLL_FORM_ID}
                        aria-label="Taux IRG"
                        min={0}
                        max={100}
                        step={0.01}
                        value={String(bracket.rate)}
                        onChange={(e) =>
                          set_form((current) => ({ ...current, brackets: update_bracket(current.brackets, index, { rate: rate_of(e.target.value) }) }))
                        }
                      />
                      %
                    </span>
                  </td>
                  <td>
                    <button
                      type="button"
                      className="button button-icon"
                      title="Supprimer"
                      aria-label="Supprimer"
                      disabled={!removable}
                      onClick={() => set_brackets(remove_bracket(form.brackets, index))}
                    >
                      <Trash2 aria-hidden="true" size={16} />
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p className="admin-muted">Le barème IRG progressif reste versionné avec les paramètres légaux de la période.</p>
      <FailureBox failure={save.error} />
      <div className="admin-actions">
        <button type="submit" form={PAYROLL_FORM_ID} className="button button-primary" disabled={save.isPending}>
          {save.isPending ? "Chargement..." : "Enregistrer les paramètres de paie"}
        </button>
      </div>
      {settings && settings.length > 0 ? (
        <DataTable
          rows={settings}
          row_key={(row) => row.id}
          columns={[
            { key: "period", header: "Période d'effet", cell: (row) => row.effectiveFrom },
            { key: "employee", header: "CNAS salarié", cell: (row) => `${row.cnasEmployeeRate} %` },
            { key: "employer", header: "CNAS employeur", cell: (row) => `${row.cnasEmployerRate} %` },
            { key: "threshold", header: "Seuil IRG", cell: (row) => `${grouped(row.irgExemptionThreshold)} DA` },
            { key: "abatement", header: "Abattement", cell: abatement_of },
          ]}
        />
      ) : null}
    </section>
  );
}
