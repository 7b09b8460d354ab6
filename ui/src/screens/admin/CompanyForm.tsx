// The company form (profile, fiscal identifiers, bank, regime) with the payroll parameters drawn
// between its fiscal and bank parts. The payroll part is a form of its own: each has its own save.
import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { useTranslation } from "react-i18next";
import { Check } from "lucide-react";
import { create_currency, update_company, type Company, type Currency } from "../../commands/company";
import type { PayrollSettings } from "../../commands/payroll";
import { apply_currency } from "../../lib/format";
import { use_saved_indicator } from "../../lib/status";
import { PayrollSection } from "./PayrollSection";
import {
  EMPTY_COMPANY_FORM,
  company_form_of,
  company_input_of,
  currency_option_label,
  symbol_of,
  type CompanyForm as CompanyFormValues,
} from "./settings_logic";
import { FailureBox } from "./Failure";
import { company_keys } from "../../lib/keys/company";

export const COMPANY_FORM_ID = "settings-company-form";

export interface CompanyFormState {
  form: CompanyFormValues;
  set(key: keyof CompanyFormValues, value: string): void;
  submit(event: FormEvent): void;
  saving: boolean;
  saved: boolean;
  failed: boolean;
}

export function use_company_form(company: Company | undefined, currencies: Currency[] | undefined): CompanyFormState {
  const query_client = useQueryClient();
  const saved = use_saved_indicator();
  const [form, set_form] = useState<CompanyFormValues>(EMPTY_COMPANY_FORM);
  // A new read of the company (after a save too) shows what the core now holds.
  useEffect(() => {
    if (company) set_form(company_form_of(company));
  }, [company]);
  const save = use_command_mutation({
    mutationFn: (values: CompanyFormValues) => update_company(company_input_of(values)),
    onSuccess: (_, values) => {
      apply_currency(values.currencyCode, symbol_of(currencies, values.currencyCode));
      void query_client.invalidateQueries({ queryKey: company_keys.company });
      saved.mark();
    },
  });
  return {
    form,
    set: (key, value) => set_form((current) => ({ ...current, [key]: value })),
    submit: (event) => {
      event.preventDefault();
      save.mutate(form);
    },
    saving: save.isPending,
    saved: saved.visible,
    failed: save.isError,
  };
}

export function SaveSettingsButton({ saving, saved }: { saving: boolean; saved: boolean }) {
  const { t } = useTranslation();
  return (
    <button type="submit" form={COMPANY_FORM_ID} className="button button-primary" disabled={saving}>
      {saved ? (
        <>
          <Check aria-hidden="true" size={16} /> {t("settings.saved")}
        </>
      ) : (
        t("settings.save")
      )}
    </button>
  );
}

