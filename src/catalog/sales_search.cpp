#include "catalog/sales_search.h"

#include <algorithm>

#include "access/permission_gate.h"
#include "catalog/json_columns.h"
#include "core/text.h"
#include "db/db_state.h"
#include "schema/search_indexes.h"

namespace orv {
namespace {

constexpr std::string_view kProductSql_ =
    "WITH available AS (SELECT si.item_id, SUM(si.quantity) AS quantity FROM stock_items si "
    "JOIN warehouses w ON w.id = si.warehouse_id AND w.status = 'active' "
    "WHERE (?1 IS NULL OR si.warehouse_id = ?1) GROUP BY si.item_id) "
    "SELECT i.id, i.designation, i.reference, i.barcode, i.unit_price_ht, i.unit, i.tax_rate, i.special_tax_id, "
    "tr.rate, tr.tax_type, tr.brackets_json, COALESCE(a.quantity, 0), i.brand_name, i.category_name "
    "FROM items i LEFT JOIN available a ON a.item_id = i.id LEFT JOIN tax_rates tr ON tr.id = i.special_tax_id "
    "WHERE i.archived_at IS NULL AND i.deleted_at IS NULL "
    "AND (?3 = 1 OR COALESCE(a.quantity, 0) > 0 "
    "OR EXISTS (SELECT 1 FROM item_variants ivs WHERE ivs.item_id=i.id AND ivs.active=1 AND "
    "(SELECT COALESCE(SUM(vsis.quantity),0) FROM variant_stock_items vsis JOIN warehouses vws ON "
    "vws.id=vsis.warehouse_id AND vws.status='active' WHERE vsis.variant_id=ivs.id AND "
    "(?1 IS NULL OR vsis.warehouse_id=?1)) > 0) "
    "OR (?4 = 1 AND lower(i.unit) IN ('h','heure','jour','service','forfait'))) "
    "AND (?2 IS NULL OR lower(i.designation) LIKE lower(?2) OR lower(COALESCE(i.reference,'')) LIKE lower(?2) "
    "OR lower(COALESCE(i.barcode,'')) LIKE lower(?2) OR lower(COALESCE(i.brand_name,'')) LIKE lower(?2) "
    "OR lower(COALESCE(i.category_name,'')) LIKE lower(?2) OR lower(COALESCE(i.tags,'')) LIKE lower(?2) "
    "OR EXISTS (SELECT 1 FROM item_variants iv WHERE iv.item_id=i.id AND iv.active=1 AND lower(iv.sku) LIKE "
    "lower(?2))) "
    "ORDER BY CASE WHEN ?5 IS NOT NULL AND lower(COALESCE(i.barcode,'')) = lower(?5) THEN 0 "
    "WHEN ?5 IS NOT NULL AND lower(COALESCE(i.reference,'')) = lower(?5) THEN 1 ELSE 2 END, "
    "i.designation COLLATE NOCASE, i.id LIMIT ?6 OFFSET ?7";

// The same rows in the same order when there is a search text, cheaper to run: the stock of a
// product is summed only for the products the text finds (rather than for the whole stock table
// first), the variant SKUs are matched once as a list, and LIKE already ignores ASCII case as
// lower() folds it, so the search tests the columns as they are.
#define ORV_SEARCHED_COLUMNS                                                                                      \
  "SELECT i.id, i.designation, i.reference, i.barcode, i.unit_price_ht, i.unit, i.tax_rate, i.special_tax_id, "   \
  "tr.rate, tr.tax_type, tr.brackets_json, COALESCE((SELECT SUM(si.quantity) FROM stock_items si JOIN warehouses w " \
  "ON w.id = si.warehouse_id AND w.status = 'active' WHERE si.item_id = i.id AND (?1 IS NULL OR si.warehouse_id = " \
  "?1)), 0), i.brand_name, i.category_name FROM items i "
#define ORV_SEARCHED_JOIN " LEFT JOIN tax_rates tr ON tr.id = i.special_tax_id "
#define ORV_LIVE_ITEM "i.archived_at IS NULL AND i.deleted_at IS NULL "
#define ORV_SKU_HOLDS "i.id IN (SELECT iv.item_id FROM item_variants iv WHERE iv.active=1 AND iv.sku LIKE ?2)"
#define ORV_TEXT_TEST                                                                                              \
  "AND (?2 IS NULL OR i.designation LIKE ?2 OR COALESCE(i.reference,'') LIKE ?2 OR COALESCE(i.barcode,'') LIKE ?2 " \
  "OR COALESCE(i.brand_name,'') LIKE ?2 OR COALESCE(i.category_name,'') LIKE ?2 OR COALESCE(i.tags,'') LIKE ?2 "   \
  "OR " ORV_SKU_HOLDS ") "
// The same test in one call for a text without LIKE's wildcards (?5, the text itself).
#define ORV_HELD_TEXT_TEST                                                                                     \
  "AND (holds_text(?5, i.designation, i.reference, i.barcode, i.brand_name, i.category_name, i.tags) OR " \
  "i.id IN (SELECT iv.item_id FROM item_variants iv WHERE iv.active=1 AND holds_text(?5, iv.sku))) "
#define ORV_STOCK_TEST                                                                                              \
  "AND (?3 = 1 OR COALESCE((SELECT SUM(si.quantity) FROM stock_items si JOIN warehouses w ON w.id = si.warehouse_id " \
  "AND w.status = 'active' WHERE si.item_id = i.id AND (?1 IS NULL OR si.warehouse_id = ?1)), 0) > 0 "            \
  "OR EXISTS (SELECT 1 FROM item_variants ivs WHERE ivs.item_id=i.id AND ivs.active=1 AND "                        \
  "(SELECT COALESCE(SUM(vsis.quantity),0) FROM variant_stock_items vsis JOIN warehouses vws ON "                   \
  "vws.id=vsis.warehouse_id AND vws.status='active' WHERE vsis.variant_id=ivs.id AND "                            \
  "(?1 IS NULL OR vsis.warehouse_id=?1)) > 0) "                                                                   \
  "OR (?4 = 1 AND lower(i.unit) IN ('h','heure','jour','service','forfait'))) "
#define ORV_SEARCHED_FILTER ORV_LIVE_ITEM ORV_TEXT_TEST ORV_STOCK_TEST
#define ORV_EXACT_HIT "(lower(COALESCE(i.barcode,'')) = lower(?5) OR lower(COALESCE(i.reference,'')) = lower(?5))"
#define ORV_SEARCHED_ORDER                                                                     \
  "ORDER BY CASE WHEN ?5 IS NOT NULL AND lower(COALESCE(i.barcode,'')) = lower(?5) THEN 0 "    \
  "WHEN ?5 IS NOT NULL AND lower(COALESCE(i.reference,'')) = lower(?5) THEN 1 ELSE 2 END, " \
  "i.designation COLLATE NOCASE, i.id LIMIT ?6 OFFSET ?7"
#define ORV_WALKED_ORDER "ORDER BY i.designation COLLATE NOCASE, i.id LIMIT ?6 OFFSET ?7"
constexpr std::string_view kSearchedProductSql =
    ORV_SEARCHED_COLUMNS ORV_SEARCHED_JOIN "WHERE " ORV_SEARCHED_FILTER ORV_SEARCHED_ORDER;
// Without a search text (?2 and ?5 NULL) every product comes in name order: the first page is the
// first names of the order's index that pass the stock test, each product's stock summed alone,
// instead of the whole stock table summed and every product sorted.
constexpr std::string_view kWalkedProductSql =
    ORV_SEARCHED_COLUMNS "INDEXED BY idx_items_search_order" ORV_SEARCHED_JOIN "WHERE " ORV_SEARCHED_FILTER
        ORV_WALKED_ORDER;

// A text of three characters or more without LIKE's wildcards first asks the trigram index which
// products can hold it (?8), a text of two the index's terms and the columns' ends; LIKE keeps the
// same rows. A few candidates are read and sorted as
// above. Many are read in two parts: the exact barcode and reference hits, from their own indexes,
// then the others, walking the names in order up to the page's end.
struct IndexedProductSql {
  std::string candidates = db::item_candidates_sql(1) + variant_candidates(2);
  // A text of two characters: the pair's two queries (?1, ?2), then the pattern (?3).
  std::string pair_candidates = db::item_pair_candidates_sql(1) + variant_candidates(3);
  std::string listed = fmt::format(ORV_SEARCHED_COLUMNS ORV_SEARCHED_JOIN "WHERE i.id IN ({}) AND " ORV_SEARCHED_FILTER
                                   ORV_SEARCHED_ORDER,
                                   db::listed_candidates_sql(8));
  std::string exact_hits = ORV_SEARCHED_COLUMNS ORV_SEARCHED_JOIN "WHERE " ORV_EXACT_HIT " AND " ORV_SEARCHED_FILTER
      ORV_SEARCHED_ORDER;
  std::string walked =
      fmt::format(ORV_SEARCHED_COLUMNS "INDEXED BY idx_items_search_order" ORV_SEARCHED_JOIN
                  "WHERE i.id IN ({}{}) AND NOT " ORV_EXACT_HIT " AND " ORV_SEARCHED_FILTER ORV_WALKED_ORDER,
                  db::item_candidates_sql(8), variant_candidates(2));
  // A text the trigram index cannot look up (under three characters, or with LIKE's wildcards):
  // the exact hits as above, then the others walking every name in order up to the page's end, in
  // an index that holds every column the text is looked for in, so that a product's row is read
  // only once its text matches. Without wildcards, one call tests the columns.
  std::string walked_all = ORV_SEARCHED_COLUMNS "INDEXED BY idx_items_sales_order" ORV_SEARCHED_JOIN
      "WHERE " ORV_LIVE_ITEM ORV_TEXT_TEST "AND NOT " ORV_EXACT_HIT " " ORV_STOCK_TEST ORV_WALKED_ORDER;
  std::string walked_short = ORV_SEARCHED_COLUMNS "INDEXED BY idx_items_sales_order" ORV_SEARCHED_JOIN
      "WHERE " ORV_LIVE_ITEM ORV_HELD_TEXT_TEST "AND NOT " ORV_EXACT_HIT " " ORV_STOCK_TEST ORV_WALKED_ORDER;

