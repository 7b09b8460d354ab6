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

#define ORV_LEDGER_COLUMNS                                                                                 \
  "SELECT e.id, e.entry_date, j.code, e.reference, e.description, l.account_id, a.code, a.name, l.debit, " \
  "l.credit, l.id"
#define ORV_LEDGER_FROM                                                \
  " FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id " \
  "JOIN accounting_journals j ON j.id = e.journal_id JOIN accounts a ON a.id = l.account_id WHERE " ORV_COUNTED_ENTRY
constexpr std::string_view kLedgerSql = ORV_LEDGER_COLUMNS ORV_LEDGER_FROM;
constexpr std::string_view kLedgerCountSql = "SELECT COUNT(*)" ORV_LEDGER_FROM;
// The same lines in the same order, walked: the entries in the order of their date's index, each
// one's lines in the order of the index of an entry's lines (its id, then the columns the ledger
// reads), so that a page stops at its last line instead of sorting the whole ledger first.
#define ORV_LEDGER_WALK_FROM                                                                                      \
  " FROM journal_entries e INDEXED BY idx_journal_entries_date CROSS JOIN journal_lines l INDEXED BY "            \
  "idx_journal_lines_entry_amounts ON l.entry_id = e.id CROSS JOIN accounting_journals j ON j.id = e.journal_id " \
  "CROSS JOIN accounts a ON a.id = l.account_id WHERE " ORV_COUNTED_ENTRY
// One account's lines, when it has few, read from the index of the lines by account and sorted
// instead: walking every entry's date to find them would cost the whole ledger.
#define ORV_LEDGER_ACCOUNT_FROM                                                                                \
  " FROM journal_lines l INDEXED BY idx_journal_lines_account_amounts CROSS JOIN journal_entries e ON e.id = " \
  "l.entry_id CROSS JOIN accounting_journals j ON j.id = e.journal_id CROSS JOIN accounts a ON a.id = "        \
  "l.account_id WHERE " ORV_COUNTED_ENTRY
#define ORV_LEDGER_FOLD_COLUMNS "SELECT e.entry_date, e.id, l.id, l.debit, l.credit"
constexpr std::string_view kLedgerWalkSql = ORV_LEDGER_COLUMNS ORV_LEDGER_WALK_FROM;
constexpr std::string_view kLedgerAccountSql = ORV_LEDGER_COLUMNS ORV_LEDGER_ACCOUNT_FROM;
// The same reads of only each line's place and amounts: what carries the balance over the lines
// before a page, from the indexes alone.
constexpr std::string_view kLedgerFoldSql = ORV_LEDGER_FOLD_COLUMNS ORV_LEDGER_WALK_FROM;
constexpr std::string_view kLedgerAccountFoldSql = ORV_LEDGER_FOLD_COLUMNS ORV_LEDGER_ACCOUNT_FROM;
#undef ORV_LEDGER_FOLD_COLUMNS
#undef ORV_LEDGER_ACCOUNT_FROM
#undef ORV_LEDGER_WALK_FROM
#undef ORV_LEDGER_FROM
#undef ORV_LEDGER_COLUMNS
constexpr std::string_view kLedgerAccount = " AND l.account_id = :account_id";
constexpr std::string_view kLedgerFrom = " AND e.entry_date >= :from_date";
constexpr std::string_view kLedgerTo = " AND e.entry_date <= :to_date";
constexpr std::string_view kLedgerOrder = " ORDER BY e.entry_date, e.id, l.id";
// The lines after a place, numbered after the filters' parameters: the pair bounds the walk of the
// entries' index, the triple leaves out the place's own line and those before it in its entry.
constexpr std::string_view kLedgerAfter =
    " AND (e.entry_date, e.id) >= (:after_date, :after_entry) "
    "AND (e.entry_date, e.id, l.id) > (:after_date, :after_entry, :after_line)";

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
  out.line_id = TRY(r.get<int64_t>(10));
  return {};
}

// The one balance step, shared by the list and the row-by-row writer.
double next_balance(double debit, double credit, double balance) { return (debit - credit) + balance; }

