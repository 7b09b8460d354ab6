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

}  // namespace

const std::string_view kDashboardYearSumsSql =
    "SELECT COALESCE(SUM(ht), 0), COALESCE(SUM(ttc), 0) FROM " ORV_SOLD_THIS_YEAR;
const std::string_view kDashboardMonthlySql =
    "SELECT substr(day, 1, 7) AS month, COALESCE(SUM(ht), 0) FROM " ORV_SOLD_THIS_YEAR " GROUP BY month ORDER BY month";

Result<DashboardStats> get_dashboard_stats(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_any_permission(*conn, {"invoices.view", "clients.view", "products.view"}));

  DashboardStats stats;
  const std::string year = local_date_today().substr(0, 4);
  stats.revenue_year = std::stoll(year);
  // What the shop sold this year: its issued invoices and what it sold at the counter, by day.
  auto sums = TRY_PREFIX("CA", conn->query_one(
                                   kDashboardYearSumsSql,
                                   [](const db::Row& r) -> Result<std::pair<double, double>> {
                                     return std::pair{TRY(r.get<double>(0)), TRY(r.get<double>(1))};
                                   },
                                   year));
  stats.total_revenue = round2(sums.first);
  stats.total_revenue_ttc = round2(sums.second);
  stats.total_invoices = TRY_PREFIX(
      "Compteur factures", conn->query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE doc_type='invoice'"));
  stats.pending_invoices =
      TRY_PREFIX("Factures en attente", conn->query_value<int64_t>("SELECT COUNT(*) FROM documents "
                                                                   "WHERE doc_type='invoice' AND status IN "
                                                                   "('sent','overdue')"));
  stats.total_clients =
      TRY_PREFIX("Compteur clients", conn->query_value<int64_t>("SELECT COUNT(*) FROM clients WHERE is_system=0"));

  auto st = TRY_PREFIX("Préparation mensuel", conn->prepare(kDashboardMonthlySql));
  TRY_PREFIX("Exécution mensuel", st.bind(year));
  while (TRY_PREFIX("Lecture mensuel", st.step())) {
    const db::Row row = st.row();
    stats.monthly_revenue.push_back({.month = TRY_PREFIX("Lecture mensuel", row.get<std::string>(0)),
                                     .revenue = TRY_PREFIX("Lecture mensuel", row.get<double>(1))});
  }
  return stats;
}

}  // namespace orv
