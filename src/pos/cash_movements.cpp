/*
 * Records one cash movement against an open session, after checking the input, the permission and
 * the session's owner and status.
 */
#include "pos/cash_movements.h"

#include <cmath>

#include "access/permission_gate.h"
#include "core/money.h"
#include "core/text.h"
#include "db/db_state.h"
#include "pos/cashier_sessions.h"

namespace orv {

Result<void> create_cash_movement(DbState& db, CashMovementInput in) {
  // Amounts are stored positive; the type decides at closing whether they add or subtract. Writing
  // the test as !(amount > 0) also refuses NaN.
  if (!within_amount_limit(in.amount) || !(in.amount > 0)) return fail("Le montant doit être positif.");
  const bool needs_reason = in.movement_type == "cash_out" || in.movement_type == "closing_adjustment";
  if (needs_reason && (!in.reason || text::is_blank(*in.reason))) {
    return fail("Un motif est obligatoire pour cette sortie de caisse.");
  }
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "pos.create"));
  const CashierSession session = TRY(ensure_open_session_of_cashier(*conn, in.session_id, in.cashier_user_id));
  if (in.movement_type == "sale" || in.movement_type == "opening") {
    // open_cashier_session writes the 'opening' row itself, and a 'sale' entered by hand would
    // raise the expected cash without a sale behind it.
    return fail("Ce type de mouvement est réservé au système.");
  }
  TRY(
      conn->run("INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, amount, reference, reason) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                session.id, in.cashier_user_id, in.movement_type, in.amount, in.reference, in.reason));
  return {};
}

}  // namespace orv
