/*
 * Records draft movements and reads them back with their lines. Both create commands go through
 * record_movement, which takes the connection, checks the permission and opens a transaction
 * around insert_stock_movement; that function tests the whole input before its first INSERT. The
 * readers address columns by number, so the SELECT texts, read_header_row and read_line_row must
 * change together. The full list joins headers and lines in memory, while the page and the single
 * load query the lines of each movement.
 */
#include "stock/movements.h"

#include <cmath>
#include <unordered_map>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/db_state.h"
#include "stock/movement_validation.h"
#include "stock/references.h"
#include "stock/warehouses.h"

namespace orv {
namespace {

constexpr std::string_view kHeaderSql =
    "SELECT id, reference, movement_type, warehouse_id, movement_date, status, notes FROM stock_movements "
    "WHERE id = ?1";
// Every list reads the movements in this order.
#define ORV_MOVEMENTS_LIST_SQL \
  "SELECT id, reference, movement_type, warehouse_id, movement_date, status, notes FROM stock_movements " \
  "ORDER BY movement_date DESC, id DESC"
constexpr std::string_view kListSql = ORV_MOVEMENTS_LIST_SQL;
// The id settles ties of the date, so rows keep one place from page to page: of two movements of
// the same day with ids 7 and 9, 9 comes first.
constexpr std::string_view kPageSql = ORV_MOVEMENTS_LIST_SQL " LIMIT ?1 OFFSET ?2";
#undef ORV_MOVEMENTS_LIST_SQL
constexpr std::string_view kLinesSql =
    "SELECT item_id, variant_id, sku, quantity, lot_number, serial_number, unit_cost FROM stock_movement_lines "
    "WHERE movement_id = ?1 ORDER BY id";

// id, reference, movement_type, warehouse_id, movement_date, status, notes.
Result<void> read_header_row(const db::Row& r, StockMovement& m) {
  m.id = TRY(r.get<int64_t>(0));
  TRY(r.get_into(1, m.reference));
  TRY(r.get_into(2, m.movement_type));
  m.warehouse_id = TRY(r.get<int64_t>(3));
  TRY(r.get_into(4, m.movement_date));
  TRY(r.get_into(5, m.status));
  TRY(r.get_into(6, m.notes));
  return {};
}

// Fits read_header_row to the row callbacks of query_one and query_all. The lines stay empty here;
// the caller fills them.
Result<StockMovement> header_of(const db::Row& r) {
  StockMovement m;
  TRY(read_header_row(r, m));
  return m;
}

// item_id, variant_id, sku, quantity, lot_number, serial_number, unit_cost from column `at` on.
Result<void> read_line_row(const db::Row& r, int at, StockMovementLineInput& l) {
  // `at` is 0 for kLinesSql and 1 where movement_id comes first: the quantity is then read from
  // column 4 instead of 3.
  l.item_id = TRY(r.get<int64_t>(at));
  l.variant_id = TRY(r.get<std::optional<int64_t>>(at + 1));
  TRY(r.get_into(at + 2, l.sku));
  l.quantity = TRY(r.get<double>(at + 3));
  TRY(r.get_into(at + 4, l.lot_number));
  TRY(r.get_into(at + 5, l.serial_number));
  l.unit_cost = TRY(r.get<double>(at + 6));
  return {};
}

// The caller prepares both look-ups once and lends them for all its lines, so each use starts and
// ends with a reset.
Result<void> check_line(const StockMovementLineInput& l, db::Statement& item, db::Statement& variant) {
  // Zero is refused for a quantity but accepted below for a unit cost.
  if (!within_amount_limit(l.quantity) || l.quantity <= 0) return fail("Les quantités doivent être positives.");
  if (!within_amount_limit(l.unit_cost) || l.unit_cost < 0) {
    return fail("Le coût unitaire doit être un nombre positif ou nul.");
  }
  // An empty serial number counts as none: a quantity of 5 passes with "", but fails with a real
  // serial number.
  if (l.serial_number && !l.serial_number->empty()) TRY(check_serial_quantity(l));
  item.reset();
  TRY(item.bind(l.item_id));
  const bool item_found = TRY(item.step());
  // Reset before the result is tested, so that the refusal below does not leave the statement open
  // on a row.
  item.reset();
  if (!item_found) return fail("Produit introuvable.");
  if (l.variant_id) {
    variant.reset();
    // Bound with the item's id as well, so an active variant of another item finds no row and is
    // refused like an inactive one.
    TRY(variant.bind(*l.variant_id, l.item_id));
    const bool variant_found = TRY(variant.step());
    variant.reset();
    if (!variant_found) return fail("La variante sélectionnée n'appartient pas à ce produit ou est inactive.");
  }
  return {};
}

Result<int64_t> record_movement(DbState& db, const StockMovementInput& input) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.create"));
  // A line that fails to insert takes the header (and its queued upsert) with it.
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // The immediate transaction already holds the write lock, so no other writer can change items,
  // variants or the warehouse between the checks and the inserts.
  const int64_t id = TRY(insert_stock_movement(*conn, input));
  TRY(tx.commit());
  return id;
}

}  // namespace

