/*
 * Opens, closes and looks up till sessions, and supplies the cashier and the warehouses a till can
 * use. Functions taking a DbState lock it and then ask for the permission; those taking a
 * Connection do neither and work under their caller's lock. A session starts with its opening cash
 * as expected cash, and that figure stays until closing, when the movements are summed and the
 * count is compared with it. Nothing here reopens a closed session.
 */
#include "pos/cashier_sessions.h"

#include <cmath>

#include "access/permission_gate.h"
#include "core/money.h"
#include "core/text.h"
#include "db/db_state.h"
#include "stock/warehouses.h"

namespace orv {
namespace {

// The order is fixed by map_cashier_session_row, which reads these eleven columns by position, 0
// to 10.
#define ORV_CASHIER_SESSION_COLUMNS                                                                      \
  "id, cashier_user_id, warehouse_id, opened_at, closed_at, opening_cash, expected_cash, counted_cash, " \
  "cash_difference, status, closing_note"

constexpr std::string_view kPosCashierUsername = "__pos_cashier__";

// Zero is allowed: a till may be opened empty or counted empty.
bool is_cash_amount(double x) { return within_amount_limit(x) && x >= 0; }

// The movements enter the expected cash by type: sales and cash brought in add, cash taken out,
// refunds and bank deposits subtract. The opening float counts once, through the session's own
// opening cash, and closing adjustments are not counted at all. One pass over the movements: the
// table has no index on the session, and a busy shop has a great many rows.
constexpr std::string_view kExpectedCashSql =
    "SELECT ROUND(s.opening_cash + m.s_in - m.s_out, 2) FROM cashier_sessions s, "
    "(SELECT COALESCE(SUM(CASE WHEN movement_type IN ('sale', 'cash_in') THEN amount END), 0) AS s_in, "
    "COALESCE(SUM(CASE WHEN movement_type IN ('cash_out', 'refund', 'deposit') THEN amount END), 0) AS s_out "
    "FROM cash_movements WHERE session_id = ?1) m WHERE s.id = ?1";

}  // namespace

// Closing time, counted cash, difference and note are optional because opening a session does not
// set them; close_cashier_session does.
Result<CashierSession> map_cashier_session_row(const db::Row& r) {
  return CashierSession{
      .id = TRY(r.get<int64_t>(0)),
      .cashier_user_id = TRY(r.get<int64_t>(1)),
      .warehouse_id = TRY(r.get<int64_t>(2)),
      .opened_at = TRY(r.get<std::string>(3)),
      .closed_at = TRY(r.get<std::optional<std::string>>(4)),
      .opening_cash = TRY(r.get<double>(5)),
      .expected_cash = TRY(r.get<double>(6)),
      .counted_cash = TRY(r.get<std::optional<double>>(7)),
      .cash_difference = TRY(r.get<std::optional<double>>(8)),
      .status = TRY(r.get<std::string>(9)),
      .closing_note = TRY(r.get<std::optional<std::string>>(10)),
  };
}

Result<void> ensure_active_cashier(db::Connection& conn, int64_t user_id) {
  // EXISTS gives a row either way, so an unknown user reads as false and gets the same answer as
  // an inactive one.
  const bool active =
      TRY(conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM users WHERE id = ?1 AND status = 'active')", user_id));
  if (!active) return fail("Le caissier est introuvable ou inactif.");
  return {};
}

Result<CashierSession> load_cashier_session(db::Connection& conn, int64_t session_id) {
  return TRY_PREFIX("Session de caisse introuvable",
                    conn.query_one("SELECT " ORV_CASHIER_SESSION_COLUMNS " FROM cashier_sessions WHERE id = ?1",
                                   map_cashier_session_row, session_id));
}

// Shared by closing and by create_cash_movement. The owner is checked before the status, so
// another cashier's session gives the same refusal whether open or closed.
Result<CashierSession> ensure_open_session_of_cashier(db::Connection& conn, int64_t session_id,
                                                      int64_t cashier_user_id) {
  CashierSession s = TRY(load_cashier_session(conn, session_id));
  if (s.cashier_user_id != cashier_user_id) return fail("Cette session appartient à un autre caissier.");
  if (s.status != "open") return fail("La session de caisse n'est plus ouverte.");
  return s;
}

Result<CashierSession> open_cashier_session(DbState& db, OpenCashierSessionInput in) {
  if (!is_cash_amount(in.opening_cash)) return fail("Le fond de caisse doit être positif ou nul.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "pos.create"));
  TRY(ensure_active_cashier(*conn, in.cashier_user_id));
  TRY(check_warehouse_active(*conn, in.warehouse_id));
  // The limit is one open session per cashier, whatever the warehouse.
  const bool already_open = TRY(conn->query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM cashier_sessions WHERE cashier_user_id = ?1 AND status = 'open')",
      in.cashier_user_id));
  if (already_open) return fail("Une session de caisse est déjà ouverte pour ce caissier.");

