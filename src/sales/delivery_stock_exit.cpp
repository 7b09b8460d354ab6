/*
 * Takes the goods of a delivery note out of the default warehouse, and changes a note's status.
 * The exit works in two passes over the note's lines: the first checks products and quantities
 * without writing, the second records one stock movement with its lines and lowers the stock. It
 * opens no transaction of its own, so its caller must hold one and commit only on success. The
 * status change does so, storing the new status and the exit in the same commit.
 */
#include <map>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/money.h"
#include "db/db_state.h"
#include "sales/delivery_work.h"
#include "stock/stock_costs.h"

namespace orv {
namespace {

// The product is optional because a note may hold free lines. The first pass refuses those, which
// is what lets the second pass use item_id without testing it.
struct ExitLine {
  std::optional<int64_t> item_id;
  std::string designation;
  double quantity = 0;
};

struct ExitProduct {
  std::string tracking_mode;
  std::string designation;
  std::optional<std::string> archived_at;
  std::optional<std::string> deleted_at;
};

// A product with no tracking mode stored reads as 'none', and so passes the tracking test like one
// set to 'none'.
Result<ExitProduct> read_product(db::Connection& conn, int64_t item_id) {
  return conn.query_one(
      "SELECT COALESCE(tracking_mode, 'none'), designation, archived_at, deleted_at FROM items WHERE id = ?1",
      [](const db::Row& r) -> Result<ExitProduct> {
        return ExitProduct{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)),
                           TRY(r.get<std::optional<std::string>>(2)), TRY(r.get<std::optional<std::string>>(3))};
      },
      item_id);
}

}  // namespace

