/*
 * Reports the state of synchronisation from two sources: the local tables and the server's status
 * reply. The status command loads the token and device id, takes the local figures, sends its
 * request, stores the reply, and only then decides between an error and a merged object. The local
 * figures are therefore those from before the request. The queue listing is independent of that
 * path and reads the outbox alone.
 */
#include "marketplace/sync/sync_status.h"

#include "db/db_state.h"
#include "marketplace/account/http_client.h"
#include "marketplace/account/link_store.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/sync_push.h"
#include "marketplace/sync/sync_values.h"

namespace orv {
namespace {

constexpr std::string_view kStatusPath = "/seller/desktop/sync/status";
constexpr std::string_view kStatusReplyKey = "last_sync_status_response";

// A NULL value reads as no value, like a missing row.
Result<std::optional<std::string>> link_value(db::Connection& conn, std::string_view key) {
  auto row = TRY(conn.query_optional(
      "SELECT value FROM sync_state WHERE key=?1",
      [](const db::Row& r) { return r.get<std::optional<std::string>>(0); }, key));
  // Two levels of optional: the outer one is empty when no row matches, the inner one when the row
  // holds NULL.
  if (!row) return std::optional<std::string>{};
  return std::move(*row);
}

// Only a boolean false refuses. A missing "result", a 0 or the text "false" lets the reply
// through.
bool reply_refused(const Json& reply) {
  const Json* result = json_member(reply, "result");
  return result != nullptr && result->is_boolean() && !result->get<bool>();
}

}  // namespace

Result<LocalSyncStatus> local_sync_status(DbState& db) {
  // The guard lives until the return, so link_value must use this connection rather than lock
  // again.
  auto conn = TRY(db.lock());
  LocalSyncStatus s;
  s.local_pending = TRY(conn->query_value<int64_t>("SELECT COUNT(*) FROM sync_queue WHERE status='pending'"));
  s.local_failed = TRY(conn->query_value<int64_t>("SELECT COUNT(*) FROM sync_queue WHERE status='failed'"));
  s.local_conflicts = TRY(conn->query_value<int64_t>("SELECT COUNT(*) FROM sync_conflicts WHERE status='open'"));
  // The highest id wins, which is not necessarily the latest failure; failed entries without a
  // text are skipped.
  auto last_error = TRY(conn->query_optional(
      "SELECT last_error FROM sync_queue WHERE status='failed' AND last_error IS NOT NULL ORDER BY id DESC LIMIT 1",
      [](const db::Row& r) { return r.get<std::string>(0); }));
  s.last_error = std::move(last_error);
  s.last_success_at = TRY(link_value(*conn, "last_sync_success_at"));
  s.last_push_response = TRY(link_value(*conn, "last_sync_push_response"));
  s.last_pull_response = TRY(link_value(*conn, "last_sync_pull_response"));
  return s;
}

Result<Json> get_sync_status(DbState& db) {
  const std::string token = TRY(load_access_token(db));
  const std::string device = TRY(get_or_create_device_id(db));
  const LocalSyncStatus local = TRY(local_sync_status(db));
  HttpRequest request = TRY(sync_request("GET", kStatusPath, token, device));
  add_query(request, {{"device_id", device}});

  auto sent = send(request);
  if (!sent) return fail(http_error_text(sent.error()));
  Json reply = TRY(read_sync_reply_body(*sent, "Statut synchronisation"));
  store_sync_response(db, kStatusReplyKey, sent->status, reply);

  // A 2xx status is not enough: 200 with {"result":false,"message":"X"} fails as "Statut
  // synchronisation HTTP 200 : X".
  if (!is_success_status(sent->status) || reply_refused(reply)) {
    const Json* message = json_member(reply, "message");
    // A message of another type counts as absent, since reading it as a string would fail.
    if (message != nullptr && !message->is_string()) message = nullptr;
    return fail_fmt("Statut synchronisation HTTP {} : {}", sent->status,
                    message ? message->get<std::string>() : std::string("Réponse de statut invalide."));
  }
  if (!reply.is_object()) return reply;
  // Kept in a named variable because items() refers to the object during the loop.
  const Json figures = encode(local);
  // On a shared key the local value replaces the server's.
  for (const auto& [key, value] : figures.items()) reply[key] = value;
  return sorted_keys_copy(reply);
}

Result<std::vector<SyncQueueEntry>> list_sync_queue(DbState& db) {
  auto conn = TRY(db.lock());
  // The limit applies after the sort: with 150 failed, 30 conflict and 90 pending entries, only
  // the 20 newest pending ones are listed.
  return conn->query_all(
      "SELECT id, entity_type, local_id, operation, status, updated_at, last_error, attempts, last_attempt_at, "
      "next_attempt_at FROM sync_queue WHERE status IN ('pending','failed','conflict') "
      "ORDER BY CASE status WHEN 'failed' THEN 0 WHEN 'conflict' THEN 1 ELSE 2 END, id DESC LIMIT 200",
      [](const db::Row& r) -> Result<SyncQueueEntry> {
        // Columns are read by position, so the indexes must follow the order of the SELECT.
        return SyncQueueEntry{.id = TRY(r.get<int64_t>(0)),
                              .entity_type = TRY(r.get<std::string>(1)),
                              .local_id = TRY(r.get<int64_t>(2)),
                              .operation = TRY(r.get<std::string>(3)),
                              .status = TRY(r.get<std::string>(4)),
                              .updated_at = TRY(r.get<std::string>(5)),
                              .last_error = TRY(r.get<std::optional<std::string>>(6)),
                              .attempts = TRY(r.get<int64_t>(7)),
                              .last_attempt_at = TRY(r.get<std::optional<std::string>>(8)),
                              .next_attempt_at = TRY(r.get<std::optional<std::string>>(9))};
      });
}

}  // namespace orv
