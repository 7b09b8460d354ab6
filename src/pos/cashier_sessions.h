// Cashier sessions: one cashier's working period at the till, opened on a warehouse with a cash
// float and closed by counting the cash. Nothing but closing touches a session row, so while a
// session is open its expected cash is its opening cash; at closing the expected cash is worked
// out from the session's cash movements, and a note is required when the count disagrees.
//
// The amount checks need no database and answer before the lock and the permission gate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "stock/warehouses.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
class Row;
}  // namespace db

struct OpenCashierSessionInput {
  int64_t cashier_user_id = 0;
  int64_t warehouse_id = 0;
  double opening_cash = 0;

  static constexpr std::string_view record_name = "OpenCashierSessionInput";
  static constexpr auto fields() {
    return std::tuple{field("cashierUserId", &OpenCashierSessionInput::cashier_user_id),
                      field("warehouseId", &OpenCashierSessionInput::warehouse_id),
                      field("openingCash", &OpenCashierSessionInput::opening_cash)};
  }
};

struct CloseCashierSessionInput {
  int64_t session_id = 0;
  int64_t cashier_user_id = 0;
  double counted_cash = 0;
  std::optional<std::string> closing_note;

  static constexpr std::string_view record_name = "CloseCashierSessionInput";
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &CloseCashierSessionInput::session_id),
                      field("cashierUserId", &CloseCashierSessionInput::cashier_user_id),
                      field("countedCash", &CloseCashierSessionInput::counted_cash),
                      field("closingNote", &CloseCashierSessionInput::closing_note)};
  }
};

struct CashierSession {
  int64_t id = 0;
  int64_t cashier_user_id = 0;
  int64_t warehouse_id = 0;
  std::string opened_at;
  std::optional<std::string> closed_at;
  double opening_cash = 0;
  double expected_cash = 0;
  std::optional<double> counted_cash;
  std::optional<double> cash_difference;  // counted minus expected, in cents
  std::string status;                     // "open" or "closed"
  std::optional<std::string> closing_note;

  static constexpr std::string_view record_name = "CashierSession";
  static constexpr auto fields() {
    return std::tuple{field("id", &CashierSession::id),
                      field("cashierUserId", &CashierSession::cashier_user_id),
                      field("warehouseId", &CashierSession::warehouse_id),
                      field("openedAt", &CashierSession::opened_at),
                      field("closedAt", &CashierSession::closed_at),
                      field("openingCash", &CashierSession::opening_cash),
                      field("expectedCash", &CashierSession::expected_cash),
                      field("countedCash", &CashierSession::counted_cash),
                      field("cashDifference", &CashierSession::cash_difference),
                      field("status", &CashierSession::status),
                      field("closingNote", &CashierSession::closing_note)};
  }
};

Result<CashierSession> map_cashier_session_row(const db::Row& r);

// "Le caissier est introuvable ou inactif." unless the user exists and is active.
Result<void> ensure_active_cashier(db::Connection& conn, int64_t user_id);
// "Session de caisse introuvable : …" for an unknown id.
Result<CashierSession> load_cashier_session(db::Connection& conn, int64_t session_id);
// The session when it is the cashier's own and still open. The owner is tested first, so another
// cashier's session is refused as such even when it is closed.
Result<CashierSession> ensure_open_session_of_cashier(db::Connection& conn, int64_t session_id,
                                                      int64_t cashier_user_id);

// Opens the session and writes its opening cash movement (0 included) in one transaction.
Result<CashierSession> open_cashier_session(DbState& db, OpenCashierSessionInput input);
Result<CashierSession> close_cashier_session(DbState& db, CloseCashierSessionInput input);
// The cashier's open session, or null.
Result<std::optional<CashierSession>> get_open_cashier_session(DbState& db, int64_t cashier_user_id);
// The id of the built-in till user, created when missing and made active again at every call. Its
// password hash is empty, which no password verifies: nobody can log in as it.
Result<int64_t> get_pos_cashier_user(DbState& db);
// The active warehouses a session can be opened on, the default first, then by name.
Result<std::vector<Warehouse>> list_pos_warehouses(DbState& db);

}  // namespace orv
