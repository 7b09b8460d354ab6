// Values of another kind than their column's in a live base edited by hand: the screen that lists
// one does not open until the correction the health report offers has turned each into a value of
// its column's kind, named with what it became.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "files_test_util.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::sql_int;
using test::sql_text;

TEST(ValueRepair, EachValueOfAnotherKindBecomesOneOfItsColumnsAndTheScreensOpen) {
  test::TempDir data;
  test::TestApp app(test::copy_of_template(data.path()));
  test::exec_sql(app,
                 "INSERT INTO items(designation, reference, unit_price_ht) VALUES ('Disque ventilé XR', 'DSQ-280', 4500),"
                 "('Plaquette avant', 'PLQ-1', 1200), ('Courroie', 'CRR-1', 800);"
                 "INSERT INTO clients(contact_name) VALUES ('Amine Kaci');"
                 "INSERT INTO stock_items(warehouse_id, item_id, quantity) SELECT 1, id, 3 FROM items "
                 "WHERE reference='DSQ-280';");
  const int64_t disc = sql_int(app, "SELECT id FROM items WHERE reference='DSQ-280'");
  const int64_t pads = sql_int(app, "SELECT id FROM items WHERE reference='PLQ-1'");
  const int64_t belt = sql_int(app, "SELECT id FROM items WHERE reference='CRR-1'");
  const int64_t client = sql_int(app, "SELECT id FROM clients WHERE contact_name='Amine Kaci'");
  const int64_t stock = sql_int(app, "SELECT id FROM stock_items WHERE item_id=(SELECT id FROM items WHERE reference='DSQ-280')");
  test::exec_sql(app, fmt::format("UPDATE items SET unit_price_ht=' 12,50 ' WHERE id={0};"
                                  "UPDATE items SET unit_price_ht='cher' WHERE id={1};"
                                  "UPDATE items SET unit_price_ht=x'3135' WHERE id={2};"
                                  "UPDATE clients SET contact_name=CAST(contact_name AS BLOB) WHERE id={3};"
                                  "UPDATE stock_items SET quantity='trois', maximum_quantity='beaucoup' WHERE id={4};",
                                  disc, pads, belt, client, stock));
  const int64_t queued = sql_int(app, "SELECT COUNT(*) FROM sync_queue");
  const Json stock_page = {{"warehouseId", nullptr}, {"search", nullptr}, {"limit", 50}, {"offset", 0}};
  const Json item_search = {{"search", "Disque"}, {"categoryId", nullptr}, {"limit", 20}};
  // The locked screens, as a hand edit leaves them.
  EXPECT_TRUE(app.call("search_items", item_search).contains("error"));
  EXPECT_TRUE(app.call("list_clients").contains("error"));
  EXPECT_TRUE(app.call("get_stock_page", stock_page).contains("error"));
  ASSERT_EQ(app.ok("run_data_health_check")["valuesOfAnotherKind"].size(), 5U);

  const Json report = app.ok("repair_values_of_another_kind");
  EXPECT_THAT(report["corrected"],
              testing::UnorderedElementsAre(
                  fmt::format("table items, ligne {}, colonne unit_price_ht (text) : «  12,50  » devient 12.5", disc),
                  fmt::format("table items, ligne {}, colonne unit_price_ht (text) : « cher » devient 0", pads),
                  fmt::format("table items, ligne {}, colonne unit_price_ht (blob) : (octets) devient 15", belt),
                  fmt::format("table clients, ligne {}, colonne contact_name (blob) : (octets) devient « Amine Kaci »",
                              client),
                  fmt::format("table stock_items, ligne {}, colonne quantity (text) : « trois » devient 0", stock),
                  // The row's second value, found once its first is corrected.
                  fmt::format("table stock_items, ligne {}, colonne maximum_quantity (text) : « beaucoup » devient NULL",
                              stock)));
  EXPECT_EQ(sql_text(app, fmt::format("SELECT typeof(unit_price_ht) || ' ' || unit_price_ht FROM items WHERE id={}",
                                      disc)),
            "real 12.5");
  EXPECT_EQ(sql_text(app, fmt::format("SELECT typeof(contact_name) FROM clients WHERE id={}", client)), "text");

  // The screens open; nothing was left for the report, nothing queued for the marketplace.
  EXPECT_EQ(app.ok("search_items", item_search).size(), 1U);
  EXPECT_THAT(dump_json(app.ok("list_clients")), testing::HasSubstr("Amine Kaci"));
  app.ok("get_stock_page", stock_page);
  EXPECT_THAT(app.ok("run_data_health_check")["valuesOfAnotherKind"], testing::IsEmpty());
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sync_queue"), queued);
  // Its safety copy holds the values as they were; the run log and the audit trail say what was done.
  ASSERT_TRUE(fs::exists(report["backupPath"].get<std::string>()));
  {
    auto copy = db::Connection::open_existing(report["backupPath"].get<std::string>());
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->query_value<std::string>(fmt::format("SELECT unit_price_ht FROM items WHERE id={}", pads)).value_or(""),
              "cher");
  }
  EXPECT_EQ(sql_text(app, "SELECT status || ' ' || affected_rows FROM data_repair_runs "
                          "WHERE repair_code='values-of-another-kind'"),
            "completed 6");
  EXPECT_EQ(sql_text(app, "SELECT reference FROM audit_events WHERE action='repair_values'"), "6 valeur(s) corrigée(s)");

  EXPECT_EQ(app.call("repair_values_of_another_kind").value("error", ""),
            "Aucune valeur d'un autre type n'a été trouvée.");
}

}  // namespace
}  // namespace orv