  // The session and its opening movement are committed together, so neither is stored without the
  // other. Immediate mode takes SQLite's write lock at the start instead of at the first insert.
  auto tx = TRY_PREFIX("Ouverture transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // ?3 is bound once and used twice: a float of 100 gives opening and expected cash of 100. Status
  // and opening time are left to the table.
  const int64_t id =
      TRY_PREFIX("Ouverture caisse", conn->insert("INSERT INTO cashier_sessions (cashier_user_id, warehouse_id, "
                                                  "opening_cash, expected_cash) VALUES (?1, ?2, ?3, ?3)",
                                                  in.cashier_user_id, in.warehouse_id, in.opening_cash));
  TRY(
      conn->run("INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, amount, reason) "
                "VALUES (?1, ?2, 'opening', ?3, 'Fond de caisse')",
                id, in.cashier_user_id, in.opening_cash));
  TRY(tx.commit());
  // Read back from the table so that the answer carries the values the insert did not name.
  return load_cashier_session(*conn, id);
}

Result<CashierSession> close_cashier_session(DbState& db, CloseCashierSessionInput in) {
  if (!is_cash_amount(in.counted_cash)) return fail("Le comptage de caisse est invalide.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "pos.validate"));
  // Only the check matters here; the session it returns is dropped, as the query below reads the
  // opening cash itself.
  TRY(ensure_open_session_of_cashier(*conn, in.session_id, in.cashier_user_id));
  // create_cash_movement takes the same lock, so it cannot add a movement between this sum and the
  // update that closes the session.
  const double expected = TRY(conn->query_value<double>(kExpectedCashSql, in.session_id));
  // Movements that are each acceptable can still add up to too large a total, hence a check on the
  // result.
  TRY(check_stored_amount(expected, "expectedCash"));
  // Negative means cash is missing. With an opening of 100, sales of 50, 20 brought in and 30
  // taken out, 140 is expected; a count of 138.50 gives -1.50. Rounding removes the floating-point
  // remainder of the subtraction.
  const double difference = round2(in.counted_cash - expected);
  // A surplus needs a note just as a shortage does. A difference within the tolerance needs none
  // but is still stored.
  if (std::fabs(difference) > kMoneyTolerance && (!in.closing_note || text::is_blank(*in.closing_note))) {
    return fail("Une note est obligatoire lorsqu'un écart de caisse existe.");
  }
  // Once the status is 'closed', ensure_open_session_of_cashier refuses further movements and a
  // second closing.
  TRY(
      conn->run("UPDATE cashier_sessions SET closed_at = datetime('now'), expected_cash = ?1, counted_cash = ?2, "
                "cash_difference = ?3, status = 'closed', closing_note = ?4, updated_at = datetime('now') "
                "WHERE id = ?5",
                expected, in.counted_cash, difference, in.closing_note, in.session_id));
  return load_cashier_session(*conn, in.session_id);
}

// Having no open session is a normal answer here, an empty optional, whereas load_cashier_session
// treats a missing row as an error.
Result<std::optional<CashierSession>> get_open_cashier_session(DbState& db, int64_t cashier_user_id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "pos.view"));
  return conn->query_optional("SELECT " ORV_CASHIER_SESSION_COLUMNS
                              " FROM cashier_sessions WHERE cashier_user_id = ?1 AND status = 'open' "
                              "ORDER BY id DESC LIMIT 1",
                              map_cashier_session_row, cashier_user_id);
}

Result<int64_t> get_pos_cashier_user(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "pos.view"));
  // OR IGNORE keeps a row that is already there, and with it the id that earlier sessions refer
  // to. This relies on usernames being unique in the table.
  TRY_PREFIX("Initialisation du caissier POS",
             conn->run("INSERT OR IGNORE INTO users (username, display_name, password_hash, status) "
                       "VALUES (?1, 'Caisse desktop', '', 'active')",
                       kPosCashierUsername));
  // Runs on each call, so a POS cashier made inactive becomes active again and passes
  // ensure_active_cashier when a session is opened.
  TRY_PREFIX("Activation du caissier POS",
             conn->run("UPDATE users SET status = 'active', updated_at = datetime('now') WHERE username = ?1",
                       kPosCashierUsername));
  auto id = TRY(conn->query_optional(
      "SELECT id FROM users WHERE username = ?1 AND status = 'active'",
      [](const db::Row& r) { return r.get<int64_t>(0); }, kPosCashierUsername));
  if (!id) return fail("Impossible d'initialiser le caissier POS.");
  return *id;
}

Result<std::vector<Warehouse>> list_pos_warehouses(DbState& db) {
  auto conn = TRY(db.lock());
  // Either permission is enough, so someone who may open a till but not view sessions can still
  // choose a warehouse.
  TRY(require_any_permission(*conn, {"pos.view", "pos.create"}));
  // Inactive warehouses are left out, in line with the warehouse check in open_cashier_session.
  // The default one comes first, then the others by name.
  return conn->query_all("SELECT " ORV_WAREHOUSE_COLUMNS
                         " FROM warehouses WHERE status = 'active' ORDER BY is_default DESC, name",
                         map_warehouse_row);
}

}  // namespace orv
