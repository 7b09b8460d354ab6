#include <fmt/format.h>

#include "access/permission_gate.h"
#include "db/db_state.h"
#include "maintenance/demo.h"

namespace orv {
namespace {

struct DemoProduct {
  std::string_view reference;
  std::string_view designation;
  std::string_view unit;
  double unit_price;
  double quantity;
  double minimum;
  std::string_view tracking_mode;
};

constexpr DemoProduct kProducts[] = {
    {"STK-001", "Cartouches d’encre", "boîte", 8500, 12, 5, "none"},
    {"STK-002", "Papier A4 80g", "ramette", 650, 80, 20, "lot"},
    {"STK-003", "Clavier professionnel", "unité", 4200, 18, 5, "serial"},
    {"STK-004", "Écran 24 pouces", "unité", 28500, 4, 3, "serial"},
};

}  // namespace

Result<std::string> seed_demo_stock(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.create"));
  // The default warehouse with the lowest id, else the lowest id, whatever its status.
  const int64_t main_id =
      TRY_PREFIX("Entrepôt principal introuvable",
                 conn->query_value<int64_t>("SELECT id FROM warehouses ORDER BY is_default DESC, id ASC LIMIT 1"));
  TRY(
      conn->run("INSERT OR IGNORE INTO warehouses (code, name, address, manager, is_default) "
                "VALUES ('DEPOT-02', 'Dépôt secondaire', 'Zone industrielle Alger', 'Gestionnaire stock demo', 0)"));
  const int64_t depot_id = TRY(conn->query_value<int64_t>("SELECT id FROM warehouses WHERE code='DEPOT-02'"));

  // Only a product that this call creates gets demonstration stock: a product that already carries
  // a demonstration reference (from an earlier run, or the shop's own) keeps its levels, lots,
  // serials and cost exactly as they are, since no movement would account for a change. The
  // product, its levels and its reception are one write, so a failed run leaves nothing that a
  // later run would take for the shop's own product.
  int created = 0;
  for (const DemoProduct& p : kProducts) {
    auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
    const int64_t added =
        TRY(conn->run("INSERT INTO items (reference, designation, unit, unit_price_ht, purchase_cost, stock_minimum, "
                      "tracking_mode) SELECT ?1, ?2, ?3, ?4, ?4, ?5, ?6 "
                      "WHERE NOT EXISTS (SELECT 1 FROM items WHERE reference = ?1)",
                      p.reference, p.designation, p.unit, p.unit_price, p.minimum, p.tracking_mode));
    if (added == 0) continue;
    const int64_t item_id = conn->last_insert_rowid();
    TRY(
        conn->run("INSERT INTO stock_items (warehouse_id, item_id, quantity, minimum_quantity, average_cost) "
                  "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (warehouse_id, item_id) DO UPDATE SET "
                  "quantity = excluded.quantity, minimum_quantity = excluded.minimum_quantity, "
                  "average_cost = excluded.average_cost",
                  main_id, item_id, p.quantity, p.minimum, p.unit_price));
    TRY(
        conn->run("INSERT OR IGNORE INTO stock_items (warehouse_id, item_id, quantity, minimum_quantity, average_cost) "
                  "VALUES (?1, ?2, 0, ?3, ?4)",
                  depot_id, item_id, p.minimum, p.unit_price));

    const std::string reference = fmt::format("DEMO-STK-{}", p.reference);
    auto existing = TRY(conn->query_optional(
        "SELECT id FROM stock_movements WHERE reference = ?1", [](const db::Row& r) { return r.get<int64_t>(0); },
        reference));
    if (!existing) {
      const int64_t movement_id = TRY(conn->insert(
          "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, notes, "
          "validated_at) VALUES (?1, 'entry', ?2, date('now'), 'validated', 'Réception initiale de démonstration', "
          "datetime('now'))",
          reference, main_id));
      TRY(conn->run(
          "INSERT INTO stock_movement_lines (movement_id, item_id, quantity, unit_cost) VALUES (?1, ?2, ?3, ?4)",
          movement_id, item_id, p.quantity, p.unit_price));
      ++created;
    }
    TRY(tx.commit());
  }

  return fmt::format("{} mouvement(s) de démonstration ajouté(s).", created);
}

}  // namespace orv
