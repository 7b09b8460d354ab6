// seed_demo_stock through the command table.
#include <gmock/gmock.h>

#include <fmt/format.h>

#include "maintenance_test_util.h"

namespace orv::test {
namespace {

using ::testing::ElementsAre;

// The number in the reply counts the receptions written by that call, not the products present: 4
// on a new database, 0 when all four references exist, and 1 or 3 when only some are missing. The
// whole text is compared, so rewording the reply breaks these tests.
constexpr const char* kAdded4 = "4 mouvement(s) de démonstration ajouté(s).";
constexpr const char* kAdded0 = "0 mouvement(s) de démonstration ajouté(s).";

// code|reference|quantity|minimum|cost of every level, by warehouse then reference.
std::vector<std::string> levels(TestApp& app) {
  // In SQLite, || gives NULL as soon as one operand is NULL, so a level row with an empty column
  // would not show its other values either. Sorting by code and reference rather than by id keeps
  // the expected lists independent of insertion order.
  return sql_texts(app,
                   "SELECT w.code || '|' || i.reference || '|' || s.quantity || '|' || s.minimum_quantity || '|' || "
                   "s.average_cost FROM stock_items s JOIN warehouses w ON w.id = s.warehouse_id "
                   "JOIN items i ON i.id = s.item_id ORDER BY w.code, i.reference");
}

TEST(DemoStock, ANewDatabaseGetsTheProductsLevelsAndReceptions) {
  TestApp app;
  EXPECT_EQ(app.ok("seed_demo_stock"), kAdded4);
  EXPECT_EQ(first_text(app,
                     "SELECT code || '|' || name || '|' || address || '|' || manager || '|' || is_default || '|' "
                     "|| status FROM warehouses WHERE code = 'DEPOT-02'"),
            "DEPOT-02|Dépôt secondaire|Zone industrielle Alger|Gestionnaire stock demo|0|active");
  // Sorting by id also pins the order in which the products are created, which the failure test
  // further down relies on: STK-001 is done before STK-002 is tried.
  EXPECT_THAT(sql_texts(app,
                        "SELECT reference || '|' || designation || '|' || unit || '|' || unit_price_ht || '|' || "
                        "purchase_cost || '|' || stock_minimum || '|' || tracking_mode || '|' || tax_rate || "
                        "'|' || published FROM items ORDER BY id"),
              ElementsAre("STK-001|Cartouches d’encre|boîte|8500.0|8500.0|5.0|none|0.0|0",
                          "STK-002|Papier A4 80g|ramette|650.0|650.0|20.0|lot|0.0|0",
                          "STK-003|Clavier professionnel|unité|4200.0|4200.0|5.0|serial|0.0|0",
                          "STK-004|Écran 24 pouces|unité|28500.0|28500.0|3.0|serial|0.0|0"));
  // Each product gets a level in both warehouses, 4 x 2 = 8 rows. The second warehouse starts at
  // zero but carries the same minimum and average cost; only the main one holds the received
  // quantity.
  EXPECT_THAT(levels(app), ElementsAre("DEPOT-02|STK-001|0.0|5.0|8500.0", "DEPOT-02|STK-002|0.0|20.0|650.0",
                                       "DEPOT-02|STK-003|0.0|5.0|4200.0", "DEPOT-02|STK-004|0.0|3.0|28500.0",
                                       "MAIN|STK-001|12.0|5.0|8500.0", "MAIN|STK-002|80.0|20.0|650.0",
                                       "MAIN|STK-003|18.0|5.0|4200.0", "MAIN|STK-004|4.0|3.0|28500.0"));
  // The comparisons yield 1 or 0: the first 1 means the movement date equals SQLite's current UTC
  // date, the second that a validation time is set. COALESCE keeps a NULL from wiping out the
  // whole text. The last one takes the first non-null of variant, SKU, lot and serial number, so
  // its '-' shows that all four are null, even for STK-002 tracked by lot and STK-003 tracked by
  // serial.
  EXPECT_THAT(
      sql_texts(
          app,
          "SELECT m.reference || '|' || m.movement_type || '|' || w.code || '|' || (m.movement_date = date('now')) "
          "|| '|' || m.status || '|' || m.notes || '|' || (m.validated_at IS NOT NULL) || '|' || "
          "COALESCE(m.source_type, '-') || '|' || COALESCE(m.user_id, '-') || '|' || i.reference || '|' || "
          "l.quantity || '|' || l.unit_cost || '|' || COALESCE(l.variant_id, l.sku, l.lot_number, "
          "l.serial_number, '-') FROM stock_movements m JOIN warehouses w ON w.id = m.warehouse_id "
          "JOIN stock_movement_lines l ON l.movement_id = m.id JOIN items i ON i.id = l.item_id ORDER BY m.id"),
      ElementsAre(
          "DEMO-STK-STK-001|entry|MAIN|1|validated|Réception initiale de démonstration|1|-|-|STK-001|12.0|8500.0|-",
          "DEMO-STK-STK-002|entry|MAIN|1|validated|Réception initiale de démonstration|1|-|-|STK-002|80.0|650.0|-",
          "DEMO-STK-STK-003|entry|MAIN|1|validated|Réception initiale de démonstration|1|-|-|STK-003|18.0|4200.0|-",
          "DEMO-STK-STK-004|entry|MAIN|1|validated|Réception initiale de démonstration|1|-|-|STK-004|4.0|28500.0|-"));
  // The outbox stays on: the products and the movements are queued like any others.
  EXPECT_EQ(first_text(app,
                     "SELECT group_concat(entity_type || ':' || n) FROM (SELECT entity_type, COUNT(*) AS n FROM "
                     "sync_queue GROUP BY entity_type ORDER BY entity_type)"),
            "item:4,stock_movement:4");
}

// Everything of the stock that a product outside the demonstration owns: the product's cost, its
// levels in every warehouse, its lots and its serial numbers, and the movements that name it.
std::vector<std::string> own_stock(TestApp& app, const std::string& references) {
  // The references go into each IN list as they are, so the caller passes quoted SQL literals
  // separated by commas. The results of the five queries are appended to one flat list in a fixed
  // order, which lets two snapshots be compared with a plain equality.
  std::vector<std::string> out;
  // The update time of a level is part of its row, so a write that changes the time but leaves the
  // numbers as they were still shows. The last query returns one row even when nothing matches,
  // and a new movement line for one of these products changes its count.
  for (const char* sql : {
           "SELECT i.reference || '|' || i.designation || '|' || i.purchase_cost || '|' || i.unit_price_ht || '|' || "
           "i.stock_minimum FROM items i WHERE i.reference IN ({}) ORDER BY i.id",
           "SELECT w.code || '|' || i.reference || '|' || s.quantity || '|' || s.minimum_quantity || '|' || "
           "s.average_cost || '|' || s.updated_at FROM stock_items s JOIN warehouses w ON w.id = s.warehouse_id "
           "JOIN items i ON i.id = s.item_id WHERE i.reference IN ({}) ORDER BY s.id",
           "SELECT l.lot_number || '|' || l.quantity || '|' || l.unit_cost FROM stock_lots l JOIN items i "
           "ON i.id = l.item_id WHERE i.reference IN ({}) ORDER BY l.id",
           "SELECT n.serial_number || '|' || n.status FROM stock_serial_numbers n JOIN items i ON i.id = n.item_id "
           "WHERE i.reference IN ({}) ORDER BY n.id",
           "SELECT COUNT(*) FROM stock_movement_lines l JOIN items i ON i.id = l.item_id WHERE i.reference IN ({})",
       }) {
    // The SQL comes from a loop variable, so fmt cannot check it at compile time and needs
    // fmt::runtime. Each string must contain a single {} and no other braces.
    for (std::string& row : sql_texts(app, fmt::format(fmt::runtime(sql), references))) out.push_back(std::move(row));
  }
  return out;
}

// Products the shop already has under a demonstration reference keep their stock exactly: only
// the products that the call creates get levels and a reception.
TEST(DemoStock, TheShopsOwnProductsUnderDemoReferencesKeepTheirStock) {
  TestApp app;
  // The cross join with MAIN gives each of the four products one level: 50 for STK-001, 30 for
  // STK-002 and 1 for the other two. The lot of 30 and the single serial number agree with those
  // levels. STK-004 is left out so that the call still has one product to create, and the old
  // fixed update time makes a rewritten level stand out.
  run_sql(app,
          "INSERT INTO items (reference, designation, purchase_cost, unit_price_ht, tracking_mode) VALUES "
          "('STK-001', 'Filtre maison', 2000, 2600, 'none'), ('STK-002', 'Huile en bidons', 900, 1200, 'lot'), "
          "('STK-003', 'Alternateur', 15000, 19000, 'serial'), ('STK-900', 'Joint', 10, 15, 'none');"
          "INSERT INTO stock_items (warehouse_id, item_id, quantity, minimum_quantity, average_cost, updated_at) "
          "SELECT w.id, i.id, CASE i.reference WHEN 'STK-001' THEN 50 WHEN 'STK-002' THEN 30 ELSE 1 END, 2, "
          "i.purchase_cost, '2026-01-05 10:00:00' FROM warehouses w, items i WHERE w.code = 'MAIN';"
          "INSERT INTO stock_lots (item_id, warehouse_id, lot_number, quantity, unit_cost) SELECT i.id, w.id, "
          "'L-2026-01', 30, 900 FROM warehouses w, items i WHERE w.code = 'MAIN' AND i.reference = 'STK-002';"
          "INSERT INTO stock_serial_numbers (item_id, warehouse_id, serial_number) SELECT i.id, w.id, 'ALT-0001' "
          "FROM warehouses w, items i WHERE w.code = 'MAIN' AND i.reference = 'STK-003';");
  const std::string own = "'STK-001','STK-002','STK-003','STK-900'";
  const std::vector<std::string> before = own_stock(app, own);
  // Checks that the set-up really took effect. Without it, two snapshots that both lack the levels
  // would compare equal below and the test would prove nothing.
  ASSERT_THAT(before, ::testing::Contains("MAIN|STK-001|50.0|2.0|2000.0|2026-01-05 10:00:00"));

  EXPECT_EQ(app.ok("seed_demo_stock"), "1 mouvement(s) de démonstration ajouté(s).");
  EXPECT_EQ(own_stock(app, own), before);
  // Six rows: the five levels of MAIN and one in DEPOT-02. The shop's own products get no zero
  // level in the second warehouse, although that warehouse is new too.
  EXPECT_THAT(levels(app), ElementsAre("DEPOT-02|STK-004|0.0|3.0|28500.0", "MAIN|STK-001|50.0|2.0|2000.0",
                                       "MAIN|STK-002|30.0|2.0|900.0", "MAIN|STK-003|1.0|2.0|15000.0",
                                       "MAIN|STK-004|4.0|3.0|28500.0", "MAIN|STK-900|1.0|2.0|10.0"));
  EXPECT_THAT(sql_texts(app, "SELECT reference FROM stock_movements ORDER BY id"), ElementsAre("DEMO-STK-STK-004"));
}

// A later run finds every demonstration product already there: it writes no stock, so what the
// shop did with them since (a sale, a count) stays.
TEST(DemoStock, ALaterRunLeavesTheDemoProductsStockAlone) {
  TestApp app;
  EXPECT_EQ(app.ok("seed_demo_stock"), kAdded4);
  // Each edit is something a rerun could undo: a changed quantity in either warehouse, a deleted
  // level, a product outside the demonstration without any level, and a new designation. STK-003
  // keeps its reference, so it must still be recognised after being renamed.
  run_sql(
      app,
      "UPDATE stock_items SET quantity = 7 WHERE item_id = (SELECT id FROM items WHERE reference = 'STK-001') "
      "AND warehouse_id = (SELECT id FROM warehouses WHERE code = 'MAIN');"
      "UPDATE stock_items SET quantity = 3 WHERE warehouse_id = (SELECT id FROM warehouses WHERE code = 'DEPOT-02') "
      "AND item_id = (SELECT id FROM items WHERE reference = 'STK-002');"
      "DELETE FROM stock_items WHERE warehouse_id = (SELECT id FROM warehouses WHERE code = 'DEPOT-02') "
      "AND item_id = (SELECT id FROM items WHERE reference = 'STK-004');"
      "INSERT INTO items (reference, designation, stock_minimum, purchase_cost) VALUES ('STK-900', 'A', 2, 10);"
      "UPDATE items SET designation = 'Renommé' WHERE reference = 'STK-003';");
  const std::string all = "'STK-001','STK-002','STK-003','STK-004','STK-900'";
  // Taken after the edits, so the comparison covers the second run alone.
  const std::vector<std::string> before = own_stock(app, all);
  EXPECT_EQ(app.ok("seed_demo_stock"), kAdded0);
  EXPECT_EQ(own_stock(app, all), before);
  EXPECT_EQ(first_text(app, "SELECT designation FROM items WHERE reference = 'STK-003'"), "Renommé");
  // Seven rows, the eight of the first run less the deleted one: the level of STK-004 in DEPOT-02
  // is not created again, and STK-900 receives none.
  EXPECT_THAT(levels(app), ElementsAre("DEPOT-02|STK-001|0.0|5.0|8500.0", "DEPOT-02|STK-002|3.0|20.0|650.0",
                                       "DEPOT-02|STK-003|0.0|5.0|4200.0", "MAIN|STK-001|7.0|5.0|8500.0",
                                       "MAIN|STK-002|80.0|20.0|650.0", "MAIN|STK-003|18.0|5.0|4200.0",
                                       "MAIN|STK-004|4.0|3.0|28500.0"));
}

TEST(DemoStock, AMovementIsWrittenWithItsLineOrNotAtAll) {
  TestApp app;
  // A quantity of 80 belongs to STK-002, so the first product goes through and the second fails at
  // its line. RAISE(ABORT) undoes only the statement that fired the trigger; a movement row
  // written before it disappears only if the command rolls back its transaction.
  run_sql(app,
          "CREATE TRIGGER refuse_line BEFORE INSERT ON stock_movement_lines WHEN NEW.quantity = 80 "
          "BEGIN SELECT RAISE(ABORT, 'disque plein'); END;");
  EXPECT_EQ(app.error("seed_demo_stock"), "disque plein");
  // The reception of STK-001 survives the error, so the work is committed product by product and
  // not as one block.
  EXPECT_THAT(sql_texts(app, "SELECT reference FROM stock_movements ORDER BY id"), ElementsAre("DEMO-STK-STK-001"));
  run_sql(app, "DROP TRIGGER refuse_line");
  // The reply is 3 only if the failed run left no STK-002 product behind. A leftover would count
  // as already existing and get no reception, giving 2.
  EXPECT_EQ(app.ok("seed_demo_stock"), "3 mouvement(s) de démonstration ajouté(s).");
  EXPECT_EQ(first_text(app,
                     "SELECT COUNT(*) FROM stock_movements m WHERE EXISTS (SELECT 1 FROM stock_movement_lines l "
                     "WHERE l.movement_id = m.id)"),
            "4");
}

TEST(DemoStock, TheMainWarehouseIsTheFirstDefaultWhateverItsStatus) {
  TestApp app;
  // MAIN is made inactive beside a second warehouse, so a lookup that skipped inactive warehouses
  // would not choose it.
  run_sql(app,
          "INSERT INTO warehouses (code, name) VALUES ('W2', 'Autre');"
          "UPDATE warehouses SET status = 'inactive' WHERE code = 'MAIN'");
  EXPECT_EQ(app.ok("seed_demo_stock"), kAdded4);
  // DISTINCT folds the receptions into one code per warehouse; a single MAIN means that none went
  // elsewhere.
  EXPECT_EQ(first_text(app,
                     "SELECT group_concat(DISTINCT w.code) FROM stock_movements m JOIN warehouses w "
                     "ON w.id = m.warehouse_id"),
            "MAIN");
}

TEST(DemoStock, WithoutAnyWarehouseNothingIsWritten) {
  TestApp app;
  // The queue is emptied last, so that anything queued by the deletion itself is not counted
  // below.
  run_sql(app, "DELETE FROM warehouses; DELETE FROM sync_queue");
  EXPECT_EQ(app.error("seed_demo_stock"), "Entrepôt principal introuvable : Query returned no rows");
  // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty. This
  // includes DEPOT-02, which must not remain when the main warehouse is not found.
  EXPECT_EQ(first_text(app,
                     "SELECT (SELECT COUNT(*) FROM items) + (SELECT COUNT(*) FROM warehouses) + "
                     "(SELECT COUNT(*) FROM sync_queue)"),
            "0");
}

TEST(DemoStock, TheGateAsksForStockCreation) {
  TestApp app;
  // These rows make the program act for a subaccount whose permissions are a JSON array stored as
  // text. Being allowed to view stock is not enough, and the refusal names the missing code.
  run_sql(app,
          "INSERT INTO sync_state(key,value) VALUES ('subaccount_id','42'),('subaccount_role','sales'),"
          "('subaccount_permissions','[\"stock.view\"]')");
  EXPECT_EQ(app.error("seed_demo_stock"), "Accès refusé : permission requise « stock.create ».");
}

}  // namespace
}  // namespace orv::test
