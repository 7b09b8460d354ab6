// The dashboard's headline figures and its chart of revenue by month: invoices and counter sales.
// Quotes, drafts and cancelled invoices never count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

struct MonthlyRevenue {
  std::string month;   // the first seven characters of issue_date: YYYY-MM
  double revenue = 0;  // HT of the month's issued invoices and completed counter sales, not rounded

  static constexpr std::string_view record_name = "MonthlyRevenue";
  static constexpr auto fields() {
    return std::tuple{field("month", &MonthlyRevenue::month), field("revenue", &MonthlyRevenue::revenue)};
  }
};

// The revenue is the shop's turnover of the current calendar year (the local one): HT of the
// issued invoices that stand ('sent', 'overdue' or 'paid': an invoice falling due is still sold)
// and of the completed counter sales, dated in that year.
struct DashboardStats {
  double total_revenue = 0;      // HT, in cents
  double total_revenue_ttc = 0;  // the same sales TTC, in cents
  int64_t revenue_year = 0;
  int64_t total_invoices = 0;
  int64_t pending_invoices = 0;  // sent or overdue
  int64_t total_clients = 0;     // every client but the hidden system ones
  std::vector<MonthlyRevenue> monthly_revenue;

  static constexpr std::string_view record_name = "DashboardStats";
  static constexpr auto fields() {
    return std::tuple{field("totalRevenue", &DashboardStats::total_revenue),
                      field("totalRevenueTtc", &DashboardStats::total_revenue_ttc),
                      field("revenueYear", &DashboardStats::revenue_year),
                      field("totalInvoices", &DashboardStats::total_invoices),
                      field("pendingInvoices", &DashboardStats::pending_invoices),
                      field("totalClients", &DashboardStats::total_clients),
                      field("monthlyRevenue", &DashboardStats::monthly_revenue)};
  }
};

// The sales of the year ?1 (YYYY, the local one), invoices and counter sales: their HT and TTC
// sums, and the HT of each month that has any, in order.
extern const std::string_view kDashboardYearSumsSql;
extern const std::string_view kDashboardMonthlySql;
// The same sales read by ranges on the stored dates, each a walk of an index (the dashboard's
// statements; the two above are the reference they are held to): one month's issued invoices (?1
// "YYYY-MM", ?2 that text with its last character's next) and one month's completed till sales
// (?1 "YYYY-MM-01", the local month), each row their HT and TTC sums (NULL for none); then the
// rows no month's range holds (?1 the year, ?2 today's local month), by month.
extern const std::string_view kDashboardInvoiceMonthSql;
extern const std::string_view kDashboardSaleMonthSql;
extern const std::string_view kDashboardOtherDatesSql;
// The count of the clients the shop made (the program's own left out).
extern const std::string_view kDashboardClientCountSql;

// The month statements twelve times each, then the others and three counts, under one lock, no
// transaction. The chart has the months of the revenue's year
// that have revenue, in order (months without any are left out rather than listed at zero); a
// counter sale counts in the month of its local date.
Result<DashboardStats> get_dashboard_stats(DbState& db);

}  // namespace orv
