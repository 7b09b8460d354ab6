#include <limits>

#include "access/permission_gate.h"
#include "catalog/item_page_sql.h"
#include "catalog/items.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

constexpr std::string_view kLive = "i.archived_at IS NULL AND i.deleted_at IS NULL";
constexpr std::string_view kLocalScope =
    "NOT EXISTS (SELECT 1 FROM remote_mappings rm_scope WHERE rm_scope.entity_type='item' AND "
    "rm_scope.local_id=i.id AND COALESCE(rm_scope.remote_id,'') <> '')";
constexpr std::string_view kMarketplaceScope =
    "EXISTS (SELECT 1 FROM remote_mappings rm_scope WHERE rm_scope.entity_type='item' AND rm_scope.local_id=i.id "
    "AND COALESCE(rm_scope.remote_id,'') <> '') AND "
    "COALESCE(json_extract(i.marketplace_json,'$.publication.draft'),0)=0 "
    "AND COALESCE(json_extract(i.marketplace_json,'$.wholesaleProduct'),0)=0 AND "
    "COALESCE(json_extract(i.marketplace_json,'$.auctionProduct'),0)=0";
// The marketplace scope as a join: a product has at most one mapping of its kind (the table's
// primary key), so the join neither drops nor repeats a product.
constexpr std::string_view kMarketplaceFrom = "remote_mappings rm_scope JOIN items i ON i.id=rm_scope.local_id";
// The mappings joined to products reached from another table.
constexpr std::string_view kMarketplaceFromItems =
    " JOIN remote_mappings rm_scope ON rm_scope.entity_type='item' AND rm_scope.local_id=i.id";
constexpr std::string_view kMarketplaceJoined =
    "rm_scope.entity_type='item' AND COALESCE(rm_scope.remote_id,'') <> '' AND "
    "COALESCE(json_extract(i.marketplace_json,'$.publication.draft'),0)=0 AND "
    "COALESCE(json_extract(i.marketplace_json,'$.wholesaleProduct'),0)=0 AND "
    "COALESCE(json_extract(i.marketplace_json,'$.auctionProduct'),0)=0";
constexpr std::string_view kSearch =
    "(i.designation LIKE ? OR COALESCE(i.reference,'') LIKE ? OR COALESCE(i.barcode,'') LIKE ? OR "
    "COALESCE(i.tags,'') LIKE ? OR COALESCE(i.brand_name,'') LIKE ? OR COALESCE(i.category_name,'') LIKE ? OR "
    "COALESCE(i.vehicle_model,'') LIKE ? OR CAST(COALESCE(i.vehicle_make_id,'') AS TEXT) LIKE ?)";
constexpr int kSearchColumns = 8;

// The active warehouses as a list (their ids are unique) rather than a join: SQLite then reads
// the product's few stock rows in one range of their index instead of one look-up per warehouse,
// for every candidate of the sort.
constexpr std::string_view kStockSort =
    "(SELECT COALESCE(SUM(ss.quantity),0) FROM stock_items ss WHERE ss.item_id=i.id AND ss.warehouse_id IN "
    "(SELECT sws.id FROM warehouses sws WHERE sws.status='active'))";

std::string_view sort_expression(const std::optional<std::string>& sort_by) {
  if (!sort_by) return "i.designation";
  const std::string& s = *sort_by;
  if (s == "tax") return "i.tax_rate";
  if (s == "unit") return "i.unit";
  if (s == "stock") return kStockSort;
  if (s == "price") return "i.unit_price_ht";
  if (s == "updated") return "i.updated_at";
  if (s == "reference") return "i.reference";
  return "i.designation";
}

}  // namespace

ItemPageSql build_item_page_sql(const ItemPageQuery& q) {
  ItemPageSql s;
  s.page = q.page >= 2 ? q.page : 1;
  s.page_size = (q.page_size == 10 || q.page_size == 25 || q.page_size == 50 || q.page_size == 100) ? q.page_size : 25;
  // The page number has no upper bound; past the range of an offset no row can be there anyway.
  if (__builtin_mul_overflow(s.page - 1, s.page_size, &s.offset)) s.offset = std::numeric_limits<int64_t>::max();

  s.filter = kLive;
  s.fast_filter = kLive;
  s.fast_from = "items i";
  s.fast_from_for_stock = "";
  auto add = [&](std::string_view condition) {
    s.filter += " AND ";
    s.filter += condition;
    s.fast_filter += " AND ";
    s.fast_filter += condition;
  };
  if (q.scope == "local") {
    add(kLocalScope);
  } else if (q.scope != "all") {
    s.filter += " AND ";
    s.filter += kMarketplaceScope;
    s.fast_from = kMarketplaceFrom;
    s.fast_from_for_stock = kMarketplaceFromItems;
    s.fast_filter += " AND ";
    s.fast_filter += kMarketplaceJoined;
  }
  if (q.search) {
    // Not escaped: % and _ typed by the user work as wildcards.
    const std::string_view term = text::trim(*q.search);
    if (!term.empty()) {
      add(kSearch);
      const std::string pattern = fmt::format("%{}%", term);
      for (int k = 0; k < kSearchColumns; ++k) s.params.push_back(pattern);
    }
  }
  if (q.category_id) {
    add("i.category_id = ?");
    s.params.push_back(std::to_string(*q.category_id));
  }
  if (q.part_brand_id) {
    add("i.part_brand_id = ?");
    s.params.push_back(std::to_string(*q.part_brand_id));
  }
  if (q.vehicle_make_id) {
    add("i.vehicle_make_id = ?");
    s.params.push_back(std::to_string(*q.vehicle_make_id));
  }
  if (q.publication_status == "published") {
    add("i.published = 1");
  } else if (q.publication_status == "unpublished") {
    add("COALESCE(i.published,0) = 0");
  }
  s.sort_expression = sort_expression(q.sort_by);
  s.direction = q.sort_direction == "desc" ? "DESC" : "ASC";
  return s;
}

