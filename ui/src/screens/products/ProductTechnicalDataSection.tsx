import { useTranslation } from "react-i18next";
import { number_or_null, type ProductForm as FormRecord, type TechnicalSpecification } from "./form/record";
import { Field } from "../../components/fields";
import { text_or_null, type MarketplaceUpdate } from "./product_form_fields";

// Values that describe the product for its marketplace category; they make no variants.
export function ProductTechnicalDataSection({
  form,
  update_marketplace,
  specifications,
}: {
  form: FormRecord;
  update_marketplace: MarketplaceUpdate;
  specifications: TechnicalSpecification[];
}) {
  const { t } = useTranslation();
  return (
    <fieldset className="parties-fieldset">
      <legend>{t("productForm.technicalSpecs")}</legend>
      <p className="parties-muted">Ces valeurs décrivent le produit et ne génèrent pas de variantes SKU.</p>
      {specifications.length === 0 ? <p className="parties-muted">Aucune spécification configurée pour cette catégorie.</p> : null}
      {specifications.map((detail) => {
        const key = String(detail.id);
        const values = form.marketplace.technicalSpecifications ?? {};
        const current = values[key] ?? { valueBoolean: null, valueNumber: null, valueText: null };
        const put = (next: typeof current) => update_marketplace({ technicalSpecifications: { ...values, [key]: next } });
        const label = detail.unit ? `${detail.name} (${detail.unit})` : detail.name;
        return (
          <Field key={detail.id} label={label}>
            {(id) =>
              detail.type === "boolean" ? (
                <select
                  id={id}
                  value={current.valueBoolean === null ? "" : current.valueBoolean ? "1" : "0"}
                  onChange={(event) =>
                    put({ valueBoolean: event.target.value === "" ? null : event.target.value === "1", valueNumber: null, valueText: null })
                  }
                >
                  <option value="">—</option>
                  <option value="1">Oui</option>
                  <option value="0">Non</option>
                </select>
              ) : detail.type === "number" || detail.type === "range" ? (
                <input
                  id={id}
                  type="number"
                  value={current.valueNumber ?? ""}
                  onChange={(event) => put({ valueBoolean: null, valueNumber: number_or_null(event.target.value), valueText: null })}
                />
              ) : (
                <input
                  id={id}
                  value={current.valueText ?? ""}
                  onChange={(event) => put({ valueBoolean: null, valueNumber: null, valueText: text_or_null(event.target.value) })}
                />
              )
            }
          </Field>
        );
      })}
    </fieldset>
  );
}