Result<void> apply_delivery_stock_exit(db::Connection& conn, int64_t note_id) {
  struct Note {
    std::string number;
    std::string issue_date;
  };
  const Note note = TRY(conn.query_one(
      "SELECT number, issue_date FROM delivery_notes WHERE id = ?1",
      [](const db::Row& r) -> Result<Note> {
        return Note{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
      },
      note_id));
  // The exit is dated as the note: a note of a file that took days to come leaves no goods moved
  // ahead of the calendar.
  TRY(check_not_after_today(note.issue_date));
  const std::string reference = "BL-STK-" + note.number;
  // Only this note's own exit counts: a movement recorded by hand under the same reference makes
  // the insert below fail on the unique reference instead of passing for the exit.
  const bool done = TRY(conn.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM stock_movements WHERE reference = ?1 AND source_type = 'delivery_note'"
      " AND source_id = ?2)",
      reference, note_id));
  // An exit already recorded counts as success: a second call for the same note takes nothing more
  // out of stock.
  if (done) return {};

  // If several active warehouses are marked as default, the lowest id is used.
  auto warehouse = conn.query_value<int64_t>(
      "SELECT id FROM warehouses WHERE is_default = 1 AND status = 'active' ORDER BY id LIMIT 1");
  if (!warehouse) return fail("Aucun entrepôt principal actif n’est configuré.");

  const std::vector<ExitLine> lines = TRY(conn.query_all(
      "SELECT item_id, designation, quantity FROM delivery_note_lines WHERE delivery_note_id = ?1 ORDER BY position, "
      "id",
      [](const db::Row& r) -> Result<ExitLine> {
        return ExitLine{TRY(r.get<std::optional<int64_t>>(0)), TRY(r.get<std::string>(1)), TRY(r.get<double>(2))};
      },
      note_id));
  if (lines.empty()) return fail("Le bon de livraison ne contient aucune ligne produit.");

  // What is left of each product once the earlier lines of the note have taken theirs, so that one
  // product on two lines cannot take more than the warehouse holds.
  std::map<int64_t, double> left;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ExitLine& l = lines[i];
    if (!l.item_id) return fail_fmt("La ligne {} ({}) doit être liée à un produit Orvanta.", i + 1, l.designation);
    auto product = read_product(conn, *l.item_id);
    if (!product) return fail_fmt("Le produit lié à la ligne {} est introuvable.", i + 1);
    if (product->archived_at || product->deleted_at) {
      return fail_fmt("Le produit « {} » est archivé ou supprimé.", product->designation);
    }
    if (product->tracking_mode != "none") {
      return fail_fmt("Le produit « {} » nécessite un lot ou un numéro de série avant la sortie automatique.",
                      product->designation);
    }
    // The stored quantity is read at the product's first line only; later lines use what is left.
    // With 10 on hand and two lines of 6, the first leaves 4 and the second is refused, though
    // each would fit alone.
    auto it = left.find(*l.item_id);
    if (it == left.end()) {
      auto on_hand = conn.query_value<double>(
          "SELECT quantity FROM stock_items WHERE warehouse_id = ?1 AND item_id = ?2", *warehouse, *l.item_id);
      // A product without a stock row in this warehouse counts as 0 on hand.
      it = left.emplace(*l.item_id, on_hand.value_or(0.0)).first;
    }
    // The tolerance absorbs rounding of doubles. With 0.3 on hand and three lines of 0.1, about
    // 0.09999999999999998 is left for the third, which a strict comparison would refuse.
    if (l.quantity > it->second + kQuantityTolerance) {
      return fail_fmt("Stock insuffisant pour « {} » : disponible {}, demandé {}.", product->designation,
                      plain_decimal_text(it->second), plain_decimal_text(l.quantity));
    }
    it->second -= l.quantity;
    // This remainder is what the second pass will leave in stock, so it is checked while nothing
    // has been written yet.
    TRY(check_stored_amount(it->second, "quantity"));
  }

  // The movement is stored as validated at once. Its movement_date is the note's date, while
  // validated_at is the moment of the call, so the two can differ.
  const int64_t movement_id = TRY(conn.insert(
      "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, source_type,"
      " source_id, notes, user_id, validated_at) VALUES (?1, 'delivery', ?2, ?3, 'validated', 'delivery_note', ?4,"
      " 'Sortie automatique après validation du bon de livraison', NULL, datetime('now'))",
      reference, *warehouse, note.issue_date, note_id));
  for (const ExitLine& l : lines) {
    // At the default warehouse row's average cost, as every exit.
    const double cost = TRY(stock_row_cost(conn, *warehouse, *l.item_id));
    TRY(conn.run("INSERT INTO stock_movement_lines (movement_id, item_id, quantity, unit_cost) VALUES (?1, ?2, ?3, ?4)",
                 movement_id, *l.item_id, l.quantity, cost));
    // Subtracts from the stored value instead of writing the remainder worked out above, so a
    // product on two lines is lowered once by each.
    const int64_t changed =
        TRY(conn.run("UPDATE stock_items SET quantity = quantity - ?1, updated_at = datetime('now')"
                     " WHERE warehouse_id = ?2 AND item_id = ?3",
                     l.quantity, *warehouse, *l.item_id));
    // A missing stock row counted as 0 in the first pass, and a quantity within the tolerance
    // still gets past that. Stopping here keeps a movement line from being recorded with no stock
    // lowered for it.
    if (changed == 0) return fail_fmt("La ligne de stock du produit {} est introuvable.", *l.item_id);
  }
  return {};
}

Result<void> set_delivery_note_status(DbState& db, int64_t id, std::string status) {
  if (status != "draft" && status != "delivered") return fail("Statut de BL invalide.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "delivery_notes.validate"));
  auto tx = TRY_PREFIX("Transaction BL", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // Read inside the transaction: two calls marking the same note cannot both find it undelivered
  // and go on.
  const DeliveryNoteState st = TRY_PREFIX("BL introuvable", read_delivery_note_state(*conn, id));
  if (st.converted_to) return fail("Ce bon de livraison est déjà converti en facture.");
  if (st.status == "delivered") return fail("Ce bon de livraison est déjà marqué comme livré.");
  // Only the change to delivered moves goods. By this point a note already delivered or converted
  // has been refused, so a delivered note cannot return to draft and no exit ever has to be undone
  // here.
  if (status == "delivered") TRY(apply_delivery_stock_exit(*conn, id));
  TRY_PREFIX("Statut BL", conn->run("UPDATE delivery_notes SET status = ?1, updated_at = datetime('now') WHERE id = ?2",
                                    status, id));
  // The movement, the lowered stock and the new status become visible together; a refusal above
  // returns before this, so a note is not marked delivered without its exit.
  TRY_PREFIX("Validation stock BL", tx.commit());
  return {};
}

}  // namespace orv
