// The start-up repairs that a healthy file does not need: a product's default price and the
// uniqueness of the clients' external keys. Each still runs when its condition can hold, a row
// changed by hand outside the program included, and leaves a healthy file untouched.
#include <gtest/gtest.h>

#include <memory>

#include "parties/parties_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_int;
using test::sql_rows;

std::vector<std::string> default_prices(test::TestApp& app) {
  return sql_rows(app,
                  "SELECT item_id, amount, currency_code, is_default FROM item_prices WHERE label = 'par défaut' "
                  "ORDER BY item_id");
}

TEST(StartupRepairs, ADefaultPriceRemovedOrRelabelledByHandComesBackAtTheNextStart) {
  test::TempDir dir;
  auto app = std::make_unique<test::TestApp>(dir.path());
  exec_sql(*app,
           "INSERT INTO items (id, designation, unit_price_ht) VALUES (1, 'Filtre', 1200), (2, 'Disque', 3500), "
           "(3, 'Bougie', 450)");
  app.reset();
  app = std::make_unique<test::TestApp>(dir.path());
  ASSERT_EQ(default_prices(*app), (std::vector<std::string>{"1|1200|DZD|1", "2|3500|DZD|1", "3|450|DZD|1"}));

  // A healthy file: the next start inserts nothing, not even an ignored row (the sequence stays).
  exec_sql(*app, "UPDATE item_prices SET amount = 999 WHERE item_id = 1");
  const int64_t sequence = sql_int(*app, "SELECT seq FROM sqlite_sequence WHERE name = 'item_prices'");
  app.reset();
  app = std::make_unique<test::TestApp>(dir.path());
  EXPECT_EQ(default_prices(*app), (std::vector<std::string>{"1|999|DZD|1", "2|3500|DZD|1", "3|450|DZD|1"}));
  EXPECT_EQ(sql_int(*app, "SELECT seq FROM sqlite_sequence WHERE name = 'item_prices'"), sequence);

  struct Case {
    std::string by_hand;
    std::vector<std::string> after;
  };
  for (const Case& c : std::vector<Case>{
           {"DELETE FROM item_prices WHERE item_id = 2", {"1|999|DZD|1", "2|3500|DZD|1", "3|450|DZD|1"}},
           {"UPDATE item_prices SET label = 'gros' WHERE item_id = 3; UPDATE items SET unit_price_ht = 500 WHERE id = "
            "3",
            {"1|999|DZD|1", "2|3500|DZD|1", "3|500|DZD|1"}},
           {"INSERT INTO items (id, designation, unit_price_ht) VALUES (7, 'Courroie', 80)",
            {"1|999|DZD|1", "2|3500|DZD|1", "3|500|DZD|1", "7|80|DZD|1"}},
           // A price outliving a product removed with the foreign keys off, beside a product added
           // without one: as many default prices as products, one of them lacking.
           {"PRAGMA foreign_keys = OFF; DELETE FROM items WHERE id = 1; "
            "INSERT INTO items (id, designation, unit_price_ht) VALUES (8, 'Durite', 60); PRAGMA foreign_keys = ON",
            {"1|999|DZD|1", "2|3500|DZD|1", "3|500|DZD|1", "7|80|DZD|1", "8|60|DZD|1"}},
           // What keeps the list of the products lacking one removed by hand, then a price removed.
           {"DROP TRIGGER default_price_watch_price_delete; DELETE FROM item_prices WHERE item_id = 7",
            {"1|999|DZD|1", "2|3500|DZD|1", "3|500|DZD|1", "7|80|DZD|1", "8|60|DZD|1"}},
       }) {
    exec_sql(*app, c.by_hand);
    app.reset();
    app = std::make_unique<test::TestApp>(dir.path());
    EXPECT_EQ(default_prices(*app), c.after) << c.by_hand;
  }
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM item_prices WHERE label = 'gros'"), 1);
  // After the repairs, nothing is left to repair.
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM items_lacking_default_price"), 0);
}

TEST(StartupRepairs, DuplicateExternalKeysAreClearedWheneverTheUniqueIndexIsNotThere) {
  test::TempDir dir;
  auto app = std::make_unique<test::TestApp>(dir.path());
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_clients_external_key'"), 1);
  struct Case {
    std::string index_by_hand;
  };
  for (const Case& c : std::vector<Case>{{"DROP INDEX idx_clients_external_key"},
                                         {"DROP INDEX idx_clients_external_key; "
                                          "CREATE INDEX idx_clients_external_key ON clients(external_key)"}}) {
    exec_sql(*app, "DELETE FROM clients WHERE contact_name LIKE 'Double %'");
    exec_sql(*app, c.index_by_hand);
    exec_sql(*app,
             "INSERT INTO clients (contact_name, external_key) VALUES ('Double 1', 'K'), ('Double 2', 'K'), "
             "('Double 3', 'L')");
    app.reset();
    app = std::make_unique<test::TestApp>(dir.path());
    EXPECT_EQ(sql_rows(*app,
                       "SELECT contact_name, COALESCE(external_key, '-') FROM clients "
                       "WHERE contact_name LIKE 'Double %' ORDER BY id"),
              (std::vector<std::string>{"Double 1|K", "Double 2|-", "Double 3|L"}))
        << c.index_by_hand;
  }
  // The unique index is back when it was dropped: a second key K is refused from then on.
  exec_sql(*app, "DELETE FROM clients WHERE contact_name LIKE 'Double %'; DROP INDEX idx_clients_external_key");
  app.reset();
  app = std::make_unique<test::TestApp>(dir.path());
  exec_sql(*app, "INSERT INTO clients (contact_name, external_key) VALUES ('Double 1', 'K')");
  auto conn = app->state().db->lock();
  ASSERT_TRUE(conn);
  auto second = (*conn)->exec("INSERT INTO clients (contact_name, external_key) VALUES ('Double 2', 'K')");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "UNIQUE constraint failed: clients.external_key");
}

}  // namespace
}  // namespace orv
