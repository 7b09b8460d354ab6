#include <algorithm>
#include <cstring>
#include <limits>

#include <sqlite3.h>

#include "access/permission_gate.h"
#include "catalog/item_page_sql.h"
#include "catalog/items.h"
#include "core/text.h"
#include "db/db_state.h"
#include "schema/search_indexes.h"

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
// The scopes as the kept figures hold them (see ensure_item_page_scope): 0 archived or deleted,
// 1 local, 2 with a marketplace identity but marked as a draft, a wholesale or an auction
// product, 3 with one but an unreadable marketplace object, 4 on the marketplace.
constexpr std::string_view kKeptAll = "st.page_scope > 0";
constexpr std::string_view kKeptLocal = "st.page_scope = 1";
constexpr std::string_view kKeptMarketplace = "st.page_scope >= 4";
constexpr std::string_view kKeptWithItems = "items i JOIN item_stock_totals st ON st.item_id = i.id";
// The conditions on a product's columns, written over {t}: the products (i) or the copies of
// those columns kept beside each product's stock figure (st), which a search's candidates read.
constexpr std::string_view kSearch =
    "({t}.designation LIKE ? OR COALESCE({t}.reference,'') LIKE ? OR COALESCE({t}.barcode,'') LIKE ? OR "
    "COALESCE({t}.tags,'') LIKE ? OR COALESCE({t}.brand_name,'') LIKE ? OR COALESCE({t}.category_name,'') LIKE ? OR "
    "COALESCE({t}.vehicle_model,'') LIKE ? OR CAST(COALESCE({t}.vehicle_make_id,'') AS TEXT) LIKE ?)";
constexpr int kSearchColumns = 8;
// The same test for a text without LIKE's wildcards (holds_text, db/connection.cpp): a NULL
// column holds nothing, as '' holds no text. The name apart, so that a candidate found in its
// name (most are) has none of its other columns read; both calls take the same text.
constexpr std::string_view kSearchHolds =
    "(holds_text(?, {t}.designation) OR holds_text(?, {t}.reference, {t}.barcode, {t}.tags, {t}.brand_name, "
    "{t}.category_name, {t}.vehicle_model, CAST({t}.vehicle_make_id AS TEXT)))";

std::string over(std::string_view condition, std::string_view table) {
  return fmt::format(fmt::runtime(condition), fmt::arg("t", table));
}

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
  if (q.scope == "all") {
    s.scope_condition = kKeptAll;
  } else if (q.scope == "local") {
    s.filter += " AND ";
    s.filter += kLocalScope;
    s.scope_condition = kKeptLocal;
  } else {
    s.filter += " AND ";
    s.filter += kMarketplaceScope;
    s.scope_condition = kKeptMarketplace;
    s.reads_marketplace_object = true;
  }
  auto add = [&](std::string_view condition, std::string_view candidate_condition = {}) {
    const std::string on_items = over(condition, "i");
    s.filter += " AND ";
    s.filter += on_items;
    if (!s.item_filter.empty()) s.item_filter += " AND ";
    s.item_filter += on_items;
    const std::string_view tested = candidate_condition.empty() ? condition : candidate_condition;
    if (!s.candidate_filter.empty()) s.candidate_filter += " AND ";
    s.candidate_filter += over(tested, "i");
    if (!s.kept_candidate_filter.empty()) s.kept_candidate_filter += " AND ";
    s.kept_candidate_filter += over(tested, "st");
  };
  auto add_value = [&](std::string value) {
    s.candidate_params.push_back(value);
    s.params.push_back(std::move(value));
  };
  if (q.search) {
    // Not escaped: % and _ typed by the user work as wildcards.
    const std::string_view term = text::trim(*q.search);
    if (!term.empty()) {
      const bool plain = term.find_first_of("%_") == std::string_view::npos && term.find('\0') == std::string_view::npos;
      add(kSearch, plain ? kSearchHolds : kSearch);
      s.search_term = std::string(term);
      const std::string pattern = fmt::format("%{}%", term);
      for (int k = 0; k < kSearchColumns; ++k) s.params.push_back(pattern);
      if (plain) {
        s.candidate_params.push_back(s.search_term);
        s.candidate_params.push_back(s.search_term);
      } else {
        for (int k = 0; k < kSearchColumns; ++k) s.candidate_params.push_back(pattern);
      }
    }
  }
  if (q.category_id) {
    add("{t}.category_id = ?");
    add_value(std::to_string(*q.category_id));
  }
  if (q.part_brand_id) {
    add("{t}.part_brand_id = ?");
    add_value(std::to_string(*q.part_brand_id));
  }
  if (q.vehicle_make_id) {
    add("{t}.vehicle_make_id = ?");
    add_value(std::to_string(*q.vehicle_make_id));
  }
  s.by_identifier = q.category_id || q.part_brand_id || q.vehicle_make_id;
  if (q.publication_status == "published") {
    add("{t}.published = 1");
  } else if (q.publication_status == "unpublished") {
    add("COALESCE({t}.published,0) = 0");
  }
  s.sort_expression = sort_expression(q.sort_by);
  s.by_stock = s.sort_expression == kStockSort;
  s.direction = q.sort_direction == "desc" ? "DESC" : "ASC";
  return s;
}

