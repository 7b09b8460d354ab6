import { useMutation, useQueries, useQuery, useQueryClient, type Query } from "@tanstack/react-query";
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { sync_catalog_referential } from "../../commands/catalog";
import { create_item, list_items, search_part_catalog, update_item, type Item, type ItemInput } from "../../commands/items";
import { create_stock_entry, list_warehouses, validate_stock_movement } from "../../commands/stock";
import { list_tax_rates } from "../../commands/tax_rates";
import { useUiStore } from "../../app/ui_store";
import { format_money, today_iso } from "../../lib/format";
import { error_display_text, invoke_reference_read } from "../../lib/invoke";
import { query_keys } from "../../lib/query";
import {
  apply_pending_mapping,
  choose_catalog_suggestion,
  choose_main_category,
  default_price_amount,
  distinct_makes,
  engine_label,
  form_from_item,
  generate_barcode,
  generate_variants,
  item_input_of,
  local_suggestions,
  merge_by_id,
  model_label,
  new_product_form,
  number_or_null,
  number_or_zero,
  run_save,
  selected_marketplace_categories,
  set_default_price,
  shown_specifications,
  special_tax_option_label,
  stock_block_error,
  suggestion_label,
  variant_attributes,
  type CatalogAttribute,
  type Compatibility,
  type EngineSuggestion,
  type ProductForm as FormRecord,
  type RefEntry,
  type SaveProgress,
  type StockBlock,
  type TechnicalSpecification,
  type VehicleEngine,
  type VehicleModel,
} from "./product_form_logic";
import { Badge } from "../../components/Badge";
import { Dialog } from "../../components/Dialog";
import { use_can } from "../../lib/session";

const REFERENCE_STALE_MS = 5 * 60_000;

interface Summary {
  categories: RefEntry[];
  marketplaceCategories: RefEntry[];
  brands: RefEntry[];
  partBrands: RefEntry[];
  vehicleMakes: RefEntry[];
  fuelTypes: RefEntry[];
}

interface VehicleOptions {
  vehicleModels: VehicleModel[];
  vehicleEngines: VehicleEngine[];
  sellerVehicleEngineSuggestions: EngineSuggestion[];
}

interface CategoryOptions {
  attributes: CatalogAttribute[];
  technicalSpecifications: TechnicalSpecification[];
}

interface Warranty {
  id: number;
  title: string;
}

function list_of<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function is_reference_key(query: Query): boolean {
  return typeof query.queryKey[0] === "string" && (query.queryKey[0] as string).startsWith("catalog-");
}

// The lists a saved product changes beyond the products: stock levels and the sales screens' product searches.
function is_affected_by_product_save(query: Query): boolean {
  const head = query.queryKey[0];
  return (
    head === query_keys.items[0] ||
    head === query_keys.dashboard[0] ||
    (typeof head === "string" && (head.startsWith("stock") || head.startsWith("invoice-products")))
  );
}

