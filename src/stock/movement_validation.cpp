/*
 * Moves stock when a draft movement is validated, and builds the opposite of a movement already
 * validated. Validation takes the direction from the movement's type, then applies the lines in
 * turn: a line is checked against the quantities left by the lines before it, then changes a
 * product or variant row and, where given, a serial number and a lot. The status is set last, and
 * all of it happens in one immediate transaction. Reversal changes no stock row itself; it hands a
 * new movement of the opposite direction to insert_stock_movement.
 */
#include "stock/movement_validation.h"

#include <array>
#include <cmath>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/db_state.h"
#include "stock/movements.h"
#include "stock/warehouses.h"

namespace orv {
namespace {

// An empty text counts as absent, while one made of spaces counts as text.
bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

// The statements of one validation, prepared once for all its lines.
struct Statements {
  db::Statement variant;
  db::Statement item_quantity;
  db::Statement variant_quantity;
  db::Statement tracking_mode;
  // This and the variant statement take a signed quantity, negative for an exit, and add it to the
  // row.
  db::Statement add_item_stock;
  db::Statement add_variant_stock;
  db::Statement serial_available;
  // Clears the warehouse as well; serial_back sets it again on return, possibly to another one.
  db::Statement serial_out;
  // Matches only a serial that is out, so one still available changes no row and goes on to
  // serial_new.
  db::Statement serial_back;
  db::Statement serial_new;
  // On an existing lot only the quantity changes; the lot keeps the unit cost it was first stored
  // with.
  db::Statement add_lot;
  db::Statement lot_quantity;

  // The initialisers fill the fields in declaration order. The fields share one type, so a query
  // put in the wrong place would still compile and then run under another field's name.
  static Result<Statements> prepare(db::Connection& conn) {
    return Statements{
        TRY(conn.prepare("SELECT item_id, sku, active FROM item_variants WHERE id = ?1")),
        TRY(conn.prepare("SELECT quantity FROM stock_items WHERE warehouse_id = ?1 AND item_id = ?2")),
        TRY(conn.prepare("SELECT quantity FROM variant_stock_items WHERE warehouse_id = ?1 AND variant_id = ?2")),
        TRY(conn.prepare("SELECT COALESCE(tracking_mode, 'none') FROM items WHERE id = ?1")),
        // Only a positive cost replaces the average: no weighted average is kept.
        TRY(conn.prepare("INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) "
                         "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (warehouse_id, item_id) DO UPDATE SET "
                         "quantity = quantity + excluded.quantity, "
                         "average_cost = CASE WHEN excluded.average_cost > 0 THEN excluded.average_cost "
                         "ELSE average_cost END, updated_at = datetime('now')")),
        TRY(conn.prepare("INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity, average_cost) "
                         "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (warehouse_id, variant_id) DO UPDATE SET "
                         "quantity = quantity + excluded.quantity, "
                         "average_cost = CASE WHEN excluded.average_cost > 0 THEN excluded.average_cost "
                         "ELSE average_cost END, updated_at = datetime('now')")),
        TRY(conn.prepare("SELECT 1 FROM stock_serial_numbers WHERE serial_number = ?1 AND warehouse_id = ?2 "
                         "AND status = 'available' AND item_id = ?3")),
        TRY(conn.prepare("UPDATE stock_serial_numbers SET status = 'out', warehouse_id = NULL "
                         "WHERE serial_number = ?1 AND item_id = ?2")),
        TRY(conn.prepare("UPDATE stock_serial_numbers SET status = 'available', warehouse_id = ?3 "
                         "WHERE serial_number = ?1 AND item_id = ?2 AND status = 'out'")),
        TRY(conn.prepare("INSERT INTO stock_serial_numbers (item_id, warehouse_id, serial_number, status) "
                         "VALUES (?1, ?2, ?3, 'available')")),
        TRY(conn.prepare("INSERT INTO stock_lots (item_id, warehouse_id, lot_number, quantity, unit_cost) "
                         "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (item_id, warehouse_id, lot_number) DO UPDATE SET "
                         "quantity = quantity + excluded.quantity")),
        TRY(conn.prepare(
            "SELECT quantity FROM stock_lots WHERE item_id = ?1 AND warehouse_id = ?2 AND lot_number = ?3")),
    };
  }
};

// Runs a statement that gives no rows, leaving it ready for the next line.
template <class... A>
Result<void> run(db::Statement& st, const A&... values) {
  st.reset();
  TRY(st.bind(values...));
  // The result is kept so that the statement can be reset before an error is returned.
  auto done = st.step();
  st.reset();
  if (!done) return fail(std::move(done).error());
  return {};
}

// The first row's first column as T, or nothing.
template <class T, class... A>
Result<std::optional<T>> first_value(db::Statement& st, const A&... values) {
  st.reset();
  TRY(st.bind(values...));
  auto row = st.step();
  if (!row) {
    st.reset();
    return fail(std::move(row).error());
  }
  // The value is copied out before the reset, after which the row can no longer be read. No row
  // gives an empty result rather than an error, which lets callers take missing stock as 0.
  std::optional<T> out;
  if (*row) {
    auto v = st.row().get<T>(0);
    if (!v) {
      st.reset();
      return fail(std::move(v).error());
    }
    out = std::move(*v);
  }
  st.reset();
  return out;
}

struct Variant {
  int64_t item_id;
  std::string sku;
  bool active;
};

// Needs variant_id to be set. The variant must be active and belong to the line's product; its SKU
// is compared only when the line gives one.
Result<void> check_variant(Statements& s, const StockMovementLineInput& l) {
  s.variant.reset();
  TRY(s.variant.bind(*l.variant_id));
  const bool found = TRY(s.variant.step());
  if (!found) {
    s.variant.reset();
    return fail("Variante de stock introuvable.");
  }
  const db::Row r = s.variant.row();
  // TRY inside the lambda returns from the lambda alone, so a failed read is held in `read` and
  // the statement is reset before the failure is passed on.
  auto read = [&]() -> Result<Variant> {
    return Variant{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1)), TRY(r.get<int64_t>(2)) != 0};
  }();
  s.variant.reset();
  const Variant v = TRY(std::move(read));
  if (!v.active || v.item_id != l.item_id) return fail("La variante de stock est invalide pour ce produit.");
  if (l.sku && *l.sku != v.sku) return fail("Le SKU de la ligne de stock est incohérent.");
  return {};
}

