#include "marketplace/sync/sync_replies.h"

#include <algorithm>

#include <fmt/format.h>

#include "db/db_state.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/conflict_resolution.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/sync_conflicts.h"
#include "marketplace/sync/sync_values.h"

namespace orv {

namespace {

// The entries settled in one hold of the lock, so that a sale waits for a few of them at most.
constexpr size_t kSettleStep = 25;

constexpr std::string_view kConflictText = "Conflit renvoyé par Miravex";
constexpr std::string_view kMissingText = "Opération absente de la réponse accepted/conflicts";

// The first element of `list` whose `sync_id` is a text equal to `sync_id`.
const Json* find_by_sync_id(const Json& reply, std::string_view list, std::string_view sync_id) {
  const Json* l = json_member(reply, list);
  if (l == nullptr || !l->is_array()) return nullptr;
  for (const Json& e : *l) {
    const Json* id = json_member(e, "sync_id");
    if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == sync_id) return &e;
  }
  return nullptr;
}

const Json* sent_payload(const PushOperations& sent, std::string_view sync_id) {
  for (const Json& op : sent.operations) {
    const Json* id = json_member(op, "sync_id");
    if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == sync_id)
      return json_member(op, "payload");
  }
  return nullptr;
}

Result<void> mark_entry(db::Connection& conn, std::string_view sync_id, std::string_view status,
                        std::optional<std::string_view> error) {
  TRY(conn.run("UPDATE sync_queue SET status=?2, last_error=?3 WHERE sync_id=?1", sync_id, status, error));
  return {};
}

// The server's id a refusal names for the record: its `remote_id`, else the `id` of the server
// version it carries (an integer, or a whole number written as text); the refusal's own `id`,
// when it carries no version, names nothing.
std::optional<std::string> conflict_remote_id(const Json& conflict) {
  const Json payload = extract_conflict_payload(conflict);
  const bool has_version = payload != conflict;
  for (const Json* source : {&conflict, &payload}) {
    if (source == &payload && !has_version) break;
    const Json* v = json_member(*source, source == &conflict ? "remote_id" : "id");
    if (v == nullptr) continue;
    if (auto n = json_i64(*v)) return std::to_string(*n);
    if (v->is_string()) {
      if (auto n = pulled::parse_decimal_id(v->get<std::string>())) return std::to_string(*n);
    }
  }
  return std::nullopt;
}

// The entry's conflict status and its open conflict together: an entry is never parked in
// 'conflict' without a conflict the user can resolve.
Result<void> park_conflict(db::Connection& conn, const PendingSyncEntry& e, const Json* payload,
                           const Json* server_side) {
  auto sp = TRY(db::Savepoint::begin(conn));
  // A new product refused for a record the server already holds (its first push taken, the
  // reply lost) is that record: linked now, the server's versions of it reach this product.
  if (e.entity_type == "item" && e.operation == "upsert" && server_side != nullptr) {
    if (auto remote = conflict_remote_id(*server_side)) TRY(link_new_item(conn, e.local_id, *remote));
  }
  TRY(mark_entry(conn, e.sync_id, "conflict", kConflictText));
  const std::string local = payload != nullptr ? sorted_json_text(*payload) : std::string("{}");
  const std::string server = server_side != nullptr ? sorted_json_text(*server_side) : std::string("{}");
  TRY(record_sync_conflict(conn, e.entity_type, e.local_id, local, server));
  TRY(sp.release());
  return {};
}

// A text as it is, an integer within i64 as decimal text; nothing otherwise.
std::optional<std::string> ack_client_remote_id(const Json& ack) {
  const Json* v = json_member(ack, "remote_id");
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (auto i = json_i64(*v)) return std::to_string(*i);
  return std::nullopt;
}

}  // namespace

namespace {

Result<void> settle_entry(db::Connection& conn, const PendingSyncEntry& e, const Json& reply,
                          const PushOperations& sent) {
  const Json* ack = find_by_sync_id(reply, "accepted", e.sync_id);
  const Json* conflict = find_by_sync_id(reply, "conflicts", e.sync_id);
  const Json* status = ack != nullptr ? json_member(*ack, "status") : nullptr;
  const std::string_view status_text =
      status != nullptr && status->is_string() ? std::string_view(status->get_ref<const std::string&>()) : "";
  if (ack != nullptr && is_accepted_status(status_text)) {
    if (e.entity_type == "item") return apply_item_ack(conn, e.sync_id, e.local_id, e.operation, ack);
    return apply_push_ack(conn, e.sync_id, ack, e.entity_type, e.local_id, e.operation);
  }
  if ((ack != nullptr && status_text == "conflict") || conflict != nullptr)
    return park_conflict(conn, e, sent_payload(sent, e.sync_id), conflict);
  return mark_entry(conn, e.sync_id, "pending", kMissingText);
}

}  // namespace

