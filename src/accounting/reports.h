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
  int64_t line_id = 0;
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
                      field("lineId", &LedgerLine::line_id),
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
// A line's place in the ledger's order, with the running balance after it: a page read from it
// starts right after it and carries the balance on, to the last bit of the whole list's.
struct LedgerPosition {
  std::string entry_date;
  int64_t entry_id = 0;
  int64_t line_id = 0;
  double balance = 0;

  static constexpr std::string_view record_name = "LedgerPosition";
  static constexpr auto fields() {
    return std::tuple{field("entryDate", &LedgerPosition::entry_date), field("entryId", &LedgerPosition::entry_id),
                      field("lineId", &LedgerPosition::line_id), field("balance", &LedgerPosition::balance)};
  }
};

// One page of the same lines with the same running balance, read one of two ways:
//   - by offset: the lines before the page are walked (their amounts only) to carry the balance,
//     which costs the lines before it;
//   - `after` a line's place (the last line of the page before, with its balance): only the
//     page's lines are read, at any depth.
// `total` is the number of lines of the filter when `count` (by default, without `after`), else
// null: the screen reads it once per filter with get_ledger_summary.
struct LedgerPage {
  std::vector<LedgerLine> rows;
  std::optional<int64_t> total;
  int64_t limit = kDefaultPageLimit;
  int64_t offset = 0;

  static constexpr std::string_view record_name = "LedgerPage";
  static constexpr auto fields() {
    return std::tuple{field("rows", &LedgerPage::rows), field("total", &LedgerPage::total),
                      field("limit", &LedgerPage::limit), field("offset", &LedgerPage::offset)};
  }
};

Result<LedgerPage> list_ledger_paginated(DbState& db, std::optional<int64_t> account_id,
                                         std::optional<std::string> from_date, std::optional<std::string> to_date,
                                         std::optional<int64_t> limit, std::optional<int64_t> offset,
                                         std::optional<LedgerPosition> after = {}, std::optional<bool> count = {});

// What a screen paging the ledger by `limit` lines reads once per filter: the number of lines, the
// place of the last line of each page that has one after it (the k-th is where page k + 1 starts
// after, so that any page is read `after` a place), and the last of them, where the last page
// starts after (null when that page is the first).
struct LedgerSummary {
  int64_t total = 0;
  std::optional<LedgerPosition> last_page_after;
  std::vector<LedgerPosition> page_afters;

  static constexpr std::string_view record_name = "LedgerSummary";
  static constexpr auto fields() {
    return std::tuple{field("total", &LedgerSummary::total), field("lastPageAfter", &LedgerSummary::last_page_after),
                      field("pageAfters", &LedgerSummary::page_afters)};
  }
};

Result<LedgerSummary> get_ledger_summary(DbState& db, std::optional<int64_t> account_id,
                                         std::optional<std::string> from_date, std::optional<std::string> to_date,
                                         std::optional<int64_t> limit);
// Every account by code, whatever its flags; a group shows only its own lines.
Result<std::vector<TrialBalanceRow>> get_trial_balance(DbState& db);

}  // namespace orv
