// The stock overview's page: the same rows as the whole list in the same order, cut by a window
// that is normalised rather than refused, with indicators over every row of the filter.
#include <gtest/gtest.h>

#include "stock/stock_levels.h"
#include "stock_test_util.h"

namespace orv {
namespace {

class StockPageTest : public test::StockTest {
 protected:
  void SetUp() override {
    w2 = warehouse("ORAN");
    // Two products share a name: their rows are told apart by product, then warehouse.
    const int64_t pad_a = item("Plaquette", "none", "PLQ-A");
    const int64_t pad_b = item("Plaquette", "lot", "PLQ-B");
    set_stock(w2, pad_a, 3, 100);
    set_stock(kMain, pad_a, 2.5, 100);
    set_stock(kMain, pad_b, 1, 0.125);
    set_stock(kMain, item("Bougie", "none", "BG-7"), 0, 40);
    set_stock(w2, item("Disque"), 7, 10);
    test::exec_sql(app, "UPDATE stock_items SET minimum_quantity = 3 WHERE warehouse_id = " + std::to_string(w2));
  }
  // "itemId@warehouseId" of each row.
  static std::vector<std::string> keys(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) {
      out.push_back(fmt::format("{}@{}", r["itemId"].get<int64_t>(), r["warehouseId"].get<int64_t>()));
    }
    return out;
  }
  // A few hundred rows whose names tie, differ only by case (the order is by bytes) or hold the
  // searches' letters, in three warehouses.
  void add_ties() {
    w3 = warehouse("ANNABA");
    exec_sql(app,
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 150) "
             "INSERT INTO items (designation, reference) SELECT CASE x % 5 WHEN 0 THEN 'filtre' WHEN 1 THEN 'Filtre' "
             "WHEN 2 THEN 'Filtre ' || (x % 7) ELSE 'étrier ' || (x % 3) END, CASE WHEN x % 4 = 0 THEN NULL ELSE "
             "'R-' || x END FROM n");
    // The trigram index folds É into é, the search's lower() does not: a candidate it leaves out.
    exec_sql(app, "INSERT INTO items (designation, reference) VALUES ('ÉTRIER 9', 'R-ET')");
    exec_sql(app, fmt::format("INSERT OR IGNORE INTO stock_items (warehouse_id, item_id, quantity, average_cost) "
                              "SELECT w.id, i.id, (i.id * w.id) % 9 - 2, 1.5 FROM items i, (SELECT {} AS id UNION ALL "
                              "SELECT {} UNION ALL SELECT {}) w WHERE (i.id + w.id) % 3 <> 0",
                              kMain, w2, w3));
  }
  std::vector<std::pair<Json, Json>> filters() const {
    // Searches of three letters and more are narrowed by the products' trigram index; one holding
    // a LIKE wildcard, or shorter, walks the names.
    return {{nullptr, nullptr}, {w3, nullptr},       {nullptr, "filtre"}, {kMain, "r-1"},
            {w2, "TRI"},        {nullptr, "fil_re"}, {nullptr, "étrier"}};
  }
  // The keys of the statement that sorts every row of the filter.
  std::vector<std::string> sorted_keys(const Json& warehouse, const Json& search, int64_t limit, int64_t offset) {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto st = (*conn)->prepare(kStockPageSql);
    EXPECT_TRUE(st) << st.error();
    std::optional<int64_t> w;
    if (!warehouse.is_null()) w = warehouse.get<int64_t>();
    std::optional<std::string> text;
    if (!search.is_null()) text = search.get<std::string>();
    EXPECT_TRUE(st->bind(w, text, limit, offset));
    std::vector<std::string> out;
    while (st->step().value()) {
      out.push_back(fmt::format("{}@{}", st->row().get<int64_t>(1).value(), st->row().get<int64_t>(0).value()));
    }
    return out;
  }
  // Σ quantity, Σ quantity × average cost and the rows at or below their minimum, summed here.
  static std::tuple<double, double, int64_t> indicators_of(const Json& levels) {
    double units = 0, value = 0;
    int64_t alerts = 0;
    for (const Json& r : levels) {
      units += r["quantity"].get<double>();
      value += r["quantity"].get<double>() * r["averageCost"].get<double>();
      alerts += r["quantity"].get<double>() <= r["minimumQuantity"].get<double>() ? 1 : 0;
    }
    return {units, value, alerts};
  }
  static Json place(const Json& row) {
    return {{"designation", row["designation"]}, {"itemId", row["itemId"]}, {"warehouseId", row["warehouseId"]}};
  }
  int64_t w2 = 0;
  int64_t w3 = 0;
};

