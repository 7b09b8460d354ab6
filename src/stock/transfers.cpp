/*
 * Moves stock between two warehouses in two stages. Creation stores a draft header with its lines
 * and touches no stock; validation reads that draft back, tests all its lines against the stock on
 * hand, and only then moves quantities, lots and serials and marks the transfer validated. Both
 * stages write inside one immediate transaction, so a failure part-way leaves nothing half done.
 * Reads of whole transfers go through load_transfer, which the single and list loaders call with
 * different line queries.
 */
#include "stock/transfers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/cached_sql.h"
#include "db/db_state.h"
#include "stock/movement_validation.h"
#include "stock/references.h"
#include "stock/stock_costs.h"

namespace orv {
namespace {

constexpr std::string_view kHeaderSql =
    "SELECT id, reference, source_warehouse_id, destination_warehouse_id, transfer_date, status, notes "
    "FROM stock_transfers WHERE id = ?1";
// Column order is a contract with load_transfer, which reads the lines by position;
// kListedLinesSql has to keep the same five columns.
constexpr std::string_view kLinesSql =
    "SELECT item_id, quantity, lot_number, serial_number, unit_cost FROM stock_transfer_lines "
    "WHERE transfer_id = ?1 ORDER BY id";
constexpr std::string_view kListedLinesSql =
    "SELECT item_id, quantity, lot_number, serial_number, unit_cost FROM stock_transfer_lines "
    "WHERE transfer_id = ?1";
constexpr std::string_view kSourceQuantitySql =
    "SELECT quantity FROM stock_items WHERE warehouse_id = ?1 AND item_id = ?2";
// The product comes first here and the warehouse second, the reverse of kSourceQuantitySql;
// swapping the two ids would still run and quietly read another row.
constexpr std::string_view kLotQuantitySql =
    "SELECT quantity FROM stock_lots WHERE item_id = ?1 AND warehouse_id = ?2 AND lot_number = ?3";
// A product without a mode reads as 'none', while an unknown product gives no row at all.
constexpr std::string_view kTrackingModeSql = "SELECT COALESCE(tracking_mode, 'none') FROM items WHERE id = ?1";
// The serial has to match on product, warehouse and status together, so a serial of another
// product with the same text does not count.
constexpr std::string_view kSerialAvailableSql =
    "SELECT EXISTS(SELECT 1 FROM stock_serial_numbers WHERE serial_number = ?1 AND warehouse_id = ?2"
    " AND status = 'available' AND item_id = ?3)";

// Needs no database, so creation runs it before taking the lock.
Result<void> check_input(const StockTransferInput& in) {
  TRY(check_calendar_date(in.transfer_date, "transferDate"));
  TRY(check_not_after_today(in.transfer_date));
  if (in.source_warehouse_id == in.destination_warehouse_id) {
    return fail("Les entrepôts source et destination doivent être différents.");
  }
  // A NaN quantity is refused too, since NaN > 0 is false.
  const auto positive = [](const StockMovementLineInput& l) {
    return within_amount_limit(l.quantity) && l.quantity > 0;
  };
  // all_of is true for an empty list, so a transfer without lines needs its own test.
  if (in.lines.empty() || !std::all_of(in.lines.begin(), in.lines.end(), positive)) {
    return fail("Le transfert doit contenir des quantités positives.");
  }
  for (const StockMovementLineInput& l : in.lines) {
    if (l.serial_number && !l.serial_number->empty()) TRY(check_serial_quantity(l));
  }
  return {};
}

// `lines_sql` must take the transfer id as ?1. The header statement lives in its own block, so it
// is released before the lines are read.
Result<StockTransfer> load_transfer(db::Connection& conn, int64_t id, std::string_view lines_sql) {
  StockTransfer t;
  {
    auto header = TRY(conn.cached(kHeaderSql));
    TRY(header->bind(id));
    if (!TRY(header->step())) return fail(std::string(db::kNoRows));
    const db::Row r = header->row();
    t.id = TRY(r.get<int64_t>(0));
    t.reference = TRY(r.get<std::string>(1));
    t.source_warehouse_id = TRY(r.get<int64_t>(2));
    t.destination_warehouse_id = TRY(r.get<int64_t>(3));
    t.transfer_date = TRY(r.get<std::string>(4));
    t.status = TRY(r.get<std::string>(5));
    t.notes = TRY(r.get<std::optional<std::string>>(6));
  }
  auto lines = TRY(conn.cached(lines_sql));
  TRY(lines->bind(id));
  while (TRY(lines->step())) {
    const db::Row r = lines->row();
    t.lines.push_back(StockMovementLineInput{
        .item_id = TRY(r.get<int64_t>(0)),
        .quantity = TRY(r.get<double>(1)),
        .lot_number = TRY(r.get<std::optional<std::string>>(2)),
        .serial_number = TRY(r.get<std::optional<std::string>>(3)),
        .unit_cost = TRY(r.get<double>(4)),
    });
  }
  return t;
}

// Serves the destination as well as the source. A missing row counts as 0: nothing can be taken
// from it, and an arrival starts from zero.
Result<double> source_quantity(db::Connection& conn, int64_t warehouse_id, int64_t item_id) {
  auto st = TRY(conn.cached(kSourceQuantitySql));
  TRY(st->bind(warehouse_id, item_id));
  if (!TRY(st->step())) return 0.0;
  return st->row().get<double>(0);
}

// An empty serial or lot string counts as none. These two tests also guard the places that
// dereference the optionals.
bool has_serial(const StockMovementLineInput& l) { return l.serial_number && !l.serial_number->empty(); }
bool has_lot(const StockMovementLineInput& l) { return l.lot_number && !l.lot_number->empty(); }

// Call only when has_lot(l) is true, because the lot number is dereferenced. A lot without a row
// in that warehouse counts as 0.
Result<double> lot_quantity(db::Connection& conn, int64_t warehouse_id, const StockMovementLineInput& l) {
  const auto q = TRY(db::optional_value_cached<double>(conn, kLotQuantitySql, l.item_id, warehouse_id, *l.lot_number));
  return q.value_or(0.0);
}

// A serial-tracked product moves with its serial, which must be on hand in the source warehouse;
// `moved` holds the serials of earlier lines, so one serial cannot be moved twice.
Result<void> check_serial(db::Connection& conn, const StockMovementLineInput& l, int64_t source_warehouse_id,
                          std::set<std::string>& moved) {
  // The mode matters only for a line without a serial. A line that carries one is checked against
  // the stock whatever the product's mode.
  const std::optional<std::string> mode = TRY(db::optional_value_cached<std::string>(conn, kTrackingModeSql, l.item_id));
  if (!has_serial(l)) {
    if (mode == "serial") return fail("Un numéro de série est requis.");
    return {};
  }
  const bool on_hand =
      TRY(db::one_value_cached<bool>(conn, kSerialAvailableSql, *l.serial_number, source_warehouse_id, l.item_id));
  // The serial is recorded only once it is found on hand. If two lines carry "A1", the first
  // insert succeeds and the second reports a duplicate, which refuses the transfer.
  if (!on_hand || !moved.insert(*l.serial_number).second) {
    return fail_fmt("Numéro de série indisponible : {}", *l.serial_number);
  }
  return {};
}

}  // namespace

Result<StockTransfer> load_stock_transfer(db::Connection& conn, int64_t id) {
  return load_transfer(conn, id, kLinesSql);
}

Result<StockTransfer> load_listed_stock_transfer(db::Connection& conn, int64_t id) {
  return load_transfer(conn, id, kListedLinesSql);
}

// Stock is not compared here, so a draft may ask for more than the source holds;
// validate_stock_transfer decides that later. The status is not written either and is left to the
// table's default.
Result<int64_t> create_stock_transfer(DbState& db, StockTransferInput in) {
  TRY(check_input(in));
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.create"));
  const std::string reference = TRY(stock_reference("TRF-", in.reference));
  // A line that fails (an unknown product) leaves no draft behind that could later be validated.
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const int64_t id = TRY(conn->insert(
      "INSERT INTO stock_transfers (reference, source_warehouse_id, destination_warehouse_id, transfer_date, notes) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      reference, in.source_warehouse_id, in.destination_warehouse_id, in.transfer_date, in.notes));
  auto line =
      TRY(conn->prepare("INSERT INTO stock_transfer_lines (transfer_id, item_id, quantity, lot_number, "
                        "serial_number, unit_cost) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (const StockMovementLineInput& l : in.lines) {
    // A statement that has been stepped must be reset before SQLite accepts new bindings.
    line.reset();
    TRY(line.bind(id, l.item_id, l.quantity, l.lot_number, l.serial_number, l.unit_cost));
    TRY(line.step());
  }
  line.reset();
  TRY(tx.commit());
  return id;
}

Result<StockTransfer> get_stock_transfer(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  return load_stock_transfer(*conn, id);
}

// Collects the ids first, then loads each transfer with two more queries: 50 transfers take 101
// statements. One transfer that fails to load fails the whole list.
Result<std::vector<StockTransfer>> list_stock_transfers(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  std::vector<int64_t> ids;
  {
    auto st = TRY(conn->cached("SELECT id FROM stock_transfers ORDER BY transfer_date DESC, id DESC"));
    while (TRY(st->step())) ids.push_back(TRY(st->row().get<int64_t>(0)));
  }
  std::vector<StockTransfer> out;
  out.reserve(ids.size());
  for (int64_t id : ids) out.push_back(TRY(load_listed_stock_transfer(*conn, id)));
  return out;
}

// Works in two passes: the first loop only reads and refuses, the later ones write. Keep new
// checks in the first loop, where the quantities read are still those from before the transfer.
Result<void> validate_stock_transfer(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.validate"));
  // Immediate mode takes the write lock before the draft and the stock are read, so no other
  // writer can change them between the checks and the updates.
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const StockTransfer t = TRY(load_stock_transfer(*conn, id));
  if (t.status != "draft") return fail("Ce transfert est déjà validé.");
  TRY(check_not_after_today(t.transfer_date));
  // What earlier lines of this transfer already take from the source, per product.
  std::map<int64_t, double> taken;
  // Likewise per (product, lot).
  std::map<std::pair<int64_t, std::string>, double> taken_from_lot;
  std::set<std::string> serials;
  for (const StockMovementLineInput& l : t.lines) {
    // A reference into the map, starting at 0 for a new product, so the += below carries over to
    // later lines. With 10 on hand and lines of 6 and 5, the first passes and sets it to 6; the
    // second asks 5 of the remaining 4 and is refused.
    double& before = taken[l.item_id];
    const double on_hand = TRY(source_quantity(*conn, t.source_warehouse_id, l.item_id));
    if (l.quantity > on_hand - before + kQuantityTolerance) {
      return fail_fmt("Stock insuffisant pour le produit {}.", l.item_id);
    }
    before += l.quantity;
    // Tests the balances this line would lead to, before anything is written. With 10 in the
    // source, 3 at the destination and a first line of 6, the values tested are 4 here and 9
    // below.
    TRY(check_stored_amount(on_hand - before, "quantity"));
    const double at_destination = TRY(source_quantity(*conn, t.destination_warehouse_id, l.item_id));
    TRY(check_stored_amount(at_destination + before, "quantity"));
    TRY(check_serial(*conn, l, t.source_warehouse_id, serials));
    if (has_serial(l)) TRY(check_serial_quantity(l));
    if (has_lot(l)) {
      // Lots are counted apart from the product total: a line must fit both. If lot L1 holds 5 and
      // an earlier line took 5 of it, 0 is left for the next L1 line, even when other lots of the
      // product still have stock.
      double& from_lot = taken_from_lot[{l.item_id, *l.lot_number}];
      const double in_lot = TRY(lot_quantity(*conn, t.source_warehouse_id, l));
      TRY(check_lot_covers(*l.lot_number, in_lot - from_lot, l.quantity));
      from_lot += l.quantity;
    }
  }
  // The goods leave the source at its row's average cost, which stays; they arrive as an entry at
  // that cost, which replaces the destination's average as a validated entry's positive cost does.
  auto leave = TRY(conn->prepare(
      "UPDATE stock_items SET quantity = quantity - ?3, updated_at = datetime('now') "
      "WHERE warehouse_id = ?1 AND item_id = ?2"));
  // `excluded` is the row the insert proposed. A destination holding 5 at 2.00 that receives 3 at
  // 4.00 ends with 8 at 4.00, not a weighted average; an arrival at cost 0 adds its quantity and
  // keeps 2.00.
  auto arrive =
      TRY(conn->prepare("INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) "
                        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (warehouse_id, item_id) DO UPDATE SET "
                        "quantity = quantity + excluded.quantity, "
                        "average_cost = CASE WHEN excluded.average_cost > 0 THEN excluded.average_cost "
                        "ELSE average_cost END, updated_at = datetime('now')"));
  for (const StockMovementLineInput& l : t.lines) {
    // Read for each line, yet several lines of one product get the same cost, since `leave`
    // changes only the quantity.
    const double cost = TRY(stock_row_cost(*conn, t.source_warehouse_id, l.item_id));
    leave.reset();
    TRY(leave.bind(t.source_warehouse_id, l.item_id, l.quantity));
    TRY(leave.step());
    arrive.reset();
    TRY(arrive.bind(t.destination_warehouse_id, l.item_id, l.quantity, cost));
    TRY(arrive.step());
  }
  leave.reset();
  arrive.reset();
  // The lot goes with its goods; a lot new to the destination keeps the source's unit cost.
  for (const StockMovementLineInput& l : t.lines) {
    if (!has_lot(l)) continue;
    TRY(
        conn->run("UPDATE stock_lots SET quantity = quantity - ?4 "
                  "WHERE item_id = ?1 AND warehouse_id = ?2 AND lot_number = ?3",
                  l.item_id, t.source_warehouse_id, *l.lot_number, l.quantity));
    // Copies the lot's identity and cost from the source row but takes the quantity from the line:
    // moving 5 of a lot of 20 leaves 15 and adds 5. On conflict only the quantity changes, so an
    // existing lot keeps its own cost. SQLite also needs the WHERE to tell ON CONFLICT from a join
    // condition.
    TRY(conn->run(
        "INSERT INTO stock_lots (item_id, warehouse_id, lot_number, quantity, unit_cost) "
        "SELECT item_id, ?2, lot_number, ?4, unit_cost FROM stock_lots "
        "WHERE item_id = ?1 AND warehouse_id = ?3 AND lot_number = ?5 "
        "ON CONFLICT (item_id, warehouse_id, lot_number) DO UPDATE SET quantity = quantity + excluded.quantity",
        l.item_id, t.destination_warehouse_id, t.source_warehouse_id, l.quantity, *l.lot_number));
  }
  for (const StockMovementLineInput& l : t.lines) {
    if (!has_serial(l)) continue;
    // Only the warehouse changes; the serial keeps the 'available' status that check_serial
    // required, so it can be transferred again.
    TRY(conn->run("UPDATE stock_serial_numbers SET warehouse_id = ?1 WHERE serial_number = ?2 AND item_id = ?3",
                  t.destination_warehouse_id, *l.serial_number, l.item_id));
  }
  // Committed together with the stock changes; the status test at the top then refuses a second
  // validation, which would move the goods twice.
  TRY(conn->run("UPDATE stock_transfers SET status = 'validated', validated_at = datetime('now') WHERE id = ?1", id));
  TRY(tx.commit());
  return {};
}

}  // namespace orv
