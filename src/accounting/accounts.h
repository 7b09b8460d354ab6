// The chart of accounts and the list of journals. Journals are the seeded ones and never change;
// accounts are created, edited and deactivated, never deleted. An account takes lines only while
// it is active and not a group (journal_entries.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

// A whole account: an update replaces every field (no parentId clears the parent).
struct AccountInput {
  std::string code;  // trimmed before use; any text, six digits is only the seeds' habit
  std::string name;  // trimmed before use
  std::string account_type;
  std::optional<int64_t> parent_id;
  bool is_group = false;
  std::string currency_code;  // stored as given

  static constexpr std::string_view record_name = "AccountInput";
  static constexpr auto fields() {
    return std::tuple{field("code", &AccountInput::code),
                      field("name", &AccountInput::name),
                      field("accountType", &AccountInput::account_type),
                      field("parentId", &AccountInput::parent_id),
                      field("isGroup", &AccountInput::is_group),
                      field("currencyCode", &AccountInput::currency_code)};
  }
};

struct Account {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string account_type;
  std::optional<int64_t> parent_id;
  bool is_group = false;
  bool is_active = true;
  std::string currency_code;
  std::string created_at;

  static constexpr std::string_view record_name = "Account";
  static constexpr auto fields() {
    return std::tuple{field("id", &Account::id),
                      field("code", &Account::code),
                      field("name", &Account::name),
                      field("accountType", &Account::account_type),
                      field("parentId", &Account::parent_id),
                      field("isGroup", &Account::is_group),
                      field("isActive", &Account::is_active),
                      field("currencyCode", &Account::currency_code),
                      field("createdAt", &Account::created_at)};
  }
};

struct AccountingJournal {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string journal_type;
  bool is_active = true;

  static constexpr std::string_view record_name = "AccountingJournal";
  static constexpr auto fields() {
    return std::tuple{field("id", &AccountingJournal::id), field("code", &AccountingJournal::code),
                      field("name", &AccountingJournal::name), field("journalType", &AccountingJournal::journal_type),
                      field("isActive", &AccountingJournal::is_active)};
  }
};

// Code and name not blank once trimmed (checked first), then one of the five types exactly.
// Parent, currency and uniqueness are left to the database.
Result<void> validate_account_input(const AccountInput& input);

// By code, compared as text; inactive accounts only when asked.
Result<std::vector<Account>> list_accounts(DbState& db, bool include_inactive);
// The input is checked before the lock and the permission; answers the new id.
Result<int64_t> create_account(DbState& db, AccountInput input);
// Leaves is_active alone; an unknown id changes nothing and answers null.
Result<void> update_account(DbState& db, int64_t id, AccountInput input);
Result<void> set_account_status(DbState& db, int64_t id, bool is_active);
// Active journals by code.
Result<std::vector<AccountingJournal>> list_journals(DbState& db);

}  // namespace orv
