#include "stock/movements.h"

#include <cmath>

#include "access/permission_gate.h"
#include "db/db_state.h"
#include "stock/references.h"

namespace orv {
namespace {

constexpr std::string_view kHeaderSql =
    "SELECT id, reference, movement_type, warehouse_id, movement_date, status, notes FROM stock_movements "
    "WHERE id = ?1";
constexpr std::string_view kLinesSql =
    "SELECT item_id, variant_id, sku, quantity, lot_number, serial_number, unit_cost FROM stock_movement_lines "
    "WHERE movement_id = ?1 ORDER BY id";

// Reads movements one by one with two statements prepared once, filling one record whose buffers
// are reused from movement to movement.
class MovementReader {
 public:
  static Result<MovementReader> open(db::Connection& conn) {
    return MovementReader(TRY(conn.prepare(kHeaderSql)), TRY(conn.prepare(kLinesSql)));
  }

  Result<void> read(int64_t id, StockMovement& m) {
    TRY(read_header(id, m));
    TRY(read_lines(id, m));
    return {};
  }

 private:
  MovementReader(db::Statement header, db::Statement lines) : header_(std::move(header)), lines_(std::move(lines)) {}

  Result<void> read_header(int64_t id, StockMovement& m) {
    header_.reset();
    TRY(header_.bind(id));
    if (!TRY(header_.step())) return fail(std::string(db::kNoRows));
    const db::Row r = header_.row();
    m.id = TRY(r.get<int64_t>(0));
    TRY(r.get_into(1, m.reference));
    TRY(r.get_into(2, m.movement_type));
    m.warehouse_id = TRY(r.get<int64_t>(3));
    TRY(r.get_into(4, m.movement_date));
    TRY(r.get_into(5, m.status));
    TRY(r.get_into(6, m.notes));
    header_.reset();
    return {};
  }

  Result<void> read_lines(int64_t id, StockMovement& m) {
    lines_.reset();
    TRY(lines_.bind(id));
    size_t n = 0;
    while (TRY(lines_.step())) {
      if (n == m.lines.size()) m.lines.emplace_back();
      StockMovementLineInput& l = m.lines[n++];
      const db::Row r = lines_.row();
      l.item_id = TRY(r.get<int64_t>(0));
      l.variant_id = TRY(r.get<std::optional<int64_t>>(1));
      TRY(r.get_into(2, l.sku));
      l.quantity = TRY(r.get<double>(3));
      TRY(r.get_into(4, l.lot_number));
      TRY(r.get_into(5, l.serial_number));
      l.unit_cost = TRY(r.get<double>(6));
    }
    m.lines.resize(n);
    lines_.reset();
    return {};
  }

  db::Statement header_;
  db::Statement lines_;
};

Result<void> check_line(const StockMovementLineInput& l, db::Statement& item, db::Statement& variant) {
  if (!std::isfinite(l.quantity) || l.quantity <= 0) return fail("Les quantités doivent être positives.");
  if (!std::isfinite(l.unit_cost) || l.unit_cost < 0) {
    return fail("Le coût unitaire doit être un nombre positif ou nul.");
  }
  item.reset();
  TRY(item.bind(l.item_id));
  const bool item_found = TRY(item.step());
  item.reset();
  if (!item_found) return fail("Produit introuvable.");
  if (l.variant_id) {
    variant.reset();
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
  auto tx = TRY(db::Transaction::begin(*conn));
  const int64_t id = TRY(insert_stock_movement(*conn, input));
  TRY(tx.commit());
  return id;
}

}  // namespace

Result<int64_t> insert_stock_movement(db::Connection& conn, const StockMovementInput& input) {
  if (input.lines.empty()) return fail("Le mouvement doit contenir au moins une ligne.");
  {
    auto item = TRY(conn.prepare("SELECT 1 FROM items WHERE id = ?1"));
    auto variant = TRY(conn.prepare("SELECT 1 FROM item_variants WHERE id = ?1 AND item_id = ?2 AND active = 1"));
    for (const StockMovementLineInput& l : input.lines) TRY(check_line(l, item, variant));
  }
  const std::string reference = TRY_PREFIX("Création mouvement", stock_reference("STK-", input.reference));
  const int64_t id = TRY_PREFIX(
      "Création mouvement",
      conn.insert("INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, notes) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)",
                  reference, input.movement_type, input.warehouse_id, input.movement_date, input.notes));
  auto line = TRY(conn.prepare(
      "INSERT INTO stock_movement_lines (movement_id, item_id, variant_id, sku, quantity, lot_number, serial_number, "
      "unit_cost) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  for (const StockMovementLineInput& l : input.lines) {
    line.reset();
    TRY(line.bind(id, l.item_id, l.variant_id, l.sku, l.quantity, l.lot_number, l.serial_number, l.unit_cost));
    TRY(line.step());
  }
  line.reset();
  return id;
}

Result<StockMovement> load_stock_movement(db::Connection& conn, int64_t id) {
  auto reader = TRY(MovementReader::open(conn));
  StockMovement m;
  TRY(reader.read(id, m));
  return m;
}

Result<int64_t> create_stock_entry(DbState& db, StockMovementInput input) { return record_movement(db, input); }

Result<int64_t> create_stock_exit(DbState& db, StockMovementInput input) { return record_movement(db, input); }

Result<StockMovement> get_stock_movement(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  return load_stock_movement(*conn, id);
}

Result<JsonText> list_stock_movements(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  const auto ids = TRY(conn->query_all("SELECT id FROM stock_movements ORDER BY movement_date DESC, id DESC",
                                       [](const db::Row& r) { return r.get<int64_t>(0); }));
  auto reader = TRY(MovementReader::open(*conn));
  JsonText out;
  out.text.reserve(ids.size() * 400 + 2);
  out.text.push_back('[');
  StockMovement m;
  for (size_t i = 0; i < ids.size(); ++i) {
    TRY(reader.read(ids[i], m));
    if (i > 0) out.text.push_back(',');
    write_json(out.text, m);
  }
  out.text.push_back(']');
  return out;
}

}  // namespace orv
