// Product variants (sizes, colours, fitments), written from the `variants` array of a product's
// marketplace object. Variants are never deleted: one that a later object no longer lists stays
// inactive, so its id (and the stock rows and sales lines that name it) stay valid.
#pragma once

#include <cstdint>

#include "core/json.h"
#include "core/result.h"

namespace orv::db {
class Connection;
}

namespace orv {

// Does nothing unless `payload` is an object whose `variants` is an array; otherwise makes every
// variant of the product inactive, then writes each element with a non-blank `sku` (active, same
// id as before for a known SKU; without a rate of its own, the product's) and gives it an empty
// stock row in every active warehouse.
// Takes no lock and opens no transaction: it runs inside the caller's.
Result<void> upsert_item_variants(db::Connection& conn, int64_t item_id, const Json& payload);

}  // namespace orv
