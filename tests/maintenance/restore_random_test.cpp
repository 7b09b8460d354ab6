// Random edits of a real backup, of the kinds a hand edit with sqlite3 makes: search triggers (and
// the products page's copies') dropped while rows are written (and sometimes put back), a kept
// count changed, values of another kind, a column removed, audit rows added. Each restore either
// refuses the file naming what it found, or, after the switch, every screen's read works, every
// product and client is found by its name (on the products page too), the health report finds
// nothing left, and the audit rows written since the backup are there with one row for the
// restore. Seeded: ORVANTA_RESTORE_SEED replays a seed, ORVANTA_RESTORE_RUNS sets the runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "db/connection.h"
#include "files_test_util.h"
#include "support/random_runs.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

void run_sql(const fs::path& file, const std::string& sql) {
  auto conn = db::Connection::open(file);
  ASSERT_TRUE(conn) << conn.error();
  auto r = conn->exec(sql);
  ASSERT_TRUE(r) << r.error() << " in " << sql;
}

std::string text_in(const fs::path& file, const std::string& sql) {
  auto conn = db::Connection::open_existing(file);
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto v = conn->query_value<std::string>(sql);
  EXPECT_TRUE(v) << v.error() << " in " << sql;
  return v.value_or("");
}

std::vector<std::string> texts_of(test::TestApp& app, const std::string& sql) { return test::sql_rows(app, sql); }

