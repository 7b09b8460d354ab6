#include "marketplace/sync/sync_push.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "core/json_depth.h"
#include "db/db_state.h"
#include "schema/record_devices.h"
#include "marketplace/account/link_store.h"
#include "marketplace/outbox/outbox_payload.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/conflict_resolution.h"
#include "marketplace/sync/pull_bounds.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/account/seller_sync_data.h"
#include "marketplace/sync/sync_values.h"

namespace orv {

namespace {

std::atomic<int64_t> test_timeout_ms{0};

bool worth_second_try(const ClientError& e) { return e.timeout || e.connect; }

}  // namespace

namespace {

// The queue is walked this many rows at a time by id, each window under its own hold of the lock:
// a sale waits for one window at most, whatever the queue's length (a shop with a long history
// holds over 100,000 entries, nearly all sent).
constexpr int64_t kQueueWindow = 1000;

// The ids of the queue's next window after `after`: (after, last].
struct QueueWindow {
  int64_t after = 0;
  int64_t last = 0;
};

Result<std::optional<QueueWindow>> next_window(db::Connection& conn, int64_t after) {
  const auto last = TRY(conn.query_value<std::optional<int64_t>>(
      "SELECT MAX(id) FROM (SELECT id FROM sync_queue WHERE id > ?1 ORDER BY id LIMIT ?2)", after, kQueueWindow));
  if (!last) return std::optional<QueueWindow>{};
  return std::optional<QueueWindow>(QueueWindow{after, *last});
}

// Runs `step` on each window of the queue in turn, from its oldest entry to its newest, each
// under its own hold and committed; `step` answers false once it needs no further window. Entries
// queued between two holds are newer than every window done, so the walk reaches them too.
template <class Step>
Result<void> walk_queue(DbState& db, Step&& step) {
  int64_t after = 0;
  for (bool first = true;; first = false) {
    if (!first) db.let_waiting_callers_in();
    auto conn = TRY(db.lock());
    const auto window = TRY(next_window(*conn, after));
    if (!window) return {};
    const bool more = TRY(keep_written_steps(*conn, [&]() -> Result<bool> { return step(*conn, *window); }));
    if (!more) return {};
    after = window->last;
  }
}

}  // namespace

Result<void> dedupe_sync_queue(db::Connection& conn, int64_t after, int64_t last) {
  TRY(conn.run(
      "DELETE FROM sync_queue WHERE id > ?1 AND id <= ?2 AND status IN ('pending','failed') AND EXISTS (SELECT 1 "
      "FROM sync_queue n WHERE n.entity_type=sync_queue.entity_type AND n.local_id=sync_queue.local_id AND "
      "n.status IN ('pending','failed') AND n.id > sync_queue.id)",
      after, last));
  return {};
}

Result<void> prepare_sync_queue(DbState& db) {
  // In the order of the three tidy-ups of the whole queue (entries handed to their sellers first,
  // which can leave a conflict with nothing waiting, and only then superseded entries dropped),
  // each cut in short holds. The entries a window's tidy-up looks at are its own and their
  // record's newer entries, so one window done is as the whole queue done for them.
  bool others = false;
  {
    auto conn = TRY(db.lock());
    others = TRY(records_of_other_sellers(*conn));
  }
  if (others) {
    TRY(walk_queue(db, [](db::Connection& conn, const QueueWindow& w) -> Result<bool> {
      TRY(hand_entries_to_their_sellers(conn, w.after, w.last));
      return true;
    }));
  }
  constexpr int64_t kConflictStep = 25;
  for (std::optional<int64_t> after = 0; after;) {
    db.let_waiting_callers_in();
    auto conn = TRY(db.lock());
    after = TRY(keep_written_steps(*conn, [&] { return close_stale_item_conflicts(*conn, *after, kConflictStep); }));
  }
  return walk_queue(db, [](db::Connection& conn, const QueueWindow& w) -> Result<bool> {
    TRY(settle_entries_without_conflict(conn, w.after, w.last));
    TRY(dedupe_sync_queue(conn, w.after, w.last));
    return true;
  });
}

Result<std::vector<PendingSyncEntry>> collect_sync_batch(DbState& db) {
  static const std::string sql = fmt::format(
      "SELECT q.sync_id, q.entity_type, q.local_id, q.operation, q.updated_at, COALESCE({}, '') FROM sync_queue q "
      "WHERE q.id > ?1 AND q.id <= ?2 AND q.status IN ('pending','failed') AND (q.next_attempt_at IS NULL OR "
      "datetime(q.next_attempt_at) <= datetime('now')) AND NOT EXISTS(SELECT 1 FROM sync_held_records h "
      "WHERE h.entity_type=q.entity_type AND h.local_id=q.local_id AND NOT EXISTS(SELECT 1 FROM "
      "remote_mappings m WHERE m.entity_type=h.entity_type AND m.local_id=h.local_id)) ORDER BY q.id LIMIT ?3",
      db::kEntryDeviceSql);
  std::vector<PendingSyncEntry> batch;
  TRY(walk_queue(db, [&batch](db::Connection& conn, const QueueWindow& w) -> Result<bool> {
    const auto due = TRY(conn.query_all(
        sql,
        [](const db::Row& r) -> Result<PendingSyncEntry> {
          return PendingSyncEntry{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)), TRY(r.get<int64_t>(2)),
                                  TRY(r.get<std::string>(3)), TRY(r.get<std::string>(4)),
                                  TRY(r.get<std::string>(5))};
        },
        w.after, w.last, static_cast<int64_t>(kSyncBatchSize - batch.size())));
    batch.insert(batch.end(), due.begin(), due.end());
    return batch.size() < kSyncBatchSize;
  }));
  return batch;
}

