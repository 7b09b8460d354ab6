// A restored file's records that the server already holds under another push. The entry a record
// waits with in a backup is not always the one that reached the server: a client's entry takes a
// new sync_id at each edit, a product's later entry supersedes its earlier one, and the computer
// that wrote the backup may push its records after the backup was taken. The echo of that push
// then matches nothing in the restored file, which would make the pulled record a second one here
// and push its own again as a new server record.
//
// A pulled record the file holds no link for is therefore taken as the file's own waiting record:
// - a client, the waiting unlinked client with the same `external_key` (a random key);
// - a product, the waiting unlinked product with the same reference that the restored file held
//   when it was restored (`sync_state` kRestoredItemsUntilKey), never one made since;
// while the restored file's catch-up pull runs (`pull_before_push` "1"), or at any pull for a
// record held for its echo (`sync_held_records`: the inherited waiting records of a computer
// restored as "added" beside the one that wrote the backup). Outside these, products with one
// reference stay apart.
//
// Once linked, the record's inherited entries (those the file held when it was restored,
// `sync_restored_entries`) are done with: the server holds that record. An edit made here since
// waits as an edit of the linked record: a client keeps it and sends it next over the server's
// version (the record's last edit, made after the restore), with no conflict to decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

inline constexpr std::string_view kRestoredItemsUntilKey = "restored_items_until";

Result<std::optional<int64_t>> restored_twin_client(db::Connection& conn, const std::optional<std::string>& external_key);
Result<std::optional<int64_t>> restored_twin_item(db::Connection& conn, std::string_view reference);

// Drops the record's inherited waiting entries and its hold; true when an edit made here since the
// restore still waits (a client's entry edited since carries a sync_id the file did not hold).
Result<bool> settle_restored_twin(db::Connection& conn, std::string_view entity_type, int64_t local_id);

}  // namespace orv
