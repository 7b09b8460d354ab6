import { useTranslation } from "react-i18next";
import type { ItemChoice, PartCatalogSuggestion } from "../../commands/items";
import { Badge } from "../../components/Badge";
import { choose_catalog_suggestion, generate_barcode } from "./form/identity";
import type { ProductForm as FormRecord } from "./form/record";
import { Field } from "../../components/fields";
import { NumberField, text_or_null, type FormSetter, type FormUpdate } from "./product_form_fields";

// The name with its local and catalogue suggestions, and the reference.
export function ProductIdentitySection({
  form,
  update,
  set_form,
  local_matches,
  catalog_matches,
  onNameFocus,
  onNameBlur,
}: {
  form: FormRecord;
  update: FormUpdate;
  set_form: FormSetter;
  local_matches: ItemChoice[];
  catalog_matches: PartCatalogSuggestion[];
  onNameFocus: () => void;
  onNameBlur: () => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      <Field label={t("productForm.name")}>
        {(id) => (
          <div className="parties-suggest">
            <input
              id={id}
              required
              placeholder={t("productForm.namePlaceholder")}
              value={form.designation}
              autoComplete="off"
              onFocus={onNameFocus}
              onBlur={onNameBlur}
              onChange={(event) => update({ designation: event.target.value, partCatalogItemId: null, sellerPartNameId: null })}
            />
            {local_matches.length > 0 ? (
              <div className="parties-suggestions" role="listbox" aria-label={t("productForm.localProducts")}>
                <div className="parties-muted">
                  {t("productForm.localProducts")}
                  {form.categoryId !== null ? ` — ${t("productForm.filteredCategory")}` : ""}
                </div>
                {local_matches.map((match) => (
                  <button
                    key={match.id}
                    type="button"
                    role="option"
                    aria-selected="false"
                    onClick={() =>
                      update({
                        designation: match.designation,
                        ...(match.reference ? { reference: match.reference } : {}),
                        ...(match.categoryId !== null ? { categoryId: match.categoryId } : {}),
                        ...(match.categoryName ? { categoryName: match.categoryName } : {}),
                      })
                    }
                  >
                    <span>{match.designation}</span>
                    {match.reference ? (
                      <span className="parties-muted">
                        {" "}
                        Réf: {match.reference} • {match.categoryName || t("productForm.noCategory")}
                      </span>
                    ) : null}
                  </button>
                ))}
              </div>
            ) : null}
            {catalog_matches.length > 0 ? (
              <div className="parties-suggestions" role="listbox" aria-label={t("productForm.catalogSuggestions")}>
                <div className="parties-muted">{t("productForm.catalogSuggestions")}</div>
                {catalog_matches.map((match) => (
                  <button
                    key={`${match.type}-${match.id}`}
                    type="button"
                    role="option"
                    aria-selected="false"
                    onClick={() => set_form((current) => choose_catalog_suggestion(current, match))}
                  >
                    <span>{match.label}</span>{" "}
                    <Badge variant="outline">{match.type === "standard" ? t("productForm.standard") : t("productForm.seller")}</Badge>
                  </button>
                ))}
              </div>
            ) : null}
          </div>
        )}
      </Field>
      <Field label={t("items.reference")}>
        {(id) => <input id={id} value={form.reference ?? ""} onChange={(event) => update({ reference: text_or_null(event.target.value) })} />}
      </Field>
    </>
  );
}

// Unit, description, weight, minimum quantity, barcode and keywords.
export function ProductCodesSection({ form, update }: { form: FormRecord; update: FormUpdate }) {
  const { t } = useTranslation();
  return (
    <>
      <Field label={t("productForm.unit")}>
        {(id) => <input id={id} required value={form.unit} onChange={(event) => update({ unit: event.target.value })} />}
      </Field>
      <Field label={t("productForm.description")}>
        {(id) => (
          <textarea
            id={id}
            rows={3}
            placeholder={t("productForm.descriptionPlaceholder")}
            value={form.description ?? ""}
            onChange={(event) => update({ description: text_or_null(event.target.value) })}
          />
        )}
      </Field>
      <div className="parties-grid">
        <NumberField label={t("productForm.weight")} value={form.weight} onValue={(value) => update({ weight: value ?? 0 })} />
        <NumberField label={t("productForm.minQty")} value={form.minQty} onValue={(value) => update({ minQty: value ?? 0 })} />
      </div>
      <Field label={t("productForm.barcode")}>
        {(id) => (
          <div className="parties-inline">
            <input id={id} value={form.barcode ?? ""} onChange={(event) => update({ barcode: text_or_null(event.target.value) })} />
            <button type="button" className="button button-ghost" onClick={() => update({ barcode: generate_barcode() })}>
              Générer
            </button>
          </div>
        )}
      </Field>
      <Field label={t("productForm.tags")}>
        {(id) => <input id={id} placeholder="filtre, moteur, Renault" value={form.tags ?? ""} onChange={(event) => update({ tags: text_or_null(event.target.value) })} />}
      </Field>
    </>
  );
}
