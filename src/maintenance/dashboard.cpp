#include "maintenance/dashboard.h"

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/db_state.h"
#include "sales/documents.h"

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

// The same sales read by ranges on the stored columns, in one pass over each table, by month
// (?1 the year, ?2 today's local month): an invoice's month is its issue date's first seven
// characters, as above, and the year's issue dates are the texts from "YYYY-" up to "YYYY."; a
// till sale stamped in the file's own form ("YYYY-MM-DD HH:MM:SS", fractions of a second allowed) falls in the
// month whose UTC bounds, those of the local month, hold it, without turning each sale's time into
// local time (the bounds are made once). A stamp in another text form (a date alone, a "T", a time
// zone, a day number) is turned into a local date as before. A date that is not a text at all (a number or bytes, which no range of
// texts holds) counts as today's.
#define ORV_FILE_STAMP(column) \
  "(" column " GLOB '\?\?\?\?-\?\?-\?\? \?\?:\?\?:\?\?' OR " column " GLOB '\?\?\?\?-\?\?-\?\? \?\?:\?\?:\?\?.*')"
#define ORV_ISSUED_INVOICES "FROM documents WHERE doc_type = 'invoice' AND status IN ('sent', 'overdue', 'paid') AND "
constexpr std::string_view kDashboardMonthsSql =
    "WITH bounds(month, lo, hi) AS MATERIALIZED (SELECT ?1 || printf('-%02d', m), datetime(?1 || printf('-%02d-01', m), 'utc'), "
    "datetime(?1 || printf('-%02d-01', m), '+1 month', 'utc') FROM (SELECT column1 AS m FROM (VALUES (1), (2), (3), "
    "(4), (5), (6), (7), (8), (9), (10), (11), (12)))), "
    "sold(month, ht, ttc) AS (SELECT substr(issue_date, 1, 7), " ORV_DOCUMENT_DINAR_HT ", " ORV_DOCUMENT_DINAR_TTC
    " " ORV_ISSUED_INVOICES "issue_date >= ?1 || '-' AND issue_date < ?1 || '.' "
    "UNION ALL SELECT ?2, " ORV_DOCUMENT_DINAR_HT ", " ORV_DOCUMENT_DINAR_TTC " " ORV_ISSUED_INVOICES
    "issue_date < '' UNION ALL SELECT ?2, " ORV_DOCUMENT_DINAR_HT ", " ORV_DOCUMENT_DINAR_TTC " "
    ORV_ISSUED_INVOICES "issue_date >= x'' "
    "UNION ALL SELECT CASE WHEN " ORV_FILE_STAMP("p.created_at")
    " THEN (SELECT b.month FROM bounds b WHERE p.created_at >= b.lo AND p.created_at < b.hi) "
    "WHEN typeof(p.created_at) <> 'text' THEN ?2 "
    "WHEN date(p.created_at, 'localtime') LIKE ?1 || '-%' THEN substr(date(p.created_at, 'localtime'), 1, 7) END, "
    "p.subtotal_ht, p.total_ttc FROM pos_sales p WHERE p.status = 'completed' "
    "AND (p.created_at >= (SELECT MIN(lo) FROM bounds) AND p.created_at < (SELECT MAX(hi) FROM bounds) "
    "OR NOT " ORV_FILE_STAMP("p.created_at") ")) "
    "SELECT month, SUM(ht), SUM(ttc) FROM sold WHERE month IS NOT NULL GROUP BY month ORDER BY month";
#undef ORV_ISSUED_INVOICES
#undef ORV_FILE_STAMP

}  // namespace

const std::string_view kDashboardYearSumsSql =
    "SELECT COALESCE(SUM(ht), 0), COALESCE(SUM(ttc), 0) FROM " ORV_SOLD_THIS_YEAR;
const std::string_view kDashboardMonthlySql =
    "SELECT substr(day, 1, 7) AS month, COALESCE(SUM(ht), 0) FROM " ORV_SOLD_THIS_YEAR " GROUP BY month ORDER BY month";
const std::string_view kDashboardYearSql = kDashboardMonthsSql;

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
  auto st = TRY_PREFIX("Préparation mensuel", conn->prepare(kDashboardMonthsSql));
  TRY_PREFIX("Exécution mensuel", st.bind(year, today.substr(0, 7)));
  while (TRY_PREFIX("Lecture mensuel", st.step())) {
    const db::Row row = st.row();
    const double ht = TRY_PREFIX("Lecture mensuel", row.get<double>(1));
    year_ht += ht;
    year_ttc += TRY_PREFIX("Lecture mensuel", row.get<double>(2));
    stats.monthly_revenue.push_back({.month = TRY_PREFIX("Lecture mensuel", row.get<std::string>(0)), .revenue = ht});
  }
  stats.total_revenue = round2(year_ht);
  stats.total_revenue_ttc = round2(year_ttc);
  stats.total_invoices = TRY_PREFIX(
      "Compteur factures", conn->query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE doc_type='invoice'"));
  stats.pending_invoices =
      TRY_PREFIX("Factures en attente", conn->query_value<int64_t>("SELECT COUNT(*) FROM documents "
                                                                   "WHERE doc_type='invoice' AND status IN "
                                                                   "('sent','overdue')"));
  stats.total_clients =
      TRY_PREFIX("Compteur clients", conn->query_value<int64_t>("SELECT COUNT(*) FROM clients WHERE is_system=0"));

  return stats;
}

}  // namespace orv
