#include "stock/stock_levels.h"

#include <algorithm>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "db/db_state.h"
#include "schema/search_indexes.h"

namespace orv {

// lower() and LIKE fold A-Z only: neither ICU nor case_sensitive_like is ever switched on.
#define ORV_STOCK_LEVELS_FROM                                             \
  " FROM stock_items s JOIN items i ON i.id = s.item_id "                 \
  "WHERE (?1 IS NULL OR s.warehouse_id = ?1) "                            \
  "AND (?2 IS NULL OR lower(i.designation) LIKE '%' || lower(?2) || '%' " \
  "OR lower(COALESCE(i.reference, '')) LIKE '%' || lower(?2) || '%')"
#define ORV_STOCK_LEVELS_COLUMNS                                                                   \
  "SELECT s.warehouse_id, s.item_id, i.designation, i.reference, s.quantity, s.minimum_quantity, " \
  "s.maximum_quantity, s.average_cost, COALESCE(i.tracking_mode, 'none')"

const std::string_view kStockLevelsSql = ORV_STOCK_LEVELS_COLUMNS ORV_STOCK_LEVELS_FROM " ORDER BY i.designation";
// The page: the same rows in the same order, ties of a designation put in product then warehouse
// order so that a row never shows on two pages or none (?3 the limit, ?4 the offset).
const std::string_view kStockPageSql = ORV_STOCK_LEVELS_COLUMNS ORV_STOCK_LEVELS_FROM
    " ORDER BY i.designation, s.item_id, s.warehouse_id LIMIT ?3 OFFSET ?4";
// The same rows in that order, read one of two ways so that a page stops at its last row instead of
// sorting every row of the filter: by walking the products' names in the order of their index and
// each one's stock rows in warehouse order; or, for a search that the products' trigram index
// narrows to a few candidates (?7, their ids as a JSON array), by reading those products alone and
// sorting their rows (?7 is null for the walk). The limit is ?3; the offset, where there is one, ?4.
#define ORV_STOCK_FILTER                                                  \
  "(?1 IS NULL OR s.warehouse_id = ?1) "                                  \
  "AND (?2 IS NULL OR lower(i.designation) LIKE '%' || lower(?2) || '%' " \
  "OR lower(COALESCE(i.reference, '')) LIKE '%' || lower(?2) || '%') "
constexpr std::string_view kStockWalkedFrom =
    " FROM items i INDEXED BY idx_items_designation CROSS JOIN stock_items s INDEXED BY idx_stock_item "
    "ON s.item_id = i.id WHERE ?7 IS NULL AND " ORV_STOCK_FILTER;
// A search the index narrows to more candidates than are sorted: the names' walk, which tests
// each product's id against them before its texts, and so reads no row but theirs.
constexpr std::string_view kStockWalkedAmongFrom =
    " FROM items i INDEXED BY idx_items_designation CROSS JOIN stock_items s INDEXED BY idx_stock_item "
    "ON s.item_id = i.id WHERE i.id IN (SELECT value FROM json_each(?7)) AND " ORV_STOCK_FILTER;
// That walk starts at the first candidate's name (or, from the end, its last one's): a common word
// held by names late in the order (« filtre ») otherwise tests every name before them. The names
// are read from the index of the columns a search tests, which a search's candidates keep cached.
constexpr std::string_view kStockFirstCandidate =
    "AND i.designation >= (SELECT MIN(b.designation) FROM json_each(?7) cb CROSS JOIN items b INDEXED BY "
    "idx_items_search_columns ON b.id = cb.value) ";
constexpr std::string_view kStockLastCandidate =
    "AND i.designation <= (SELECT MAX(b.designation) FROM json_each(?7) cb CROSS JOIN items b INDEXED BY "
    "idx_items_search_columns ON b.id = cb.value) ";
constexpr std::string_view kStockListedFrom =
    " FROM items i CROSS JOIN stock_items s INDEXED BY idx_stock_item ON s.item_id = i.id "
    "WHERE i.id IN (SELECT value FROM json_each(?7)) AND " ORV_STOCK_FILTER;
// From a row's place (?4 designation, ?5 product, ?6 warehouse): the rows after it, or before it
// read from it backwards. The pair of the name's index bounds the walk's start, the triple leaves
// out the place's own row and the rows of its product on its side.
constexpr std::string_view kStockAfterPlace =
    "AND (i.designation, i.id) >= (?4, ?5) AND (i.designation, i.id, s.warehouse_id) > (?4, ?5, ?6) ";
constexpr std::string_view kStockBeforePlace =
    "AND (i.designation, i.id) <= (?4, ?5) AND (i.designation, i.id, s.warehouse_id) < (?4, ?5, ?6) ";
constexpr std::string_view kStockAscending = "ORDER BY i.designation, i.id, s.warehouse_id LIMIT ?3";
constexpr std::string_view kStockDescending = "ORDER BY i.designation DESC, i.id DESC, s.warehouse_id DESC LIMIT ?3";
#undef ORV_STOCK_FILTER

// How a page reads its rows: the names walked, the candidates sorted, or the names walked among
// the candidates.
enum class StockRead { walked, listed, walked_among };

std::string stock_rows_sql(StockRead read, std::string_view place, std::string_view order, bool offset) {
  const std::string_view from = read == StockRead::listed       ? kStockListedFrom
                                : read == StockRead::walked_among ? kStockWalkedAmongFrom
                                                                  : kStockWalkedFrom;
  const std::string_view bound = read != StockRead::walked_among ? ""
                                 : order == kStockAscending      ? kStockFirstCandidate
                                                                 : kStockLastCandidate;
  return fmt::format("{}{}{}{}{}{}", ORV_STOCK_LEVELS_COLUMNS, from, place, bound, order, offset ? " OFFSET ?4" : "");
}

// The indicators over every row of the filter, not only the page's (?3: the listed candidates).
const std::string_view kStockSummarySql =
    "SELECT COUNT(*), COALESCE(SUM(s.quantity), 0), COALESCE(SUM(s.quantity * s.average_cost), 0), "
    "COALESCE(SUM(s.quantity <= s.minimum_quantity), 0)" ORV_STOCK_LEVELS_FROM;
const std::string kStockListedSummarySql =
    std::string(kStockSummarySql) + " AND s.item_id IN (SELECT value FROM json_each(?3))";

#undef ORV_STOCK_LEVELS_FROM
#undef ORV_STOCK_LEVELS_COLUMNS

namespace {

Result<void> read_level(const db::Row& r, StockLevel& s) {
  s.warehouse_id = TRY(r.get<int64_t>(0));
  s.item_id = TRY(r.get<int64_t>(1));
  TRY(r.get_into(2, s.designation));
  TRY(r.get_into(3, s.reference));
  s.quantity = TRY(r.get<double>(4));
  s.minimum_quantity = TRY(r.get<double>(5));
  s.maximum_quantity = TRY(r.get<std::optional<double>>(6));
  s.average_cost = TRY(r.get<double>(7));
  TRY(r.get_into(8, s.tracking_mode));
  return {};
}

}  // namespace

Result<JsonText> get_stock(DbState& db, std::optional<int64_t> warehouse_id, std::optional<std::string> search) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  auto st = TRY(conn->prepare(kStockLevelsSql));
  TRY(st.bind(warehouse_id, search));
  JsonText out;
  // A row's text is about 200 bytes; the whole table's count bounds the answer, and space reserved
  // but never written costs nothing, while growing a text of tens of megabytes copies it each time.
  if (auto rows = conn->query_value<int64_t>("SELECT COUNT(*) FROM stock_items"); rows && *rows > 0) {
    out.text.reserve(static_cast<size_t>(*rows) * 224 + 2);
  }
  out.text.push_back('[');
  StockLevel level;
  bool first = true;
  while (TRY(st.step())) {
    TRY(read_level(st.row(), level));
    if (!first) out.text.push_back(',');
    first = false;
    write_json(out.text, level);
  }
  out.text.push_back(']');
  return out;
}

