// The two reports of the books: the ledger (journal lines in booking order with a running
// balance) and the trial balance (every account's totals). The books are the posted entries and
// the reversed entries that a counter-entry names: an entry and its counter-entry both count and
// cancel out. Drafts, and entries set aside without a counter-entry (a cancelled payment's), do
// not count. Neither report rounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/paging.h"

namespace orv {

struct DbState;

struct LedgerLine {
  int64_t entry_id = 0;
  std::string entry_date;
  std::string journal_code;
  std::optional<std::string> reference;
  std::string description;
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  double debit = 0;
  double credit = 0;
  double balance = 0;

  static constexpr std::string_view record_name = "LedgerLine";
  static constexpr auto fields() {
    return std::tuple{field("entryId", &LedgerLine::entry_id),
                      field("entryDate", &LedgerLine::entry_date),
                      field("journalCode", &LedgerLine::journal_code),
                      field("reference", &LedgerLine::reference),
                      field("description", &LedgerLine::description),
                      field("accountId", &LedgerLine::account_id),
                      field("accountCode", &LedgerLine::account_code),
                      field("accountName", &LedgerLine::account_name),
                      field("debit", &LedgerLine::debit),
                      field("credit", &LedgerLine::credit),
                      field("balance", &LedgerLine::balance)};
  }
};

struct TrialBalanceRow {
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  double total_debit = 0;
  double total_credit = 0;
  double debit_balance = 0;
  double credit_balance = 0;

  static constexpr std::string_view record_name = "TrialBalanceRow";
  static constexpr auto fields() {
    return std::tuple{
        field("accountId", &TrialBalanceRow::account_id),        field("accountCode", &TrialBalanceRow::account_code),
        field("accountName", &TrialBalanceRow::account_name),    field("totalDebit", &TrialBalanceRow::total_debit),
        field("totalCredit", &TrialBalanceRow::total_credit),    field("debitBalance", &TrialBalanceRow::debit_balance),
        field("creditBalance", &TrialBalanceRow::credit_balance)};
  }
};

// Fills each row's balance, from 0, as (debit − credit) + the balance before it.
void add_running_balance(std::vector<LedgerLine>& rows);

// Lines by entry date, entry id, line id. Each filter given (an empty text included) narrows the
// lines: one account, entry dates from and to, both bounds inclusive and compared as text. The
// balance runs from 0 over the lines returned, across accounts when none is chosen.
Result<JsonText> list_ledger(DbState& db, std::optional<int64_t> account_id, std::optional<std::string> from_date,
                             std::optional<std::string> to_date);
// One page of the same lines with the same running balance (carried over the lines before the
// page), and the number of lines of the filter.
Result<RowPage<LedgerLine>> list_ledger_paginated(DbState& db, std::optional<int64_t> account_id,
                                                  std::optional<std::string> from_date,
                                                  std::optional<std::string> to_date, std::optional<int64_t> limit,
                                                  std::optional<int64_t> offset);
// Every account by code, whatever its flags; a group shows only its own lines.
Result<std::vector<TrialBalanceRow>> get_trial_balance(DbState& db);

}  // namespace orv