std::string ItemPageSql::count_sql() const { return fmt::format("SELECT COUNT(*) FROM items i WHERE {}", filter); }

std::string ItemPageSql::unreadable_sql() {
  return "SELECT EXISTS (SELECT 1 FROM item_stock_totals st WHERE st.page_scope = 3)";
}

std::string ItemPageSql::reference_ids_sql() const {
  return fmt::format("SELECT i.id FROM items i WHERE {} ORDER BY {} COLLATE NOCASE {}, i.id ASC LIMIT ? OFFSET ?",
                     filter, sort_expression, direction);
}

std::string ItemPageSql::kept_count_sql() const {
  // The scope alone: its products counted beforehand, a few rows whatever the shop's size.
  if (item_filter.empty()) {
    return fmt::format("SELECT COALESCE(SUM(st.items),0) FROM item_page_scope_counts st WHERE {}", scope_condition);
  }
  return fmt::format("SELECT COUNT(*) FROM {} WHERE {} AND {}", kKeptWithItems, scope_condition, item_filter);
}

std::string ItemPageSql::page_sql() const {
  return fmt::format(
      "SELECT {} FROM items i LEFT JOIN tax_rates tr ON tr.id=i.special_tax_id WHERE {} ORDER BY {} COLLATE NOCASE "
      "{}, i.id ASC LIMIT ? OFFSET ?",
      kItemSelectList, filter, sort_expression, direction);
}

std::string ItemPageSql::page_ids_sql() const {
  const std::string where =
      item_filter.empty() ? std::string(scope_condition) : fmt::format("{} AND {}", scope_condition, item_filter);
  if (by_stock && !by_identifier) {
    // The kept figure's index in the asked direction, which holds each product's scope: the page
    // without a sort of every candidate, and without reading a product's row unless a condition
    // on it was asked. A figure is a number, which no collation orders otherwise.
    return fmt::format(
        "SELECT st.item_id FROM item_stock_totals st INDEXED BY {}{} WHERE {} ORDER BY st.quantity {}, "
        "st.item_id ASC LIMIT ? OFFSET ?",
        direction == "DESC" ? "idx_item_page_order_desc" : "idx_item_page_order_asc",
        item_filter.empty() ? "" : " CROSS JOIN items i ON i.id = st.item_id", where, direction);
  }
  if (by_stock) {
    return fmt::format("SELECT i.id FROM {} WHERE {} ORDER BY st.quantity {}, i.id ASC LIMIT ? OFFSET ?",
                       kKeptWithItems, where, direction);
  }
  return fmt::format("SELECT i.id FROM {} WHERE {} ORDER BY {} COLLATE NOCASE {}, i.id ASC LIMIT ? OFFSET ?",
                     kKeptWithItems, where, sort_expression, direction);
}