function Field({
  label, value, onChange, type = "text", required = false,
}: { label: string; value: string; onChange(value: string): void; type?: string; required?: boolean }) {
  return (
    <label className="admin-field">
      <span>{label}</span>
      <input form={COMPANY_FORM_ID} type={type} required={required} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

function Card({ id, title, children }: { id?: string; title: string; children: ReactNode }) {
  return (
    <section id={id} className="admin-card" aria-label={title}>
      <h2>{title}</h2>
      {children}
    </section>
  );
}

function AddCurrencyRow() {
  const { t } = useTranslation();
  const query_client = useQueryClient();
  const [code, set_code] = useState("");
  const [name, set_name] = useState("");
  const [symbol, set_symbol] = useState("");
  const add = use_command_mutation({
    mutationFn: () => create_currency(code, name, symbol),
    onSuccess: async () => {
      await query_client.invalidateQueries({ queryKey: company_keys.currencies });
      set_code("");
      set_name("");
      set_symbol("");
    },
  });
  const filled = [code, name, symbol].every((text) => text.trim() !== "");
  return (
    <div className="admin-field">
      <span>{t("settings.addCurrency")}</span>
      <div className="admin-inline">
        <input aria-label="Code de la devise" placeholder="EUR" value={code} onChange={(e) => set_code(e.target.value)} />
        <input aria-label="Nom de la devise" placeholder="Nom de la devise" value={name} onChange={(e) => set_name(e.target.value)} />
        <input aria-label="Symbole de la devise" placeholder="€" value={symbol} onChange={(e) => set_symbol(e.target.value)} />
        <button type="button" className="button button-ghost" disabled={!filled || add.isPending} onClick={() => add.mutate()}>
          {t("settings.addCurrency")}
        </button>
      </div>
      <FailureBox failure={add.error} />
    </div>
  );
}

export function CompanyForm({
  state, currencies, payroll,
}: { state: CompanyFormState; currencies: Currency[] | undefined; payroll: PayrollSettings[] | undefined }) {
  const { t } = useTranslation();
  const { form, set } = state;
  const list = currencies ?? [];
  const known = list.some((currency) => currency.code === form.currencyCode);
  return (
    <>
      <form id={COMPANY_FORM_ID} onSubmit={state.submit} noValidate={false} />
      <Card id="settings-profile" title={t("settings.companyProfile")}>
        <Field label={t("settings.companyName")} value={form.name} onChange={(v) => set("name", v)} required />
        <label className="admin-field">
          <span>{t("settings.currency")}</span>
          <select form={COMPANY_FORM_ID} value={form.currencyCode} onChange={(e) => set("currencyCode", e.target.value)}>
            {known ? null : <option value={form.currencyCode}>{form.currencyCode}</option>}
            {list.map((currency) => (
              <option key={currency.code} value={currency.code}>
                {currency_option_label(currency)}
              </option>
            ))}
          </select>
        </label>
        <AddCurrencyRow />
        <div className="admin-grid">
          <Field label="Nom du contact" value={form.contactName} onChange={(v) => set("contactName", v)} />
          <Field label="Email" type="email" value={form.email} onChange={(v) => set("email", v)} />
          <Field label="Adresse" value={form.address} onChange={(v) => set("address", v)} />
          <Field label="Téléphone" value={form.phone} onChange={(v) => set("phone", v)} />
        </div>
      </Card>
      <Card id="settings-fiscal" title="🏛️ Identifiants fiscaux">
        <div className="admin-grid">
          <Field label="NIN" value={form.nin} onChange={(v) => set("nin", v)} />
          <Field label="NIF" value={form.nif} onChange={(v) => set("nif", v)} />
          <Field label="NIS" value={form.nis} onChange={(v) => set("nis", v)} />
          <Field label="Article d'imposition (AI)" value={form.ai} onChange={(v) => set("ai", v)} />
          <Field label="Registre de commerce (RC)" value={form.rc} onChange={(v) => set("rc", v)} />
          <Field label="N° CNAS employeur" value={form.cnasNumber} onChange={(v) => set("cnasNumber", v)} />
        </div>
      </Card>
      <PayrollSection settings={payroll} />
      <Card id="settings-bank" title={t("settings.bank.title")}>
        <div className="admin-grid">
          <Field label={t("settings.bank.name")} value={form.bankName} onChange={(v) => set("bankName", v)} />
          <Field label={t("settings.bank.rib")} value={form.bankRib} onChange={(v) => set("bankRib", v)} />
          <Field label={t("settings.bank.iban")} value={form.bankIban} onChange={(v) => set("bankIban", v)} />
        </div>
      </Card>
      <Card title={t("settings.regime.title")}>
        <div className="admin-grid" role="radiogroup" aria-label={t("settings.regime.title")}>
          {(["ifu", "real"] as const).map((regime) => (
            <label key={regime} className="admin-radio">
              <input
                form={COMPANY_FORM_ID}
                type="radio"
                name="fiscalRegime"
                value={regime}
                checked={form.fiscalRegime === regime}
                onChange={() => set("fiscalRegime", regime)}
              />
              <span>
                {t(`settings.regime.${regime}`)}
                <small>{t(`settings.regime.${regime}Note`)}</small>
              </span>
            </label>
          ))}
        </div>
      </Card>
      <div className="admin-actions">
        <SaveSettingsButton saving={state.saving} saved={state.saved} />
        <FailureBox inline failure={state.failed ? t("settings.saveError") : null} />
      </div>
    </>
  );
}
