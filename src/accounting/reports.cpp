#include "accounting/reports.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Whether entry `e` is in the books. A reversed entry stays in them when its counter-entry
// names it, so that the two cancel out instead of the books showing the counter-entry alone.
#define ORV_COUNTED_ENTRY                                                                       \
  "(e.status = 'posted' OR (e.status = 'reversed' AND EXISTS (SELECT 1 FROM journal_entries c " \
  "WHERE c.reverses_entry_id = e.id)))"

#define ORV_LEDGER_COLUMNS                                                                                  \
  "SELECT e.id, e.entry_date, j.code, e.reference, e.description, l.account_id, a.code, a.name, l.debit, " \
  "l.credit"
#define ORV_LEDGER_FROM                                                                                        \
  " FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "                                        \
  "JOIN accounting_journals j ON j.id = e.journal_id JOIN accounts a ON a.id = l.account_id WHERE " ORV_COUNTED_ENTRY
constexpr std::string_view kLedgerSql = ORV_LEDGER_COLUMNS ORV_LEDGER_FROM;
constexpr std::string_view kLedgerCountSql = "SELECT COUNT(*)" ORV_LEDGER_FROM;
// The same lines in the same order, walked: the entries in the order of their date's index, each
// one's lines in the order of the index of an entry's lines (its id last), so that a page stops at
// its last line instead of sorting the whole ledger first.
constexpr std::string_view kLedgerWalkSql = ORV_LEDGER_COLUMNS
    " FROM journal_entries e INDEXED BY idx_journal_entries_date CROSS JOIN journal_lines l INDEXED BY "
    "idx_journal_lines_entry ON l.entry_id = e.id CROSS JOIN accounting_journals j ON j.id = e.journal_id "
    "CROSS JOIN accounts a ON a.id = l.account_id WHERE " ORV_COUNTED_ENTRY;
#undef ORV_LEDGER_FROM
#undef ORV_LEDGER_COLUMNS
constexpr std::string_view kLedgerAccount = " AND l.account_id = :account_id";
constexpr std::string_view kLedgerFrom = " AND e.entry_date >= :from_date";
constexpr std::string_view kLedgerTo = " AND e.entry_date <= :to_date";
constexpr std::string_view kLedgerOrder = " ORDER BY e.entry_date, e.id, l.id";

constexpr std::string_view kTrialBalanceSql =
    "SELECT a.id, a.code, a.name, "
    "COALESCE(SUM(CASE WHEN " ORV_COUNTED_ENTRY
    " THEN l.debit ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN " ORV_COUNTED_ENTRY
    " THEN l.credit ELSE 0 END), 0) "
    "FROM accounts a LEFT JOIN journal_lines l ON l.account_id = a.id LEFT JOIN journal_entries e ON e.id = l.entry_id "
    "GROUP BY a.id ORDER BY a.code";

#undef ORV_COUNTED_ENTRY

Result<void> read_ledger_line(const db::Row& r, LedgerLine& out) {
  out.entry_id = TRY(r.get<int64_t>(0));
  TRY(r.get_into(1, out.entry_date));
  TRY(r.get_into(2, out.journal_code));
  TRY(r.get_into(3, out.reference));
  TRY(r.get_into(4, out.description));
  out.account_id = TRY(r.get<int64_t>(5));
  TRY(r.get_into(6, out.account_code));
  TRY(r.get_into(7, out.account_name));
  out.debit = TRY(r.get<double>(8));
  out.credit = TRY(r.get<double>(9));
  return {};
}

// The one balance step, shared by the list and the row-by-row writer.
double next_balance(double debit, double credit, double balance) { return (debit - credit) + balance; }

Result<void> bind_ledger(db::Statement& st, const std::optional<int64_t>& account_id,
                         const std::optional<std::string>& from_date, const std::optional<std::string>& to_date) {
  // Each named parameter appears once, in the order of the fragments, so SQLite numbers the
  // present ones 1, 2, 3 in that same order.
  const int present = (account_id ? 4 : 0) | (from_date ? 2 : 0) | (to_date ? 1 : 0);
  switch (present) {
    case 0:
      return st.bind();
    case 1:
      return st.bind(*to_date);
    case 2:
      return st.bind(*from_date);
    case 3:
      return st.bind(*from_date, *to_date);
    case 4:
      return st.bind(*account_id);
    case 5:
      return st.bind(*account_id, *to_date);
    case 6:
      return st.bind(*account_id, *from_date);
    default:
      return st.bind(*account_id, *from_date, *to_date);
  }
}

