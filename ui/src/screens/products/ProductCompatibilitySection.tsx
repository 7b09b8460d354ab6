import { useTranslation } from "react-i18next";
import { choose_main_category, engine_label, model_label, suggestion_label } from "./form/compatibility";
import type {
  Compatibility,
  EngineSuggestion,
  ProductForm as FormRecord,
  RefEntry,
  VehicleEngine,
  VehicleModel,
} from "./form/record";
import { Field } from "../../components/fields";
import { NumberField, RefSelect, type FormSetter, type FormUpdate, type MarketplaceUpdate } from "./product_form_fields";

export interface VehicleLists {
  vehicle_makes: RefEntry[];
  fuel_types: RefEntry[];
  models: VehicleModel[];
  engines: VehicleEngine[];
  engine_suggestions: EngineSuggestion[];
}

// Main and marketplace category, part brand with the reference refresh, and the main compatible vehicle.
export function ProductCompatibilitySection({
  form,
  update,
  update_marketplace,
  set_form,
  categories,
  marketplace_categories,
  part_brands,
  vehicles,
  language,
  summary_loading,
  summary_loaded,
  reference_busy,
  refreshing,
  refresh_result,
  onRefresh,
}: {
  form: FormRecord;
  update: FormUpdate;
  update_marketplace: MarketplaceUpdate;
  set_form: FormSetter;
  categories: RefEntry[];
  marketplace_categories: RefEntry[];
  part_brands: RefEntry[];
  vehicles: VehicleLists;
  language: string;
  summary_loading: boolean;
  summary_loaded: boolean;
  reference_busy: boolean;
  refreshing: boolean;
  refresh_result: { ok: boolean; text: string } | null;
  onRefresh: () => void;
}) {
  const { t } = useTranslation();
  const { vehicle_makes, fuel_types, models, engines, engine_suggestions } = vehicles;
  const make_models = models.filter((model) => model.vehicle_make_id === form.vehicleMakeId);
  const model_engines = engines.filter((engine) => engine.vehicle_model_id === form.vehicleModelId);
  const model_suggestions = engine_suggestions.filter((entry) => entry.vehicle_model_id === form.vehicleModelId);
  return (
    <>
      <div className="parties-grid">
        <Field label={t("productForm.mainCategory")}>
          {(id) => (
            <select
              id={id}
              required
              value={form.categoryId ?? ""}
              onChange={(event) => {
                const chosen = categories.find((entry) => entry.id === Number(event.target.value)) ?? null;
                set_form((current) => choose_main_category(current, chosen, marketplace_categories));
              }}
            >
              <option value="">{t("productForm.selectCategory")}</option>
              {form.categoryId !== null && !categories.some((entry) => entry.id === form.categoryId) ? (
                <option value={form.categoryId}>{form.categoryName ?? form.categoryId}</option>
              ) : null}
              {[...categories]
                .sort((a, b) => a.name.localeCompare(b.name))
                .map((entry) => (
                  <option key={entry.id} value={entry.id}>
                    {entry.name}
                  </option>
                ))}
            </select>
          )}
        </Field>
        <Field label={t("productForm.marketplaceCategory")}>
          {(id) => (
            <select
              id={id}
              required
              value={form.marketplace.marketplaceCategoryId ?? ""}
              onChange={(event) => {
                const chosen = marketplace_categories.find((entry) => entry.id === Number(event.target.value));
                update_marketplace({
                  marketplaceCategoryId: chosen ? chosen.id : null,
                  marketplaceCategorySlug: chosen ? (chosen.slug ?? null) : null,
                  relatedMarketplaceCategoryIds: [],
                });
              }}
            >
              <option value="">{t("productForm.selectMarketplaceCategory")}</option>
              {marketplace_categories.map((entry) => (
                <option key={entry.id} value={entry.id}>
                  {entry.name}
                </option>
              ))}
            </select>
          )}
        </Field>
      </div>
      {form.marketplace.marketplaceCategoryId != null ? (
        <p className="parties-muted">
          Mapping automatique par slug : {form.marketplace.marketplaceCategorySlug || String(form.marketplace.marketplaceCategoryId)}
        </p>
      ) : (
        <p className="parties-negative">{t("productForm.noMapping")}</p>
      )}
      <RefSelect
        label={t("productForm.partBrand")}
        value={form.partBrandId}
        entries={part_brands}
        first={summary_loading ? t("productForm.loadingReference") : t("productForm.selectBrand")}
        onChoose={(chosen) => update({ partBrandId: chosen ? chosen.id : null, partBrandName: chosen ? chosen.name : null })}
      />
      <div className="parties-refresh">
        <button type="button" className="button button-ghost" disabled={reference_busy} onClick={onRefresh}>
          {refreshing ? "Actualisation en cours…" : t("productForm.refreshReference")}
        </button>
        <span className="parties-muted">Met à jour les catégories, marques, véhicules, attributs, spécifications et garanties.</span>
        {refresh_result ? (
          <span className={refresh_result.ok ? "parties-positive" : "parties-negative"} role="status">
            {refresh_result.text}
          </span>
        ) : null}
      </div>
      <div className="parties-grid">
        <RefSelect
          label={t("productForm.vehicleMake")}
          value={form.vehicleMakeId}
          entries={vehicle_makes}
          first={summary_loading ? t("productForm.loadingReference") : t("productForm.selectVehicleMake")}
          onChoose={(chosen) =>
                update({
                  vehicleMakeId: chosen ? chosen.id : null,
                  vehicleMakeName: chosen ? chosen.name : null,
                  vehicleModelId: null,
                  vehicleModel: null,
                  vehicleEngineId: null,
                  sellerVehicleEngineSuggestionId: null,
                  vehicleEngine: null,
                  vehicleDisplacement: null,
                  fuelTypeId: null,
                  vehicleFuel: null,
                  yearFrom: null,
                  yearTo: null,
                })
          }
        />
        <Field label={t("productForm.vehicleModel")}>
          {(id) => (
            <select
              id={id}
              disabled={form.vehicleMakeId === null}
              value={form.vehicleModelId ?? ""}
              onChange={(event) => {
                const chosen = models.find((model) => model.id === Number(event.target.value));
                if (!chosen) {
                  update({ vehicleModelId: null, vehicleModel: null });
                  return;
                }
                const make = vehicle_makes.find((entry) => entry.id === chosen.vehicle_make_id);
                set_form((current) => ({
                  ...current,
                  vehicleModelId: chosen.id,
                  vehicleModel: chosen.name,
                  vehicleMakeId: chosen.vehicle_make_id,
                  vehicleMakeName: make ? make.name : current.vehicleMakeName,
                  vehicleEngineId: null,
                  sellerVehicleEngineSuggestionId: null,
                  vehicleEngine: null,
                  vehicleDisplacement: null,
                  fuelTypeId: null,
                  vehicleFuel: null,
                  yearFrom: current.yearFrom ?? chosen.year_from ?? null,
                  yearTo: current.yearTo ?? chosen.year_to ?? null,
                }));
              }}
            >
              <option value="">
                {form.vehicleMakeId === null
                  ? language === "ar"
                    ? "اختر أولاً ماركة المركبة المتوافقة"
                    : "Sélectionnez d'abord une marque de véhicule"
                  : t("productForm.selectModel")}
              </option>
              {make_models.map((model) => (
                <option key={model.id} value={model.id}>
                  {model_label(model)}
                </option>
              ))}
            </select>
          )}
        </Field>
        <RefSelect
          label={t("productForm.fuel")}
          value={form.fuelTypeId}
          entries={fuel_types}
          disabled={fuel_types.length === 0}
          first={fuel_types.length === 0 ? "Référentiel carburants indisponible" : t("productForm.selectFuel")}
          onChoose={(chosen) => update({ fuelTypeId: chosen ? chosen.id : null, vehicleFuel: chosen ? chosen.name : null })}
        />
        {summary_loaded && fuel_types.length === 0 ? (
          <button type="button" className="button button-ghost" disabled={reference_busy} onClick={onRefresh}>
            {refreshing ? "Actualisation en cours…" : t("productForm.refreshReference")}
          </button>
        ) : null}
        <Field label={t("productForm.engine")}>
          {(id) => (
            <select
              id={id}
              disabled={form.vehicleModelId === null || (model_engines.length === 0 && model_suggestions.length === 0)}
              value={
                form.vehicleEngineId !== null
                  ? `e${form.vehicleEngineId}`
                  : form.sellerVehicleEngineSuggestionId !== null
                    ? `s${form.sellerVehicleEngineSuggestionId}`
                    : ""
              }
              onChange={(event) => {
                const value = event.target.value;
                const engine = value.startsWith("e") ? model_engines.find((entry) => `e${entry.id}` === value) : undefined;
                const proposal = value.startsWith("s") ? model_suggestions.find((entry) => `s${entry.id}` === value) : undefined;
                const chosen = engine ?? proposal;
                update({
                  vehicleEngineId: engine ? engine.id : null,
                  sellerVehicleEngineSuggestionId: proposal ? proposal.id : null,
                  vehicleEngine: chosen ? chosen.name : null,
                  vehicleDisplacement: chosen && chosen.displacement_cc != null ? String(chosen.displacement_cc) : null,
                });
              }}
            >
              <option value="">
                {form.vehicleModelId === null
                  ? "Sélectionnez d'abord un modèle"
                  : model_engines.length === 0 && model_suggestions.length === 0
                    ? "Aucune motorisation enregistrée pour ce modèle"
                    : t("productForm.selectEngine")}
              </option>
              {model_engines.length > 0 ? (
                <optgroup label="Motorisations globales">
                  {model_engines.map((engine) => (
                    <option key={engine.id} value={`e${engine.id}`}>
                      {engine_label(engine)}
                    </option>
                  ))}
                </optgroup>
              ) : null}
              {model_suggestions.length > 0 ? (
                <optgroup label="Mes propositions">
                  {model_suggestions.map((entry) => (
                    <option key={entry.id} value={`s${entry.id}`}>
                      {suggestion_label(entry)}
                    </option>
                  ))}
                </optgroup>
              ) : null}
            </select>
          )}
        </Field>
        <NumberField label={t("productForm.yearFrom")} nullable min={1900} max={2100} step={1} value={form.yearFrom} onValue={(value) => update({ yearFrom: value })} />
        <NumberField label={t("productForm.yearTo")} nullable min={1900} max={2100} step={1} value={form.yearTo} onValue={(value) => update({ yearTo: value })} />
      </div>
      <VehicleCompatibilityLines form={form} update_marketplace={update_marketplace} vehicles={vehicles} />
    </>
  );
}