std::string ItemPageSql::candidate_ids_sql() const {
  // The sorts candidate_keys_sql does not serve: by a column the kept row lacks, read from the
  // products' rows and sorted here.
  return fmt::format(
      "SELECT i.id FROM json_each(?) c CROSS JOIN items i ON i.id = c.value JOIN item_stock_totals st ON "
      "st.item_id = i.id WHERE {} AND {} ORDER BY {} COLLATE NOCASE {}, i.id ASC",
      scope_condition, candidate_filter, sort_expression, direction);
}

std::string ItemPageSql::candidate_keys_sql() const {
  // A common word has tens of thousands of candidates, spread over most of the products' pages:
  // read from the table, they do not stay in the connection's cache from one keystroke to the
  // next on a large shop. The kept row of each product holds its scope, its stock and the columns
  // tested: one look-up of an integer key per candidate.
  std::string key;
  if (by_stock) {
    key = "st.quantity";
  } else if (sort_expression == "i.designation" || sort_expression == "i.reference") {
    key = fmt::format("st.{}", sort_expression.substr(2));
  } else {
    return {};
  }
  return fmt::format(
      "SELECT st.item_id, {} FROM json_each(?) c CROSS JOIN item_stock_totals st ON st.item_id = c.value WHERE {} "
      "AND {}",
      key, scope_condition, kept_candidate_filter);
}

PageSortKey read_sort_key(const db::Row& row, int key_column, int64_t id) {
  PageSortKey key{.storage_class = row.storage_class(key_column), .id = id};
  if (key.storage_class == SQLITE_INTEGER) {
    key.integer = row.get<int64_t>(key_column).value_or(0);
  } else if (key.storage_class == SQLITE_FLOAT) {
    key.real = row.get<double>(key_column).value_or(0);
  } else if (key.storage_class != SQLITE_NULL) {
    key.bytes = std::string(row.bytes(key_column));
  }
  return key;
}

namespace {

int class_rank(int storage_class) {
  switch (storage_class) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return 1;
    case SQLITE_TEXT: return 2;
    default: return 3;
  }
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// SQLite's NOCASE: the bytes with A-Z read as a-z up to the shorter length (stopping where the
// first holds a NUL), then the shorter first.
int compare_nocase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : static_cast<int>(c); };
  const size_t n = std::min(a.size(), b.size());
  size_t k = 0;
  while (k < n && a[k] != '\0' && lower(static_cast<unsigned char>(a[k])) == lower(static_cast<unsigned char>(b[k]))) {
    ++k;
  }
  if (k < n) {
    const int r = lower(static_cast<unsigned char>(a[k])) - lower(static_cast<unsigned char>(b[k]));
    if (r != 0) return r;
  }
  return three_way(a.size(), b.size());
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return r != 0 ? r : three_way(a.size(), b.size());
}

}  // namespace

int compare_sort_keys(const PageSortKey& a, const PageSortKey& b, bool nocase) {
  const int ra = class_rank(a.storage_class);
  const int rb = class_rank(b.storage_class);
  if (ra != rb) return ra - rb;
  switch (ra) {
    case 0: return 0;
    case 1:
      if (a.storage_class == SQLITE_INTEGER && b.storage_class == SQLITE_INTEGER) return three_way(a.integer, b.integer);
      if (a.storage_class == SQLITE_FLOAT && b.storage_class == SQLITE_FLOAT) return three_way(a.real, b.real);
      // An integer and a real: compared exactly, as SQLite does, in a wider type.
      return three_way(a.storage_class == SQLITE_INTEGER ? static_cast<long double>(a.integer) : a.real,
                       b.storage_class == SQLITE_INTEGER ? static_cast<long double>(b.integer) : b.real);
    case 2: return nocase ? compare_nocase(a.bytes, b.bytes) : compare_bytes(a.bytes, b.bytes);
    default: return compare_bytes(a.bytes, b.bytes);
  }
}

