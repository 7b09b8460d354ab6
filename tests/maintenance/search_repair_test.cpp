// The repair of the search indexes out of step: each is made again from its table in short steps,
// beside the writer. Between two steps a sale is served, and the rows written meanwhile, on either
// side of the point the refill has reached, are found afterwards as they then stand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "app/call_scheduler.h"
#include "core/json.h"
#include "db/connection.h"
#include "schema/search_indexes.h"
#include "files_test_util.h"
#include "maintenance/work_progress.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::sql_int;
using test::sql_text;

// An answer handed back from a lane's thread, waited for a bounded time.
struct Answered {
  std::promise<std::string> promise;
  std::future<std::string> future = promise.get_future();
  std::function<void(std::string)> done() {
    return [this](std::string a) { promise.set_value(std::move(a)); };
  }
  Json get(std::chrono::milliseconds bound = 10s) {
    if (future.wait_for(bound) != std::future_status::ready) return Json{{"error", "pas de réponse"}};
    auto parsed = parse_json(future.get());
    return parsed ? *parsed : Json{{"error", "réponse illisible"}};
  }
};

// The repair run on the program's lanes to its answer; the observer and the lanes then gone.
Json repaired(std::unique_ptr<CallScheduler>& scheduler) {
  Answered repair;
  scheduler->submit_call(1, "repair_search_indexes", Json::object(), repair.done());
  Json done = repair.get(60s);
  set_work_progress_observer({});
  scheduler.reset();
  return done;
}

size_t found_items(test::TestApp& app, const std::string& text) {
  return app.ok("search_items", {{"search", text}, {"categoryId", nullptr}, {"limit", 20}}).size();
}

class SearchRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    // More products than one step makes, so that the refill of the products takes three.
    test::exec_sql(app, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 4500) "
                        "INSERT INTO items(designation, reference, unit_price_ht) "
                        "SELECT 'Filtre ' || i || ' huile', 'FLT-' || i, 500 FROM n");
    first = sql_int(app, "SELECT MIN(id) FROM items WHERE reference LIKE 'FLT-%'");
    last = sql_int(app, "SELECT MAX(id) FROM items");
    // Written while the triggers were away, as a hand edit with sqlite3 does, then put back.
    const std::string item_update = sql_text(app, "SELECT sql FROM sqlite_master WHERE name='item_search_update'");
    const std::string client_insert = sql_text(app, "SELECT sql FROM sqlite_master WHERE name='client_search_insert'");
    const std::string tails_update = sql_text(app, "SELECT sql FROM sqlite_master WHERE name='item_search_tails_update'");
    const std::string client_tails = sql_text(app, "SELECT sql FROM sqlite_master WHERE name='client_search_tails_insert'");
    test::exec_sql(app, fmt::format("DROP TRIGGER item_search_update; DROP TRIGGER client_search_insert;"
                                    "DROP TRIGGER item_search_tails_update; DROP TRIGGER client_search_tails_insert;"
                                    "UPDATE items SET designation='Disque ventilé XR', reference='DSQ-280' "
                                    "WHERE id={0};"
                                    "UPDATE items SET designation='Plaquette céramique' WHERE id={1};"
                                    "INSERT INTO clients(contact_name) VALUES ('Brahim Zerrouki');"
                                    "{2}; {3}; {4}; {5};",
                                    first + 10, last - 10, item_update, client_insert, tails_update, client_tails));
    for (const char* name : {"item_search_insert", "item_search_delete", "item_search_update", "client_search_insert",
                             "item_search_tails_update"}) {
      own_triggers.push_back(sql_text(app, fmt::format("SELECT sql FROM sqlite_master WHERE name='{}'", name)));
    }
  }

  test::TestApp app;
  int64_t first = 0, last = 0;
  std::vector<std::string> own_triggers;
};