function Field({ label, children, wide }: { label: string; children: (id: string) => ReactNode; wide?: boolean }) {
  const id = useId();
  return (
    <div className={wide ? "parties-field parties-field-wide" : "parties-field"}>
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

function RefSelect<T extends { id: number; name: string }>({
  label,
  value,
  entries,
  first,
  disabled,
  onChoose,
}: {
  label: string;
  value: number | null | undefined;
  entries: T[];
  first: string;
  disabled?: boolean;
  onChoose: (entry: T | null) => void;
}) {
  return (
    <Field label={label}>
      {(id) => (
        <select
          id={id}
          disabled={disabled}
          value={value ?? ""}
          onChange={(event) => onChoose(entries.find((entry) => entry.id === Number(event.target.value)) ?? null)}
        >
          <option value="">{first}</option>
          {entries.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.name}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

// Amounts and counts: at least 0 in steps of 0.01 unless told otherwise; what does not read as a
// number is 0 (or null where the field may be empty).
function NumberField({
  label,
  value,
  onValue,
  nullable,
  min = 0,
  max,
  step = 0.01,
}: {
  label: string;
  value: number | null;
  onValue: (value: number | null) => void;
  nullable?: boolean;
  min?: number;
  max?: number;
  step?: number;
}) {
  return (
    <Field label={label}>
      {(id) => (
        <input
          id={id}
          type="number"
          min={min}
          max={max}
          step={step}
          value={value ?? ""}
          onChange={(event) => onValue(nullable ? number_or_null(event.target.value) : number_or_zero(event.target.value))}
        />
      )}
    </Field>
  );
}

function id_or_null(text: string): number | null {
  return text === "" ? null : Number(text);
}

function text_or_null(text: string): string | null {
  return text === "" ? null : text;
}

export function ProductForm({ item, ifu, onClose }: { item: Item | null; ifu: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const lang = language === "ar" ? "ar" : "fr";
  const cache = useQueryClient();
  const can_save = use_can(item ? "products.edit" : "products.create");
  const opened_at = useRef(performance.now());
  const summary_logged = useRef(false);
  const refreshed_for_empty = useRef(false);
  const progress = useRef<SaveProgress>({ itemId: null, movement: null });
  const form_id = useId();

  const summary = useQuery({
    queryKey: ["catalog-summary", lang],
    queryFn: () => invoke_reference_read<Summary>("get_catalog_summary", { lang }),
    staleTime: REFERENCE_STALE_MS,
  });
  const categories = list_of<RefEntry>(summary.data?.categories);
  const marketplace_categories = list_of<RefEntry>(summary.data?.marketplaceCategories);
  const vehicle_makes = list_of<RefEntry>(summary.data?.vehicleMakes);
  const fuel_types = list_of<RefEntry>(summary.data?.fuelTypes);
  const part_brands = list_of<RefEntry>(summary.data?.partBrands).length > 0 ? list_of<RefEntry>(summary.data?.partBrands) : list_of<RefEntry>(summary.data?.brands);

  const [form, set_form] = useState<FormRecord>(() => (item ? form_from_item(item, ifu, vehicle_makes) : new_product_form(ifu)));
  const [stock, set_stock] = useState<StockBlock>({ warehouseId: null, quantity: 0, unitCost: 0, reference: "", note: "" });
  const [stock_error, set_stock_error] = useState<string | null>(null);
  const [save_error, set_save_error] = useState<string | null>(null);
  const [refresh_result, set_refresh_result] = useState<{ ok: boolean; text: string } | null>(null);
  const [name_focus, set_name_focus] = useState(false);
  const linger = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (linger.current) clearTimeout(linger.current);
  }, []);

  const update = (changes: Partial<FormRecord>) => set_form((current) => ({ ...current, ...changes }));
  const update_marketplace = (changes: Partial<FormRecord["marketplace"]>) =>
    set_form((current) => ({ ...current, marketplace: { ...current.marketplace, ...changes } }));

  const makes = distinct_makes(form);
  const vehicle_reads = useQueries({
    queries: makes.map((make) => ({
      queryKey: ["catalog-vehicles", make, lang],
      queryFn: () => invoke_reference_read<VehicleOptions>("get_vehicle_catalog_options", { query: { vehicleMakeId: make, vehicleModelId: null, lang } }),
      staleTime: REFERENCE_STALE_MS,
    })),
  });
  const models = merge_by_id(vehicle_reads.map((read) => list_of<VehicleModel>(read.data?.vehicleModels)));
  const engines = merge_by_id(vehicle_reads.map((read) => list_of<VehicleEngine>(read.data?.vehicleEngines)));
  const engine_suggestions = merge_by_id(vehicle_reads.map((read) => list_of<EngineSuggestion>(read.data?.sellerVehicleEngineSuggestions)));

  const selected = selected_marketplace_categories(form.marketplace);
  const category_options = useQuery({
    queryKey: ["catalog-category-options", selected, lang],
    queryFn: () => invoke_reference_read<CategoryOptions>("get_category_catalog_options", { query: { categoryIds: selected, lang } }),
    enabled: selected.length > 0,
    staleTime: REFERENCE_STALE_MS,
  });
  const has_warranty = form.marketplace.hasWarranty === true;
  const warranties = useQuery({
    queryKey: ["catalog-warranties", lang],
    queryFn: () => invoke_reference_read<Warranty[]>("get_available_warranties", { lang }),
    enabled: has_warranty,
    staleTime: REFERENCE_STALE_MS,
  });
  const local_items = useQuery({ queryKey: query_keys.items, queryFn: list_items, staleTime: 60_000 });
  const trimmed_name = form.designation.trim();
  const main_category = categories.find((entry) => entry.id === form.categoryId) ?? null;
  const catalog_search = useQuery({
    queryKey: ["part-catalog-search", trimmed_name, lang, main_category?.name ?? form.categoryName ?? null],
    queryFn: () => search_part_catalog(trimmed_name, lang === "ar" ? "sa" : "fr", main_category?.name ?? form.categoryName ?? null),
    enabled: trimmed_name.length >= 2,
    staleTime: 30_000,
  });
  const warehouses = useQuery({ queryKey: ["stock-warehouses", false], queryFn: () => list_warehouses(false) });
  const tax_rates = useQuery({ queryKey: query_keys.tax_rates, queryFn: list_tax_rates });

  // The stock block starts on the default warehouse, else the first active one.
  useEffect(() => {
    if (!warehouses.data || stock.warehouseId !== null) return;
    const chosen = warehouses.data.find((warehouse) => warehouse.isDefault) ?? warehouses.data[0];
    if (chosen) set_stock((current) => ({ ...current, warehouseId: chosen.id }));
  }, [warehouses.data, stock.warehouseId]);

  useEffect(() => {
    if (!summary.data) return;
    set_form((current) => apply_pending_mapping(current, categories, marketplace_categories));
    // The lists change identity at each draw; their content changes with the summary.
  }, [summary.data, form.categoryId]);

  const refresh = useMutation({
    mutationFn: () => sync_catalog_referential(lang),
    onMutate: () => set_refresh_result(null),
    onSuccess: async () => {
      await Promise.all([
        cache.invalidateQueries({ queryKey: query_keys.items }),
        cache.invalidateQueries({ predicate: is_reference_key }),
      ]);
      set_refresh_result({ ok: true, text: "Données de référence actualisées avec succès." });
    },
    onError: () => set_refresh_result({ ok: false, text: "Impossible d’actualiser les données de référence. Les données locales sont conservées." }),
  });

  useEffect(() => {
    if (refreshed_for_empty.current || !local_items.data) return;
    refreshed_for_empty.current = true;
    if (local_items.data.length === 0) refresh.mutate();
    // Once per opening.
  }, [local_items.data]);

  useEffect(() => {
    if (summary_logged.current || !summary.data) return;
    summary_logged.current = true;
    console.info("[Orvanta] référentiel produit chargé", {
      elapsedMs: Math.round(performance.now() - opened_at.current),
      categories: categories.length,
      partBrands: list_of(summary.data.partBrands).length,
      vehicleMakes: vehicle_makes.length,
      vehicleQueries: makes.length,
      attributes: list_of(category_options.data?.attributes).length,
      technicalSpecifications: list_of(category_options.data?.technicalSpecifications).length,
    });
  }, [summary.data]);

  const reference_busy =
    summary.isFetching || vehicle_reads.some((read) => read.isFetching) || category_options.isFetching || warranties.isFetching || refresh.isPending;
  const reference_failed =
    (!summary.isFetching && !summary.data) || summary.isError || vehicle_reads.some((read) => read.isError) || category_options.isError || warranties.isError;

  const all_attributes = list_of<CatalogAttribute>(category_options.data?.attributes);
  const attributes_for_variants = variant_attributes(all_attributes, selected);
  const specifications = shown_specifications(list_of<TechnicalSpecification>(category_options.data?.technicalSpecifications), selected);

  const save = useMutation({
    mutationFn: async () => {
      const input = item_input_of(form, ifu);
      return run_save(input, item ? item.id : null, stock, today_iso(), progress.current, {
        create_item: (value) => create_item(value as unknown as ItemInput),
        update_item: (id, value) => update_item(id, value as unknown as ItemInput),
        create_stock_entry,
        validate_stock_movement,
      });
    },
    onMutate: () => set_save_error(null),
    onSuccess: () => {
      void cache.invalidateQueries({ predicate: is_affected_by_product_save });
      onClose();
    },
    onError: (failure) => set_save_error(error_display_text(failure)),
  });

  const submit = () => {
    if (save.isPending) return;
    set_stock_error(null);
    const problem = stock_block_error(stock);
    if (problem) {
      set_stock_error(problem);
      return;
    }
    save.mutate();
  };

  const local_matches = useMemo(
    () => (name_focus ? local_suggestions(local_items.data ?? [], form.designation, form.categoryId) : []),
    [name_focus, local_items.data, form.designation, form.categoryId],
  );
  const catalog_matches = trimmed_name.length >= 2 ? (catalog_search.data ?? []) : [];
  const make_models = models.filter((model) => model.vehicle_make_id === form.vehicleMakeId);
  const model_engines = engines.filter((engine) => engine.vehicle_model_id === form.vehicleModelId);
  const model_suggestions = engine_suggestions.filter((entry) => entry.vehicle_model_id === form.vehicleModelId);
  const extra_lines: Compatibility[] = form.marketplace.vehicleCompatibilities ?? [];
  const set_lines = (lines: Compatibility[]) => update_marketplace({ vehicleCompatibilities: lines });
  const summary_loading = summary.isLoading;

  return (
    <Dialog
      open
      size="wide"
      className="parties-product-dialog"
      title={item ? t("items.editItem") : t("items.newItem")}
      description={t("items.title")}
      onClose={onClose}
      busy={save.isPending}
      closeOnOutsideClick={false}
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="submit" form={form_id} className="button button-primary" disabled={save.isPending || !can_save}>
            {t("common.save")}
          </button>
        </>
      }
    >
      <form
        id={form_id}
        className="parties-form"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        {reference_busy ? <p className="parties-muted" role="status">Chargement ciblé des données de référence…</p> : null}
        {reference_failed && !reference_busy ? (
          <p className="parties-alert" role="alert">
            Impossible de charger une partie des données de référence. Les données locales conservées restent disponibles.
          </p>
        ) : null}
        <div className="parties-columns">
          <div className="parties-column">
            <Field label={t("productForm.name")}>
              {(id) => (
                <div className="parties-suggest">
                  <input
                    id={id}
                    required
                    placeholder={t("productForm.namePlaceholder")}
                    value={form.designation}
                    autoComplete="off"
                    onFocus={() => {
                      if (linger.current) clearTimeout(linger.current);
                      set_name_focus(true);
                    }}
                    onBlur={() => {
                      linger.current = setTimeout(() => set_name_focus(false), 200);
                    }}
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
              <button type="button" className="button button-ghost" disabled={reference_busy} onClick={() => refresh.mutate()}>
                {refresh.isPending ? "Actualisation en cours…" : t("productForm.refreshReference")}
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
              {summary.data && fuel_types.length === 0 ? (
                <button type="button" className="button button-ghost" disabled={reference_busy} onClick={() => refresh.mutate()}>
                  {refresh.isPending ? "Actualisation en cours…" : t("productForm.refreshReference")}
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

            <fieldset className="parties-fieldset">
              <legend>Stock et stockage</legend>
              <p className="parties-muted">La quantité saisie sera ajoutée au stock par un mouvement d’entrée validé.</p>
              <div className="parties-grid">
                <Field label="Entrepôt">
                  {(id) => (
                    <select
                      id={id}
                      disabled={(warehouses.data ?? []).length === 0}
                      value={stock.warehouseId ?? ""}
                      onChange={(event) => set_stock({ ...stock, warehouseId: id_or_null(event.target.value) })}
                    >
                      <option value="">{(warehouses.data ?? []).length === 0 ? "Aucun entrepôt actif n’est disponible." : "Sélectionner un entrepôt"}</option>
                      {(warehouses.data ?? []).map((warehouse) => (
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
              {warehouses.data && warehouses.data.length === 0 ? <p className="parties-negative">Aucun entrepôt actif n’est disponible.</p> : null}
              {stock_error ? (
                <p className="parties-negative" role="alert">
                  {stock_error}
                </p>
              ) : null}
            </fieldset>
          </div>

          <div className="parties-column">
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
                        value={chosen[String(attribute.id)] ?? []}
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
                  entries={list_of<Warranty>(warranties.data).map((warranty) => ({ id: warranty.id, name: warranty.title }))}
                  first={t("productForm.selectWarranty")}
                  onChoose={(chosen) => update_marketplace({ warrantyId: chosen ? chosen.id : null })}
                />
              ) : null}
            </fieldset>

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
                <select id={id} value={ifu ? 0 : form.taxRate} onChange={(event) => update({ taxRate: Number(event.target.value) })}>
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
          </div>
        </div>

        <div className="parties-box" aria-label={t("common.preview")}>
          <div className="parties-muted">{t("common.preview")}</div>
          <div className="parties-strong">{form.designation || t("items.newItem")}</div>
          <div>{form.description || t("products.noDescription")}</div>
          <div>{format_money(default_price_amount(form), language)}</div>
        </div>
        {save_error ? (
          <p className="parties-error" role="alert">
            {save_error}
          </p>
        ) : null}
      </form>
    </Dialog>
  );
}