bool sorts_before(const PageSortKey& a, const PageSortKey& b, bool nocase, bool descending) {
  const int c = compare_sort_keys(a, b, nocase);
  if (c != 0) return descending ? c > 0 : c < 0;
  return a.id < b.id;
}

namespace {

// Past these, a read of the products costs about what the candidates would.
constexpr size_t kMostSearchCandidates = 50000;
constexpr int64_t kMostVehicleValues = 2000;

size_t code_points(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The distinct values of an indexed column, one look-up of its index each, up to `most`.
std::string distinct_walk(std::string_view column) {
  return fmt::format(
      "WITH RECURSIVE m(v) AS (SELECT (SELECT {0} FROM items WHERE {0} IS NOT NULL ORDER BY {0} LIMIT 1) "
      "UNION ALL SELECT (SELECT {0} FROM items WHERE {0} > m.v ORDER BY {0} LIMIT 1) FROM m WHERE m.v IS NOT NULL) ",
      column);
}

// The products whose vehicle column matches the page's LIKE: its few distinct values are walked
// and tested, then their products read from the column's index. False when the column holds more
// values than kMostVehicleValues.
Result<bool> add_vehicle_candidates(db::Connection& conn, std::string_view column, std::string_view as_text,
                                    const std::string& pattern, std::vector<int64_t>& ids) {
  const std::string walk = distinct_walk(column);
  const int64_t values = TRY(conn.query_value<int64_t>(
      fmt::format("{} SELECT COUNT(*) FROM (SELECT 1 FROM m WHERE v IS NOT NULL LIMIT {})", walk,
                  kMostVehicleValues + 1)));
  if (values > kMostVehicleValues) return false;
  auto st = TRY(conn.prepare(fmt::format("{} SELECT i.id FROM m CROSS JOIN items i ON i.{} = m.v WHERE m.v IS NOT "
                                         "NULL AND {} LIKE ?1",
                                         walk, column, as_text)));
  TRY(st.bind(pattern));
  while (TRY(st.step())) ids.push_back(TRY(st.row().get<int64_t>(0)));
  return true;
}

template <class... A>
Result<void> add_candidates(db::Connection& conn, std::string_view sql, std::vector<int64_t>& ids, const A&... values) {
  // One past the most is enough to know there are too many.
  auto st = TRY(conn.prepare(fmt::format("{} LIMIT {}", sql, kMostSearchCandidates + 1)));
  TRY(st.bind(values...));
  while (TRY(st.step())) ids.push_back(TRY(st.row().get<int64_t>(0)));
  return {};
}

}  // namespace

Result<std::optional<std::string>> search_candidates(db::Connection& conn, std::string_view term) {
  // Every product the pattern matches holds this run.
  const std::string_view longest = db::longest_like_run(term);
  std::vector<int64_t> ids;
  if (code_points(longest) >= 3) {
    const std::optional<std::string> match = db::trigram_query(longest);
    if (!match) return std::nullopt;
    TRY(add_candidates(conn, db::item_candidates_sql(1), ids, *match));
  } else if (code_points(longest) == 2) {
    const auto pair = TRY(db::item_pair_queries(conn, longest));
    if (!pair) return std::nullopt;
    TRY(add_candidates(conn, db::item_pair_candidates_sql(1), ids, pair->begins, pair->ends));
  } else {
    return std::nullopt;
  }
  const std::string pattern = fmt::format("%{}%", term);
  if (!TRY(add_vehicle_candidates(conn, "vehicle_model", "m.v", pattern, ids))) return std::nullopt;
  if (!TRY(add_vehicle_candidates(conn, "vehicle_make_id", "CAST(m.v AS TEXT)", pattern, ids))) return std::nullopt;
  if (ids.size() > kMostSearchCandidates) return std::nullopt;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string out = "[";
  for (size_t k = 0; k < ids.size(); ++k) {
    if (k > 0) out += ',';
    out += std::to_string(ids[k]);
  }
  out += ']';
  return std::optional<std::string>(std::move(out));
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
  // A marketplace object that cannot be read fails the marketplace scope's reads as it always
  // did: the products themselves are read then, not their kept scope.
  const bool kept = !sql.reads_marketplace_object ||
                    !TRY_PREFIX("Total produits", conn->query_value<bool>(ItemPageSql::unreadable_sql()));
  // The count first, then the page's ids, then each row by id: sorting the whole filtered set
  // with its 46 columns (a stock sub-select among them) costs far more than sorting its ids.
  // A search reads its candidates from the indexes, when they can narrow it, and only those.
  std::optional<std::string> candidates;
  if (kept && !sql.search_term.empty()) {
    candidates = TRY_PREFIX("Recherche produits", search_candidates(*conn, sql.search_term));
  }
  std::vector<int64_t> ids;
  const std::string keys_sql = candidates ? sql.candidate_keys_sql() : std::string();
  if (!keys_sql.empty()) {
    // Every candidate that passes with its key, in one read: their number is the count; the page
    // is picked among them in the order's own comparison, the id breaking ties.
    std::vector<std::string> params = sql.candidate_params;
    params.insert(params.begin(), *candidates);
    auto keys_st = TRY_PREFIX("Préparation pagination", conn->prepare(keys_sql));
    TRY_PREFIX("Lecture pagination", keys_st.bind_texts(params));
    std::vector<PageSortKey> keys;
    while (TRY_PREFIX("Lecture produits", keys_st.step())) {
      const db::Row row = keys_st.row();
      keys.push_back(read_sort_key(row, 1, TRY_PREFIX("Lecture produits", row.get<int64_t>(0))));
    }
    out.total = static_cast<int64_t>(keys.size());
    if (sql.offset < out.total) {
      const bool descending = sql.direction == "DESC";
      const bool nocase = sql.nocase_key();
      const auto end = keys.begin() + std::min(out.total, sql.offset + sql.page_size);
      std::partial_sort(keys.begin(), end, keys.end(), [&](const PageSortKey& a, const PageSortKey& b) {
        return sorts_before(a, b, nocase, descending);
      });
      for (auto it = keys.begin() + sql.offset; it != end; ++it) ids.push_back(it->id);
    }
  } else if (candidates) {
    // Every candidate that passes, in order, in one read: their number is the count.
    std::vector<std::string> params = sql.candidate_params;
    params.insert(params.begin(), *candidates);
    auto all_st = TRY_PREFIX("Préparation pagination", conn->prepare(sql.candidate_ids_sql()));
    TRY_PREFIX("Lecture pagination", all_st.bind_texts(params));
    int64_t at = 0;
    while (TRY_PREFIX("Lecture produits", all_st.step())) {
      if (at >= sql.offset && at - sql.offset < sql.page_size) {
        ids.push_back(TRY_PREFIX("Lecture produits", all_st.row().get<int64_t>(0)));
      }
      ++at;
    }
    out.total = at;
  } else {
    auto count = TRY_PREFIX("Total produits", conn->prepare(kept ? sql.kept_count_sql() : sql.count_sql()));
    out.total = TRY_PREFIX("Total produits", count_items_where(count, sql.params));
    auto ids_st =
        TRY_PREFIX("Préparation pagination", conn->prepare(kept ? sql.page_ids_sql() : sql.reference_ids_sql()));
    TRY_PREFIX("Lecture pagination", ids_st.bind_texts(sql.page_params()));
    while (TRY_PREFIX("Lecture produits", ids_st.step())) {
      ids.push_back(TRY_PREFIX("Lecture produits", ids_st.row().get<int64_t>(0)));
    }
  }
  out.total_pages = out.total / out.page_size + (out.total % out.page_size != 0 ? 1 : 0);

  auto row_st = TRY_PREFIX("Préparation pagination", conn->prepare(item_row_by_id_sql()));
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
