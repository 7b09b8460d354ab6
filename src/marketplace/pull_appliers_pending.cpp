// Stand-ins for the pull appliers that other modules own. Each one applies nothing and answers
// the empty form of its result, so a run goes through every step of a page meanwhile. The owning
// module deletes its function from this file when it lands the real one.
#include "marketplace/pull_appliers.h"

namespace orv {

// Replaced by the pulled-operations module.
Result<PullOperationsReport> apply_pulled_operations(db::Connection&, const Json& operations) {
  PullOperationsReport report;
  if (operations.is_array()) report.received = operations.size();
  return report;
}

// Replaced by the remote-products module.
Result<SyncReport> apply_remote_products(db::Connection&, const Json& products) {
  SyncReport report;
  report.received = products.is_array() ? products.size() : 0;
  report.relations = CatalogRelationReport{};
  report.warnings = std::vector<std::string>{};
  return report;
}

// Replaced by the server-records module.
Result<void> apply_server_record(db::Connection&, const Json&) { return {}; }

// Replaced by the remote-customers module.
Result<void> merge_remote_customer(db::Connection&, const Json&) { return {}; }

// Replaced by the marketplace-orders module.
Result<void> import_marketplace_order(db::Connection&, const Json&) { return {}; }

// Replaced by the marketplace-invoices module.
Result<void> upsert_marketplace_invoice(db::Connection&, const Json&) { return {}; }

}  // namespace orv
