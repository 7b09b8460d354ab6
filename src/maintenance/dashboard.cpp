#include "maintenance/dashboard.h"

#include "access/permission_gate.h"
#include "core/money.h"
#include "db/db_state.h"
#include "sales/documents.h"

namespace orv {

Result<DashboardStats> get_dashboard_stats(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_any_permission(*conn, {"invoices.view", "clients.view", "products.view"}));

  DashboardStats stats;
  // What the shop earned, in dinars: its sent and paid invoices and what it sold at the counter.
  stats.total_revenue = round2(TRY_PREFIX(
      "CA", conn->query_value<double>("SELECT (SELECT COALESCE(SUM(" ORV_DOCUMENT_DINAR_TTC "),0) FROM documents "
                                      "WHERE doc_type='invoice' AND status IN ('sent','paid')) + "
                                      "(SELECT COALESCE(SUM(total_ttc),0) FROM pos_sales WHERE status='completed')")));
  stats.total_invoices = TRY_PREFIX(
      "Compteur factures", conn->query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE doc_type='invoice'"));
  stats.pending_invoices =
      TRY_PREFIX("Factures en attente", conn->query_value<int64_t>("SELECT COUNT(*) FROM documents "
                                                                   "WHERE doc_type='invoice' AND status IN "
                                                                   "('sent','overdue')"));
  stats.total_clients =
      TRY_PREFIX("Compteur clients", conn->query_value<int64_t>("SELECT COUNT(*) FROM clients WHERE is_system=0"));

  auto st = TRY_PREFIX("Préparation mensuel",
                       conn->prepare("SELECT substr(day,1,7) AS month, COALESCE(SUM(total_ttc),0) FROM ("
                                     "SELECT issue_date AS day, " ORV_DOCUMENT_DINAR_TTC " AS total_ttc FROM documents WHERE doc_type='invoice' "
                                     "AND status IN ('sent','paid') UNION ALL "
                                     "SELECT date(created_at,'localtime'), total_ttc FROM pos_sales "
                                     "WHERE status='completed') WHERE day >= date('now','-12 months') "
                                     "GROUP BY month ORDER BY month"));
  TRY_PREFIX("Exécution mensuel", st.bind());
  while (TRY_PREFIX("Lecture mensuel", st.step())) {
    const db::Row row = st.row();
    stats.monthly_revenue.push_back({.month = TRY_PREFIX("Lecture mensuel", row.get<std::string>(0)),
                                     .revenue = TRY_PREFIX("Lecture mensuel", row.get<double>(1))});
  }
  return stats;
}

}  // namespace orv