// The conditions of the filters given, in the order bind_ledger binds them.
std::string ledger_filters(const std::optional<int64_t>& account_id, const std::optional<std::string>& from_date,
                           const std::optional<std::string>& to_date) {
  std::string sql;
  if (account_id) sql += kLedgerAccount;
  if (from_date) sql += kLedgerFrom;
  if (to_date) sql += kLedgerTo;
  return sql;
}

}  // namespace

void add_running_balance(std::vector<LedgerLine>& rows) {
  double balance = 0;
  for (LedgerLine& row : rows) {
    balance = next_balance(row.debit, row.credit, balance);
    row.balance = balance;
  }
}

Result<JsonText> list_ledger(DbState& db, std::optional<int64_t> account_id, std::optional<std::string> from_date,
                             std::optional<std::string> to_date) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  auto st = TRY(conn->prepare(
      fmt::format("{}{}{}", kLedgerSql, ledger_filters(account_id, from_date, to_date), kLedgerOrder)));
  TRY(bind_ledger(st, account_id, from_date, to_date));

  // Written as read: one line record reused, the balance carried along exactly as
  // add_running_balance carries it.
  JsonText out;
  // Room for a whole year of lines at once: only the pages written are ever taken, and the text
  // is not copied over and again as it grows.
  out.text.reserve(size_t{32} << 20);
  out.text.push_back('[');
  LedgerLine line;
  double balance = 0;
  bool first = true;
  while (TRY(st.step())) {
    TRY(read_ledger_line(st.row(), line));
    balance = next_balance(line.debit, line.credit, balance);
    line.balance = balance;
    if (!first) out.text.push_back(',');
    first = false;
    write_json(out.text, line);
  }
  out.text.push_back(']');
  return out;
}

Result<RowPage<LedgerLine>> list_ledger_paginated(DbState& db, std::optional<int64_t> account_id,
                                                  std::optional<std::string> from_date,
                                                  std::optional<std::string> to_date, std::optional<int64_t> limit,
                                                  std::optional<int64_t> offset) {
  const PageWindow window = page_window(limit, offset);
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  const std::string filters = ledger_filters(account_id, from_date, to_date);
  // One snapshot for the count and the page.
  auto snapshot = TRY(db::Transaction::begin(*conn));
  auto count = TRY(conn->prepare(std::string(kLedgerCountSql) + filters));
  TRY(bind_ledger(count, account_id, from_date, to_date));
  if (!TRY(count.step())) return fail(std::string(db::kNoRows));
  RowPage<LedgerLine> page;
  page.limit = window.limit;
  page.offset = window.offset;
  page.total = TRY(count.row().get<int64_t>(0));
  if (window.offset >= page.total) return page;

  // The lines before the page only carry the balance, in the order of the whole list, so that the
  // page's balances are its very figures; the walk stops at the page's last line.
  auto st = TRY(conn->prepare(
      fmt::format("{}{}{} LIMIT {}", kLedgerWalkSql, filters, kLedgerOrder, window.offset + window.limit)));
  TRY(bind_ledger(st, account_id, from_date, to_date));
  LedgerLine line;
  double balance = 0;
  int64_t at = 0;
  while (TRY(st.step())) {
    if (at < window.offset) {
      balance = next_balance(TRY(st.row().get<double>(8)), TRY(st.row().get<double>(9)), balance);
    } else {
      TRY(read_ledger_line(st.row(), line));
      balance = next_balance(line.debit, line.credit, balance);
      line.balance = balance;
      page.rows.push_back(line);
    }
    ++at;
  }
  return page;
}

Result<std::vector<TrialBalanceRow>> get_trial_balance(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  return conn->query_all(kTrialBalanceSql, [](const db::Row& r) -> Result<TrialBalanceRow> {
    TrialBalanceRow row{.account_id = TRY(r.get<int64_t>(0)),
                        .account_code = TRY(r.get<std::string>(1)),
                        .account_name = TRY(r.get<std::string>(2)),
                        .total_debit = TRY(r.get<double>(3)),
                        .total_credit = TRY(r.get<double>(4)),
                        .debit_balance = 0,
                        .credit_balance = 0};
    row.debit_balance = std::max(row.total_debit - row.total_credit, 0.0);
    row.credit_balance = std::max(row.total_credit - row.total_debit, 0.0);
    return row;
  });
}

}  // namespace orv
