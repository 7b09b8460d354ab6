import { useQueries, useQuery, useQueryClient, type Query } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { list_invoice_products, sync_catalog_referential } from "../../commands/catalog";
import { create_item, search_items, search_part_catalog, update_item, type Item, type ItemInput } from "../../commands/items";
import { create_stock_entry, list_warehouses, validate_stock_movement } from "../../commands/stock";
import { list_tax_rates } from "../../commands/tax_rates";
import { useUiStore } from "../../state/ui_store";
import { format_money, today_iso } from "../../lib/format";
import { error_display_text, invoke_reference_read } from "../../lib/invoke";
import { apply_pending_mapping, distinct_makes, merge_by_id, selected_marketplace_categories } from "./form/compatibility";
import { local_suggestions } from "./form/identity";
import { default_price_amount } from "./form/prices";
import {
  form_from_item,
  new_product_form,
  type CatalogAttribute,
  type EngineSuggestion,
  type ProductForm as FormRecord,
  type RefEntry,
  type TechnicalSpecification,
  type VehicleEngine,
  type VehicleModel,
} from "./form/record";
import { item_input_of, run_save, type SaveProgress } from "./form/save";
import { opening_variant_quantities, stock_block_error, type StockBlock } from "./form/stock_entry";
import { shown_specifications } from "./form/technical_data";
import { variant_attributes } from "./form/variants";
import { list_of } from "./product_form_fields";
import { ProductCodesSection, ProductIdentitySection } from "./ProductIdentitySection";
import { ProductCompatibilitySection, ProductRelatedCategoriesField } from "./ProductCompatibilitySection";
import { ProductPricesSection, ProductTaxSection } from "./ProductPricesSection";
import { ProductTechnicalDataSection } from "./ProductTechnicalDataSection";
import { ProductStockEntrySection } from "./ProductStockEntrySection";
import { ProductVariantsSection, type Warranty } from "./ProductVariantsSection";
import { Dialog } from "../../components/Dialog";
import { use_can } from "../../lib/session";
import { dashboard_keys } from "../../lib/keys/dashboard";
import { tax_rate_keys } from "../../lib/keys/tax_rates";
import { item_keys } from "../../lib/keys/items";
import { catalog_keys, is_catalog_key } from "../../lib/keys/catalog";
import { is_stock_key, stock_keys } from "../../lib/keys/stock";
import { document_keys } from "../../lib/keys/documents";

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

function is_reference_key(query: Query): boolean {
  return is_catalog_key(query.queryKey);
}

// The lists a saved product changes beyond the products: stock levels and the sales screens' product searches.
function is_affected_by_product_save(query: Query): boolean {
  const head = query.queryKey[0];
  return (
    head === item_keys.all[0] ||
    head === dashboard_keys.stats[0] ||
    head === document_keys.products_all[0] ||
    is_stock_key(query.queryKey)
  );
}