TEST_F(StockPageTest, PagesTogetherAreTheWholeListAndCarryItsIndicators) {
  struct Filter {
    Json warehouse;
    Json search;
  };
  for (const Filter& f : std::vector<Filter>{{nullptr, nullptr}, {kMain, nullptr}, {nullptr, "plq"}, {w2, "a"}}) {
    const Json whole = app.ok("get_stock", {{"warehouseId", f.warehouse}, {"search", f.search}});
    for (const int64_t size : {1, 2, 3, 200}) {
      std::vector<std::string> paged;
      Json page;
      for (int64_t offset = 0; offset < 8; offset += size) {
        page = app.ok("get_stock_page",
                      {{"warehouseId", f.warehouse}, {"search", f.search}, {"limit", size}, {"offset", offset}});
        for (const std::string& key : keys(page["rows"])) paged.push_back(key);
        EXPECT_EQ(page["offset"], offset);
      }
      // The same rows in the same order; within one designation by product, then warehouse.
      std::vector<std::tuple<std::string, int64_t, int64_t>> sorted;
      for (const Json& r : whole) {
        sorted.emplace_back(r["designation"], r["itemId"], r["warehouseId"]);
      }
      std::stable_sort(sorted.begin(), sorted.end());
      std::vector<std::string> expected;
      for (const auto& [name, item_id, warehouse_id] : sorted)
        expected.push_back(fmt::format("{}@{}", item_id, warehouse_id));
      EXPECT_EQ(paged, expected) << dump_json(f.warehouse) << " " << dump_json(f.search) << " size " << size;

      const auto [units, value, alerts] = indicators_of(whole);
      EXPECT_EQ(page["total"], whole.size());
      EXPECT_DOUBLE_EQ(page["units"].get<double>(), units);
      EXPECT_DOUBLE_EQ(page["value"].get<double>(), value);
      EXPECT_EQ(page["alerts"], alerts);
    }
  }
}

TEST_F(StockPageTest, IndicatorsOfTheOverviewsExamples) {
  // 2.5 units at 100 and 1 unit at 0.125 in the main warehouse; the bougie at 0 counts as an alert
  // (0 ≤ 0); the products above a minimum of 0 do not.
  const Json main = app.ok("get_stock_page", {{"warehouseId", kMain}});
  EXPECT_EQ(main["total"], 3);
  EXPECT_DOUBLE_EQ(main["units"].get<double>(), 3.5);
  EXPECT_DOUBLE_EQ(main["value"].get<double>(), 250.125);
  EXPECT_EQ(main["alerts"], 1);
  const Json other = app.ok("get_stock_page", {{"warehouseId", w2}});
  EXPECT_EQ(other["alerts"], 1);  // 3 ≤ 3; 7 is above
  const Json none = app.ok("get_stock_page", {{"search", "introuvable"}});
  EXPECT_EQ(dump_json(none), R"({"rows":[],"total":0,"units":0.0,"value":0.0,"alerts":0,"limit":50,"offset":0})");
}

TEST_F(StockPageTest, AWindowOutsideItsBoundsIsNormalised) {
  struct Case {
    Json limit;
    Json offset;
    int64_t limit_used;
    int64_t offset_used;
    size_t rows;
  };
  for (const Case& c : std::vector<Case>{{nullptr, nullptr, 50, 0, 5},
                                         {0, -3, 50, 0, 5},
                                         {201, 0, 50, 0, 5},
                                         {200, 4, 200, 4, 1},
                                         {2, 1, 2, 1, 2},
                                         {2, 99, 2, 99, 0}}) {
    const Json page = app.ok("get_stock_page", {{"limit", c.limit}, {"offset", c.offset}});
    EXPECT_EQ(page["limit"], c.limit_used) << dump_json(c.limit);
    EXPECT_EQ(page["offset"], c.offset_used) << dump_json(c.offset);
    EXPECT_EQ(page["rows"].size(), c.rows) << dump_json(c.limit) << " " << dump_json(c.offset);
    EXPECT_EQ(page["total"], 5);
  }
}