// Needs a serial number on the line. An exit turns it from 'available' in this warehouse to 'out'
// with no warehouse; an entry does the opposite or creates it.
Result<void> apply_serial(db::Connection& conn, Statements& s, const StockMovementLineInput& l, int64_t warehouse_id,
                          bool outbound) {
  const std::string& serial = *l.serial_number;
  if (outbound) {
    // The serial must be in this warehouse and belong to the line's product.
    if (!TRY(first_value<int64_t>(s.serial_available, serial, warehouse_id, l.item_id))) {
      return fail_fmt("Numéro de série indisponible : {}", serial);
    }
    return run(s.serial_out, serial, l.item_id);
  }
  // A serial of this product that left stock comes back (a reversed exit, a customer return)
  // rather than being refused for ever; any other existing serial is refused by the insert.
  TRY(run(s.serial_back, serial, l.item_id, warehouse_id));
  // changes() tells the rows touched by the latest write on this connection, so no other write may
  // come between serial_back and this test. Zero means that no such serial of this product was
  // out.
  if (conn.changes() > 0) return {};
  if (auto inserted = run(s.serial_new, l.item_id, warehouse_id, serial); !inserted) {
    return fail_fmt("Numéro de série déjà utilisé : {}", inserted.error());
  }
  return {};
}

// Quantities are checked before the first write. With 5 in stock and two exit lines of 3, the
// first leaves 2 and the second is refused, so the caller returns before its commit.
Result<void> apply_line(db::Connection& conn, Statements& s, const StockMovementLineInput& l, int64_t warehouse_id,
                        bool outbound) {
  if (l.variant_id) TRY(check_variant(s, l));
  // A line with a variant is checked against and booked on the variant's row alone; the product's
  // own row is neither read nor changed. No row means 0.
  const double available = (l.variant_id ? TRY(first_value<double>(s.variant_quantity, warehouse_id, *l.variant_id))
                                         : TRY(first_value<double>(s.item_quantity, warehouse_id, l.item_id)))
                               .value_or(0.0);
  // The tolerance keeps floating-point residue from refusing an exit that empties the row.
  if (outbound && l.quantity > available + kQuantityTolerance) {
    return fail_fmt("Stock insuffisant pour le produit {}.", l.item_id);
  }
  auto mode = TRY(first_value<std::string>(s.tracking_mode, l.item_id));
  // The query turns a NULL mode into 'none', so an empty result means that the product itself does
  // not exist.
  if (!mode) return fail(std::string(db::kNoRows));
  if (*mode == "serial" && !has_text(l.serial_number)) return fail("Un numéro de série est requis.");

  // Holds for any product given a serial number, not only those tracked by serial, since a serial
  // stands for one unit.
  if (has_text(l.serial_number)) TRY(check_serial_quantity(l));

  const double delta = outbound ? -l.quantity : l.quantity;
  TRY(check_stored_amount(available + delta, "quantity"));
  // A lot can hold less than the row: with 10 in the row and 3 in the lot, an exit of 4 passes the
  // stock check above and is refused here.
  if (has_text(l.lot_number)) {
    const double lot = TRY(first_value<double>(s.lot_quantity, l.item_id, warehouse_id, *l.lot_number)).value_or(0.0);
    if (outbound) TRY(check_lot_covers(*l.lot_number, lot, l.quantity));
    TRY(check_stored_amount(lot + delta, "quantity"));
  }
  // An exit never sets the row's cost: 0 leaves it as it is (its line holds that cost already).
  const double cost = outbound ? 0.0 : l.unit_cost;
  if (l.variant_id) {
    TRY(run(s.add_variant_stock, warehouse_id, *l.variant_id, delta, cost));
  } else {
    TRY(run(s.add_item_stock, warehouse_id, l.item_id, delta, cost));
  }
  if (has_text(l.serial_number)) TRY(apply_serial(conn, s, l, warehouse_id, outbound));
  if (has_text(l.lot_number)) TRY(run(s.add_lot, l.item_id, warehouse_id, *l.lot_number, delta, l.unit_cost));
  return {};
}

}  // namespace