TEST_F(SearchRepair, EachIndexIsMadeAgainInShortStepsWhileTheTillSells) {
  ASSERT_EQ(app.ok("run_data_health_check")["searchIndexesOutOfStep"],
            Json::array({"item_search", "client_search", "item_search_tails", "client_search_tails"}));
  ASSERT_EQ(found_items(app, "ventilé"), 0U);

  const int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  const Json session = app.ok("open_cashier_session",
                              {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}});
  const Json sale = {
      {"input",
       {{"sessionId", session["id"]},
        {"cashierUserId", cashier},
        {"clientId", nullptr},
        {"lines", Json::array({{{"itemId", first}, {"quantity", 1}, {"unitPriceHt", 500}, {"taxRate", 0}}})},
        {"payment", {{"paymentMethod", "cash"}, {"amountReceived", 500}, {"reference", nullptr}, {"notes", nullptr}}}}}};

  test::exec_sql(app, fmt::format("INSERT INTO stock_items(warehouse_id, item_id, quantity) VALUES (1, {}, 10)", first));
  const int64_t items = sql_int(app, "SELECT COUNT(*) FROM items");
  auto scheduler = program_scheduler(app.state());
  std::atomic<bool> tried{false};
  Json sold, shown, second;
  set_work_progress_observer([&](const WorkStep& s) {
    // Once the first step of the products is made: a sale, and writes on both sides of the point
    // reached (a product passed renamed, one ahead renamed, a passed one deleted, a new one).
    if (s.work != "search_repair" || s.step != "Reconstruction de l’index item_search" || s.done == 0 ||
        s.done == s.total || tried.exchange(true)) {
      return;
    }
    auto w = std::make_shared<Answered>();
    scheduler->submit_call(2, "complete_pos_sale", sale, [w](std::string a) { w->promise.set_value(std::move(a)); });
    sold = w->get(5s);
    auto p = std::make_shared<Answered>();
    scheduler->submit_call(3, "get_work_progress", Json::object(),
                           [p](std::string a) { p->promise.set_value(std::move(a)); });
    shown = p->get(5s);
    second = app.call("repair_search_indexes");
    test::exec_sql(app, fmt::format("UPDATE items SET designation='Amortisseur avant gauche' WHERE id={};"
                                    "UPDATE items SET designation='Courroie crantée' WHERE id={};"
                                    "DELETE FROM items WHERE id={};"
                                    "INSERT INTO items(designation, reference) VALUES ('Rotule direction', 'RTL-9');",
                                    first + 1, last - 1, first + 2));
  });
  const Json done = repaired(scheduler);

  ASSERT_TRUE(done.contains("ok")) << dump_json(done);
  EXPECT_EQ(done["ok"]["rebuilt"], Json::array({"item_search", "client_search", "item_search_tails", "client_search_tails"}));
  ASSERT_TRUE(tried);
  EXPECT_TRUE(sold.contains("ok")) << dump_json(sold);
  EXPECT_EQ(second.value("error", ""), "Une réparation des index de recherche est déjà en cours.") << dump_json(second);
  ASSERT_TRUE(shown.contains("ok")) << dump_json(shown);
  ASSERT_EQ(shown["ok"].size(), 1U) << dump_json(shown);
  EXPECT_EQ(shown["ok"][0]["work"], "search_repair");
  EXPECT_EQ(shown["ok"][0]["done"], 2000);
  EXPECT_EQ(shown["ok"][0]["total"], items);

  // Every row found as it stands, none as it stood.
  for (const char* text : {"Disque ventilé XR", "DSQ-280", "Plaquette céramique", "Amortisseur avant gauche",
                           "Courroie crantée", "Rotule direction", "Filtre 1 huile", "Filtre 4500 huile", "FLT-2250"}) {
    EXPECT_EQ(found_items(app, text), 1U) << text;
  }
  EXPECT_EQ(found_items(app, "Filtre 3 huile"), 0U);  // deleted
  EXPECT_EQ(found_items(app, "Filtre 2 huile"), 0U);  // renamed
  EXPECT_EQ(app.ok("search_clients", {{"search", "Zerrouki"}, {"limit", 20}}).size(), 1U);
  EXPECT_EQ(app.ok("search_clients", {{"search", "ki"}, {"limit", 20}}).size(), 1U);  // by its name's end
  // FTS5's own comparison with the table, the report, the program's own triggers, the run log.
  test::exec_sql(app, "INSERT INTO item_search(item_search, rank) VALUES ('integrity-check', 1);"
                      "INSERT INTO client_search(client_search, rank) VALUES ('integrity-check', 1);");
  EXPECT_THAT(app.ok("run_data_health_check")["searchIndexesOutOfStep"], testing::IsEmpty());
  std::vector<std::string> triggers;
  for (const char* name : {"item_search_insert", "item_search_delete", "item_search_update", "client_search_insert",
                           "item_search_tails_update"}) {
    triggers.push_back(sql_text(app, fmt::format("SELECT sql FROM sqlite_master WHERE name='{}'", name)));
  }
  EXPECT_EQ(triggers, own_triggers);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM app_settings WHERE key LIKE 'search_refill_%'"), 0);
  EXPECT_EQ(sql_text(app, "SELECT status FROM data_repair_runs WHERE repair_code='search-index-rebuild'"), "completed");

  // Nothing left to make: nothing made.
  EXPECT_EQ(app.ok("repair_search_indexes")["rebuilt"], Json::array());
}

