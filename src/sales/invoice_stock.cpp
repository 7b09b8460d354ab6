/*
 * Takes an invoice's goods out of stock and brings them back when it is cancelled.
 * apply_document_stock sums the lines by item and variant, checks the sums against the active
 * warehouses, lowers the stock rows and records what each warehouse gave as exit movements.
 * return_document_stock reads those movements to put the goods back where they came from. The two
 * are tied by documents.stock_applied, which stops a second taking and without which nothing is
 * returned. Goods with a variant are counted in variant_stock_items, the others in stock_items,
 * and both paths must make the same choice. Errors can come after rows have changed, and no
 * transaction is begun here, so the caller has to undo them.
 */
#include <algorithm>
#include <map>
#include <utility>

#include "catalog/service_units.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/money.h"
#include "db/connection.h"
#include "sales/document_work.h"
#include "stock/stock_costs.h"

namespace orv {
namespace {

// The quantity wanted of one item, or of one variant when variant_id is set. The unit is
// lower-cased and serves to tell services, which have no stock, from goods.
struct StockGroup {
  int64_t item_id = 0;
  std::optional<int64_t> variant_id;
  double requested = 0;
  std::string unit;
};

// The quantity is the one seen when the row was listed; take_from checks it again when it writes.
struct StockRow {
  int64_t warehouse_id = 0;
  double quantity = 0;
};

// Lines of the same item and variant are summed, so that two lines of 3 and 4 are checked as 7 and
// not separately against the same stock. NULL variants fall into one group. Lines without an item,
// such as free text, are left out.
Result<std::vector<StockGroup>> read_groups(db::Connection& conn, int64_t document_id) {
  auto st = TRY_PREFIX("Préparation contrôle stock",
                       conn.prepare("SELECT l.item_id, l.variant_id, SUM(l.quantity), lower(COALESCE(i.unit, ''))"
                                    " FROM document_lines l INNER JOIN items i ON i.id = l.item_id"
                                    " WHERE l.document_id = ?1 AND l.item_id IS NOT NULL"
                                    " GROUP BY l.item_id, l.variant_id, lower(i.unit)"));
  TRY_PREFIX("Lecture contrôle stock", st.bind(document_id));
  std::vector<StockGroup> groups;
  while (TRY(st.step())) {
    const db::Row r = st.row();
    groups.push_back(StockGroup{TRY(r.get<int64_t>(0)), TRY(r.get<std::optional<int64_t>>(1)), TRY(r.get<double>(2)),
                                TRY(r.get<std::string>(3))});
  }
  return groups;
}

// Sums the active warehouses, giving 0 when there is no row. A negative row lowers the sum,
// although giving_rows does not list it: 5 in one warehouse and -2 in another make 3 available.
Result<double> available(db::Connection& conn, const StockGroup& g) {
  auto quantity =
      g.variant_id ? conn.query_value<double>(
                         "SELECT COALESCE(SUM(s.quantity), 0) FROM variant_stock_items s"
                         " JOIN warehouses w ON w.id = s.warehouse_id WHERE s.variant_id = ?1 AND w.status = 'active'",
                         *g.variant_id)
                   : conn.query_value<double>(
                         "SELECT COALESCE(SUM(s.quantity), 0) FROM stock_items s"
                         " JOIN warehouses w ON w.id = s.warehouse_id WHERE s.item_id = ?1 AND w.status = 'active'",
                         g.item_id);
  if (!quantity) return fail_fmt("Lecture disponibilité stock : {}", quantity.error());
  return *quantity;
}

// The rows that can give, the default warehouse first.
Result<std::vector<StockRow>> giving_rows(db::Connection& conn, const StockGroup& g) {
  auto st = g.variant_id ? conn.prepare(
                               "SELECT s.warehouse_id, s.quantity FROM variant_stock_items s"
                               " JOIN warehouses w ON w.id = s.warehouse_id"
                               " WHERE s.variant_id = ?1 AND w.status = 'active' AND s.quantity > 0"
                               " ORDER BY w.is_default DESC, w.id ASC")
                         : conn.prepare(
                               "SELECT s.warehouse_id, s.quantity FROM stock_items s"
                               " JOIN warehouses w ON w.id = s.warehouse_id"
                               " WHERE s.item_id = ?1 AND w.status = 'active' AND s.quantity > 0"
                               " ORDER BY w.is_default DESC, w.id ASC");
  if (!st) return fail_fmt("{} : {}", g.variant_id ? "Lecture des stocks variantes" : "Lecture des stocks", st.error());
  TRY_PREFIX("Lecture des stocks", st->bind(g.variant_id ? *g.variant_id : g.item_id));
  // The rows are read to the end before the caller lowers them, so that no update runs while this
  // query is still walking the same table.
  std::vector<StockRow> rows;
  while (TRY(st->step())) rows.push_back(StockRow{TRY(st->row().get<int64_t>(0)), TRY(st->row().get<double>(1))});
  return rows;
}

// Takes the whole quantity or nothing. The test on quantity sits in the UPDATE itself, so a row
// that has dropped since it was listed cannot go below zero: asked for 5 when 3 are left, it
// changes no row and answers false. A failed statement is an error, not false.
Result<bool> take_from(db::Connection& conn, const StockGroup& g, int64_t warehouse_id, double take) {
  auto changed = g.variant_id ? conn.run(
                                    "UPDATE variant_stock_items SET quantity = quantity - ?1,"
                                    " updated_at = datetime('now')"
                                    " WHERE variant_id = ?2 AND warehouse_id = ?3 AND quantity >= ?1",
                                    take, *g.variant_id, warehouse_id)
                              : conn.run(
                                    "UPDATE stock_items SET quantity = quantity - ?1, updated_at = datetime('now')"
                                    " WHERE item_id = ?2 AND warehouse_id = ?3 AND quantity >= ?1",
                                    take, g.item_id, warehouse_id);
  if (!changed) return fail_fmt("Décrément du stock : {}", changed.error());
  return *changed > 0;
}

// What one warehouse gave for the invoice, in the order the warehouses were first used.
struct WarehouseShare {
  int64_t warehouse_id = 0;
  struct Line {
    int64_t item_id = 0;
    std::optional<int64_t> variant_id;
    double quantity = 0;
    double unit_cost = 0;  // the giving row's average cost when the goods left
  };
  std::vector<Line> lines;
};

// "{prefix}-{number}" for the first movement of a document, then "-2", "-3"…
std::string movement_reference(std::string_view prefix, std::string_view number, size_t index) {
  return index == 0 ? fmt::format("{}-{}", prefix, number) : fmt::format("{}-{}-{}", prefix, number, index + 1);
}

// Creates the row if the warehouse no longer has one for these goods, and adds to it otherwise.
// The ON CONFLICT clause needs a unique key on the warehouse with the variant, or with the item.
// The warehouse's status is not looked at, so goods also go back to one that has since been
// deactivated.
Result<void> add_to_stock(db::Connection& conn, int64_t warehouse_id, int64_t item_id, std::optional<int64_t> variant_id,
                          double quantity) {
  auto added = variant_id ? conn.run(
                                "INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity) VALUES (?1, ?2, ?3)"
                                " ON CONFLICT (warehouse_id, variant_id) DO UPDATE SET"
                                " quantity = quantity + excluded.quantity, updated_at = datetime('now')",
                                warehouse_id, *variant_id, quantity)
                          : conn.run(
                                "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (?1, ?2, ?3)"
                                " ON CONFLICT (warehouse_id, item_id) DO UPDATE SET"
                                " quantity = quantity + excluded.quantity, updated_at = datetime('now')",
                                warehouse_id, item_id, quantity);
  if (!added) return fail_fmt("Retour de stock : {}", added.error());
  return {};
}

// The invoice's exit movements, one per warehouse that gave, each line at its row's average cost.
Result<void> write_exit_movements(db::Connection& conn, int64_t document_id, const std::vector<WarehouseShare>& shares) {
  struct Doc {
    std::string number, issue_date;
  };
  // The movements carry the number and date stored on the invoice, so both must be final before
  // the stock is taken.
  const Doc doc = TRY_PREFIX("Lecture de la facture",
                             conn.query_one(
                                 "SELECT number, issue_date FROM documents WHERE id = ?1",
                                 [](const db::Row& r) -> Result<Doc> {
                                   return Doc{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
                                 },
                                 document_id));
  // With no shares, as for an invoice of services alone, no movement is written.
  for (size_t i = 0; i < shares.size(); ++i) {
    const int64_t movement_id = TRY_PREFIX(
        "Mouvement de stock facture",
        conn.insert("INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status,"
                    " source_type, source_id, notes, validated_at)"
                    " VALUES (?1, 'exit', ?2, ?3, 'validated', 'invoice', ?4, ?5, datetime('now'))",
                    movement_reference("FAC-STK", doc.number, i), shares[i].warehouse_id, doc.issue_date, document_id,
                    fmt::format("Sortie de stock par la facture {}", doc.number)));
    for (const WarehouseShare::Line& l : shares[i].lines) {
      // Selecting from items ties the line to an existing item. Without a variant, ?3 is NULL, the
      // inner SELECT matches nothing and the sku stays NULL.
      TRY_PREFIX("Mouvement de stock facture",
                 conn.run("INSERT INTO stock_movement_lines (movement_id, item_id, variant_id, sku, quantity, unit_cost)"
                          " SELECT ?1, i.id, ?3, (SELECT sku FROM item_variants WHERE id = ?3), ?4, ?5"
                          " FROM items i WHERE i.id = ?2",
                          movement_id, l.item_id, l.variant_id, l.quantity, l.unit_cost));
    }
  }
  return {};
}

}  // namespace

// Works in two passes, a check of the whole invoice and then the taking, so that an ordinary
// shortage on the last item is found before the first one has been touched.
Result<void> apply_document_stock(db::Connection& conn, int64_t document_id) {
  const int64_t applied = TRY_PREFIX(
      "Lecture du suivi stock",
      conn.query_value<int64_t>("SELECT COALESCE(stock_applied, 0) FROM documents WHERE id = ?1", document_id));
  // Already taken: calling again is a success that changes nothing.
  if (applied != 0) return {};
  // Asked before the lines are read, so even an invoice made up of services needs an active
  // warehouse.
  const bool any_active =
      TRY_PREFIX("Lecture des entrepôts",
                 conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM warehouses WHERE status = 'active')"));
  if (!any_active) return fail("Aucun entrepôt actif n'est configuré pour cette vente.");

  // Every group is checked before any stock row changes.
  std::map<std::pair<int64_t, std::optional<int64_t>>, StockGroup> totals;
  for (const StockGroup& g : TRY(read_groups(conn, document_id))) {
    if (is_service_unit(g.unit)) continue;
    const double on_hand = TRY(available(conn, g));
    // The tolerance absorbs the rounding noise of summed doubles, so that a request equal to the
    // stock is not refused for a tiny difference.
    if (g.requested > on_hand + kQuantityTolerance) {
      return fail_fmt("Stock insuffisant pour le produit {} : disponible {}, demandé {}.", g.item_id,
                      plain_decimal_text(on_hand), plain_decimal_text(g.requested));
    }
    TRY(check_stored_amount(on_hand - g.requested, "quantity"));
    // Groups with the same item and variant are merged into one request. The map also fixes the
    // order of taking: by item id, then by variant id, with the goods that have no variant first.
    auto [it, fresh] = totals.try_emplace({g.item_id, g.variant_id}, g);
    if (!fresh) it->second.requested += g.requested;
  }

  std::vector<WarehouseShare> shares;
  for (const auto& [key, g] : totals) {
    // Goes through the warehouses until the request is met: for 7 wanted, with 5 in the default
    // warehouse and 4 in the next, it takes 5, then 2, and leaves 2 in the second.
    double remaining = g.requested;
    for (const StockRow& row : TRY(giving_rows(conn, g))) {
      if (remaining <= 0) break;
      const double take = std::min(remaining, row.quantity);
      // Read before the row is lowered, so that the cost recorded is the one in force as the goods
      // leave.
      const double cost = TRY(stock_row_cost(conn, row.warehouse_id, g.item_id, g.variant_id));
      // A row lowered since it was listed takes nothing; the next warehouse may still give.
      if (!TRY(take_from(conn, g, row.warehouse_id, take))) continue;
      remaining -= take;
      // Items leaving the same warehouse share one entry, which later becomes a single movement
      // with several lines.
      auto share = std::find_if(shares.begin(), shares.end(),
                                [&](const WarehouseShare& s) { return s.warehouse_id == row.warehouse_id; });
      if (share == shares.end()) share = shares.insert(shares.end(), WarehouseShare{row.warehouse_id, {}});
      share->lines.push_back(WarehouseShare::Line{g.item_id, g.variant_id, take, cost});
    }
    // Reached with a real remainder when rows dropped between the check and the taking. A
    // remainder within the tolerance is let go, as the first check let it through. By now some
    // rows may already be lowered, so this error must lead the caller to roll back.
    if (remaining > kQuantityTolerance) {
      return fail_fmt("Stock insuffisant pour le produit {} après contrôle concurrent.", g.item_id);
    }
  }

  TRY(write_exit_movements(conn, document_id, shares));
  // Set last, once the rows and movements are written. It is also set when there was nothing to
  // take, so that later calls stop at the first test.
  TRY_PREFIX(
      "Validation stock document",
      conn.run("UPDATE documents SET stock_applied = 1, updated_at = datetime('now') WHERE id = ?1", document_id));
  return {};
}

// Puts the goods back by one of two ways: from the recorded exits when there are any, else from
// the invoice's lines. The stock_applied flag is read but not cleared here, so the caller must see
// that a cancellation runs this once.
Result<void> return_document_stock(db::Connection& conn, int64_t document_id, std::string_view number) {
  const int64_t applied = TRY_PREFIX(
      "Lecture du suivi stock",
      conn.query_value<int64_t>("SELECT COALESCE(stock_applied, 0) FROM documents WHERE id = ?1", document_id));
  if (applied == 0) return {};
  // An invoice made from a delivery note took nothing itself: the goods left with the note.
  const bool from_note = TRY_PREFIX(
      "Lecture des bons de livraison",
      conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM delivery_notes WHERE converted_to = ?1)", document_id));
  if (from_note) return {};
  // The return is dated on the day of the cancellation, not on the invoice's date.
  const std::string today = local_date_today();
  const std::string notes = fmt::format("Retour de stock par annulation de la facture {}", number);
  // Each exit comes back as it left: same warehouse, same lines, same cost.
  const std::vector<std::pair<int64_t, int64_t>> exits = TRY_PREFIX(
      "Lecture des sorties de la facture",
      conn.query_all("SELECT id, warehouse_id FROM stock_movements WHERE source_type = 'invoice' AND source_id = ?1"
                     " AND movement_type = 'exit' ORDER BY id",
                     [](const db::Row& r) -> Result<std::pair<int64_t, int64_t>> {
                       return std::pair{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1))};
                     },
                     document_id));
  if (!exits.empty()) {
    // One entry movement answers each exit: for an invoice with two exits, the references are
    // "ANN-{number}" and "ANN-{number}-2".
    for (size_t i = 0; i < exits.size(); ++i) {
      const auto [exit_id, warehouse_id] = exits[i];
      const int64_t movement_id = TRY_PREFIX(
          "Retour de stock",
          conn.insert("INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status,"
                      " source_type, source_id, notes, validated_at)"
                      " VALUES (?1, 'entry', ?2, ?3, 'validated', 'invoice', ?4, ?5, datetime('now'))",
                      movement_reference("ANN", number, i), warehouse_id, today, document_id, notes));
      // Copied from the exit's lines rather than the invoice's, which keeps the sku, the cost and
      // the split between warehouses as they were at the taking.
      TRY_PREFIX("Retour de stock",
                 conn.run("INSERT INTO stock_movement_lines (movement_id, item_id, variant_id, sku, quantity, unit_cost)"
                          " SELECT ?1, item_id, variant_id, sku, quantity, unit_cost FROM stock_movement_lines"
                          " WHERE movement_id = ?2 ORDER BY id",
                          movement_id, exit_id));
      struct Back {
        int64_t item_id;
        std::optional<int64_t> variant_id;
        double quantity;
      };
      // The movement lines are the record; the stock rows still have to be raised, by the same
      // quantities read from the exit.
      const std::vector<Back> lines = TRY_PREFIX(
          "Retour de stock",
          conn.query_all(
              "SELECT item_id, variant_id, quantity FROM stock_movement_lines WHERE movement_id = ?1 ORDER BY id",
              [](const db::Row& r) -> Result<Back> {
                return Back{TRY(r.get<int64_t>(0)), TRY(r.get<std::optional<int64_t>>(1)), TRY(r.get<double>(2))};
              },
              exit_id));
      for (const Back& l : lines) TRY(add_to_stock(conn, warehouse_id, l.item_id, l.variant_id, l.quantity));
    }
    // Stops here, since going on to the lines below would bring the same goods back twice.
    return {};
  }
  // Issued before its exits were written: back where the taking starts, the default warehouse,
  // else the first active one.
  std::vector<StockGroup> goods;
  for (const StockGroup& g : TRY(read_groups(conn, document_id))) {
    // Services were skipped at the taking, so they are skipped here too; an invoice with nothing
    // else writes no movement.
    if (!is_service_unit(g.unit)) goods.push_back(g);
  }
  if (goods.empty()) return {};
  auto warehouse = conn.query_value<int64_t>(
      "SELECT id FROM warehouses WHERE status = 'active' ORDER BY is_default DESC, id ASC LIMIT 1");
  if (!warehouse) return fail("Aucun entrepôt actif n'est configuré pour cette vente.");
  const int64_t movement_id = TRY_PREFIX(
      "Retour de stock",
      conn.insert("INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status,"
                  " source_type, source_id, notes, validated_at)"
                  " VALUES (?1, 'entry', ?2, ?3, 'validated', 'invoice', ?4, ?5, datetime('now'))",
                  movement_reference("ANN", number, 0), *warehouse, today, document_id, notes));
  for (const StockGroup& g : goods) {
    // No exit recorded what these goods cost, so the line carries a unit cost of 0. The quantity
    // is the sum of the invoice's lines.
    TRY_PREFIX("Retour de stock",
               conn.run("INSERT INTO stock_movement_lines (movement_id, item_id, variant_id, quantity, unit_cost)"
                        " VALUES (?1, ?2, ?3, ?4, 0)",
                        movement_id, g.item_id, g.variant_id, g.requested));
    TRY(add_to_stock(conn, *warehouse, g.item_id, g.variant_id, g.requested));
  }
  return {};
}

}  // namespace orv