Result<void> check_serial_quantity(const StockMovementLineInput& l) {
  if (std::fabs(l.quantity - 1.0) > kQuantityTolerance) {
    return fail("Une ligne avec numéro de série porte une quantité de 1.");
  }
  return {};
}

// The test uses the exact quantity and only the message is rounded: 2.34567 becomes 23456.7, then
// 23457, and reads 2.3457.
Result<void> check_lot_covers(const std::string& lot_number, double available, double quantity) {
  if (quantity > available + kQuantityTolerance) {
    // Four decimals at most: a lot built from many lines should not read 2.9999999999999996.
    return fail_fmt("Lot {} insuffisant (disponible : {}).", lot_number, std::round(available * 1e4) / 1e4);
  }
  return {};
}

// A type missing from the list counts as inbound, without an error. A new type for goods that
// leave must be added here, or validation would add its quantities to the stock and its reversal
// would be an exit.
bool is_outbound_movement(std::string_view movement_type) {
  static constexpr std::array<std::string_view, 6> kOutbound{
      "exit", "delivery", "transfer_out", "return_supplier", "inventory_negative", "adjustment_negative"};
  for (std::string_view t : kOutbound) {
    if (t == movement_type) return true;
  }
  return false;
}

}  // namespace orv

namespace orv {

Result<void> validate_stock_movement(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.validate"));
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // Loaded once the write lock is held, so two validations cannot both see a draft and move the
  // stock twice.
  const StockMovement m = TRY(load_stock_movement(*conn, id));
  if (m.status != "draft") return fail("Ce mouvement est déjà traité.");
  // A draft recorded before dates were checked may still be dated ahead.
  TRY(check_not_after_today(m.movement_date));
  const bool outbound = is_outbound_movement(m.movement_type);
  if (outbound) TRY(check_warehouse_active(*conn, m.warehouse_id));
  if (outbound) {
    // Goods leave at the cost their row holds now, whatever cost the form proposed: an exit is
    // valued as the till's, the invoice's and the delivery note's are, and the row keeps its cost.
    TRY(conn->run(
        "UPDATE stock_movement_lines SET unit_cost = COALESCE(CASE WHEN variant_id IS NULL "
        "THEN (SELECT s.average_cost FROM stock_items s WHERE s.warehouse_id = ?2 AND s.item_id = "
        "stock_movement_lines.item_id) "
        "ELSE (SELECT v.average_cost FROM variant_stock_items v WHERE v.warehouse_id = ?2 AND v.variant_id = "
        "stock_movement_lines.variant_id) END, 0) WHERE movement_id = ?1",
        id, m.warehouse_id));
  }
  auto statements = TRY(Statements::prepare(*conn));
  // These lines were loaded before the cost update above, so for an exit they still carry the
  // former costs; apply_line passes 0 as the row's cost instead of using them.
  for (const StockMovementLineInput& l : m.lines) TRY(apply_line(*conn, statements, l, m.warehouse_id, outbound));
  TRY(conn->run("UPDATE stock_movements SET status = 'validated', validated_at = datetime('now') WHERE id = ?1", id));
  TRY(tx.commit());
  return {};
}

// The original movement stays as it is and the reversal is a separate one: an "inventory_negative"
// of 3 gives an "entry" of 3.
Result<int64_t> reverse_stock_movement(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.edit"));
  StockMovement m = TRY(load_stock_movement(*conn, id));
  // A draft has moved no stock, so there is nothing to undo.
  if (m.status != "validated") return fail("Seul un mouvement validé peut être inversé.");
  // Dated today rather than on the original's date. The lines are carried over as stored, unit
  // cost included; for an exit validated above, that is the cost its row held at validation. They
  // are moved out, so m.lines must not be used afterwards.
  const StockMovementInput reversal{
      .reference = "REV-" + m.reference,
      .movement_type = is_outbound_movement(m.movement_type) ? "entry" : "exit",
      .warehouse_id = m.warehouse_id,
      .movement_date = local_date_today(),
      .notes = "Inverse de " + m.reference,
      .lines = std::move(m.lines),
  };
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const int64_t new_id = TRY(insert_stock_movement(*conn, reversal));
  TRY(tx.commit());
  return new_id;
}

}  // namespace orv