int64_t payload_retry_delay(int64_t attempts) {
  static constexpr int64_t kDelays[] = {30, 60, 120, 240, 480, 960, 1800};
  if (attempts <= 1) return kDelays[0];
  if (attempts >= 8) return 3600;
  return kDelays[attempts - 1];
}

Result<ItemRemoteVersion> load_item_remote_version(db::Connection& conn, int64_t item_id) {
  auto st =
      TRY(conn.cached("SELECT m.remote_id, i.remote_version, i.remote_updated_at FROM remote_mappings m "
                      "LEFT JOIN items i ON i.id=m.local_id WHERE m.entity_type='item' AND m.local_id=?1"));
  TRY(st->bind(item_id));
  ItemRemoteVersion v;
  if (!TRY(st->step())) return v;
  const db::Row row = st->row();
  v.remote_id = TRY(row.get<std::string>(0));
  v.remote_version = TRY(row.get<std::optional<int64_t>>(1));
  v.remote_updated_at = TRY(row.get<std::optional<std::string>>(2));
  return v;
}

namespace {

Result<std::optional<std::string>> client_remote_id(db::Connection& conn, int64_t client_id) {
  auto st = TRY(conn.cached("SELECT remote_id FROM remote_mappings WHERE entity_type='client' AND local_id=?1"));
  TRY(st->bind(client_id));
  if (!TRY(st->step())) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(strip_remote_id_source(TRY(st->row().get<std::string>(0)))));
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Counts the pick; answers the entry's attempts after it (1 for an entry deleted meanwhile).
Result<int64_t> count_attempt(db::Connection& conn, const std::string& sync_id) {
  auto st = TRY(
      conn.cached("UPDATE sync_queue SET attempts=attempts+1, last_attempt_at=datetime('now'), next_attempt_at=NULL "
                  "WHERE sync_id=?1 RETURNING attempts"));
  TRY(st->bind(sync_id));
  if (!TRY(st->step())) return 1;
  const int64_t attempts = TRY(st->row().get<int64_t>(0));
  while (TRY(st->step())) {
  }
  return attempts;
}

Result<void> mark_payload_failed(db::Connection& conn, const std::string& sync_id, const std::string& error,
                                 int64_t attempts) {
  auto st =
      TRY(conn.cached("UPDATE sync_queue SET status='failed', last_error=?2, "
                      "next_attempt_at=datetime('now', '+' || ?3 || ' seconds') WHERE sync_id=?1"));
  TRY(st->bind(sync_id, error, payload_retry_delay(attempts)));
  while (TRY(st->step())) {
  }
  return {};
}

// Kept before the request leaves: once it has, a lost reply does not tell whether the server
// holds the operation, and its echo must still be known as this desktop's own.
Result<void> remember_sent_id(db::Connection& conn, const PendingSyncEntry& e) {
  auto st =
      TRY(conn.cached("INSERT OR IGNORE INTO sync_sent_ids(sync_id, entity_type, local_id, queue_id) "
                      "VALUES(?1, ?2, ?3, (SELECT id FROM sync_queue WHERE sync_id=?1))"));
  TRY(st->bind(e.sync_id, e.entity_type, e.local_id));
  while (TRY(st->step())) {
  }
  // The seller signed in owns the record from its first push: under another seller, its changes
  // wait for this one.
  auto owner = TRY(
      conn.cached("INSERT OR IGNORE INTO sync_record_sellers(entity_type, local_id, seller_id) SELECT ?1, ?2, value "
                  "FROM sync_state WHERE key='cursor_seller_id' AND value<>''"));
  TRY(owner->bind(e.entity_type, e.local_id));
  while (TRY(owner->step())) {
  }
  return {};
}

}  // namespace

namespace {
Result<PushOperations> build_operations_locked(db::Connection& conn, const std::vector<PendingSyncEntry>& batch);
}  // namespace