// The further compatible vehicles, one line each.
function VehicleCompatibilityLines({
  form,
  update_marketplace,
  vehicles,
}: {
  form: FormRecord;
  update_marketplace: MarketplaceUpdate;
  vehicles: VehicleLists;
}) {
  const { vehicle_makes, fuel_types, models, engines, engine_suggestions } = vehicles;
  const extra_lines: Compatibility[] = form.marketplace.vehicleCompatibilities ?? [];
  const set_lines = (lines: Compatibility[]) => update_marketplace({ vehicleCompatibilities: lines });
  return (
    <fieldset className="parties-fieldset">
      <legend>Compatibilités véhicules supplémentaires</legend>
      <button
        type="button"
        className="button button-ghost"
        onClick={() =>
          set_lines([
            ...extra_lines,
            { vehicleMakeId: null, vehicleModelId: null, vehicleEngineId: null, sellerVehicleEngineSuggestionId: null, fuelTypeId: null, yearFrom: null, yearTo: null },
          ])
        }
      >
        Ajouter un véhicule
      </button>
      {extra_lines.length === 0 ? (
        <p className="parties-muted">La compatibilité principale reste compatible avec les anciennes fiches. Ajoutez plusieurs lignes si nécessaire.</p>
      ) : null}
      {extra_lines.map((line, index) => {
        const change_line = (changes: Partial<Compatibility>) => set_lines(extra_lines.map((entry, at) => (at === index ? { ...entry, ...changes } : entry)));
        const line_models = models.filter((model) => model.vehicle_make_id === line.vehicleMakeId);
        const line_engines = engines.filter((engine) => engine.vehicle_model_id === line.vehicleModelId);
        const line_proposals = engine_suggestions.filter((entry) => entry.vehicle_model_id === line.vehicleModelId);
        return (
          <div key={index} className="parties-grid parties-line">
            <RefSelect
              label="Marque du véhicule"
              value={line.vehicleMakeId}
              entries={vehicle_makes}
              first="Sélectionner"
              onChoose={(chosen) =>
                change_line({ vehicleMakeId: chosen ? chosen.id : null, vehicleModelId: null, vehicleEngineId: null, sellerVehicleEngineSuggestionId: null })
              }
            />
            <RefSelect
              label="Modèle"
              value={line.vehicleModelId}
              entries={line_models}
              disabled={line.vehicleMakeId === null}
              first={line.vehicleMakeId === null ? "Sélectionnez d'abord un constructeur" : "Sélectionner"}
              onChoose={(chosen) =>
                change_line({
                  vehicleModelId: chosen ? chosen.id : null,
                  vehicleMakeId: chosen ? chosen.vehicle_make_id : line.vehicleMakeId,
                  vehicleEngineId: null,
                  sellerVehicleEngineSuggestionId: null,
                })
              }
            />
            <Field label="Motorisation">
              {(id) => (
                <select
                  id={id}
                  value={line.vehicleEngineId !== null ? `e${line.vehicleEngineId}` : line.sellerVehicleEngineSuggestionId !== null ? `s${line.sellerVehicleEngineSuggestionId}` : ""}
                  onChange={(event) => {
                    const value = event.target.value;
                    change_line({
                      vehicleEngineId: value.startsWith("e") ? Number(value.slice(1)) : null,
                      sellerVehicleEngineSuggestionId: value.startsWith("s") ? Number(value.slice(1)) : null,
                    });
                  }}
                >
                  <option value="">Tous / non renseigné</option>
                  {line_engines.length > 0 ? (
                    <optgroup label="Motorisations globales">
                      {line_engines.map((engine) => (
                        <option key={engine.id} value={`e${engine.id}`}>
                          {engine.name}
                          {engine.code ? ` (${engine.code})` : ""}
                        </option>
                      ))}
                    </optgroup>
                  ) : null}
                  {line_proposals.length > 0 ? (
                    <optgroup label="Mes propositions">
                      {line_proposals.map((entry) => (
                        <option key={entry.id} value={`s${entry.id}`}>
                          {suggestion_label(entry, true)}
                        </option>
                      ))}
                    </optgroup>
                  ) : null}
                </select>
              )}
            </Field>
            <RefSelect
              label="Carburant"
              value={line.fuelTypeId}
              entries={fuel_types}
              first="Tous / non renseigné"
              onChoose={(chosen) => change_line({ fuelTypeId: chosen ? chosen.id : null })}
            />
            <NumberField label="Année début" nullable min={1900} max={2100} step={1} value={line.yearFrom} onValue={(value) => change_line({ yearFrom: value })} />
            <NumberField label="Année fin" nullable min={1900} max={2100} step={1} value={line.yearTo} onValue={(value) => change_line({ yearTo: value })} />
            <button type="button" className="button button-ghost" onClick={() => set_lines(extra_lines.filter((_, at) => at !== index))}>
              Retirer
            </button>
          </div>
        );
      })}
    </fieldset>
  );
}

// The marketplace categories the product is also listed under, besides its main one.
export function ProductRelatedCategoriesField({
  form,
  update_marketplace,
  marketplace_categories,
}: {
  form: FormRecord;
  update_marketplace: MarketplaceUpdate;
  marketplace_categories: RefEntry[];
}) {
  const { t } = useTranslation();
  return (
    <Field label={t("productForm.relatedCategories")}>
      {(id) => (
        <>
          <select
            id={id}
            multiple
            value={(form.marketplace.relatedMarketplaceCategoryIds ?? []).map(String)}
            onChange={(event) =>
              update_marketplace({ relatedMarketplaceCategoryIds: Array.from(event.target.selectedOptions, (option) => Number(option.value)) })
            }
          >
            {marketplace_categories
              .filter((entry) => entry.id !== form.marketplace.marketplaceCategoryId)
              .map((entry) => (
                <option key={entry.id} value={entry.id}>
                  {entry.name}
                </option>
              ))}
          </select>
          <span className="parties-muted">Maintenez Ctrl/Cmd pour sélectionner plusieurs catégories.</span>
        </>
      )}
    </Field>
  );
}