// The page walks the names' index, and the second half of the rows from the end: on a few hundred
// rows whose names tie, differ only by case (the order is by bytes) or hold the search's letters,
// every window gives the rows and the order of the statement that sorted them all.
TEST_F(StockPageTest, WalkedPagesAreTheRowsOfTheSortingStatementAtEveryDepth) {
  add_ties();
  size_t compared = 0;
  for (const auto& [warehouse, search] : filters()) {
    const int64_t total = app.ok("get_stock_page", {{"warehouseId", warehouse}, {"search", search}})["total"];
    ASSERT_GT(total, 20) << dump_json(search);
    for (const int64_t limit : {7, 50}) {
      for (int64_t offset = 0; offset <= total + limit; offset += limit) {
        const Json page = app.ok(
            "get_stock_page", {{"warehouseId", warehouse}, {"search", search}, {"limit", limit}, {"offset", offset}});
        const std::vector<std::string> want = sorted_keys(warehouse, search, limit, offset);
        EXPECT_EQ(keys(page["rows"]), want)
            << dump_json(warehouse) << " " << dump_json(search) << " " << limit << "@" << offset;
        compared += want.size();
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

// The screen moves from a row's place: forward after the last row of its page, back before the
// first, and to the end. On rows whose names tie (one product's rows in several warehouses,
// several products of one name), the pages met either way are those of the sorting statement,
// with no indicator read; the indicators come once per filter from the summary.
TEST_F(StockPageTest, MovesByARowsPlaceGiveTheSortingStatementsPagesBothWays) {
  add_ties();
  for (const auto& [warehouse, search] : filters()) {
    const Json filter = {{"warehouseId", warehouse}, {"search", search}};
    const std::string label = dump_json(filter);
    const Json summary = app.ok("get_stock_summary", filter);
    const int64_t total = summary["total"];
    ASSERT_GT(total, 20) << label;
    const Json whole = app.ok("get_stock_page", {{"warehouseId", warehouse}, {"search", search}, {"limit", 200}});
    for (const char* name : {"total", "units", "value", "alerts"}) EXPECT_EQ(summary[name], whole[name]) << label;
    const std::vector<std::string> all = sorted_keys(warehouse, search, total + 1, 0);
    ASSERT_EQ(all.size(), static_cast<size_t>(total));
    for (const int64_t limit : {1, 7, 50}) {
      // Forward from the first page.
      std::vector<std::string> forward;
      Json page = app.ok("get_stock_page",
                         {{"warehouseId", warehouse}, {"search", search}, {"limit", limit}, {"indicators", false}});
      for (int turns = 0; !page["rows"].empty() && turns < 1000; ++turns) {
        EXPECT_TRUE(page["total"].is_null() && page["value"].is_null()) << label;
        for (const std::string& key : keys(page["rows"])) forward.push_back(key);
        page = app.ok(
            "get_stock_page",
            {{"warehouseId", warehouse}, {"search", search}, {"limit", limit}, {"after", place(page["rows"].back())}});
      }
      EXPECT_EQ(forward, all) << label << " by " << limit;
      // Back from the last page.
      std::vector<std::string> backward;
      page = app.ok("get_stock_page",
                    {{"warehouseId", warehouse}, {"search", search}, {"limit", limit}, {"fromEnd", true}});
      EXPECT_EQ(keys(page["rows"]), std::vector<std::string>(all.end() - std::min<int64_t>(limit, total), all.end()))
          << label;
      for (int turns = 0; !page["rows"].empty() && turns < 1000; ++turns) {
        const std::vector<std::string> rows = keys(page["rows"]);
        backward.insert(backward.begin(), rows.begin(), rows.end());
        page = app.ok("get_stock_page", {{"warehouseId", warehouse},
                                         {"search", search},
                                         {"limit", limit},
                                         {"before", place(page["rows"].front())}});
      }
      EXPECT_EQ(backward, all) << label << " by " << limit;
    }
  }
}

// After stock writes the moves still give the sorting statement's rows, and the summary the very
// figures of the rows: a product named like the place's row, a row gone, a quantity changed.
TEST_F(StockPageTest, AfterStockWritesTheMovesAndTheSummaryFollowTheRows) {
  add_ties();
  const Json first = app.ok("get_stock_page", {{"limit", 50}, {"indicators", false}});
  const Json at = first["rows"][49];
  const std::string name = at["designation"];
  const int64_t twin = item(name, "none", "TWIN");
  set_stock(kMain, twin, 4, 2.25);
  exec_sql(app,
           fmt::format("DELETE FROM stock_items WHERE item_id = {} AND warehouse_id <> {}",
                       first["rows"][48]["itemId"].get<int64_t>(), first["rows"][48]["warehouseId"].get<int64_t>()));
  exec_sql(app, "UPDATE stock_items SET quantity = quantity + 0.1, minimum_quantity = 1 WHERE id % 4 = 0");
  const std::vector<std::string> all = sorted_keys(nullptr, nullptr, 10000, 0);
  const auto from = std::find(all.begin(), all.end(),
                              fmt::format("{}@{}", at["itemId"].get<int64_t>(), at["warehouseId"].get<int64_t>()));
  ASSERT_NE(from, all.end());
  const Json next = app.ok("get_stock_page", {{"limit", 50}, {"after", place(at)}});
  EXPECT_EQ(keys(next["rows"]), std::vector<std::string>(from + 1, from + 51));
  EXPECT_NE(std::find(from + 1, from + 51, fmt::format("{}@{}", twin, kMain)), from + 51);
  const Json back = app.ok("get_stock_page", {{"limit", 50}, {"before", place(next["rows"][0])}});
  EXPECT_EQ(keys(back["rows"]), std::vector<std::string>(from - std::min<ptrdiff_t>(49, from - all.begin()), from + 1));

  const Json whole = app.ok("get_stock", {{"warehouseId", nullptr}, {"search", nullptr}});
  const auto [units, value, alerts] = indicators_of(whole);
  const Json summary = app.ok("get_stock_summary");
  EXPECT_EQ(summary["total"], whole.size());
  // Summed here in another order than SQLite's: equal but for the last bits.
  EXPECT_NEAR(summary["units"].get<double>(), units, 1e-9 * units);
  EXPECT_NEAR(summary["value"].get<double>(), value, 1e-9 * value);
  EXPECT_EQ(summary["alerts"], alerts);
}

// A search whose trigram candidates are too many to sort walks the names among them; one with a
// few reads them alone; a text with LIKE's wildcards asks the index for its longest run between
// them: either way the pages, their places and the summary are the sorting statement's.
TEST_F(StockPageTest, ASearchWithManyOrFewCandidatesGivesTheSortingStatementsRows) {
  exec_sql(app,
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10100) "
           "INSERT INTO items (designation, reference) SELECT 'Zeta pièce ' || (x % 40), 'ZT-' || x FROM n");
  exec_sql(app, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) SELECT w, id, "
                            "id % 5, 0.75 FROM items, (SELECT {} AS w UNION ALL SELECT {}) WHERE reference LIKE 'ZT-%' "
                            "AND (w = {} OR id % 3 = 0)",
                            kMain, w2, kMain));
  for (const char* text : {"zeta", "pièce 1", "ZT-2", "zz-aucun", "ze_a%1", "%ièce 3_"}) {
    const Json search = text;
    const std::vector<std::string> all = sorted_keys(nullptr, search, 100000, 0);
    const auto total = static_cast<int64_t>(all.size());
    const auto rows = [&](int64_t from, int64_t count) {
      return std::vector<std::string>(all.begin() + std::min(from, total), all.begin() + std::min(from + count, total));
    };
    const Json summary = app.ok("get_stock_summary", {{"search", search}});
    EXPECT_EQ(summary["total"], total) << text;
    const Json first = app.ok("get_stock_page", {{"search", search}, {"indicators", false}});
    EXPECT_EQ(keys(first["rows"]), rows(0, 50)) << text;
    if (total < 2) continue;
    const Json whole = app.ok("get_stock_page", {{"search", search}, {"limit", 200}});
    for (const char* name : {"total", "units", "value", "alerts"}) EXPECT_EQ(summary[name], whole[name]) << text;
    const int64_t middle = total / 2;
    const Json row = app.ok("get_stock_page", {{"search", search}, {"limit", 1}, {"offset", middle - 1}})["rows"][0];
    EXPECT_EQ(keys(app.ok("get_stock_page", {{"search", search}, {"after", place(row)}})["rows"]), rows(middle, 50))
        << text;
    EXPECT_EQ(keys(app.ok("get_stock_page", {{"search", search}, {"before", place(row)}})["rows"]),
              rows(std::max<int64_t>(0, middle - 51), std::min<int64_t>(50, middle - 1)))
        << text;
    EXPECT_EQ(keys(app.ok("get_stock_page", {{"search", search}, {"limit", 20}, {"fromEnd", true}})["rows"]),
              rows(std::max<int64_t>(0, total - 20), 20))
        << text;
    EXPECT_EQ(keys(app.ok("get_stock_page", {{"search", search}, {"limit", 30}, {"offset", middle}})["rows"]),
              rows(middle, 30))
        << text;
  }
}

TEST_F(StockPageTest, OnePlaceAtATime) {
  const Json at = {{"designation", "Bougie"}, {"itemId", 1}, {"warehouseId", 1}};
  EXPECT_EQ(app.error("get_stock_page", {{"after", at}, {"before", at}}),
            "Une seule position de page à la fois : après, avant ou depuis la fin.");
  EXPECT_EQ(app.error("get_stock_page", {{"after", at}, {"fromEnd", true}}),
            "Une seule position de page à la fois : après, avant ou depuis la fin.");
  EXPECT_NE(app.error("get_stock_page", {{"after", {{"designation", "Bougie"}}}}), "");
}

}  // namespace
}  // namespace orv
