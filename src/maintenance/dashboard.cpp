#include "maintenance/dashboard.h"

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/db_state.h"
#include "schema/startup_additions.h"
#include "sales/documents.h"

#include <map>
#include <optional>

#include <fmt/format.h>

namespace orv {
namespace {

// The sales of the year ?1 (YYYY), one row per invoice or counter sale: its day, HT and TTC. The
// invoices count at their dinar value: a document in another currency at its figures times its
// rate. The year is read from the date as text whatever its
// storage, so that a damaged date fails the read of its month instead of leaving the sale out.
#define ORV_SOLD_THIS_YEAR                                                                           \
  "(SELECT issue_date AS day, " ORV_DOCUMENT_DINAR_HT " AS ht, " ORV_DOCUMENT_DINAR_TTC " AS ttc "   \
  "FROM documents WHERE doc_type = "                                                               \
  "'invoice' AND status IN ('sent', 'overdue', 'paid') AND CAST(issue_date AS TEXT) LIKE ?1 || "    \
  "'-%' UNION ALL SELECT date(created_at, 'localtime'), subtotal_ht, total_ttc FROM pos_sales "      \
  "WHERE status = 'completed' AND date(created_at, 'localtime') LIKE ?1 || '-%')"

// The same sales read by ranges on the stored columns, each range a walk of an index that holds
// what it sums, with no conversion per row and no sort:
// - a month's invoices (?1 "YYYY-MM", ?2 the text just past every text that begins so): the issue
//   dates that begin with the month, whose first seven characters are that month;
// - a month's till sales (?1 "YYYY-MM-01"): the stamps in the file's own form ("YYYY-MM-DD
//   HH:MM:SS", fractions of a second allowed) within the UTC bounds of the local month;
// - the rest (?1 the year, ?2 today's local month): the issue dates of the year that begin with no
//   month ("YYYY-1", "YYYY-00", "YYYY-13"…), each in the month of its first seven characters as
//   above; the stamps in another text form (a date alone, a "T", a time zone, a day number), turned
//   into a local date as before (a partial index holds those, none in a file the program wrote);
//   and the dates that are not texts at all (numbers or bytes, which no range of texts holds),
//   counted as today's.
#define ORV_FILE_STAMP ORV_POS_FILE_STAMP
#define ORV_ISSUED_INVOICES                                                                                   \
  "FROM documents INDEXED BY idx_documents_type_status_sums WHERE doc_type = 'invoice' AND status IN ('sent', " \
  "'overdue', 'paid') AND "
#define ORV_INVOICE_SUMS ORV_DOCUMENT_DINAR_HT " AS ht, " ORV_DOCUMENT_DINAR_TTC " AS ttc"
constexpr std::string_view kInvoiceMonthSql = "SELECT SUM(" ORV_DOCUMENT_DINAR_HT "), SUM(" ORV_DOCUMENT_DINAR_TTC
                                              ") " ORV_ISSUED_INVOICES "issue_date >= ?1 AND issue_date < ?2";
constexpr std::string_view kSaleMonthSql =
    "SELECT SUM(subtotal_ht), SUM(total_ttc) FROM pos_sales INDEXED BY idx_pos_sales_completed_at "
    "WHERE status = 'completed' AND created_at >= datetime(?1, 'utc') AND created_at < datetime(?1, '+1 month', "
    "'utc') AND " ORV_FILE_STAMP;
// The issue dates of the year between two texts that no month's range holds, each gap a range of
// its own (an OR of the three would read every issued invoice of every year).
#define ORV_YEAR_GAP(from, to) \
  "SELECT substr(issue_date, 1, 7) AS month, " ORV_INVOICE_SUMS " " ORV_ISSUED_INVOICES "issue_date >= " from \
  " AND issue_date < " to
constexpr std::string_view kOtherDatesSql =
    "SELECT month, SUM(ht), SUM(ttc) FROM ("
    ORV_YEAR_GAP("?1 || '-'", "?1 || '-01'") " UNION ALL " ORV_YEAR_GAP("?1 || '-0:'", "?1 || '-10'")
    " UNION ALL " ORV_YEAR_GAP("?1 || '-13'", "?1 || '.'") " "
    "UNION ALL SELECT ?2, " ORV_INVOICE_SUMS " " ORV_ISSUED_INVOICES "issue_date < '' "
    "UNION ALL SELECT ?2, " ORV_INVOICE_SUMS " " ORV_ISSUED_INVOICES "issue_date >= x'' "
    "UNION ALL SELECT CASE WHEN typeof(created_at) <> 'text' THEN ?2 "
    "WHEN date(created_at, 'localtime') LIKE ?1 || '-%' THEN substr(date(created_at, 'localtime'), 1, 7) END, "
    "subtotal_ht, total_ttc FROM pos_sales INDEXED BY idx_pos_sales_odd_stamps WHERE status = 'completed' AND "
    "NOT " ORV_FILE_STAMP ") WHERE month IS NOT NULL GROUP BY month";
#undef ORV_YEAR_GAP
#undef ORV_INVOICE_SUMS
#undef ORV_ISSUED_INVOICES
#undef ORV_FILE_STAMP

// The sums of one month, from the statements above.
struct MonthSums {
  double ht = 0;
  double ttc = 0;
};

// Adds the row's sums (columns `at` and `at` + 1) to the month; a range without rows (NULL sums)
// adds nothing and names no month.
Result<void> add_sums(const db::Row& row, int at, const std::string& month, std::map<std::string, MonthSums>& months) {
  if (TRY(row.get<std::optional<double>>(at)) == std::nullopt) return {};
  MonthSums& sums = months[month];
  sums.ht += TRY(row.get<double>(at));
  sums.ttc += TRY(row.get<std::optional<double>>(at + 1)).value_or(0);
  return {};
}

// The text just past every text that begins with `prefix` (ASCII): its last character's next.
std::string past_prefix(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

}  // namespace

const std::string_view kDashboardYearSumsSql =
    "SELECT COALESCE(SUM(ht), 0), COALESCE(SUM(ttc), 0) FROM " ORV_SOLD_THIS_YEAR;
const std::string_view kDashboardMonthlySql =
    "SELECT substr(day, 1, 7) AS month, COALESCE(SUM(ht), 0) FROM " ORV_SOLD_THIS_YEAR " GROUP BY month ORDER BY month";
const std::string_view kDashboardInvoiceMonthSql = kInvoiceMonthSql;
const std::string_view kDashboardSaleMonthSql = kSaleMonthSql;
const std::string_view kDashboardOtherDatesSql = kOtherDatesSql;
// The clients but the program's own (is_system 0): every client less the few the program made.
const std::string_view kDashboardClientCountSql =
    "SELECT (SELECT COUNT(*) FROM clients) - (SELECT COUNT(*) FROM clients INDEXED BY idx_clients_program_own "
    "WHERE is_system IS NOT 0)";

namespace {

// The year's sums by month, the months in order.
Result<std::map<std::string, MonthSums>> read_year_by_month(db::Connection& conn, const std::string& year,
                                                            const std::string& today_month) {
  std::map<std::string, MonthSums> months;
  auto invoices = TRY(conn.prepare(kInvoiceMonthSql));
  auto sales = TRY(conn.prepare(kSaleMonthSql));
  for (int m = 1; m <= 12; ++m) {
    const std::string month = fmt::format("{}-{:02d}", year, m);
    TRY(invoices.bind(month, past_prefix(month)));
    if (TRY(invoices.step())) TRY(add_sums(invoices.row(), 0, month, months));
    invoices.reset();
    TRY(sales.bind(month + "-01"));
    if (TRY(sales.step())) TRY(add_sums(sales.row(), 0, month, months));
    sales.reset();
  }
  auto others = TRY(conn.prepare(kOtherDatesSql));
  TRY(others.bind(year, today_month));
  while (TRY(others.step())) {
    const db::Row row = others.row();
    TRY(add_sums(row, 1, TRY(row.get<std::string>(0)), months));
  }
  return months;
}

}  // namespace

Result<DashboardStats> get_dashboard_stats(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_any_permission(*conn, {"invoices.view", "clients.view", "products.view"}));

