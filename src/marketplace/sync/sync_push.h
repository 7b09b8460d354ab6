// The sending half of a synchronisation run: tidying the outbox, the batch of due entries, the
// push operations with their payloads, the requests to the marketplace with their two tries, and
// the stored copy of each reply.
//
// Each DbState step takes the database lock for its own work and releases it before returning;
// nothing here holds the lock across a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/connection.h"
#include "marketplace/account/http_client.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// One due outbox entry as read for a run.
struct PendingSyncEntry {
  std::string sync_id;
  std::string entity_type;
  int64_t local_id = 0;
  std::string operation;
  std::string updated_at;
  std::string device;  // the device the server knows the record by; "" for this file's own
};

// What the batch sends: the operations in batch order, and the entries left out because their
// payload failed in this run (they are not settled from the reply).
struct PushOperations {
  std::vector<Json> operations;
  std::unordered_set<std::string> failed_payloads;
};

inline constexpr size_t kSyncBatchSize = 100;

// Runs `work` (a function giving a Result) inside one transaction and commits whatever it wrote,
// also when it fails part-way: a step of many single writes then costs one commit instead of one
// per write, with the same outcome as committing each on its own (earlier writes stay, the failing
// statement is undone by SQLite). The work's error wins over a failed commit.
template <class F>
auto keep_written_steps(db::Connection& conn, F&& work) -> decltype(work()) {
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::immediate);
  if (!tx) return std::unexpected(std::move(tx).error());
  auto outcome = work();
  auto committed = tx->commit();
  if (!outcome) return outcome;
  if (!committed) return std::unexpected(std::move(committed).error());
  return outcome;
}

// Hands entries to their sellers, closes item conflicts for the server (their entries become
// 'sent') and drops superseded entries, in short holds: the queue a window of ids at a time, the
// open conflicts a few at a time.
Result<void> prepare_sync_queue(DbState& db);
// Keeps, among the 'pending' and 'failed' entries of each (entity type, local id), only the newest,
// whatever their operation; drops only those whose id is in (after, last].
Result<void> dedupe_sync_queue(db::Connection& conn, int64_t after, int64_t last);

// The due 'pending' and 'failed' entries, oldest first, at most 100, each with the device its record
// is pushed as (schema/record_devices.h); those of a record held for its echo
// (marketplace/sync/restored_twins.h) wait while it has no server link. Read a window of the
// queue's ids a hold.
Result<std::vector<PendingSyncEntry>> collect_sync_batch(DbState& db);

// Counts every entry's attempt, then builds its operation; an entry whose payload fails is marked
// 'failed' with the payload's text and a delay by attempts, and left out. 25 entries a hold.
Result<PushOperations> build_push_operations(DbState& db, const std::vector<PendingSyncEntry>& batch);

// The seconds an entry whose payload failed waits, by its attempts after this pick.
int64_t payload_retry_delay(int64_t attempts);

struct ItemRemoteVersion {
  std::optional<std::string> remote_id;
  std::optional<int64_t> remote_version;
  std::optional<std::string> remote_updated_at;
};
// The item's server identifier and the server version it was last synchronised at.
Result<ItemRemoteVersion> load_item_remote_version(db::Connection& conn, int64_t item_id);

// {"result": false, "message": body}: stands for a reply whose body is not JSON.
Json unparsed_reply(std::string_view body);

// The body of a read reply as the engine keeps it: parsed with its keys sorted, else
// unparsed_reply. A body that broke off, or one nested past the JSON depth limit, is refused with
// unreadable_reply_text under `label` (the request) rather than carried as a message.
Result<Json> read_sync_reply_body(const HttpResponse& response, std::string_view label);

// Stores {http_status, original_bytes, raw, truncated} under `key`, `raw` being the reply's
// compact sorted text cut to 100,000 bytes on a character boundary. Never fails: a write error
// is dropped.
void store_sync_response(DbState& db, std::string_view key, long status, const Json& reply);
inline constexpr size_t kStoredReplyLimit = 100000;

// A reply as the engine reads it: the status and the parsed body (keys sorted, repeated keys
// dropped), or unparsed_reply of a body that is not JSON.
struct SyncReply {
  long status = 0;
  Json body;
};

// Sends with up to two tries (a second one at once after a time-out or a failed connection) and
// reads the reply. Failures: describe_network_error(label, …) for the send, the client's text for
// a body that could not be read.
Result<SyncReply> send_sync_request(const HttpRequest& request, std::string_view label);

// A request to a sync path with the device headers and the bearer token, on a fresh client.
Result<HttpRequest> sync_request(std::string_view method, std::string_view path, std::string_view token,
                                 std::string_view device_id);

// Test hook: the time-out of the run's requests (30 s unless a test shortens it); zero restores
// the default.
void set_sync_request_timeout_for_tests(std::chrono::milliseconds timeout);

// The reply's `message` when it is a text, else "Réponse Miravex invalide.".
std::string reply_message(const Json& reply);

}  // namespace orv