  static std::string variant_candidates(int pattern) {
    return fmt::format(" UNION ALL SELECT iv.item_id FROM item_variants iv WHERE iv.active=1 AND iv.sku LIKE ?{}",
                       pattern);
  }
};
const IndexedProductSql& indexed_product_sql() {
  static const IndexedProductSql sql;
  return sql;
}
#undef ORV_WALKED_ORDER
#undef ORV_SEARCHED_ORDER
#undef ORV_EXACT_HIT
#undef ORV_SEARCHED_FILTER
#undef ORV_STOCK_TEST
#undef ORV_HELD_TEXT_TEST
#undef ORV_TEXT_TEST
#undef ORV_SKU_HOLDS
#undef ORV_LIVE_ITEM
#undef ORV_SEARCHED_JOIN
#undef ORV_SEARCHED_COLUMNS

constexpr std::string_view kVariantSql =
    "SELECT iv.id, iv.sku, iv.attributes_json, iv.designation, iv.unit_price_ht, iv.tax_rate, "
    "COALESCE((SELECT SUM(vsi.quantity) FROM variant_stock_items vsi JOIN warehouses vw ON vw.id=vsi.warehouse_id "
    "AND vw.status='active' WHERE vsi.variant_id=iv.id AND (?1 IS NULL OR vsi.warehouse_id=?1)),0) "
    "FROM item_variants iv WHERE iv.item_id=?2 AND iv.active=1 ORDER BY iv.sku";

Result<InvoiceProduct> map_invoice_product_row(const db::Row& r) {
  InvoiceProduct p;
  p.id = TRY(r.get<int64_t>(0));
  p.designation = TRY(r.get<std::string>(1));
  p.reference = TRY(r.get<std::optional<std::string>>(2));
  p.barcode = TRY(r.get<std::optional<std::string>>(3));
  p.unit_price_ht = TRY(r.get<double>(4));
  p.unit = TRY(r.get<std::string>(5));
  p.tax_rate = TRY(r.get<double>(6));
  p.special_tax_id = TRY(r.get<std::optional<int64_t>>(7));
  p.special_tax_rate = TRY(r.get<std::optional<double>>(8));
  p.special_tax_type = TRY(r.get<std::optional<std::string>>(9));
  p.special_tax_brackets = read_tax_brackets(default_json_array(r, 10));
  p.available_stock = TRY(r.get<double>(11));
  p.brand_name = TRY(r.get<std::optional<std::string>>(12));
  p.category_name = TRY(r.get<std::optional<std::string>>(13));
  return p;
}

Result<InvoiceProductVariant> map_invoice_variant_row(const db::Row& r) {
  static const Json kEmptyObject = Json::object();
  InvoiceProductVariant v;
  v.id = TRY(r.get<int64_t>(0));
  v.sku = TRY(r.get<std::string>(1));
  v.attributes = read_sorted_json(default_json_object(r, 2), kEmptyObject);
  v.designation = TRY(r.get<std::optional<std::string>>(3));
  v.unit_price_ht = TRY(r.get<double>(4));
  v.tax_rate = TRY(r.get<double>(5));
  v.available_stock = TRY(r.get<double>(6));
  return v;
}

}  // namespace

const std::string_view kInvoiceProductSql = kProductSql_;
const std::string_view kSearchedInvoiceProductSql = kSearchedProductSql;
const std::string_view kInvoiceProductVariantSql = kVariantSql;

const InvoiceProductStatements& invoice_product_statements() {
  static const InvoiceProductStatements statements = [] {
    const IndexedProductSql& sql = indexed_product_sql();
    return InvoiceProductStatements{.candidates = sql.candidates,
                                    .listed = sql.listed,
                                    .exact_hits = sql.exact_hits,
                                    .walked = sql.walked,
                                    .walked_all = sql.walked_all,
                                    .walked_short = sql.walked_short,
                                    .empty_box = kWalkedProductSql};
  }();
  return statements;
}

Result<std::vector<InvoiceProduct>> list_invoice_products(DbState& db, InvoiceProductQuery q) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "invoices.view"));
  const int64_t limit = std::clamp<int64_t>(q.limit, 1, 100);
  const int64_t offset = std::max<int64_t>(q.offset, 0);
  std::optional<std::string> term;
  if (q.search) {
    const std::string_view t = text::trim(*q.search);
    if (!t.empty()) term = std::string(t);
  }
  std::optional<std::string> pattern;
  if (term) pattern = fmt::format("%{}%", *term);

  std::vector<InvoiceProduct> products;
  auto read = [&](std::string_view sql, const auto&... extra) -> Result<void> {
    auto st = TRY_PREFIX("Préparation recherche de vente", conn->prepare(sql));
    TRY_PREFIX("Exécution recherche de vente", st.bind(q.warehouse_id, pattern, q.include_out_of_stock,
                                                       q.include_services, term, extra...));
    while (TRY_PREFIX("Lecture produits vendables", st.step())) {
      products.push_back(TRY_PREFIX("Lecture produits vendables", map_invoice_product_row(st.row())));
    }
    return {};
  };
  std::optional<std::string> match;
  if (term && term->find_first_of("%_") == std::string::npos) match = db::trigram_query(*term);
  const IndexedProductSql& sql = indexed_product_sql();
  // The exact hits up to the page's end, then the others from where the exact ones leave off.
  auto exact_then_walked = [&](const std::string& walked, const auto&... candidates) -> Result<void> {
    TRY(read(sql.exact_hits, offset + limit, int64_t{0}));
    const int64_t exact = static_cast<int64_t>(products.size());
    products.erase(products.begin(), products.begin() + std::min(exact, offset));
    const int64_t shown = static_cast<int64_t>(products.size());
    if (shown < limit) TRY(read(walked, limit - shown, std::max<int64_t>(0, offset - exact), candidates...));
    return {};
  };
  if (!term) {
    TRY(read(kWalkedProductSql, limit, offset));
  } else if (!match) {
    // LIKE reads its pattern up to a NUL character: such a text keeps LIKE's own test.
    const bool plain = term->find_first_of(std::string_view("%_\0", 3)) == std::string::npos;
    std::optional<std::string> few;
    if (plain) {
      if (auto pair = TRY_PREFIX("Recherche de vente", db::item_pair_queries(*conn, *term))) {
        few = TRY_PREFIX("Recherche de vente",
                         db::few_candidates(*conn, sql.pair_candidates, pair->begins, pair->ends, pattern));
      }
    }
    if (few) {
      TRY(read(sql.listed, limit, offset, *few));
    } else {
      TRY(exact_then_walked(plain ? sql.walked_short : sql.walked_all));
    }
  } else {
    auto few = TRY_PREFIX("Recherche de vente", db::candidates_up_to(*conn, db::kSortedSaleCandidates, sql.candidates,
                                                                     *match, pattern));
    if (few) {
      TRY(read(sql.listed, limit, offset, *few));
    } else {
      TRY(exact_then_walked(sql.walked, *match));
    }
  }

  auto vst = TRY_PREFIX("Préparation variantes POS", conn->prepare(kVariantSql));
  for (InvoiceProduct& p : products) {
    TRY_PREFIX("Lecture variantes POS", vst.bind(q.warehouse_id, p.id));
    while (TRY_PREFIX("Lecture variantes POS", vst.step())) {
      p.variants.push_back(TRY_PREFIX("Lecture variantes POS", map_invoice_variant_row(vst.row())));
    }
    vst.reset();
    if (!p.variants.empty()) {
      p.has_variants = true;
      double sum = 0;
      for (const InvoiceProductVariant& v : p.variants) sum += v.available_stock > 0 ? v.available_stock : 0.0;
      p.available_stock = sum;
    }
  }
  return products;
}

}  // namespace orv