namespace {

// Past this many candidates, a search's page walks the names as if the index could not narrow it.
constexpr int64_t kMostStockCandidates = 50000;

// The products a search can find, from the trigram index (the longest run of the text between
// LIKE's wildcards, three characters or more), and whether they are few enough to be sorted; no
// ids when the index cannot narrow them (no search, no such run, too many candidates).
struct StockCandidates {
  std::optional<std::string> ids;
  bool few = false;
};

Result<StockCandidates> search_candidates(db::Connection& conn, const std::optional<std::string>& search) {
  if (!search) return StockCandidates{};
  const std::optional<std::string> match = db::trigram_query(db::longest_like_run(*search), "designation reference");
  if (!match) return StockCandidates{};
  static const std::string candidates = db::item_candidates_sql(1);
  auto ids = TRY(db::candidates_up_to(conn, kMostStockCandidates, candidates, *match));
  if (!ids) return StockCandidates{};
  // The array's commas count its ids, less one.
  const auto count = static_cast<int64_t>(std::count(ids->begin(), ids->end(), ',')) + (ids->size() > 2 ? 1 : 0);
  return StockCandidates{.ids = std::move(ids), .few = count <= db::kSortedSaleCandidates};
}

Result<StockSummary> read_stock_summary(db::Connection& conn, const std::optional<int64_t>& warehouse_id,
                                        const std::optional<std::string>& search,
                                        const std::optional<std::string>& listed) {
  auto st = TRY(conn.prepare(listed ? std::string_view(kStockListedSummarySql) : kStockSummarySql));
  if (listed) {
    TRY(st.bind(warehouse_id, search, *listed));
  } else {
    TRY(st.bind(warehouse_id, search));
  }
  if (!TRY(st.step())) return fail(std::string(db::kNoRows));
  return StockSummary{.total = TRY(st.row().get<int64_t>(0)),
                      .units = TRY(st.row().get<double>(1)),
                      .value = TRY(st.row().get<double>(2)),
                      .alerts = TRY(st.row().get<int64_t>(3))};
}

}  // namespace