// At most this many local products are suggested under the name.
const LOCAL_SUGGESTIONS = 10;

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
    queryKey: catalog_keys.summary(lang),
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
      queryKey: catalog_keys.vehicles(make, lang),
      queryFn: () => invoke_reference_read<VehicleOptions>("get_vehicle_catalog_options", { query: { vehicleMakeId: make, vehicleModelId: null, lang } }),
      staleTime: REFERENCE_STALE_MS,
    })),
  });
  const models = merge_by_id(vehicle_reads.map((read) => list_of<VehicleModel>(read.data?.vehicleModels)));
  const engines = merge_by_id(vehicle_reads.map((read) => list_of<VehicleEngine>(read.data?.vehicleEngines)));
  const engine_suggestions = merge_by_id(vehicle_reads.map((read) => list_of<EngineSuggestion>(read.data?.sellerVehicleEngineSuggestions)));

  const selected = selected_marketplace_categories(form.marketplace);
  const category_options = useQuery({
    queryKey: catalog_keys.category_options(selected, lang),
    queryFn: () => invoke_reference_read<CategoryOptions>("get_category_catalog_options", { query: { categoryIds: selected, lang } }),
    enabled: selected.length > 0,
    staleTime: REFERENCE_STALE_MS,
  });
  const has_warranty = form.marketplace.hasWarranty === true;
  const warranties = useQuery({
    queryKey: catalog_keys.warranties(lang),
    queryFn: () => invoke_reference_read<Warranty[]>("get_available_warranties", { lang }),
    enabled: has_warranty,
    staleTime: REFERENCE_STALE_MS,
  });
  // The local suggestions are the core's first matches of the typed name (kept 60 s), never the
  // whole catalogue; the emptiness test reads one product.
  const local_search = form.designation.trim();
  const local_items = useQuery({
    queryKey: item_keys.suggestions(local_search, form.categoryId),
    queryFn: () => search_items(local_search, form.categoryId, LOCAL_SUGGESTIONS),
    enabled: name_focus && form.designation.length >= 1,
    staleTime: 60_000,
  });
  const any_item = useQuery({ queryKey: item_keys.any, queryFn: () => search_items(null, null, 1), staleTime: 60_000 });
  const trimmed_name = form.designation.trim();
  const main_category = categories.find((entry) => entry.id === form.categoryId) ?? null;
  const catalog_search = useQuery({
    queryKey: catalog_keys.part_search(trimmed_name, lang, main_category?.name ?? form.categoryName ?? null),
    queryFn: () => search_part_catalog(trimmed_name, lang === "ar" ? "sa" : "fr", main_category?.name ?? form.categoryName ?? null),
    enabled: trimmed_name.length >= 2,
    staleTime: 30_000,
  });
  const warehouses = useQuery({ queryKey: stock_keys.warehouse_list(false), queryFn: () => list_warehouses(false) });
  const tax_rates = useQuery({ queryKey: tax_rate_keys.all, queryFn: list_tax_rates });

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

  const refresh = use_command_mutation({
    mutationFn: () => sync_catalog_referential(lang),
    onMutate: () => set_refresh_result(null),
    onSuccess: async () => {
      await Promise.all([
        cache.invalidateQueries({ queryKey: item_keys.all }),
        cache.invalidateQueries({ predicate: is_reference_key }),
      ]);
      set_refresh_result({ ok: true, text: "Données de référence actualisées avec succès." });
    },
    onError: () => set_refresh_result({ ok: false, text: "Impossible d’actualiser les données de référence. Les données locales sont conservées." }),
  });

  useEffect(() => {
    if (refreshed_for_empty.current || !any_item.data) return;
    refreshed_for_empty.current = true;
    if (any_item.data.length === 0) refresh.mutate();
    // Once per opening.
  }, [any_item.data]);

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

  const save = use_command_mutation({
    mutationFn: async () => {
      const input = item_input_of(form, ifu);
      return run_save(input, item ? item.id : null, stock, today_iso(), progress.current, {
        create_item: (value) => create_item(value as unknown as ItemInput),
        update_item: (id, value) => update_item(id, value as unknown as ItemInput),
        create_stock_entry,
        validate_stock_movement,
        variants_of: async (item_id, sku) => {
          const found = await list_invoice_products({ search: sku, includeOutOfStock: true, includeServices: true, limit: 100 });
          return found.find((product) => product.id === item_id)?.variants ?? [];
        },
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
    set_stock_error(null);
    const problem = stock_block_error(stock, item ? [] : opening_variant_quantities(form));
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
  const on_name_focus = () => {
    if (linger.current) clearTimeout(linger.current);
    set_name_focus(true);
  };
  const on_name_blur = () => {
    linger.current = setTimeout(() => set_name_focus(false), 200);
  };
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
            <ProductIdentitySection
              form={form}
              update={update}
              set_form={set_form}
              local_matches={local_matches}
              catalog_matches={catalog_matches}
              onNameFocus={on_name_focus}
              onNameBlur={on_name_blur}
            />
            <ProductCompatibilitySection
              form={form}
              update={update}
              update_marketplace={update_marketplace}
              set_form={set_form}
              categories={categories}
              marketplace_categories={marketplace_categories}
              part_brands={part_brands}
              vehicles={{ vehicle_makes, fuel_types, models, engines, engine_suggestions }}
              language={language}
              summary_loading={summary_loading}
              summary_loaded={Boolean(summary.data)}
              reference_busy={reference_busy}
              refreshing={refresh.isPending}
              refresh_result={refresh_result}
              onRefresh={() => refresh.mutate()}
            />
            <ProductCodesSection form={form} update={update} />
            <ProductStockEntrySection item={item} stock={stock} set_stock={set_stock} warehouses={warehouses.data} stock_error={stock_error} />
          </div>

          <div className="parties-column">
            <ProductTechnicalDataSection form={form} update_marketplace={update_marketplace} specifications={specifications} />
            <ProductVariantsSection
              form={form}
              update_marketplace={update_marketplace}
              set_form={set_form}
              attributes_for_variants={attributes_for_variants}
              has_warranty={has_warranty}
              warranties={warranties.data}
            />
            <ProductPricesSection form={form} update={update} set_form={set_form} />
            <ProductRelatedCategoriesField form={form} update_marketplace={update_marketplace} marketplace_categories={marketplace_categories} />
            <ProductTaxSection form={form} update={update} set_form={set_form} ifu={ifu} tax_rates={tax_rates} />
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