// The movement type is not compared with a list: a type that is_outbound_movement does not know is
// recorded as inbound, without the test for an active warehouse.
Result<int64_t> insert_stock_movement(db::Connection& conn, const StockMovementInput& input) {
  if (input.lines.empty()) return fail("Le mouvement doit contenir au moins une ligne.");
  TRY(check_calendar_date(input.movement_date, "movementDate"));
  TRY(check_not_after_today(input.movement_date));
  {
    // The block ends the life of both look-ups before anything is written.
    auto item = TRY(conn.prepare("SELECT 1 FROM items WHERE id = ?1"));
    auto variant = TRY(conn.prepare("SELECT 1 FROM item_variants WHERE id = ?1 AND item_id = ?2 AND active = 1"));
    for (const StockMovementLineInput& l : input.lines) TRY(check_line(l, item, variant));
  }
  // A draft that could never be validated is refused now rather than at validation.
  if (is_outbound_movement(input.movement_type)) TRY(check_warehouse_active(conn, input.warehouse_id));
  const std::string reference = TRY_PREFIX("Création mouvement", stock_reference("STK-", input.reference));
  // The status is not among the columns, so the row takes the table's default. A reference already
  // in use fails here, before any line is written.
  const int64_t id = TRY_PREFIX(
      "Création mouvement",
      conn.insert("INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, notes) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)",
                  reference, input.movement_type, input.warehouse_id, input.movement_date, input.notes));
  auto line = TRY(conn.prepare(
      "INSERT INTO stock_movement_lines (movement_id, item_id, variant_id, sku, quantity, lot_number, serial_number, "
      "unit_cost) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  for (const StockMovementLineInput& l : input.lines) {
    // SQLite refuses new values on a statement that has been stepped and not reset.
    line.reset();
    TRY(line.bind(id, l.item_id, l.variant_id, l.sku, l.quantity, l.lot_number, l.serial_number, l.unit_cost));
    TRY(line.step());
  }
  line.reset();
  return id;
}

// Checks no permission and takes no lock: both are the caller's part. The header is read first, so
// an unknown id ends here without reading lines.
Result<StockMovement> load_stock_movement(db::Connection& conn, int64_t id) {
  StockMovement m = TRY(conn.query_one(
      kHeaderSql,
      header_of,
      id));
  m.lines = TRY(conn.query_all(
      kLinesSql,
      [](const db::Row& r) -> Result<StockMovementLineInput> {
        StockMovementLineInput l;
        TRY(read_line_row(r, 0, l));
        return l;
      },
      id));
  return m;
}

Result<int64_t> create_stock_entry(DbState& db, StockMovementInput input) { return record_movement(db, input); }

Result<int64_t> create_stock_exit(DbState& db, StockMovementInput input) { return record_movement(db, input); }

Result<StockMovement> get_stock_movement(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  return load_stock_movement(*conn, id);
}

// The whole list: the headers in list order and all lines in one pass (in id order, so each
// movement's lines stay in id order), then joined, cheaper than one index look-up per movement.
Result<JsonText> list_stock_movements(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  std::vector<StockMovement> movements;
  // Maps a movement's id to its index in `movements`. An index stays right when the vector grows,
  // where a pointer or reference would dangle.
  std::unordered_map<int64_t, size_t> position;
  {
    auto st = TRY(conn->prepare(kListSql));
    while (TRY(st.step())) {
      StockMovement& m = movements.emplace_back();
      TRY(read_header_row(st.row(), m));
      position.emplace(m.id, movements.size() - 1);
    }
  }
  {
    auto st =
        TRY(conn->prepare("SELECT movement_id, item_id, variant_id, sku, quantity, lot_number, serial_number, "
                          "unit_cost FROM stock_movement_lines ORDER BY id"));
    while (TRY(st.step())) {
      const db::Row r = st.row();
      auto at = position.find(TRY(r.get<int64_t>(0)));
      // A line whose movement the first pass did not read has nowhere to go and is skipped.
      if (at == position.end()) continue;
      // Column 0 is the movement's id, so the line's own columns start at 1.
      TRY(read_line_row(r, 1, movements[at->second].lines.emplace_back()));
    }
  }
  JsonText out;
  // Room for about 400 bytes a movement plus the two brackets: 100 movements reserve 40,002 bytes.
  // A longer text still fits, at the price of growing.
  out.text.reserve(movements.size() * 400 + 2);
  write_json(out.text, movements);
  return out;
}

Result<RowPage<StockMovement>> list_stock_movements_paginated(DbState& db, std::optional<int64_t> limit,
                                                              std::optional<int64_t> offset) {
  const PageWindow window = page_window(limit, offset);
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  // One snapshot for the page and its total.
  auto snapshot = TRY(db::Transaction::begin(*conn));
  RowPage<StockMovement> page;
  // The answer carries the limit and offset that page_window settled on, which are the ones bound
  // to the query below.
  page.limit = window.limit;
  page.offset = window.offset;
  page.total = TRY(conn->query_value<int64_t>("SELECT COUNT(*) FROM stock_movements"));
  page.rows = TRY(conn->query_all(
      kPageSql,
      header_of,
      window.limit, window.offset));
  // One statement serves the whole page, run once per movement, so the cost follows the page's
  // size and not the table's.
  auto lines = TRY(conn->prepare(kLinesSql));
  for (StockMovement& m : page.rows) {
    lines.reset();
    TRY(lines.bind(m.id));
    while (TRY(lines.step())) TRY(read_line_row(lines.row(), 0, m.lines.emplace_back()));
  }
  lines.reset();
  return page;
}

}  // namespace orv