Result<StockSummary> get_stock_summary(DbState& db, std::optional<int64_t> warehouse_id,
                                       std::optional<std::string> search) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  auto snapshot = TRY(db::Transaction::begin(*conn));
  const StockCandidates found = TRY(search_candidates(*conn, search));
  return read_stock_summary(*conn, warehouse_id, search, found.ids);
}

Result<StockPage> get_stock_page(DbState& db, std::optional<int64_t> warehouse_id, std::optional<std::string> search,
                                 std::optional<int64_t> limit, std::optional<int64_t> offset,
                                 std::optional<StockPosition> after, std::optional<StockPosition> before,
                                 std::optional<bool> from_end, std::optional<bool> indicators) {
  const PageWindow window = page_window(limit, offset);
  const int moves = (after ? 1 : 0) + (before ? 1 : 0) + (from_end.value_or(false) ? 1 : 0);
  if (moves > 1) return fail("Une seule position de page à la fois : après, avant ou depuis la fin.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  // One snapshot for the page and its indicators: a movement validated in between cannot make
  // them disagree.
  auto snapshot = TRY(db::Transaction::begin(*conn));
  StockPage page;
  page.limit = window.limit;
  page.offset = window.offset;
  const StockCandidates found = TRY(search_candidates(*conn, search));
  const std::optional<std::string>& listed = found.ids;
  if (indicators.value_or(moves == 0)) {
    const StockSummary summary = TRY(read_stock_summary(*conn, warehouse_id, search, listed));
    page.total = summary.total;
    page.units = summary.units;
    page.value = summary.value;
    page.alerts = summary.alerts;
  }
  // The rows of `sql`, read backwards when `backwards`, put in order.
  auto read_rows = [&](const std::string& sql, bool backwards, const auto&... values) -> Result<void> {
    auto st = TRY(conn->prepare(sql));
    TRY(st.bind(warehouse_id, search, values..., listed));
    while (TRY(st.step())) TRY(read_level(st.row(), page.rows.emplace_back()));
    if (backwards) std::reverse(page.rows.begin(), page.rows.end());
    return {};
  };
  const StockRead read = !listed ? StockRead::walked : found.few ? StockRead::listed : StockRead::walked_among;
  // A move from a row's place reads only the page's rows, whatever its depth.
  if (after) {
    TRY(read_rows(stock_rows_sql(read, kStockAfterPlace, kStockAscending, false), false, window.limit,
                  after->designation, after->item_id, after->warehouse_id));
    return page;
  }
  if (before) {
    TRY(read_rows(stock_rows_sql(read, kStockBeforePlace, kStockDescending, false), true, window.limit,
                  before->designation, before->item_id, before->warehouse_id));
    return page;
  }
  if (moves == 1) {
    TRY(read_rows(stock_rows_sql(read, "", kStockDescending, false), true, window.limit, nullptr, nullptr, nullptr));
    return page;
  }
  // By offset: the page's rows [offset, end) of the filter's count: a page past the middle is the
  // `end - offset` rows that come before the last `total - end`, walked from the end. The first
  // page needs no count.
  if (window.offset == 0) {
    TRY(read_rows(stock_rows_sql(read, "", kStockAscending, true), false, window.limit, int64_t{0}, nullptr, nullptr));
    return page;
  }
  const int64_t total = page.total ? *page.total : TRY(read_stock_summary(*conn, warehouse_id, search, listed)).total;
  const int64_t end = std::min(total, window.offset + window.limit);
  if (end <= window.offset) return page;
  const bool from_back = window.offset > total - end;
  TRY(read_rows(stock_rows_sql(read, "", from_back ? kStockDescending : kStockAscending, true), from_back,
                end - window.offset, from_back ? total - end : window.offset, nullptr, nullptr));
  return page;
}

Result<StockSettings> get_stock_settings(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  return conn->query_one(
      "SELECT allow_negative_stock, default_warehouse_id, costing_method, low_stock_alerts FROM stock_settings "
      "WHERE id = 1",
      [](const db::Row& r) -> Result<StockSettings> {
        return StockSettings{
            .allow_negative_stock = TRY(r.get<int64_t>(0)) != 0,
            .default_warehouse_id = TRY(r.get<std::optional<int64_t>>(1)),
            .costing_method = TRY(r.get<std::string>(2)),
            .low_stock_alerts = TRY(r.get<int64_t>(3)) != 0,
        };
      });
}

Result<void> update_stock_settings(DbState& db, StockSettings s) {
  if (s.costing_method != "average" && s.costing_method != "fifo" && s.costing_method != "standard") {
    return fail("Méthode de valorisation invalide.");
  }
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.edit"));
  TRY(
      conn->run("UPDATE stock_settings SET allow_negative_stock = ?1, default_warehouse_id = ?2, "
                "costing_method = ?3, low_stock_alerts = ?4, updated_at = datetime('now') WHERE id = 1",
                s.allow_negative_stock, s.default_warehouse_id, s.costing_method, s.low_stock_alerts));
  return {};
}

}  // namespace orv