std::string ItemPageSql::count_sql() const { return fmt::format("SELECT COUNT(*) FROM items i WHERE {}", filter); }

std::string ItemPageSql::fast_count_sql() const {
  return fmt::format("SELECT COUNT(*) FROM {} WHERE {}", fast_from, fast_filter);
}

std::string ItemPageSql::page_sql() const {
  return fmt::format(
      "SELECT {} FROM items i LEFT JOIN tax_rates tr ON tr.id=i.special_tax_id WHERE {} ORDER BY {} COLLATE NOCASE "
      "{}, i.id ASC LIMIT ? OFFSET ?",
      kItemSelectList, filter, sort_expression, direction);
}

std::string ItemPageSql::page_ids_sql() const {
  if (sort_expression == kStockSort) {
    // The kept figure, from the index in the asked direction: the page's ids without a sort of every
    // candidate. The total is left to the count (NULL here): a window over the filter would read
    // every candidate again. A figure is a number, which no collation orders otherwise.
    return fmt::format(
        "SELECT i.id, NULL FROM item_stock_totals st INDEXED BY {} CROSS JOIN items i ON i.id = st.item_id{} WHERE {} "
        "ORDER BY st.quantity {}, st.item_id ASC LIMIT ? OFFSET ?",
        direction == "DESC" ? "idx_item_stock_totals_desc" : "idx_item_stock_totals_asc", fast_from_for_stock,
        fast_filter, direction);
  }
  return fmt::format(
      "SELECT i.id, COUNT(*) OVER () FROM {} WHERE {} ORDER BY {} COLLATE NOCASE {}, i.id ASC LIMIT ? OFFSET ?",
      fast_from, fast_filter, sort_expression, direction);
}

std::vector<std::string> ItemPageSql::page_params() const {
  std::vector<std::string> all = params;
  all.push_back(std::to_string(page_size));
  all.push_back(std::to_string(offset));
  return all;
}

std::string item_row_by_id_sql() {
  return fmt::format("SELECT {} FROM items i LEFT JOIN tax_rates tr ON tr.id=i.special_tax_id WHERE i.id = ?1",
                     kItemSelectList);
}

Result<int64_t> count_items_where(db::Statement& st, std::span<const std::string> params) {
  TRY(st.bind_texts(params));
  if (!TRY(st.step())) return fail(std::string(db::kNoRows));
  return st.row().get<int64_t>(0);
}

Result<ItemPage> list_items_paginated(DbState& db, ItemPageQuery query) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.view"));
  const ItemPageSql sql = build_item_page_sql(query);

  ItemPage out;
  out.page = sql.page;
  out.page_size = sql.page_size;
  auto count = TRY_PREFIX("Total produits", conn->prepare(sql.fast_count_sql()));
  TRY_PREFIX("Total produits", count.bind_texts(sql.params));

  // The ids of the page first, then each row: sorting the whole filtered set with its 46
  // columns (a stock sub-select among them) costs far more than sorting its ids. The page's
  // rows also carry the total, which spares a second pass over the filter; the count runs only
  // for a page past the end, or to name the failure as the count would have.
  auto ids_st = TRY_PREFIX("Préparation pagination", conn->prepare(sql.page_ids_sql()));
  auto row_st = TRY_PREFIX("Préparation pagination", conn->prepare(item_row_by_id_sql()));
  TRY_PREFIX("Lecture pagination", ids_st.bind_texts(sql.page_params()));
  std::vector<int64_t> ids;
  std::optional<int64_t> total;
  auto read_ids = [&]() -> Result<void> {
    while (TRY(ids_st.step())) {
      ids.push_back(TRY(ids_st.row().get<int64_t>(0)));
      if (auto listed = TRY(ids_st.row().get<std::optional<int64_t>>(1))) total = *listed;
    }
    return {};
  };
  if (auto read = read_ids(); !read) {
    TRY_PREFIX("Total produits", count_items_where(count, sql.params));
    return fail("Lecture produits : " + read.error());
  }
  out.total = total ? *total : TRY_PREFIX("Total produits", count_items_where(count, sql.params));
  out.total_pages = out.total / out.page_size + (out.total % out.page_size != 0 ? 1 : 0);
  out.items.reserve(ids.size());
  for (const int64_t id : ids) {
    TRY_PREFIX("Lecture produits", row_st.bind(id));
    if (!TRY_PREFIX("Lecture produits", row_st.step())) return fail_fmt("Lecture produits : {}", db::kNoRows);
    out.items.push_back(TRY_PREFIX("Lecture produits", map_item_row(row_st.row())));
    row_st.reset();
  }
  for (Item& item : out.items) item.prices = TRY(load_item_prices(*conn, item.id));
  return out;
}

}  // namespace orv