Result<void> await_echo(db::Connection& conn, std::string_view sync_id) {
  TRY(conn.run("UPDATE sync_sent_ids SET awaiting_echo=1 WHERE sync_id=?1 AND echo_pulled=0", sync_id));
  return {};
}

// Until that echo the pull brings operations the server took before the deletion, which must not
// make the record again here in an older version.
Result<void> await_deletion_echo(db::Connection& conn, std::string_view sync_id, std::string_view entity_type,
                                 int64_t local_id) {
  const auto mapped =
      TRY(conn.query_optional("SELECT remote_id FROM remote_mappings WHERE entity_type=?1 AND local_id=?2",
                              [](const db::Row& r) { return r.get<std::string>(0); }, entity_type, local_id));
  if (!mapped) return {};
  TRY(conn.run("UPDATE sync_sent_ids SET deleted_remote_id=?2 WHERE sync_id=?1 AND echo_pulled=0", sync_id,
               std::string(strip_remote_id_source(*mapped))));
  return {};
}

bool is_accepted_status(std::string_view s) {
  return s == "sent" || s == "success" || s == "accepted" || s == "processed" || s == "acknowledged";
}

Result<const Json*> check_push_ack(const Json* ack, std::string_view sync_id) {
  if (ack == nullptr) return fail("ACK absent de la réponse Miravex.");
  const Json* id = json_member(*ack, "sync_id");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != sync_id)
    return fail("ACK reçu pour un autre sync_id.");
  const Json* status = json_member(*ack, "status");
  if (status == nullptr || !status->is_string() || !is_accepted_status(status->get_ref<const std::string&>()))
    return fail("ACK sans statut accepté.");
  return ack;
}

Result<void> link_client_to_server_record(db::Connection& conn, int64_t local_id, const std::string& remote) {
  if (TRY(conn.run("UPDATE clients SET remote_id=?1, remote_source='desktop' WHERE id=?2 AND archived_at IS NULL "
                   "AND merged_into_id IS NULL",
                   remote, local_id)) > 0) {
    TRY(map_client_identity(conn, local_id, "desktop", remote));
    return {};
  }
  // Deleted or archived while the push was on its way: no identity can be registered for it, but
  // its deletion, queued meanwhile, must still name the server's record.
  TRY(conn.run("INSERT OR IGNORE INTO remote_mappings(entity_type, local_id, remote_id) VALUES('client', ?1, ?2)",
               local_id, fmt::format("desktop:{}", remote)));
  return {};
}

Result<void> apply_push_ack(db::Connection& conn, std::string_view sync_id, const Json* ack,
                            std::string_view entity_type, int64_t local_id, std::string_view operation) {
  TRY(check_push_ack(ack, sync_id));
  auto sp = TRY(db::Savepoint::begin(conn));
  TRY(set_suppress_outbox(conn, true));
  if (entity_type == "client" && operation == "delete") {
    // The client is gone here: nothing holds an identity any more, only its mapping is left over.
    TRY(await_deletion_echo(conn, sync_id, entity_type, local_id));
    TRY(conn.run("DELETE FROM remote_mappings WHERE entity_type='client' AND local_id=?1", local_id));
  } else if (entity_type == "client") {
    if (auto remote = ack_client_remote_id(*ack)) TRY(link_client_to_server_record(conn, local_id, *remote));
  }
  TRY(mark_entry(conn, sync_id, "sent", std::nullopt));
  if (operation != "delete") TRY(await_echo(conn, sync_id));
  TRY(set_suppress_outbox(conn, false));
  TRY(sp.release());
  return {};
}

Result<void> apply_push_response(DbState& db, const std::vector<PendingSyncEntry>& batch, const Json& reply,
                                 const PushOperations& sent, SettledEntry on_settled, void* context) {
  size_t settled = 0;
  const size_t total = batch.size() - sent.failed_payloads.size();
  for (size_t from = 0; from < batch.size(); from += kSettleStep) {
    if (from != 0) db.let_waiting_callers_in();
    auto conn = TRY(db.lock());
    // Each entry settles inside its own savepoint; the slice's entries are committed together,
    // those settled before a failing one included.
    TRY(keep_written_steps(*conn, [&]() -> Result<void> {
      for (size_t i = from; i < std::min(batch.size(), from + kSettleStep); ++i) {
        const PendingSyncEntry& e = batch[i];
        if (sent.failed_payloads.contains(e.sync_id)) continue;
        TRY(settle_entry(*conn, e, reply, sent));
        ++settled;
        if (on_settled != nullptr) on_settled(context, settled, total);
      }
      return {};
    }));
  }
  return {};
}

}  // namespace orv
