// Cash moved in or out of an open till by its cashier: cash brought in, cash taken out, refunds,
// bank deposits and closing adjustments. The opening float and the cash taken by counter sales are
// written by the system alone. Movements are never changed or deleted; they only count in the
// expected cash worked out when the session is closed, never in the session row before that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.h"

namespace orv {

struct DbState;

struct CashMovementInput {
  int64_t session_id = 0;
  int64_t cashier_user_id = 0;
  std::string movement_type;
  double amount = 0;
  std::optional<std::string> reference;
  std::optional<std::string> reason;

  static constexpr std::string_view record_name = "CashMovementInput";
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &CashMovementInput::session_id),
                      field("cashierUserId", &CashMovementInput::cashier_user_id),
                      field("movementType", &CashMovementInput::movement_type),
                      field("amount", &CashMovementInput::amount),
                      field("reference", &CashMovementInput::reference),
                      field("reason", &CashMovementInput::reason)};
  }
};

// The amount must be above 0, and cash taken out or an adjustment needs a reason; both checked
// before the lock and the gate. A type the table does not know is refused by its constraint.
Result<void> create_cash_movement(DbState& db, CashMovementInput input);

}  // namespace orv
