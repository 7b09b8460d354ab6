import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Plus, Trash2 } from "lucide-react";
import { create_tax_rate, delete_tax_rate, list_tax_rates } from "../../commands/tax_rates";
import { Dialog } from "../../components/Dialog";
import { confirm_action } from "../../lib/dialogs";
import { error_display_text } from "../../lib/invoke";
import { use_pending_call } from "../../lib/pending";
import { empty_tax_form, maximum_of, new_bracket, number_or_zero, tax_payload, type TaxForm } from "./tax_form";
import "./dashboard.css";
import { tax_rate_keys } from "../../lib/keys/tax_rates";

// Bracket amounts: never below 0, to the cent.
function NumberField(props: { label: string; value: number | ""; onText(text: string): void; required?: boolean; placeholder?: string }) {
  return (
    <label>
      {props.label}
      <input
        type="number"
        min={0}
        step={0.01}
        required={props.required}
        placeholder={props.placeholder}
        value={props.value}
        onChange={(event) => props.onText(event.target.value)}
      />
    </label>
  );
}

export function TaxesScreen() {
  const { t } = useTranslation();
  const cache = useQueryClient();
  const rates = useQuery({ queryKey: tax_rate_keys.all, queryFn: list_tax_rates });
  const [open, set_open] = useState(false);
  const [form, set_form] = useState<TaxForm>(empty_tax_form);
  const saving_call = use_pending_call();
  const saving = saving_call.pending;
  const [error, set_error] = useState<string | null>(null);

  const reload = () => cache.invalidateQueries({ queryKey: tax_rate_keys.all });
  const close = () => {
    set_open(false);
    set_form(empty_tax_form());
    set_error(null);
  };
  const change_bracket = (index: number, change: Partial<TaxForm["brackets"][number]>) =>
    set_form((current) => ({
      ...current,
      brackets: current.brackets.map((bracket, at) => (at === index ? { ...bracket, ...change } : bracket)),
    }));

  const save = async () => {
    set_error(null);
    try {
      const payload = tax_payload(form);
      await create_tax_rate(payload.rate, payload.label, payload.taxType, payload.brackets);
      await reload();
      close();
    } catch (failure) {
      set_error(error_display_text(failure));
    }
  };

  const remove = async (id: number) => {
    if (!(await confirm_action(t("taxRates.confirmDelete")))) return;
    try {
      await delete_tax_rate(id);
    } catch {
      // A system rate or one in use stays; the list read again shows it as it is.
    }
    await reload();
  };

  return (
    <div className="dashboard">
      <header className="dashboard-header">
        <div>
          <p className="dashboard-eyebrow">{t("taxRates.eyebrow")}</p>
          <h1>{t("taxRates.title")}</h1>
          <p>{t("taxRates.subtitle")}</p>
        </div>
        <button type="button" onClick={() => set_open(true)}>
          <Plus size={16} aria-hidden="true" /> {t("taxRates.newTax")}
        </button>
      </header>

      <section className="dashboard-card" aria-label={t("taxRates.available")}>
        <h2>{t("taxRates.available")}</h2>
        {rates.isPending ? (
          <p>{t("taxRates.loading")}</p>
        ) : (
          <ul className="taxes-list">
            {(rates.data ?? []).map((rate) => (
              <li key={rate.id} className="taxes-row">
                <span className="taxes-badge">{rate.taxType === "quantity" ? "Q" : `${rate.rate}%`}</span>
                <span className="taxes-text">
                  <strong>{rate.label}</strong>
                  <small>
                    {rate.taxType === "quantity" ? t("taxRates.brackets", { count: rate.brackets.length }) : t("taxRates.simpleHint")}
                  </small>
                </span>
                {rate.isDefault ? (
                  <span className="taxes-badge taxes-system">{t("taxRates.system")}</span>
                ) : (
                  <button type="button" title={t("taxRates.delete")} aria-label={t("taxRates.delete")} onClick={() => void remove(rate.id)}>
                    <Trash2 size={16} aria-hidden="true" />
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="dashboard-card" aria-label={t("taxRates.noteTitle")}>
        <h2>{t("taxRates.noteTitle")}</h2>
        <p>{t("taxRates.noteText")}</p>
      </section>

      <Dialog
        open={open}
        title={t("taxRates.dialogTitle")}
        description={t("taxRates.eyebrow")}
        onClose={close}
        footer={
          <>
            {error && (
              <p className="dashboard-error" role="alert">
                {error}
              </p>
            )}
            <button type="button" onClick={close}>
              {t("taxRates.cancel")}
            </button>
            <button type="button" disabled={saving} onClick={() => void saving_call.run(save)}>
              {t("taxRates.save")}
            </button>
          </>
        }
      >
        <div className="taxes-form">
          <label>
            {t("taxRates.type")}
            <select
              value={form.taxType}
              onChange={(event) => set_form((current) => ({ ...current, taxType: event.target.value === "quantity" ? "quantity" : "simple" }))}
            >
              <option value="simple">{t("taxRates.simple")}</option>
              <option value="quantity">{t("taxRates.quantity")}</option>
            </select>
          </label>
          <label>
            {t("taxRates.label")}
            <input
              required
              value={form.label}
              placeholder={t("taxRates.labelPlaceholder")}
              onChange={(event) => set_form((current) => ({ ...current, label: event.target.value }))}
            />
          </label>
          {form.taxType === "simple" ? (
            <label>
              {t("taxRates.rate")}
              <input
                type="number"
                min={0}
                max={100}
                step={0.01}
                value={form.rate}
                onChange={(event) => set_form((current) => ({ ...current, rate: number_or_zero(event.target.value) }))}
              />
            </label>
          ) : (
            <fieldset className="taxes-brackets">
              <legend>{t("taxRates.bracketsTitle")}</legend>
              <p>{t("taxRates.bracketsHint")}</p>
              {form.brackets.map((bracket, index) => (
                <div key={index} className="taxes-bracket" role="group" aria-label={`${t("taxRates.bracketsTitle")} ${index + 1}`}>
                  <NumberField
                    label={t("taxRates.minQuantity")}
                    required
                    value={bracket.minQuantity}
                    onText={(text) => change_bracket(index, { minQuantity: number_or_zero(text) })}
                  />
                  <NumberField
                    label={t("taxRates.maxQuantity")}
                    placeholder={t("taxRates.noLimit")}
                    value={bracket.maxQuantity ?? ""}
                    onText={(text) => change_bracket(index, { maxQuantity: maximum_of(text) })}
                  />
                  <NumberField
                    label={t("taxRates.value")}
                    required
                    value={bracket.value}
                    onText={(text) => change_bracket(index, { value: number_or_zero(text) })}
                  />
                  {form.brackets.length > 1 && (
                    <button
                      type="button"
                      title={t("taxRates.deleteBracket")}
                      aria-label={t("taxRates.deleteBracket")}
                      onClick={() => set_form((current) => ({ ...current, brackets: current.brackets.filter((_, at) => at !== index) }))}
                    >
                      <Trash2 size={16} aria-hidden="true" />
                    </button>
                  )}
                </div>
              ))}
              <button type="button" onClick={() => set_form((current) => ({ ...current, brackets: [...current.brackets, new_bracket()] }))}>
                {t("taxRates.addBracket")}
              </button>
            </fieldset>
          )}
        </div>
      </Dialog>
    </div>
  );
}