  DashboardStats stats;
  const std::string today = local_date_today();
  const std::string year = today.substr(0, 4);
  stats.revenue_year = std::stoll(year);
  // What the shop sold this year: its issued invoices and what it sold at the counter, by month,
  // and the year's sums over the months.
  double year_ht = 0;
  double year_ttc = 0;
  const auto months = TRY_PREFIX("Lecture mensuel", read_year_by_month(*conn, year, today.substr(0, 7)));
  for (const auto& [month, sums] : months) {
    year_ht += sums.ht;
    year_ttc += sums.ttc;
    stats.monthly_revenue.push_back({.month = month, .revenue = sums.ht});
  }
  stats.total_revenue = round2(year_ht);
  stats.total_revenue_ttc = round2(year_ttc);
  stats.total_invoices = TRY_PREFIX(
      "Compteur factures", conn->query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE doc_type='invoice'"));
  stats.pending_invoices =
      TRY_PREFIX("Factures en attente", conn->query_value<int64_t>("SELECT COUNT(*) FROM documents "
                                                                   "WHERE doc_type='invoice' AND status IN "
                                                                   "('sent','overdue')"));
  stats.total_clients = TRY_PREFIX("Compteur clients", conn->query_value<int64_t>(kDashboardClientCountSql));

  return stats;
}

}  // namespace orv
