// The dashboard's headline figures and its chart of revenue by month: invoices and counter sales.
// Quotes never count.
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
  double revenue = 0;  // sent and paid invoices and completed counter sales of the month, not rounded

  static constexpr std::string_view record_name = "MonthlyRevenue";
  static constexpr auto fields() {
    return std::tuple{field("month", &MonthlyRevenue::month), field("revenue", &MonthlyRevenue::revenue)};
  }
};

struct DashboardStats {
  double total_revenue = 0;  // sent and paid invoices and completed counter sales, all dates, in cents
  int64_t total_invoices = 0;
  int64_t pending_invoices = 0;  // sent or overdue
  int64_t total_clients = 0;     // every client but the hidden system ones
  std::vector<MonthlyRevenue> monthly_revenue;

  static constexpr std::string_view record_name = "DashboardStats";
  static constexpr auto fields() {
    return std::tuple{field("totalRevenue", &DashboardStats::total_revenue),
                      field("totalInvoices", &DashboardStats::total_invoices),
                      field("pendingInvoices", &DashboardStats::pending_invoices),
                      field("totalClients", &DashboardStats::total_clients),
                      field("monthlyRevenue", &DashboardStats::monthly_revenue)};
  }
};

// Five statements under one lock, no transaction. The months run from the same day a year back
// (UTC) with no upper end, so invoices dated ahead appear in their months; a counter sale counts
// in the month of its local date; months without revenue are left out rather than listed at zero.
Result<DashboardStats> get_dashboard_stats(DbState& db);

}  // namespace orv
