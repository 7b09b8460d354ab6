/*
 * Lists, creates, edits and activates or deactivates warehouses, and offers existence and activity
 * checks on a warehouse id. The writing operations test their text input first, then take the
 * connection, check the permission, query the rules that depend on stored rows, and write last.
 * Creation and editing also maintain the default flag, clearing it everywhere before setting it on
 * one row, inside a transaction.
 */
#include "stock/warehouses.h"

#include "access/permission_gate.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Blank text is refused here because the callers trim afterwards: a code of three spaces would
// otherwise be stored as "".
Result<void> check_code_and_name(const WarehouseInput& in) {
  if (text::is_blank(in.code) || text::is_blank(in.name)) {
    return fail("Le code et le nom de l'entrepôt sont obligatoires.");
  }
  return {};
}

// lower() folds A-Z only, which is the comparison the warehouse screens promise; `except_id` is
// the warehouse being edited (0 on creation: ids start at 1).
Result<void> check_code_free(db::Connection& conn, std::string_view code, int64_t except_id) {
  // "dep1" clashes with a stored "DEP1", but "é1" and "É1" count as different. Callers pass the
  // code already trimmed, as it will be stored.
  auto taken = TRY(conn.query_optional(
      "SELECT 1 FROM warehouses WHERE lower(code) = lower(?1) AND id <> ?2 LIMIT 1",
      [](const db::Row& r) { return r.get<int64_t>(0); }, code, except_id));
  if (taken) return fail("Le code de l'entrepôt existe déjà.");
  return {};
}

// Clears every row, inactive ones included. Call it inside the transaction and before writing the
// new default, or it would wipe the flag just set.
Result<void> clear_default_flags(db::Connection& conn) {
  TRY(conn.run("UPDATE warehouses SET is_default = 0"));
  return {};
}

}  // namespace

// Accepts an inactive warehouse, so that one can still be edited or reactivated.
Result<void> check_warehouse_exists(db::Connection& conn, int64_t id) {
  auto found = TRY(conn.query_optional(
      "SELECT 1 FROM warehouses WHERE id = ?1", [](const db::Row& r) { return r.get<int64_t>(0); }, id));
  if (!found) return fail("Entrepôt introuvable.");
  return {};
}

Result<void> check_warehouse_active(db::Connection& conn, int64_t id) {
  // EXISTS yields a row in every case, so an unknown id and an inactive warehouse both come back
  // false and share one message.
  const bool active =
      TRY(conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM warehouses WHERE id = ?1 AND status = 'active')", id));
  if (!active) return fail("L'entrepôt sélectionné est introuvable ou inactif.");
  return {};
}

// Reads by position: ORV_WAREHOUSE_COLUMNS must list its columns in exactly this order.
Result<Warehouse> map_warehouse_row(const db::Row& r) {
  return Warehouse{
      .id = TRY(r.get<int64_t>(0)),
      .code = TRY(r.get<std::string>(1)),
      .name = TRY(r.get<std::string>(2)),
      .address = TRY(r.get<std::optional<std::string>>(3)),
      .manager = TRY(r.get<std::optional<std::string>>(4)),
      .phone = TRY(r.get<std::optional<std::string>>(5)),
      .is_default = TRY(r.get<int64_t>(6)) != 0,
      .status = TRY(r.get<std::string>(7)),
  };
}

Result<std::vector<Warehouse>> list_warehouses(DbState& db, bool include_inactive) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.view"));
  // When ?1 is true the condition holds for every row; otherwise only active ones remain. The
  // default warehouse comes first.
  return conn->query_all("SELECT " ORV_WAREHOUSE_COLUMNS
                         " FROM warehouses WHERE ?1 OR status = 'active' ORDER BY is_default DESC, name",
                         map_warehouse_row, include_inactive);
}

Result<int64_t> create_warehouse(DbState& db, WarehouseInput in) {
  TRY(check_code_and_name(in));
  // A view into `in.code`, so `in` must stay unchanged until the insert has run.
  const std::string_view code = text::trim(in.code);
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.create"));
  TRY(check_code_free(*conn, code, 0));
  // The flags are cleared and the row written together, so a failed insert keeps the former
  // default warehouse flagged.
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  if (in.is_default) TRY(clear_default_flags(*conn));
  const int64_t id = TRY_PREFIX(
      "Création entrepôt", conn->insert("INSERT INTO warehouses (code, name, address, manager, phone, is_default) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                        code, text::trim(in.name), in.address, in.manager, in.phone, in.is_default));
  TRY(tx.commit());
  return id;
}

// Replaces all the editable fields at once: an absent address, manager or phone overwrites the
// stored one with NULL. The status is not among them and changes only through
// set_warehouse_status.
Result<void> update_warehouse(DbState& db, int64_t id, WarehouseInput in) {
  TRY(check_code_and_name(in));
  const std::string_view code = text::trim(in.code);
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.edit"));
  TRY(check_warehouse_exists(*conn, id));
  TRY(check_code_free(*conn, code, id));
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // If W1 is the default and W2 is saved as default, both drop to 0 here and the update then sets
  // W2 to 1. Without the flag in the input, other warehouses keep theirs.
  if (in.is_default) TRY(clear_default_flags(*conn));
  TRY(
      conn->run("UPDATE warehouses SET code = ?1, name = ?2, address = ?3, manager = ?4, phone = ?5, "
                "is_default = ?6, updated_at = datetime('now') WHERE id = ?7",
                code, text::trim(in.name), in.address, in.manager, in.phone, in.is_default, id));
  TRY(tx.commit());
  return {};
}

Result<void> set_warehouse_status(DbState& db, int64_t id, std::string status) {
  if (status != "active" && status != "inactive") return fail("Statut entrepôt invalide.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "stock.edit"));
  // An UPDATE that matches no row is not an error in SQL, so an unknown id has to be caught here.
  TRY(check_warehouse_exists(*conn, id));
  // Only deactivation looks at the cashier sessions; reactivating has no such condition. Sessions
  // that are not 'open' do not block it.
  if (status == "inactive") {
    const int64_t open = TRY(conn->query_value<int64_t>(
        "SELECT COUNT(*) FROM cashier_sessions WHERE warehouse_id = ?1 AND status = 'open'", id));
    if (open > 0) return fail("Cet entrepôt est utilisé par une caisse ouverte. Clôturez-la avant de le désactiver.");
  }
  TRY(conn->run("UPDATE warehouses SET status = ?1, updated_at = datetime('now') WHERE id = ?2", status, id));
  return {};
}

}  // namespace orv
