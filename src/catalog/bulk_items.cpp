/*
 * Applies one single-row statement to a list of product ids within a single transaction. The
 * public functions differ only in the BulkAction they pass down; run_bulk takes the connection and
 * checks the permission, run_bulk_tx counts the outcomes, and apply_one settles one entry. A
 * refusal travels as an ordinary value and is recorded, while an error Result leaves before the
 * commit.
 */
#include "catalog/bulk_items.h"

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {
namespace {

// The statement's WHERE clause doubles as the eligibility rule: an id it does not match changes no
// row, and apply_one then answers not_changed.
struct BulkAction {
  bool check_in_use;
  std::string_view statement;
  std::string_view not_changed;
};

constexpr BulkAction kDelete{true, "DELETE FROM items WHERE id=?1", "Produit introuvable"};
constexpr BulkAction kArchive{false,
                              "UPDATE items SET archived_at=datetime('now'),updated_at=datetime('now') WHERE id=?1 "
                              "AND deleted_at IS NULL",
                              "Produit introuvable"};
constexpr BulkAction kPublish{false,
                              "UPDATE items SET published=1,updated_at=datetime('now') WHERE id=?1 AND archived_at "
                              "IS NULL AND deleted_at IS NULL",
                              "Produit introuvable ou archivé"};
constexpr BulkAction kRestore{
    false, "UPDATE items SET archived_at=NULL,deleted_at=NULL,updated_at=datetime('now') WHERE id=?1",
    "Produit introuvable"};
// Has no condition on the archive or deletion marks, so archived and deleted products can be
// unpublished too.
constexpr BulkAction kUnpublish{false, "UPDATE items SET published=0,updated_at=datetime('now') WHERE id=?1",
                                "Produit introuvable"};

constexpr std::string_view kInUseSql =
    "SELECT (EXISTS(SELECT 1 FROM document_lines WHERE item_id=?1) OR EXISTS(SELECT 1 FROM delivery_note_lines "
    "WHERE item_id=?1) OR EXISTS(SELECT 1 FROM stock_movement_lines WHERE item_id=?1))";

// The refusal of one entry, or none when it was applied.
Result<std::optional<std::string>> apply_one(db::Connection& conn, const BulkAction& action, int64_t id) {
  // The check shares the immediate transaction with the DELETE, so no other connection can add a
  // line naming the product in between.
  if (action.check_in_use) {
    auto in_use = conn.query_value<int64_t>(kInUseSql, id);
    // A database error becomes a refusal as well; run_bulk_tx then decides whether the transaction
    // survived it.
    if (!in_use) return std::optional<std::string>(in_use.error());
    if (*in_use != 0) return std::optional<std::string>("Produit utilisé dans un document ou un mouvement de stock");
  }
  auto changed = conn.run(action.statement, id);
  if (!changed) return std::optional<std::string>(changed.error());
  // A repeated id can end here: deleting 7, 7 removes the row first, then changes nothing, giving
  // success 1 and failed 1.
  if (*changed == 0) return std::optional<std::string>(std::string(action.not_changed));
  return std::optional<std::string>();
}

Result<BulkItemResult> run_bulk_tx(db::Connection& conn, const BulkAction& action, const std::vector<int64_t>& ids) {
  auto tx = TRY(db::Transaction::begin(conn, db::Transaction::Mode::immediate));
  BulkItemResult out;
  out.requested = ids.size();
  for (const int64_t id : ids) {
    auto refused = TRY(apply_one(conn, action, id));
    if (!refused) {
      ++out.success;
      continue;
    }
    // Some errors (a full disk, an I/O error) make SQLite roll the whole transaction back; the
    // entries after it would then commit one by one, and the successes before it are gone.
    if (!conn.in_transaction()) return fail(std::move(*refused));
    ++out.failed;
    out.errors.push_back({id, std::move(*refused)});
  }
  TRY(tx.commit());
  return out;
}

Result<BulkItemResult> run_bulk(DbState& db, const BulkAction& action, const std::vector<int64_t>& ids) {
  // The connection is held until the return, so the permission check and the whole transaction run
  // under one lock.
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "products.edit"));
  return run_bulk_tx(*conn, action, ids);
}

}  // namespace

Result<BulkItemResult> bulk_delete_items(DbState& db, std::vector<int64_t> ids) { return run_bulk(db, kDelete, ids); }
Result<BulkItemResult> bulk_archive_items(DbState& db, std::vector<int64_t> ids) { return run_bulk(db, kArchive, ids); }
Result<BulkItemResult> bulk_publish_items(DbState& db, std::vector<int64_t> ids) { return run_bulk(db, kPublish, ids); }
Result<BulkItemResult> bulk_restore_items(DbState& db, std::vector<int64_t> ids) { return run_bulk(db, kRestore, ids); }
Result<BulkItemResult> bulk_unpublish_items(DbState& db, std::vector<int64_t> ids) {
  return run_bulk(db, kUnpublish, ids);
}

}  // namespace orv
