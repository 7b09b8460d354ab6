/*
 * Reads and maintains the chart of accounts and lists the active journals. Each command locks the
 * connection and asks for an accounting permission (view, create or edit) before its single SQL
 * statement. Creating and updating first pass through the same input check, before the lock. Rows
 * become structs by column position, so a SELECT and its mapper must be changed together.
 */
#include "accounting/accounts.h"

#include <algorithm>
#include <array>

#include "access/permission_gate.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Matched byte for byte, without trimming: "Asset" or " asset" is refused.
constexpr std::array<std::string_view, 5> kAccountTypes{"asset", "liability", "equity", "revenue", "expense"};

// Columns are read by number, in the order both SELECTs of list_accounts share. is_group (5) and
// is_active (6) are both booleans, so swapping them in a query would raise no error, just wrong
// values.
Result<Account> map_account_row(const db::Row& r) {
  return Account{.id = TRY(r.get<int64_t>(0)),
                 .code = TRY(r.get<std::string>(1)),
                 .name = TRY(r.get<std::string>(2)),
                 .account_type = TRY(r.get<std::string>(3)),
                 .parent_id = TRY(r.get<std::optional<int64_t>>(4)),
                 .is_group = TRY(r.get<bool>(5)),
                 .is_active = TRY(r.get<bool>(6)),
                 .currency_code = TRY(r.get<std::string>(7)),
                 .created_at = TRY(r.get<std::string>(8))};
}

}  // namespace

// Trims for the test alone and leaves the input as it is; create_account and update_account trim
// again when they store.
Result<void> validate_account_input(const AccountInput& input) {
  if (text::trim(input.code).empty() || text::trim(input.name).empty()) {
    return fail("Le code et le libellé du compte sont obligatoires.");
  }
  if (std::find(kAccountTypes.begin(), kAccountTypes.end(), input.account_type) == kAccountTypes.end()) {
    return fail("Type de compte invalide.");
  }
  return {};
}

// The two queries must keep the same columns in the same order, as one mapper serves both; they
// differ by the WHERE clause alone.
Result<std::vector<Account>> list_accounts(DbState& db, bool include_inactive) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  constexpr std::string_view kAll =
      "SELECT id, code, name, account_type, parent_id, is_group, is_active, currency_code, created_at "
      "FROM accounts ORDER BY code";
  constexpr std::string_view kActive =
      "SELECT id, code, name, account_type, parent_id, is_group, is_active, currency_code, created_at "
      "FROM accounts WHERE is_active=1 ORDER BY code";
  return conn->query_all(include_inactive ? kAll : kActive, map_account_row);
}

// is_active is not among the inserted columns, so the table's default decides it. Without a
// parent_id the account is stored with no parent.
Result<int64_t> create_account(DbState& db, AccountInput input) {
  TRY(validate_account_input(input));
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.create"));
  return TRY_PREFIX("Création compte",
                    conn->insert("INSERT INTO accounts (code, name, account_type, parent_id, is_group, currency_code) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                 text::trim(input.code), text::trim(input.name), input.account_type, input.parent_id,
                                 input.is_group, input.currency_code));
}

// Overwrites all the input's columns at once, so a caller changing the name must send the other
// fields back unchanged.
Result<void> update_account(DbState& db, int64_t id, AccountInput input) {
  TRY(validate_account_input(input));
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.edit"));
  TRY_PREFIX("Modification compte",
             conn->run("UPDATE accounts SET code = ?1, name = ?2, account_type = ?3, parent_id = ?4, is_group = ?5, "
                       "currency_code = ?6, updated_at = datetime('now') WHERE id = ?7",
                       text::trim(input.code), text::trim(input.name), input.account_type, input.parent_id,
                       input.is_group, input.currency_code, id));
  return {};
}

// Touches this one row: accounts that have it as their parent keep their own flag.
Result<void> set_account_status(DbState& db, int64_t id, bool is_active) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.edit"));
  TRY(conn->run("UPDATE accounts SET is_active = ?1, updated_at = datetime('now') WHERE id = ?2", is_active, id));
  return {};
}

// The filter sits in the query, so is_active is true in all the rows answered.
Result<std::vector<AccountingJournal>> list_journals(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  return conn->query_all(
      "SELECT id, code, name, journal_type, is_active FROM accounting_journals WHERE is_active = 1 ORDER BY code",
      [](const db::Row& r) -> Result<AccountingJournal> {
        return AccountingJournal{.id = TRY(r.get<int64_t>(0)),
                                 .code = TRY(r.get<std::string>(1)),
                                 .name = TRY(r.get<std::string>(2)),
                                 .journal_type = TRY(r.get<std::string>(3)),
                                 .is_active = TRY(r.get<bool>(4))};
      });
}

}  // namespace orv
