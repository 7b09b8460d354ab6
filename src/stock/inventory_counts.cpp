/*
 * Stores inventory counts as drafts and, once they are validated, turns their differences into
 * stock movements. Creation reads the stock on hand for each line and stores it beside the counted
 * quantity. Validation works from those two stored figures and adds their difference to whatever
 * the stock has become by then. The public functions take the connection lock and check a
 * permission before they touch a count, and the two that write do so in one immediate transaction.
 */
#include "stock/inventory_counts.h"

#include <cmath>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/db_state.h"
#include "stock/references.h"
#include "stock/stock_costs.h"
#include "stock/warehouses.h"

namespace orv {
namespace {

// Looks at the input alone, before the database is locked. A counted zero is accepted: validation
// then books the whole theoretical stock as a loss.
Result<void> check_counted(const InventoryCountInput& in) {
  TRY(check_calendar_date(in.count_date, "countDate"));
  TRY(check_not_after_today(in.count_date));
  for (const InventoryCountLineInput& l : in.lines) {
    if (!within_amount_limit(l.counted_quantity) || l.counted_quantity < 0) {
      return fail("Les quantités comptées doivent être positives.");
    }
  }
  return {};
}

// The caller holds the connection and has checked the permission. The lambdas read columns by
// position, so their indexes must follow the order of each SELECT.
Result<InventoryCount> load_inventory_count(db::Connection& conn, int64_t id) {
  InventoryCount c = TRY(conn.query_one(
      "SELECT id, reference, warehouse_id, count_date, status, notes FROM inventory_counts WHERE id = ?1",
      [](const db::Row& r) -> Result<InventoryCount> {
        return InventoryCount{
            .id = TRY(r.get<int64_t>(0)),
            .reference = TRY(r.get<std::string>(1)),
            .warehouse_id = TRY(r.get<int64_t>(2)),
            .count_date = TRY(r.get<std::string>(3)),
            .status = TRY(r.get<std::string>(4)),
            .notes = TRY(r.get<std::optional<std::string>>(5)),
        };
      },
      id));
  // The order by line id gives the same sequence at each read.
  c.lines = TRY(conn.query_all(
      "SELECT item_id, counted_quantity, lot_number, serial_number, reason FROM inventory_count_lines "
      "WHERE count_id = ?1 ORDER BY id",
      [](const db::Row& r) -> Result<InventoryCountLineInput> {
        return InventoryCountLineInput{
            .item_id = TRY(r.get<int64_t>(0)),
            .counted_quantity = TRY(r.get<double>(1)),
            .lot_number = TRY(r.get<std::optional<std::string>>(2)),
            .serial_number = TRY(r.get<std::optional<std::string>>(3)),
            .reason = TRY(r.get<std::optional<std::string>>(4)),
        };
      },
      id));
  return c;
}

// What validation needs of a stored line. Lot and serial numbers are left out because validation
// does not act on them.
struct CountedLine {
  int64_t item_id;
  double theoretical;
  double counted;
  std::optional<std::string> reason;
};

}  // namespace

Result<int64_t> create_inventory_count(DbState& db, InventoryCountInput in) {
  TRY(check_counted(in));
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.create"));
  TRY(check_warehouse_exists(*conn, in.warehouse_id));
  const std::string reference = TRY(stock_reference("INV-", in.reference));
  // A line that fails (an unknown product) leaves no draft behind that could later be validated.
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // The insert names no status, so a new count takes the column's default; validation accepts only
  // "draft".
  const int64_t id = TRY(
      conn->insert("INSERT INTO inventory_counts (reference, warehouse_id, count_date, notes) VALUES (?1, ?2, ?3, ?4)",
                   reference, in.warehouse_id, in.count_date, in.notes));
  // Both statements are prepared once and reused for the lines, which is why the loop resets them
  // before it binds new values.
  auto on_hand = TRY(conn->prepare("SELECT quantity FROM stock_items WHERE warehouse_id = ?1 AND item_id = ?2"));
  auto line =
      TRY(conn->prepare("INSERT INTO inventory_count_lines (count_id, item_id, theoretical_quantity, "
                        "counted_quantity, lot_number, serial_number, reason) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  for (const InventoryCountLineInput& l : in.lines) {
    on_hand.reset();
    TRY(on_hand.bind(in.warehouse_id, l.item_id));
    // A product without a stock row in this warehouse has 0 on hand, so counting 4 of it gives a
    // difference of 4 at validation.
    const double theoretical = TRY(on_hand.step()) ? TRY(on_hand.row().get<double>(0)) : 0.0;
    on_hand.reset();
    line.reset();
    TRY(line.bind(id, l.item_id, theoretical, l.counted_quantity, l.lot_number, l.serial_number, l.reason));
    TRY(line.step());
  }
  line.reset();
  TRY(tx.commit());
  return id;
}

Result<InventoryCount> get_inventory_count(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  return load_inventory_count(*conn, id);
}

Result<std::vector<InventoryCount>> list_inventory_counts(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  // The ids are read in full first, then the counts are loaded in that order on the same locked
  // connection. One count that fails to load fails the whole list.
  const auto ids = TRY(conn->query_all("SELECT id FROM inventory_counts ORDER BY count_date DESC, id DESC",
                                       [](const db::Row& r) { return r.get<int64_t>(0); }));
  std::vector<InventoryCount> out;
  out.reserve(ids.size());
  for (int64_t id : ids) out.push_back(TRY(load_inventory_count(*conn, id)));
  return out;
}

// With 10 frozen at creation, 7 counted and 2 sold in between, the difference is -3 and the stock
// goes from 8 to 5, not to 7.
Result<void> validate_inventory_count(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.validate"));
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // Read once the immediate transaction holds the write lock, so two validations cannot both find
  // a draft and book the differences twice.
  const std::string status =
      TRY(conn->query_value<std::string>("SELECT status FROM inventory_counts WHERE id = ?1", id));
  if (status != "draft") return fail("Cet inventaire est déjà validé.");
  TRY(check_not_after_today(
      TRY(conn->query_value<std::string>("SELECT count_date FROM inventory_counts WHERE id = ?1", id))));
  const int64_t warehouse_id =
      TRY(conn->query_value<int64_t>("SELECT warehouse_id FROM inventory_counts WHERE id = ?1", id));
  const auto lines = TRY(conn->query_all(
      "SELECT item_id, theoretical_quantity, counted_quantity, reason FROM inventory_count_lines "
      "WHERE count_id = ?1 ORDER BY id",
      [](const db::Row& r) -> Result<CountedLine> {
        return CountedLine{TRY(r.get<int64_t>(0)), TRY(r.get<double>(1)), TRY(r.get<double>(2)),
                           TRY(r.get<std::optional<std::string>>(3))};
      },
      id));
  for (const CountedLine& l : lines) {
    const double d = l.counted - l.theoretical;
    // A line that agrees within the tolerance books no movement and leaves the stock row alone.
    if (std::fabs(d) <= kQuantityTolerance) continue;
    // The present stock is read only to check that the resulting quantity can be stored; it has no
    // part in the difference.
    const auto on_hand = TRY(conn->query_optional(
        "SELECT quantity FROM stock_items WHERE warehouse_id = ?1 AND item_id = ?2",
        [](const db::Row& r) { return r.get<double>(0); }, warehouse_id, l.item_id));
    TRY(check_stored_amount(on_hand.value_or(0.0) + d, "quantity"));
    // Written as validated at once, because the stock row is changed below and not by
    // validate_stock_movement. The sign goes into the type while the movement line holds the
    // absolute value: -3 becomes "inventory_negative" with a quantity of 3.
    const int64_t movement_id = TRY(conn->insert(
        "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, notes, "
        "validated_at) SELECT ?1, ?2, warehouse_id, count_date, 'validated', ?3, datetime('now') "
        "FROM inventory_counts WHERE id = ?4",
        fmt::format("INV-{}-{}", id, l.item_id), d < 0 ? "inventory_negative" : "inventory_positive", l.reason, id));
    // A loss leaves, and a gain comes in, at the row's average cost, which neither changes.
    const double cost = TRY(stock_row_cost(*conn, warehouse_id, l.item_id));
    TRY(conn->run("INSERT INTO stock_movement_lines (movement_id, item_id, quantity, unit_cost) VALUES (?1, ?2, ?3, ?4)",
                  movement_id, l.item_id, std::fabs(d), cost));
    // Here the difference keeps its sign. A missing row is created with it and an existing one has
    // it added; the average cost is not named, so an existing row keeps its own.
    TRY(
        conn->run("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT (warehouse_id, item_id) DO UPDATE SET quantity = quantity + excluded.quantity, "
                  "updated_at = datetime('now')",
                  warehouse_id, l.item_id, d));
  }
  // Shares the transaction with the adjustments, so status and stock change together and a second
  // call stops at the draft check.
  TRY(conn->run("UPDATE inventory_counts SET status = 'validated', validated_at = datetime('now') WHERE id = ?1", id));
  TRY(tx.commit());
  return {};
}

}  // namespace orv
