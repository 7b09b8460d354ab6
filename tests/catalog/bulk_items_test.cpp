// Bulk product actions: every entry judged by its own statement, the reasons, in-use refusals,
// foreign-key refusals, the marks on archived and deleted rows, the outbox, and a transaction
// that SQLite itself rolls back part-way.
#include <gtest/gtest.h>

#include "catalog_test_util.h"

namespace orv {
namespace {

using test::add_item;
using test::exec_sql;
using test::sql_int;
using test::sql_rows;
using BulkItems = test::CatalogTest;

// Builds the arguments object the bulk commands take. An empty list still becomes a JSON array, so
// `ids({})` sends `{"ids":[]}` and not null.
Json ids(std::initializer_list<int64_t> list) { return Json{{"ids", std::vector<int64_t>(list)}}; }

// Counts the queued product entries. The callers compare the count before and after a call, so
// whatever is already queued does not disturb the result.
int64_t outbox(test::TestApp& app) { return sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='item'"); }

// The cases run in order on the same three rows, and each expects the state the previous command
// left. Moving a case, or adding one in the middle, changes what the following cases must expect.
TEST_F(BulkItems, MarksFollowEachStatementAndItsReason) {
  const int64_t live = add_item(app, "Vivant");
  // Starts out published, so the refused publish can be seen to leave its row as it was: 1|1
  // before and after.
  const int64_t archived = add_item(app, "Archivé", "archived_at, published", "'2025-01-01', 1");
  const int64_t deleted = add_item(app, "Supprimé", "deleted_at", "'2025-01-01'");
  // One row per product as id, published, archived, deleted. The ids rise in order of creation, so
  // `ORDER BY id` gives live, archived, deleted, the order the expected rows are written in.
  const std::string marks = fmt::format(
      "SELECT id, published, archived_at IS NOT NULL, deleted_at IS NOT NULL FROM items WHERE id IN ({},{},{}) "
      "ORDER BY id",
      live, archived, deleted);
  // `answer` is compared as text, so key order and error order count as well as the values.
  // `queued` is the number of outbox entries this one call adds.
  struct Case {
    const char* command;
    std::string answer;
    std::vector<std::string> after;
    int64_t queued;
  };
  // In each case `queued` equals `success`. Publishing accepts the live product twice and refuses
  // the other two: 2. Archiving also accepts the product already archived: 3. Unpublishing and
  // restoring accept all four entries, the deleted product included, and restoring clears both the
  // archive and the deletion mark.
  const Case cases[] = {
      {"bulk_publish_items",
       fmt::format(
           R"({{"requested":4,"success":2,"failed":2,"errors":[{{"itemId":{0},"reason":"Produit introuvable ou archivé"}},{{"itemId":{1},"reason":"Produit introuvable ou archivé"}}]}})",
           archived, deleted),
       {fmt::format("{}|1|0|0", live), fmt::format("{}|1|1|0", archived), fmt::format("{}|0|0|1", deleted)},
       2},
      {"bulk_archive_items",
       fmt::format(
           R"({{"requested":4,"success":3,"failed":1,"errors":[{{"itemId":{},"reason":"Produit introuvable"}}]}})",
           deleted),
       {fmt::format("{}|1|1|0", live), fmt::format("{}|1|1|0", archived), fmt::format("{}|0|0|1", deleted)},
       3},
      {"bulk_unpublish_items",
       R"({"requested":4,"success":4,"failed":0,"errors":[]})",
       {fmt::format("{}|0|1|0", live), fmt::format("{}|0|1|0", archived), fmt::format("{}|0|0|1", deleted)},
       4},
      {"bulk_restore_items",
       R"({"requested":4,"success":4,"failed":0,"errors":[]})",
       {fmt::format("{}|0|0|0", live), fmt::format("{}|0|0|0", archived), fmt::format("{}|0|0|0", deleted)},
       4},
  };
  for (const Case& c : cases) {
    // Taken anew for each command, so the entries of earlier cases do not add up.
    const int64_t before = outbox(app);
    // The live product twice: both entries count.
    EXPECT_EQ(dump_json(app.ok(c.command, ids({live, archived, deleted, live}))), c.answer) << c.command;
    EXPECT_EQ(sql_rows(app, marks), c.after) << c.command;
    EXPECT_EQ(outbox(app) - before, c.queued) << c.command;
  }
  // Missing, zero and negative ids are refused one by one, and the call still commits.
  const int64_t before = outbox(app);
  // Restoring accepted even the deleted product above, so a refusal here can come from nothing but
  // the missing row. The errors keep the order of the request.
  EXPECT_EQ(dump_json(app.ok("bulk_restore_items", ids({0, -3, 999}))),
            R"({"requested":3,"success":0,"failed":3,"errors":[{"itemId":0,"reason":"Produit introuvable"},)"
            R"({"itemId":-3,"reason":"Produit introuvable"},{"itemId":999,"reason":"Produit introuvable"}]})");
  EXPECT_EQ(outbox(app), before);
  EXPECT_EQ(dump_json(app.ok("bulk_delete_items", ids({}))), R"({"requested":0,"success":0,"failed":0,"errors":[]})");
}

// Two kinds of refusal meet in one call: the command's own text for products on documents,
// deliveries or movements, and SQLite's message where a foreign key stops the delete. Neither kind
// keeps the remaining entries from being handled.
TEST_F(BulkItems, DeletionRefusesProductsInUseOrHeldByForeignKeys) {
  const int64_t free = add_item(app, "Libre");
  const int64_t on_document = add_item(app, "Facturé");
  const int64_t on_delivery = add_item(app, "Livré");
  const int64_t on_movement = add_item(app, "Mouvementé");
  const int64_t with_variant = add_item(app, "Varié");
  const int64_t with_stock = add_item(app, "Stocké");
  // Must come before the documents and delivery notes, which take their client from `MAX(id)`.
  exec_sql(app, "INSERT INTO clients (contact_name) VALUES ('C')");
  exec_sql(app, fmt::format(
                    "INSERT INTO documents (doc_type, number, client_id, issue_date, status) VALUES ('invoice', 'F1', "
                    "(SELECT MAX(id) FROM clients), '2025-01-01', 'draft');"
                    "INSERT INTO document_lines (document_id, item_id, position, designation, quantity, unit_price_ht, "
                    "tax_rate, line_total_ht, line_total_ttc) VALUES ((SELECT MAX(id) FROM documents), {0}, 1, 'x', 1, "
                    "1, 0, 1, 1);"
                    "INSERT INTO item_variants (item_id, sku) VALUES ({1}, 'V');"
                    "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, {2}, 0);",
                    on_document, with_variant, with_stock));
  // The delivery note and the draft stock movement, with whatever their tables require.
  exec_sql(app, fmt::format("INSERT INTO delivery_notes (number, client_id, issue_date) VALUES ('BL1', "
                            "(SELECT MAX(id) FROM clients), '2025-01-01');"
                            "INSERT INTO delivery_note_lines (delivery_note_id, item_id, designation, quantity) VALUES "
                            "((SELECT MAX(id) FROM delivery_notes), {}, 'y', 1);",
                            on_delivery));
  // Warehouse 1 is not made in this test; the fixture has to provide it.
  exec_sql(
      app,
      fmt::format("INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status) VALUES "
                  "('MV1', 'entry', 1, '2025-01-01', 'draft');"
                  "INSERT INTO stock_movement_lines (movement_id, item_id, quantity) VALUES "
                  "((SELECT MAX(id) FROM stock_movements), {}, 1);",
                  on_movement));
  // Read after all the setup, so the difference below belongs to the bulk call alone.
  const int64_t before = outbox(app);
  const std::string in_use = "Produit utilisé dans un document ou un mouvement de stock";
  // `free` comes last and twice: its first entry deletes the row, so its second finds no product.
  // That gives 1 success and 6 failures out of 7.
  EXPECT_EQ(dump_json(app.ok("bulk_delete_items",
                             ids({on_document, on_delivery, on_movement, with_variant, with_stock, free, free}))),
            fmt::format(R"({{"requested":7,"success":1,"failed":6,"errors":[{{"itemId":{},"reason":"{}"}},)"
                        R"({{"itemId":{},"reason":"{}"}},{{"itemId":{},"reason":"{}"}},)"
                        R"({{"itemId":{},"reason":"FOREIGN KEY constraint failed"}},)"
                        R"({{"itemId":{},"reason":"FOREIGN KEY constraint failed"}},)"
                        R"({{"itemId":{},"reason":"Produit introuvable"}}]}})",
                        on_document, in_use, on_delivery, in_use, on_movement, in_use, with_variant, with_stock, free));
  EXPECT_EQ(outbox(app) - before, 1);
  // Six products were made and one was deleted; the five refused ones must still be there.
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM items"), 5);
}

// SQLite ends the whole transaction on some errors; the call must then answer an error and leave
// nothing, not go on committing the later entries one by one.
TEST_F(BulkItems, TransactionLostInsideTheLoopAnswersAnErrorAndLeavesNothing) {
  // The trigger fails on `b`, between the two others: `a` shows that work already done is undone,
  // `c` that the loop does not carry on afterwards.
  const int64_t a = add_item(app, "A");
  const int64_t b = add_item(app, "B");
  const int64_t c = add_item(app, "C");
  // `RAISE(ROLLBACK)` ends the whole transaction. `RAISE(ABORT)` would undo just the failing
  // statement and leave the transaction open, which is the ordinary refusal of one entry and not
  // the case wanted here.
  exec_sql(app, fmt::format("CREATE TRIGGER lose_tx BEFORE UPDATE ON items WHEN OLD.id={} "
                            "BEGIN SELECT RAISE(ROLLBACK, 'transaction perdue'); END",
                            b));
  // Joins the published marks and the outbox count in one text, so a single comparison covers both
  // the products and the queue.
  const std::string before =
      dump_json(Json(sql_rows(app, "SELECT id, published FROM items ORDER BY id"))) + std::to_string(outbox(app));
  // The trigger's message is the error of the whole call, not a reason listed beside one entry.
  EXPECT_EQ(app.error("bulk_publish_items", ids({a, b, c})), "transaction perdue");
  EXPECT_EQ(dump_json(Json(sql_rows(app, "SELECT id, published FROM items ORDER BY id"))) + std::to_string(outbox(app)),
            before);
  // Each of the five commands is gated, an empty list included.
  test::sign_in_subaccount(app, R"(["products.view","products.create"])");
  for (const char* command : {"bulk_delete_items", "bulk_archive_items", "bulk_publish_items", "bulk_restore_items",
                              "bulk_unpublish_items"}) {
    EXPECT_EQ(app.error(command, ids({})), test::denied("products.edit")) << command;
  }
  // The account still lacks `products.edit`, yet the answer is the decoding error: arguments are
  // decoded before the permission is checked. The text "1" is not turned into a number.
  EXPECT_EQ(app.error("bulk_delete_items", Json{{"ids", Json::array({"1"})}}),
            "invalid args `ids` for command `bulk_delete_items`: invalid type: string \"1\", expected i64");
}

}  // namespace
}  // namespace orv
