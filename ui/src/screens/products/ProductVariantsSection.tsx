import { useTranslation } from "react-i18next";
import { number_or_zero, type CatalogAttribute, type ProductForm as FormRecord } from "./form/record";
import { generate_variants } from "./form/variants";
import { Field } from "../../components/fields";
import { RefSelect, list_of, type FormSetter, type MarketplaceUpdate } from "./product_form_fields";
import { attribute_values } from "../../lib/variant_attributes";

export interface Warranty {
  id: number;
  title: string;
}

// Commercial attributes, the SKU variants generated from them, and the warranty.
export function ProductVariantsSection({
  form,
  update_marketplace,
  set_form,
  attributes_for_variants,
  has_warranty,
  warranties,
}: {
  form: FormRecord;
  update_marketplace: MarketplaceUpdate;
  set_form: FormSetter;
  attributes_for_variants: CatalogAttribute[];
  has_warranty: boolean;
  warranties: Warranty[] | undefined;
}) {
  const { t } = useTranslation();
  return (
    <fieldset className="parties-fieldset">
      <legend>{t("productForm.attributesWarranty")}</legend>
      {attributes_for_variants.length === 0 ? <p className="parties-muted">Aucun attribut commercial configuré pour cette catégorie.</p> : null}
      {attributes_for_variants.map((attribute) => {
        const chosen = form.marketplace.attributes ?? {};
        return (
          <Field key={attribute.id} label={attribute.name}>
            {(id) => (
              <select
                id={id}
                multiple
                value={attribute_values(chosen[String(attribute.id)])}
                onChange={(event) =>
                  update_marketplace({
                    attributes: { ...chosen, [String(attribute.id)]: Array.from(event.target.selectedOptions, (option) => option.value) },
                  })
                }
              >
                {(attribute.values ?? []).map((value) => (
                  <option key={value.id} value={value.value}>
                    {value.value}
                  </option>
                ))}
              </select>
            )}
          </Field>
        );
      })}
      <button
        type="button"
        className="button button-ghost"
        onClick={() =>
          set_form((current) => {
            const next = generate_variants(current, attributes_for_variants);
            return next ? { ...current, marketplace: next } : current;
          })
        }
      >
        {t("productForm.generateVariants")}
      </button>
      {(form.marketplace.variants ?? []).length > 0 ? (
        <table className="parties-table parties-variants">
          <thead>
            <tr>
              <th>SKU</th>
              <th>Prix</th>
              <th>Quantité</th>
            </tr>
          </thead>
          <tbody>
            {(form.marketplace.variants ?? []).map((variant, index) => {
              const put = (changes: Partial<typeof variant>) =>
                update_marketplace({ variants: (form.marketplace.variants ?? []).map((entry, at) => (at === index ? { ...entry, ...changes } : entry)) });
              return (
                <tr key={index}>
                  <td>
                    <input aria-label={`SKU ${index + 1}`} value={variant.sku} onChange={(event) => put({ sku: event.target.value })} />
                  </td>
                  <td>
                    <input
                      aria-label={`Prix ${index + 1}`}
                      type="number"
                      min={0}
                      step={0.01}
                      value={variant.price}
                      onChange={(event) => put({ price: number_or_zero(event.target.value) })}
                    />
                  </td>
                  <td>
                    <input
                      aria-label={`Quantité ${index + 1}`}
                      type="number"
                      step={1}
                      value={variant.quantity}
                      onChange={(event) => put({ quantity: Math.trunc(number_or_zero(event.target.value)) })}
                    />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
      <label className="parties-inline">
        <input
          type="checkbox"
          role="switch"
          checked={has_warranty}
          onChange={(event) =>
            update_marketplace(event.target.checked ? { hasWarranty: true } : { hasWarranty: false, warrantyId: null })
          }
        />
        {t("productForm.enableWarranty")}
      </label>
      {has_warranty ? (
        <RefSelect
          label={t("productForm.selectWarranty")}
          value={form.marketplace.warrantyId}
          entries={list_of<Warranty>(warranties).map((warranty) => ({ id: warranty.id, name: warranty.title }))}
          first={t("productForm.selectWarranty")}
          onChoose={(chosen) => update_marketplace({ warrantyId: chosen ? chosen.id : null })}
        />
      ) : null}
    </fieldset>
  );
}
