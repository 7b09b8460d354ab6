import { useTranslation } from "react-i18next";
import type { TaxRate } from "../../commands/tax_rates";
import { set_default_price, set_tax_rate, special_tax_option_label } from "./form/prices";
import { number_or_zero, type ProductForm as FormRecord } from "./form/record";
import { Field } from "../../components/fields";
import { NumberField, id_or_null, type FormSetter, type FormUpdate } from "./product_form_fields";

// The price list with its default price.
export function ProductPricesSection({ form, update, set_form }: { form: FormRecord; update: FormUpdate; set_form: FormSetter }) {
  const { t } = useTranslation();
  return (
    <fieldset className="parties-fieldset">
      <legend>{t("items.prices")}</legend>
      {form.prices.map((price, index) => (
        <div key={index} className="parties-price-row">
          <Field label={t("items.priceLabel")}>
            {(id) => (
              <input
                id={id}
                placeholder={index === 0 ? t("items.defaultPrice") : t("items.priceLabel")}
                value={price.label}
                onChange={(event) => update({ prices: form.prices.map((entry, at) => (at === index ? { ...entry, label: event.target.value } : entry)) })}
              />
            )}
          </Field>
          <Field label={t("items.priceValue")}>
            {(id) => (
              <input
                id={id}
                type="number"
                min={0}
                step={0.01}
                value={price.amount}
                onChange={(event) => {
                  const amount = number_or_zero(event.target.value);
                  update({
                    prices: form.prices.map((entry, at) => (at === index ? { ...entry, amount } : entry)),
                    ...(price.isDefault ? { unitPriceHt: amount } : {}),
                  });
                }}
              />
            )}
          </Field>
          <label className="parties-inline">
            <input type="radio" name="default-price" checked={price.isDefault} onChange={() => set_form((current) => set_default_price(current, index))} />
            {t("items.defaultPrice")}
          </label>
          {form.prices.length > 1 ? (
            <button
              type="button"
              className="button button-ghost"
              title={t("common.delete")}
              aria-label={t("common.delete")}
              onClick={() => update({ prices: form.prices.filter((_, at) => at !== index) })}
            >
              ×
            </button>
          ) : null}
        </div>
      ))}
      <button
        type="button"
        className="button button-ghost"
        onClick={() => update({ prices: [...form.prices, { label: "", amount: 0, currencyCode: "DZD", isDefault: false }] })}
      >
        {t("items.addPrice")}
      </button>
    </fieldset>
  );
}

// Discount, VAT (none in IFU mode) and the special tax.
export function ProductTaxSection({
  form,
  update,
  set_form,
  ifu,
  tax_rates,
}: {
  form: FormRecord;
  update: FormUpdate;
  set_form: FormSetter;
  ifu: boolean;
  tax_rates: { data?: TaxRate[]; isLoading: boolean; isError: boolean };
}) {
  const { t } = useTranslation();
  return (
    <>
      <div className="parties-grid">
        <NumberField label={t("items.discount")} value={form.discount} onValue={(value) => update({ discount: value ?? 0 })} />
        <Field label={t("items.discountType")}>
          {(id) => (
            <select id={id} value={form.discountType} onChange={(event) => update({ discountType: event.target.value })}>
              <option value="flat">Montant fixe</option>
              <option value="percent">Pourcentage</option>
            </select>
          )}
        </Field>
      </div>
      <Field label={t("items.taxRate")}>
        {(id) => (
          <select id={id} value={ifu ? 0 : form.taxRate} onChange={(event) => {
              const rate = Number(event.target.value);
              set_form((current) => set_tax_rate(current, rate));
            }}
          >
            <option value={19} disabled={ifu}>
              19%
            </option>
            <option value={9} disabled={ifu}>
              9%
            </option>
            <option value={0}>Non assujetti (IFU)</option>
          </select>
        )}
      </Field>
      {ifu ? <p className="parties-muted">{t("items.ifuNote")}</p> : null}
      <Field label={t("items.specialTax")}>
        {(id) => (
          <select id={id} value={form.specialTaxId ?? ""} onChange={(event) => update({ specialTaxId: id_or_null(event.target.value) })}>
            <option value="">{t("items.noSpecialTax")}</option>
            {(tax_rates.data ?? []).map((tax) => (
              <option key={tax.id} value={tax.id}>
                {special_tax_option_label(tax)}
              </option>
            ))}
          </select>
        )}
      </Field>
      {tax_rates.isLoading ? <p className="parties-muted">{t("items.loadingTaxes")}</p> : null}
      {tax_rates.isError ? <p className="parties-negative">{t("items.taxesError")}</p> : null}
      <p className="parties-muted">{t("items.specialTaxHint")}</p>
    </>
  );
}
