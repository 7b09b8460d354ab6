// Stand-ins for the pull appliers that other modules own. Each one applies nothing and answers
// the empty form of its result, so a run goes through every step of a page meanwhile. The owning
// module deletes its function from this file when it lands the real one.
#include "marketplace/pull_appliers.h"

namespace orv {

// Replaced by the marketplace-orders module.
Result<void> import_marketplace_order(db::Connection&, const Json&) { return {}; }

// Replaced by the marketplace-invoices module.
Result<void> upsert_marketplace_invoice(db::Connection&, const Json&) { return {}; }

}  // namespace orv