TEST(RestoreRandom, EveryEditedBackupIsRefusedByNameOrRestoredWhole) {
  const uint64_t seed = test::announced_seed("restore-random", "ORVANTA_RESTORE_SEED");
  const uint64_t runs = test::env_number("ORVANTA_RESTORE_RUNS", 6);
  std::mt19937_64 rng(seed);
  auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };

  test::TempDir data, backups, edited;
  auto app = std::make_unique<test::TestApp>(test::copy_of_template(data.path()));
  // The backup holds a trail of its own, as a shop's does (an edit may empty it).
  app->ok("create_user", {{"input",
                           {{"username", "avant"}, {"displayName", "Avant"}, {"password", "motdepasse"},
                            {"roleCodes", {"sales"}}}}});
  for (int i = 0; i < 8; ++i) {
    app->ok("create_client", {{"input", {{"contactName", fmt::format("Client {} Amrani", i)}}}});
    test::exec_sql(*app, fmt::format("INSERT INTO items(designation, reference, unit_price_ht) VALUES "
                                     "('Plaquette {0} avant', 'PLQ-{0}', {1})",
                                     i, 100 * (i + 1)));
  }
  test::exec_sql(*app, "INSERT INTO stock_items(warehouse_id, item_id, quantity) SELECT 1, id, 4 FROM items");
  const fs::path backup = app->ok("backup_database", {{"directory", backups.path().string()}}).get<std::string>();
  const std::string update_trigger = text_in(backup, "SELECT sql FROM sqlite_master WHERE name='item_search_update'");
  const std::string insert_trigger = text_in(backup, "SELECT sql FROM sqlite_master WHERE name='client_search_insert'");
  const std::string page_trigger =
      text_in(backup, "SELECT sql FROM sqlite_master WHERE name='item_page_columns_item_update'");

  for (uint64_t run = 0; run < runs; ++run) {
    SCOPED_TRACE(fmt::format("run {} (seed {})", run, seed));
    // The trail the live base writes after the backup.
    const int64_t audit_before = test::sql_int(*app, "SELECT COALESCE(MAX(id),0) FROM audit_events");
    const int64_t since = static_cast<int64_t>(pick(3));
    for (int64_t i = 0; i < since; ++i) {
      app->ok("create_user", {{"input",
                               {{"username", fmt::format("u{}x{}", run, i)},
                                {"displayName", "U"},
                                {"password", "motdepasse"},
                                {"roleCodes", {"sales"}}}}});
    }
    const std::vector<std::string> written =
        texts_of(*app, fmt::format("SELECT module || '/' || action || '/' || COALESCE(reference,'') FROM "
                                   "audit_events WHERE id > {} ORDER BY id",
                                   audit_before));

    const fs::path file = edited.path() / fmt::format("edited-{}.db", run);
    fs::copy_file(backup, file);
    std::string refusal;
    const uint64_t kind = pick(4);
    if (kind == 0) {
      // Triggers away while rows are written (the products page's copies' with the search's or
      // not); put back by hand or not. A scope's kept count changed by hand or not.
      const bool page_too = pick(2) == 0;
      run_sql(file, fmt::format("DROP TRIGGER item_search_update; DROP TRIGGER client_search_insert;{2}"
                                "UPDATE items SET designation='Disque {0} ventilé' WHERE id=(SELECT id FROM items "
                                "ORDER BY id LIMIT 1 OFFSET {1});"
                                "INSERT INTO clients(contact_name) VALUES ('Nouveau {0} Zerrouki');",
                                run, pick(8), page_too ? "DROP TRIGGER item_page_columns_item_update;" : ""));
      if (pick(2) == 0) {
        run_sql(file, update_trigger + ";" + insert_trigger + ";" + (page_too ? page_trigger + ";" : ""));
      }
      if (pick(2) == 0) run_sql(file, fmt::format("UPDATE item_page_scope_counts SET items=items+{}", 1 + pick(5)));
    } else if (kind == 1) {
      struct Odd {
        const char* table;
        const char* column;
        const char* value;
        const char* kind;
      };
      const Odd odds[] = {{"items", "unit_price_ht", "'cher'", "text"},
                          {"clients", "contact_name", "x'00ff'", "blob"},
                          {"stock_items", "quantity", "'trois'", "text"}};
      const Odd& odd = odds[pick(3)];
      const std::string row = text_in(file, fmt::format("SELECT CAST(id AS TEXT) FROM {} WHERE id IN (SELECT id FROM "
                                                        "{} ORDER BY id LIMIT 1 OFFSET {})",
                                                        odd.table, odd.table, pick(4)));
      run_sql(file, fmt::format("UPDATE {} SET {}={} WHERE id={}", odd.table, odd.column, odd.value, row));
      refusal = fmt::format(
          "Valeur d'un autre type dans cette sauvegarde : table {}, ligne {}, colonne {} ({}). Corrigez-la ou "
          "choisissez une autre sauvegarde.",
          odd.table, row, odd.column, odd.kind);
    } else if (kind == 2) {
      const char* columns[] = {"email", "phone", "notes"};
      const char* column = columns[pick(3)];
      // What refers to the column goes first, as sqlite3 asks before it drops one.
      auto conn = db::Connection::open(file);
      ASSERT_TRUE(conn) << conn.error();
      auto keepers = conn->query_all(
          "SELECT type || ' \"' || name || '\"' FROM sqlite_master WHERE tbl_name='clients' "
          "AND type IN ('trigger','index') AND sql IS NOT NULL",
          [](const db::Row& r) { return r.get<std::string>(0); });
      ASSERT_TRUE(keepers) << keepers.error();
      for (const std::string& k : *keepers) ASSERT_TRUE(conn->exec("DROP " + k)) << k;
      ASSERT_TRUE(conn->exec(fmt::format("ALTER TABLE clients DROP COLUMN {}", column)));
      refusal = "La table clients de cette sauvegarde n'a pas la définition attendue.";
    } else {
      // The copy's trail emptied or not, the added row dated now or after every row written here.
      if (pick(2) == 0) run_sql(file, "DELETE FROM audit_events");
      run_sql(file, fmt::format("INSERT INTO audit_events(occurred_at, action, module, reference) VALUES "
                                "(datetime('now', '+{} day'), 'create', 'users', 'dans la copie')",
                                pick(2)));
    }

    const Json answer = app->call("restore_database", test::restore_answers(*app, file));
    if (!refusal.empty()) {
      EXPECT_EQ(answer.value("error", ""), refusal) << dump_json(answer);
      continue;
    }
    ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
    app.reset();
    app = std::make_unique<test::TestApp>(data.path());

    // Every screen's read, every search by name.
    app->ok("list_clients");
    app->ok("get_stock_page", {{"warehouseId", nullptr}, {"search", nullptr}, {"limit", 50}, {"offset", 0}});
    for (const std::string& name : texts_of(*app, "SELECT designation FROM items WHERE deleted_at IS NULL")) {
      EXPECT_GE(app->ok("search_items", {{"search", name}, {"categoryId", nullptr}, {"limit", 20}}).size(), 1U) << name;
    }
    // The products page finds each by its name, and counts what it lists.
    auto page = [&](Json query) {
      query.update({{"page", 1}, {"pageSize", 100}, {"scope", "all"}});
      return app->ok("list_items_paginated", Json{{"query", query}});
    };
    for (const std::string& name :
         texts_of(*app, "SELECT designation FROM items WHERE archived_at IS NULL AND deleted_at IS NULL")) {
      EXPECT_GE(page({{"search", name}})["total"].get<int64_t>(), 1) << name;
    }
    const Json listed = page(Json::object());
    EXPECT_EQ(listed["total"].get<size_t>(), listed["items"].size());
    for (const std::string& name : texts_of(*app, "SELECT contact_name FROM clients WHERE is_system=0")) {
      EXPECT_GE(app->ok("search_clients", {{"search", name}, {"limit", 20}}).size(), 1U) << name;
    }
    const Json health = app->ok("run_data_health_check");
    EXPECT_THAT(health["valuesOfAnotherKind"], testing::IsEmpty());
    EXPECT_THAT(health["searchIndexesOutOfStep"], testing::IsEmpty());
    EXPECT_THAT(health["alteredTables"], testing::IsEmpty());
    // The rows since the backup, then the restore's.
    std::vector<std::string> expected = written;
    expected.push_back(fmt::format("backup/restore/{}", file.filename().string()));
    const std::vector<std::string> tail = texts_of(
        *app, fmt::format("SELECT module || '/' || action || '/' || COALESCE(reference,'') FROM (SELECT * FROM "
                          "audit_events ORDER BY id DESC LIMIT {}) ORDER BY id",
                          expected.size()));
    EXPECT_EQ(tail, expected);
  }
}

}  // namespace
}  // namespace orv