Result<PushOperations> build_push_operations(DbState& db, const std::vector<PendingSyncEntry>& batch) {
  // A few payloads a hold, each hold committed.
  constexpr size_t kStep = 25;
  PushOperations out;
  for (size_t from = 0; from < batch.size(); from += kStep) {
    const std::vector<PendingSyncEntry> slice(batch.begin() + static_cast<std::ptrdiff_t>(from),
                                              batch.begin() + static_cast<std::ptrdiff_t>(std::min(batch.size(), from + kStep)));
    if (from != 0) db.let_waiting_callers_in();
    auto conn = TRY(db.lock());
    PushOperations part = TRY(keep_written_steps(*conn, [&]() { return build_operations_locked(*conn, slice); }));
    for (Json& op : part.operations) out.operations.push_back(std::move(op));
    out.failed_payloads.merge(part.failed_payloads);
  }
  return out;
}

namespace {

Result<PushOperations> build_operations_locked(db::Connection& conn, const std::vector<PendingSyncEntry>& batch) {
  PushOperations out;
  out.operations.reserve(batch.size());
  for (const PendingSyncEntry& e : batch) {
    const int64_t attempts = TRY(count_attempt(conn, e.sync_id));
    auto payload = build_outbox_payload(conn, e.entity_type, e.local_id, e.operation);
    if (!payload) {
      TRY(mark_payload_failed(conn, e.sync_id, payload.error(), attempts));
      out.failed_payloads.insert(e.sync_id);
      continue;
    }
    TRY(remember_sent_id(conn, e));
    Json op = Json::object();
    op["sync_id"] = e.sync_id;
    op["entity_type"] = e.entity_type;
    op["entity_id"] = std::to_string(e.local_id);
    op["operation"] = e.operation;
    op["client_updated_at"] = e.updated_at;
    op["payload"] = Json(std::move(*payload));
    if (e.entity_type == "client") {
      op["remote_id"] = optional_json(TRY(client_remote_id(conn, e.local_id)));
      op["base_remote_version"] = nullptr;
      op["base_remote_updated_at"] = nullptr;
    } else if (e.entity_type == "item") {
      const ItemRemoteVersion v = TRY(load_item_remote_version(conn, e.local_id));
      op["remote_id"] = optional_json(v.remote_id);
      op["base_remote_version"] = v.remote_version ? Json(*v.remote_version) : Json(nullptr);
      op["base_remote_updated_at"] = optional_json(v.remote_updated_at);
    }
    out.operations.push_back(std::move(op));
  }
  return out;
}

}  // namespace

Json unparsed_reply(std::string_view body) { return Json{{"message", std::string(body)}, {"result", false}}; }

void store_sync_response(DbState& db, std::string_view key, long status, const Json& reply) {
  std::string raw = sorted_json_text(reply);
  const size_t original = raw.size();
  const bool truncated = original > kStoredReplyLimit;
  if (truncated) {
    size_t cut = kStoredReplyLimit;
    // A byte 10xxxxxx continues a character: the cut must fall before a lead byte.
    while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80) --cut;
    raw.resize(cut);
  }
  Json stored = Json::object();
  stored["http_status"] = status;
  stored["original_bytes"] = original;
  stored["raw"] = std::move(raw);
  stored["truncated"] = truncated;
  (void)set_sync_state(db, key, sorted_json_text(stored));
}

void set_sync_request_timeout_for_tests(std::chrono::milliseconds timeout) { test_timeout_ms = timeout.count(); }

Result<HttpRequest> sync_request(std::string_view method, std::string_view path, std::string_view token,
                                 std::string_view device_id) {
  HttpClient client = TRY(build_http_client());
  if (const int64_t ms = test_timeout_ms.load(); ms > 0) client.timeout = std::chrono::milliseconds(ms);
  HttpRequest r = new_request(client, method, path);
  add_device_headers(r, device_id);
  r.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return r;
}

Result<SyncReply> send_sync_request(const HttpRequest& request, std::string_view label) {
  auto sent = send(request);
  if (!sent && worth_second_try(sent.error())) sent = send(request);
  if (!sent) return fail(describe_network_error(label, sent.error()));
  if (sent->body_too_large) return fail(body_bound_text(label, request.max_body));
  if (sent->body_error) {
    // Running out of time while the body arrives is the same slow line as before the head: the
    // user gets the labelled time-out text, not the client's bare one.
    return fail(describe_network_error(label, *sent->body_error));
  }
  return SyncReply{sent->status, TRY(read_sync_reply_body(*sent, label))};
}

Result<Json> read_sync_reply_body(const HttpResponse& response, std::string_view label) {
  if (response.body_error) return fail(describe_network_error(label, *response.body_error));
  if (!json_nesting_within_limit(response.body)) return fail(unreadable_reply_text(label, decoding_error()));
  auto parsed = parse_json(response.body);
  return parsed ? sorted_keys_copy(*parsed) : unparsed_reply(response.body);
}

std::string reply_message(const Json& reply) {
  const Json* m = json_member(reply, "message");
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string("Réponse Miravex invalide.");
}

}  // namespace orv