template <class... Extra>
Result<void> bind_ledger(db::Statement& st, const std::optional<int64_t>& account_id,
                         const std::optional<std::string>& from_date, const std::optional<std::string>& to_date,
                         const Extra&... extra) {
  // Each named parameter appears once, in the order of the fragments, so SQLite numbers the
  // present ones 1, 2, 3 in that same order; the extra values follow them.
  const int present = (account_id ? 4 : 0) | (from_date ? 2 : 0) | (to_date ? 1 : 0);
  switch (present) {
    case 0:
      return st.bind(extra...);
    case 1:
      return st.bind(*to_date, extra...);
    case 2:
      return st.bind(*from_date, extra...);
    case 3:
      return st.bind(*from_date, *to_date, extra...);
    case 4:
      return st.bind(*account_id, extra...);
    case 5:
      return st.bind(*account_id, *to_date, extra...);
    case 6:
      return st.bind(*account_id, *from_date, extra...);
    default:
      return st.bind(*account_id, *from_date, *to_date, extra...);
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
  auto st = TRY(
      conn->prepare(fmt::format("{}{}{}", kLedgerSql, ledger_filters(account_id, from_date, to_date), kLedgerOrder)));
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

namespace {

struct LedgerFilters {
  const std::optional<int64_t>& account_id;
  const std::optional<std::string>& from_date;
  const std::optional<std::string>& to_date;
  std::string sql = ledger_filters(account_id, from_date, to_date);
  // Whether the lines come from the account's own index, sorted (see few_account_lines).
  bool sorted = false;

  std::string_view lines_sql() const { return sorted ? kLedgerAccountSql : kLedgerWalkSql; }
  std::string_view fold_sql() const { return sorted ? kLedgerAccountFoldSql : kLedgerFoldSql; }
};

// Up to this many lines an account's ledger is read from its own index and sorted; beyond it, the
// walk of the entries by date meets its lines often enough to stop soon.
constexpr int64_t kSortedAccountLines = 5000;

// Whether `account_id` has at most kSortedAccountLines lines, counted from its index up to one more.
Result<bool> few_account_lines(db::Connection& conn, const std::optional<int64_t>& account_id) {
  if (!account_id) return false;
  const int64_t lines = TRY(conn.query_value<int64_t>(
      "SELECT COUNT(*) FROM (SELECT 1 FROM journal_lines INDEXED BY idx_journal_lines_account_amounts "
      "WHERE account_id = ?1 LIMIT ?2)",
      *account_id, kSortedAccountLines + 1));
  return lines <= kSortedAccountLines;
}

// Walks the lines' places and amounts in the ledger's order, at most `most` of them (all when
// negative), carrying the balance exactly as the whole list does. `seen(index, balance, place)` has
// each line's index from 0 and the balance after it; `place()` reads that line's place (only
// where it is wanted: most lines are only summed).
template <class F>
Result<void> fold_ledger(db::Connection& conn, const LedgerFilters& f, int64_t most, F&& seen) {
  std::string sql = fmt::format("{}{}{}", f.fold_sql(), f.sql, kLedgerOrder);
  if (most >= 0) sql += fmt::format(" LIMIT {}", most);
  auto st = TRY(conn.prepare(sql));
  TRY(bind_ledger(st, f.account_id, f.from_date, f.to_date));
  double balance = 0;
  int64_t index = 0;
  while (TRY(st.step())) {
    const db::Row r = st.row();
    balance = next_balance(TRY(r.get<double>(3)), TRY(r.get<double>(4)), balance);
    auto place = [&r, balance]() -> Result<LedgerPosition> {
      LedgerPosition at{.balance = balance};
      TRY(r.get_into(0, at.entry_date));
      at.entry_id = TRY(r.get<int64_t>(1));
      at.line_id = TRY(r.get<int64_t>(2));
      return at;
    };
    TRY(seen(index++, place));
  }
  return {};
}

}  // namespace

Result<LedgerPage> list_ledger_paginated(DbState& db, std::optional<int64_t> account_id,
                                         std::optional<std::string> from_date, std::optional<std::string> to_date,
                                         std::optional<int64_t> limit, std::optional<int64_t> offset,
                                         std::optional<LedgerPosition> after, std::optional<bool> count) {
  const PageWindow window = page_window(limit, offset);
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  LedgerFilters filters{account_id, from_date, to_date};
  // One snapshot for the count and the page.
  auto snapshot = TRY(db::Transaction::begin(*conn));
  filters.sorted = TRY(few_account_lines(*conn, account_id));
  LedgerPage page;
  page.limit = window.limit;
  page.offset = window.offset;
  if (count.value_or(!after)) {
    auto counted = TRY(conn->prepare(std::string(kLedgerCountSql) + filters.sql));
    TRY(bind_ledger(counted, account_id, from_date, to_date));
    if (!TRY(counted.step())) return fail(std::string(db::kNoRows));
    page.total = TRY(counted.row().get<int64_t>(0));
  }

  // By offset, the lines before the page only carry the balance, in the order of the whole list,
  // so that the page's balances are its very figures; the page is then read after the last of them.
  if (!after && window.offset > 0) {
    const int64_t last = window.offset - 1;
    TRY(fold_ledger(*conn, filters, window.offset, [&](int64_t index, const auto& place) -> Result<void> {
      if (index == last) after = TRY(place());
      return {};
    }));
    if (!after) return page;
  }
  std::string sql = fmt::format("{}{}{}{} LIMIT {}", filters.lines_sql(), filters.sql, after ? kLedgerAfter : "",
                                kLedgerOrder, window.limit);
  auto st = TRY(conn->prepare(sql));
  if (after) {
    TRY(bind_ledger(st, account_id, from_date, to_date, after->entry_date, after->entry_id, after->line_id));
  } else {
    TRY(bind_ledger(st, account_id, from_date, to_date));
  }
  double balance = after ? after->balance : 0;
  while (TRY(st.step())) {
    LedgerLine& line = page.rows.emplace_back();
    TRY(read_ledger_line(st.row(), line));
    balance = next_balance(line.debit, line.credit, balance);
    line.balance = balance;
  }
  return page;
}

Result<LedgerSummary> get_ledger_summary(DbState& db, std::optional<int64_t> account_id,
                                         std::optional<std::string> from_date, std::optional<std::string> to_date,
                                         std::optional<int64_t> limit) {
  const int64_t size = page_window(limit, 0).limit;
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  LedgerFilters filters{account_id, from_date, to_date};
  auto snapshot = TRY(db::Transaction::begin(*conn));
  filters.sorted = TRY(few_account_lines(*conn, account_id));
  // The last line of each page of `size` but the list's own last line.
  LedgerSummary summary;
  TRY(fold_ledger(*conn, filters, -1, [&](int64_t index, const auto& place) -> Result<void> {
    summary.total = index + 1;
    if (summary.total % size == 0) summary.page_afters.push_back(TRY(place()));
    return {};
  }));
  if (summary.total > 0 && summary.total % size == 0) summary.page_afters.pop_back();
  if (!summary.page_afters.empty()) summary.last_page_after = summary.page_afters.back();
  return summary;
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
