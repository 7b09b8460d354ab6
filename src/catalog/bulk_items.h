// Actions on many products at once. Each call is one transaction: every entry is tried in list
// order, a refused entry never stops the others, and what succeeded is committed even when some
// or all entries were refused. An error text instead of a result means nothing of the call stays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

struct BulkItemFailure {
  int64_t item_id = 0;
  std::string reason;

  static constexpr std::string_view record_name = "BulkItemFailure";
  static constexpr auto fields() {
    return std::tuple{field("itemId", &BulkItemFailure::item_id), field("reason", &BulkItemFailure::reason)};
  }
};

struct BulkItemResult {
  uint64_t requested = 0;
  uint64_t success = 0;
  uint64_t failed = 0;
  std::vector<BulkItemFailure> errors;  // in the order of the ids

  static constexpr std::string_view record_name = "BulkItemResult";
  static constexpr auto fields() {
    return std::tuple{field("requested", &BulkItemResult::requested), field("success", &BulkItemResult::success),
                      field("failed", &BulkItemResult::failed), field("errors", &BulkItemResult::errors)};
  }
};

// Refuses products that a document, delivery-note or stock-movement line names.
Result<BulkItemResult> bulk_delete_items(DbState& db, std::vector<int64_t> ids);
// Archives live or archived products (not deleted ones).
Result<BulkItemResult> bulk_archive_items(DbState& db, std::vector<int64_t> ids);
// Publishes live products only.
Result<BulkItemResult> bulk_publish_items(DbState& db, std::vector<int64_t> ids);
// Clears both the archive and the deletion marks.
Result<BulkItemResult> bulk_restore_items(DbState& db, std::vector<int64_t> ids);
Result<BulkItemResult> bulk_unpublish_items(DbState& db, std::vector<int64_t> ids);

}  // namespace orv
