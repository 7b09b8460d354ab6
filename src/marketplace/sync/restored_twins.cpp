/*
 * Finds the unlinked local record that a pulled one stands for, and retires the queue entries it
 * was restored with. The lookups only read, and answer an id or nothing. Settling comes after the
 * lookup, because it deletes the queue entries and the hold that the lookup's conditions test.
 */
#include "marketplace/sync/restored_twins.h"

#include "db/cached_sql.h"

namespace orv {
namespace {

// The record waits (an entry still to push) and may be taken now: the catch-up pull runs, or the
// record is held for its echo.
#define ORV_TWIN_MAY_LINK(type, column)                                                                    \
  "EXISTS(SELECT 1 FROM sync_queue q WHERE q.entity_type='" type "' AND q.local_id=" column               \
  " AND q.status IN ('pending','failed')) AND (COALESCE((SELECT value FROM sync_state WHERE "              \
  "key='pull_before_push'),'0')='1' OR EXISTS(SELECT 1 FROM sync_held_records h WHERE h.entity_type='" type \
  "' AND h.local_id=" column "))"

// A client whose is_system is null counts as an ordinary one. When several clients qualify, the
// lowest id wins.
constexpr std::string_view kTwinClientSql =
    "SELECT c.id FROM clients c WHERE c.external_key=?1 AND COALESCE(c.is_system,0)=0 AND NOT EXISTS(SELECT 1 FROM "
    "remote_mappings m WHERE m.entity_type='client' AND m.local_id=c.id) AND " ORV_TWIN_MAY_LINK("client", "c.id")
    " ORDER BY c.id LIMIT 1";

// With the mark at 40, items 12 and 57 sharing a reference give 12, since 57 is above the mark.
// Without a mark the limit is 0, so no positive id matches.
constexpr std::string_view kTwinItemSql =
    "SELECT i.id FROM items i WHERE i.reference=?1 AND i.id<=COALESCE((SELECT CAST(value AS INTEGER) FROM sync_state "
    "WHERE key='restored_items_until'),0) AND NOT EXISTS(SELECT 1 FROM remote_mappings m WHERE m.entity_type='item' "
    "AND m.local_id=i.id) AND " ORV_TWIN_MAY_LINK("item", "i.id") " ORDER BY i.id LIMIT 1";

#undef ORV_TWIN_MAY_LINK

constexpr std::string_view kDropInheritedSql =
    "DELETE FROM sync_queue WHERE entity_type=?1 AND local_id=?2 AND status IN ('pending','failed') AND "
    "sync_id IN (SELECT sync_id FROM sync_restored_entries)";
constexpr std::string_view kDropHoldSql = "DELETE FROM sync_held_records WHERE entity_type=?1 AND local_id=?2";
// What is left waiting once the inherited entries are dropped: an edit made here since the restore.
constexpr std::string_view kEditedSinceSql =
    "SELECT EXISTS(SELECT 1 FROM sync_queue WHERE entity_type=?1 AND local_id=?2 AND status IN ('pending','failed'))";

}  // namespace

Result<std::optional<int64_t>> restored_twin_client(db::Connection& conn,
                                                    const std::optional<std::string>& external_key) {
  if (!external_key || external_key->empty()) return std::optional<int64_t>{};
  return db::optional_value_cached<int64_t>(conn, kTwinClientSql, *external_key);
}

Result<std::optional<int64_t>> restored_twin_item(db::Connection& conn, std::string_view reference) {
  // A product pulled without a slug has an empty reference, which would otherwise pair it with an
  // unrelated waiting item that has none either.
  if (reference.empty()) return std::optional<int64_t>{};
  return db::optional_value_cached<int64_t>(conn, kTwinItemSql, reference);
}

Result<bool> settle_restored_twin(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  // This delete must precede the final check, or the inherited entries would themselves count as a
  // later edit.
  TRY(db::run_cached(conn, kDropInheritedSql, entity_type, local_id));
  TRY(db::run_cached(conn, kDropHoldSql, entity_type, local_id));
  return TRY(db::optional_value_cached<int64_t>(conn, kEditedSinceSql, entity_type, local_id)).value_or(0) != 0;
}

}  // namespace orv