// The products page's kept copies and counts out of step under their own triggers (the copies'
// trigger dropped while two products were renamed, then put back; a scope's count changed by
// hand): named by the report, then made again in short steps while the page is served, the
// products written meanwhile kept as they then stand.
TEST(ItemPageRepair, TheKeptCopiesAndCountsAreMadeAgainInShortSteps) {
  test::TestApp app;
  test::exec_sql(app, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 4500) "
                      "INSERT INTO items(designation, reference, unit_price_ht) "
                      "SELECT 'Filtre ' || i || ' huile', 'FLT-' || i, 500 FROM n");
  const int64_t first = sql_int(app, "SELECT MIN(id) FROM items WHERE reference LIKE 'FLT-%'");
  const int64_t last = sql_int(app, "SELECT MAX(id) FROM items");
  const std::string update = sql_text(app, "SELECT sql FROM sqlite_master WHERE name='item_page_columns_item_update'");
  test::exec_sql(app, fmt::format("DROP TRIGGER item_page_columns_item_update;"
                                  "UPDATE items SET designation='Disque ventilé XR', reference='DSQ-280' WHERE id={0};"
                                  "UPDATE items SET designation='Plaquette céramique' WHERE id={1};"
                                  "{2};UPDATE item_page_scope_counts SET items=items+7 WHERE page_scope=1;",
                                  first + 10, last - 10, update));
  const auto page = [&](Json fields) {
    Json q = {{"page", 1}, {"pageSize", 20}, {"scope", "local"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) q[it.key()] = it.value();
    return Json{{"query", q}};
  };
  const int64_t live = sql_int(app, "SELECT COUNT(*) FROM items WHERE archived_at IS NULL AND deleted_at IS NULL");
  ASSERT_EQ(app.ok("run_data_health_check")["searchIndexesOutOfStep"],
            Json::array({"item_page_columns", "item_page_scope_counts"}));
  ASSERT_EQ(app.ok("list_items_paginated", page({{"search", "ventilé"}}))["total"], 0);
  ASSERT_EQ(app.ok("list_items_paginated", page({}))["total"], live + 7);

  auto scheduler = program_scheduler(app.state());
  std::atomic<bool> tried{false};
  Json listed;
  set_work_progress_observer([&](const WorkStep& s) {
    // Once the first step is made: the page served, a product passed and one ahead renamed.
    if (s.work != "search_repair" || s.step != "Reconstruction de l’index item_page_columns" || s.done == 0 ||
        s.done == s.total || tried.exchange(true)) {
      return;
    }
    auto w = std::make_shared<Answered>();
    scheduler->submit_call(2, "list_items_paginated", page({{"search", "Filtre 1 huile"}}),
                           [w](std::string a) { w->promise.set_value(std::move(a)); });
    listed = w->get(5s);
    test::exec_sql(app, fmt::format("UPDATE items SET designation='Amortisseur avant gauche' WHERE id={};"
                                    "UPDATE items SET designation='Courroie crantée' WHERE id={};",
                                    first + 1, last - 1));
  });
  const Json done = repaired(scheduler);

  ASSERT_TRUE(done.contains("ok")) << dump_json(done);
  EXPECT_EQ(done["ok"]["rebuilt"], Json::array({"item_page_columns", "item_page_scope_counts"}));
  ASSERT_TRUE(tried);
  EXPECT_TRUE(listed.contains("ok")) << dump_json(listed);
  for (const char* text : {"Disque ventilé XR", "DSQ-280", "Plaquette céramique", "Amortisseur avant gauche",
                           "Courroie crantée", "Filtre 4500 huile"}) {
    const Json found = app.ok("list_items_paginated", page({{"search", text}}));
    EXPECT_EQ(found["total"], 1) << text;
    EXPECT_EQ(found["items"].size(), 1U) << text;
  }
  EXPECT_EQ(app.ok("list_items_paginated", page({{"search", "Filtre 2 huile"}}))["total"], 0);  // renamed
  EXPECT_EQ(app.ok("list_items_paginated", page({}))["total"], live);
  EXPECT_THAT(app.ok("run_data_health_check")["searchIndexesOutOfStep"], testing::IsEmpty());
  EXPECT_EQ(sql_text(app, "SELECT sql FROM sqlite_master WHERE name='item_page_columns_item_update'"), update);
  EXPECT_EQ(app.ok("repair_search_indexes")["rebuilt"], Json::array());
}

// A refill stopped halfway (the program killed between two steps) leaves triggers that are not
// the program's: the next start makes the index again whole.
TEST(SearchRefillStopped, TheNextStartMakesTheIndexAgainWhole) {
  test::TempDir data;
  std::string own;
  {
    test::TestApp app(test::copy_of_template(data.path()));
    test::exec_sql(app, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 50) "
                        "INSERT INTO items(designation, reference) SELECT 'Filtre ' || i || ' air', 'FLA-' || i FROM n");
    own = sql_text(app, "SELECT sql FROM sqlite_master WHERE name='item_search_update'");
  }
  {
    auto conn = db::Connection::open_existing(data.path() / "orvanta.db");
    ASSERT_TRUE(conn) << conn.error();
    auto refill = db::SearchRefill::begin(*conn, "item_search");
    ASSERT_TRUE(refill && *refill) << (refill ? "" : refill.error());
    ASSERT_TRUE((*refill)->step(*conn, 20)) << "step";
    ASSERT_FALSE((*refill)->finished());
    ASSERT_TRUE(conn->exec("UPDATE items SET designation='Disque ventilé XR' WHERE reference='FLA-40'"));
  }
  test::TestApp app(data.path());
  EXPECT_EQ(sql_text(app, "SELECT sql FROM sqlite_master WHERE name='item_search_update'"), own);
  EXPECT_EQ(found_items(app, "Disque ventilé"), 1U);
  EXPECT_EQ(found_items(app, "Filtre 45 air"), 1U);
  EXPECT_THAT(app.ok("run_data_health_check")["searchIndexesOutOfStep"], testing::IsEmpty());
}

}  // namespace
}  // namespace orv
