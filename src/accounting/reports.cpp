#include "accounting/reports.h"

#include <algorithm>
#include <string>

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Whether entry `e` is in the books. A reversed entry stays in them when its counter-entry
// names it, so that the two cancel out instead of the books showing the counter-entry alone.
#define ORV_COUNTED_ENTRY                                                                       \
  "(e.status = 'posted' OR (e.status = 'reversed' AND EXISTS (SELECT 1 FROM journal_entries c " \
  "WHERE c.reverses_entry_id = e.id)))"

constexpr std::string_view kLedgerSql =
    "SELECT e.id, e.entry_date, j.code, e.reference, e.description, l.account_id, a.code, a.name, l.debit, "
    "l.credit FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
    "JOIN accounting_journals j ON j.id = e.journal_id JOIN accounts a ON a.id = l.account_id "
    "WHERE " ORV_COUNTED_ENTRY;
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
double next_balance(const LedgerLine& line, double balance) { return (line.debit - line.credit) + balance; }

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

}  // namespace

void add_running_balance(std::vector<LedgerLine>& rows) {
  double balance = 0;
  for (LedgerLine& row : rows) {
    balance = next_balance(row, balance);
    row.balance = balance;
  }
}

Result<JsonText> list_ledger(DbState& db, std::optional<int64_t> account_id, std::optional<std::string> from_date,
                             std::optional<std::string> to_date) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  std::string sql(kLedgerSql);
  if (account_id) sql += kLedgerAccount;
  if (from_date) sql += kLedgerFrom;
  if (to_date) sql += kLedgerTo;
  sql += kLedgerOrder;
  auto st = TRY(conn->prepare(sql));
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
    balance = next_balance(line, balance);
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
  std::string sql(kLedgerSql);
  if (account_id) sql += kLedgerAccount;
  if (from_date) sql += kLedgerFrom;
  if (to_date) sql += kLedgerTo;
  sql += kLedgerOrder;
  auto st = TRY(conn->prepare(sql));
  TRY(bind_ledger(st, account_id, from_date, to_date));

  // One pass: the lines before the page only carry the balance, the page's are kept, the ones
  // after it are counted. The page's balances are then the very figures of the whole list.
  RowPage<LedgerLine> page;
  page.limit = window.limit;
  page.offset = window.offset;
  LedgerLine line;
  double balance = 0;
  int64_t at = 0;
  while (TRY(st.step())) {
    const bool in_page = at >= window.offset && at - window.offset < window.limit;
    if (at < window.offset || in_page) {
      TRY(read_ledger_line(st.row(), line));
      balance = next_balance(line, balance);
      line.balance = balance;
      if (in_page) page.rows.push_back(line);
    }
    ++at;
  }
  page.total = at;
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
