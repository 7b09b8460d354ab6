#include "marketplace/sync/pulled_operations.h"

#include <initializer_list>
#include <optional>
#include <string>

#include "db/connection.h"
#include "marketplace/sync/pulled_writes.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_products.h"
#include "marketplace/sync/server_records.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "marketplace/account/link_store.h"
#include "marketplace/outbox/outbox_payload.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/conflict_resolution.h"
#include "marketplace/sync/pulled_deletes.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/sync_conflicts.h"
#include "marketplace/sync/sync_replies.h"

namespace orv {
namespace {

using pulled::text_member;

constexpr std::string_view kNoItemIdentifier = "Opération produit sans identifiant distant";

// The server identifier of an operation: the operation's `remote_id`, else the payload's
// `remoteId`, else its `remote_id`, each only as a text.
std::optional<std::string> server_identifier(const Json& op, const Json& payload) {
  if (auto s = text_member(op, "remote_id")) return s;
  if (auto s = text_member(payload, "remoteId")) return s;
  return text_member(payload, "remote_id");
}

// The item's identifier text: the server identifier, else the payload's `id` (a text, or an
// integer in decimal), else the operation's `entity_id` text.
std::optional<std::string> item_identifier(const Json& op, const Json& payload,
                                           const std::optional<std::string>& server_id) {
  if (server_id) return server_id;
  if (const Json* id = json_member(payload, "id")) {
    if (id->is_string()) return id->get<std::string>();
    if (auto n = json_i64(*id)) return std::to_string(*n);
  }
  return text_member(op, "entity_id");
}

// The value of the first payload key present, whatever its type (a present null stays null).
Json first_present(const Json& payload, std::initializer_list<std::string_view> keys, Json fallback) {
  for (std::string_view k : keys) {
    if (const Json* v = json_member(payload, k)) return *v;
  }
  return fallback;
}

Json client_record_of(const Json& op, const Json& payload, const std::optional<std::string>& server_id) {
  Json r = Json::object();
  r["entity_type"] = "client";
  r["entity_id"] = server_id.or_else([&] { return text_member(op, "entity_id"); }).value_or("");
  r["payload"] = payload;
  r["deleted"] = false;
  return r;
}

// An item operation in the form of a catalogue product. It carries no marketplace object and an
// empty compatibility list, so applying it clears the item's publication, marketplace data and
// vehicle fields, as a product of the catalogue without them would.
Json product_of(const Json& op, const Json& payload, int64_t id) {
  Json p = Json::object();
  p["id"] = id;
  p["slug"] = first_present(payload, {"reference", "slug"}, nullptr);
  p["name"] = first_present(payload, {"designation", "name"}, "Produit");
  p["description"] = first_present(payload, {"description"}, nullptr);
  p["unit_price"] = first_present(payload, {"unitPriceHt", "unit_price"}, 0);
  p["purchase_price"] = first_present(payload, {"purchaseCost", "purchase_price"}, 0);
  p["unit"] = first_present(payload, {"unit"}, "u");
  p["category_id"] = first_present(payload, {"categoryId", "category_id"}, nullptr);
  p["category_name"] = first_present(payload, {"categoryName", "category_name"}, nullptr);
  p["related_category_ids"] = first_present(payload, {"relatedCategoryIds", "related_category_ids"}, Json::array());
  p["brand_id"] = first_present(payload, {"brandId", "brand_id"}, nullptr);
  p["brand_name"] = first_present(payload, {"brandName", "brand_name"}, nullptr);
  p["part_brand_id"] = first_present(payload, {"partBrandId", "part_brand_id"}, nullptr);
  p["discount"] = first_present(payload, {"discount"}, 0);
  p["discount_type"] = first_present(payload, {"discountType", "discount_type"}, "flat");
  p["weight"] = first_present(payload, {"weight"}, 0);
  p["min_qty"] = first_present(payload, {"minQty", "min_qty"}, 1);
  p["barcode"] = first_present(payload, {"barcode"}, nullptr);
  p["tags"] = first_present(payload, {"tags"}, nullptr);
  p["current_stock"] = first_present(payload, {"currentStock", "current_stock"}, 0);
  // The server stamps its version on the payload, or on the operation itself.
  p["remote_version"] =
      first_present(payload, {"remoteVersion", "remote_version"}, first_present(op, {"remote_version"}, nullptr));
  p["updated_at"] = first_present(op, {"updated_at", "client_updated_at"}, nullptr);
  p["vehicle_compatibilities"] = Json::array();
  return p;
}

// The highest `server_id` whose operation this desktop has applied, kept in the same transaction
// as the operations: a page delivered again, or a cursor that moves back, finds them applied.
constexpr std::string_view kAppliedMarkKey = "last_applied_server_id";
// This desktop's own push: the local record it was sent for. The outbox row may be gone
// (deduplicated, purged) or carry a newer sync_id by the time the echo comes back; the ids kept at
// sending still name it.
constexpr std::string_view kOwnEchoSql =
    "SELECT local_id FROM sync_sent_ids WHERE sync_id=?1 UNION ALL SELECT local_id FROM sync_queue WHERE sync_id=?1 "
    "LIMIT 1";
// No later push of the record was taken: no entry of it sent from the push's own outbox row or a
// later one. The row is found by the sync id, else by the row the id was sent from (a change made
// while the push was on its way refreshes that row under a new sync id; deduplication removes
// it). An id whose row is unknown either way (sent by an older release, then superseded) is taken
// as superseded.
constexpr std::string_view kLatestOwnPushSql =
    "SELECT q.id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM sync_queue l WHERE l.entity_type=?2 AND l.local_id=?3 "
    "AND l.status='sent' AND l.id>=q.id AND l.sync_id<>?1) FROM (SELECT COALESCE((SELECT id FROM sync_queue "
    "WHERE sync_id=?1), (SELECT queue_id FROM sync_sent_ids WHERE sync_id=?1)) AS id) q";
// Every later push of the record that was taken has had its echo pulled: an operation of the
// superseded push that comes after them in the server's order was taken after them.
constexpr std::string_view kLaterPushesEchoedSql =
    "SELECT q.id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM sync_queue l WHERE l.entity_type=?2 AND l.local_id=?3 "
    "AND l.status='sent' AND l.id>=q.id AND l.sync_id<>?1 AND NOT EXISTS(SELECT 1 FROM sync_sent_ids e WHERE "
    "e.sync_id=l.sync_id AND e.echo_pulled=1)) FROM (SELECT COALESCE((SELECT id FROM sync_queue "
    "WHERE sync_id=?1), (SELECT queue_id FROM sync_sent_ids WHERE sync_id=?1)) AS id) q";
// A local change of the record still to be pushed, or a conflict of it still to be decided.
constexpr std::string_view kWaitingSql =
    "SELECT EXISTS(SELECT 1 FROM sync_queue WHERE entity_type=?1 AND local_id=?2 AND status IN ('pending','failed')) "
    "OR EXISTS(SELECT 1 FROM sync_conflicts WHERE entity_type=?1 AND local_id=?2 AND status='open')";
// The same, leaving out entries whose echo has been pulled: the server holds those already (a
// restored file's entry that the replaced file sent, or a push whose reply was lost), and what it
// gives now came after them.
constexpr std::string_view kWaitingUnechoedSql =
    "SELECT EXISTS(SELECT 1 FROM sync_queue q WHERE q.entity_type=?1 AND q.local_id=?2 AND q.status IN "
    "('pending','failed') AND NOT EXISTS(SELECT 1 FROM sync_sent_ids s WHERE s.sync_id=q.sync_id AND "
    "s.echo_pulled=1)) OR EXISTS(SELECT 1 FROM sync_conflicts WHERE entity_type=?1 AND local_id=?2 AND "
    "status='open')";
constexpr std::string_view kOpenConflictSql =
    "SELECT EXISTS(SELECT 1 FROM sync_conflicts WHERE entity_type=?1 AND local_id=?2 AND status='open')";
constexpr std::string_view kMappedItemSql =
    "SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id=?1";
constexpr std::string_view kIdentityClientsSql =
    "SELECT DISTINCT client_id FROM client_remote_identities WHERE remote_id=?1 AND (?2 IS NULL OR source=?2)";
constexpr std::string_view kNotAnObject = "le contenu de l'opération n'est pas un objet JSON";
// An echo pulled for an entry this file has not sent yet (a restored file's entry the replaced one
// sent) is kept as sent from here on, so that the acknowledgement it gets when sent again waits for
// no second echo.
constexpr std::string_view kKeepEchoedEntrySql =
    "INSERT OR IGNORE INTO sync_sent_ids(sync_id, entity_type, local_id, queue_id) SELECT sync_id, entity_type, "
    "local_id, id FROM sync_queue WHERE sync_id=?1";
constexpr std::string_view kEchoArrivedSql = "UPDATE sync_sent_ids SET awaiting_echo=0, echo_pulled=1 WHERE sync_id=?1";
// An acknowledged push of the record whose echo has not come yet: the server took it after every
// operation of the record the pull brings before that echo.
constexpr std::string_view kAwaitingEchoSql =
    "SELECT EXISTS(SELECT 1 FROM sync_sent_ids WHERE entity_type=?1 AND local_id=?2 AND awaiting_echo=1)";

struct PulledOp {
  const Json* op;
  const Json* payload;
  std::string entity_type;
  std::string record;  // the client's server identifier, or the product's id in decimal
  int64_t product_id = 0;
  std::optional<int64_t> own_local_id;  // this desktop's own push echoed
  bool is_delete = false;
};

constexpr std::string_view kUnlinkedWaitingPushSql =
    "SELECT EXISTS(SELECT 1 FROM sync_queue WHERE sync_id=?1 AND entity_type='client' AND local_id=?2 AND "
    "operation='upsert' AND status IN ('pending','failed')) AND EXISTS(SELECT 1 FROM clients WHERE id=?2 AND "
    "(remote_id IS NULL OR trim(remote_id)=''))";

Result<void> link_own_waiting_client(db::Connection& conn, const PulledOp& p) {
  const std::string sync_id = pulled::text_member(*p.op, "sync_id").value_or("");
  if (p.record.empty() ||
      TRY(pulled::optional_value_cached<int64_t>(conn, kUnlinkedWaitingPushSql, sync_id, *p.own_local_id)).value_or(0) == 0)
    return {};
  // The outbox off: the link is no change of the client's to send, and the waiting entry keeps
  // its sync id.
  TRY(set_suppress_outbox(conn, true));
  auto linked = link_client_to_server_record(conn, *p.own_local_id, p.record);
  TRY(set_suppress_outbox(conn, false));
  return linked;
}

Result<bool> is_waiting(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  return TRY(pulled::optional_value_cached<int64_t>(conn, kWaitingSql, entity_type, local_id)).value_or(0) != 0;
}

Result<bool> is_live(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  const std::string_view sql = entity_type == "client"
                                   ? "SELECT COUNT(*) FROM clients WHERE id=?1 AND archived_at IS NULL AND "
                                     "merged_into_id IS NULL"
                                   : "SELECT COUNT(*) FROM items WHERE id=?1";
  return TRY(pulled::optional_value_cached<int64_t>(conn, sql, local_id)).value_or(0) > 0;
}

// A record whose row is gone without a deletion of it ever queued here, after a conflict of it was
// answered "server": it went as the server's deletion, so a push of it whose reply was lost, which
// the server took after that deletion, is what the server holds again.
constexpr std::string_view kDeletedAsTheServersSql =
    "SELECT NOT EXISTS(SELECT 1 FROM sync_queue WHERE entity_type=?1 AND local_id=?2 AND operation='delete') AND "
    "EXISTS(SELECT 1 FROM sync_conflicts WHERE entity_type=?1 AND local_id=?2 AND status='server') AND "
    "NOT EXISTS(SELECT 1 FROM clients WHERE ?1='client' AND id=?2) AND NOT EXISTS(SELECT 1 FROM items WHERE "
    "?1='item' AND id=?2)";

Result<bool> deleted_as_the_servers(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  return TRY(pulled::optional_value_cached<int64_t>(conn, kDeletedAsTheServersSql, entity_type, local_id)).value_or(0) != 0;
}

// The local record another desktop's operation is about: the client holding its identity (when
// only one does), the product mapped to its id.
Result<std::optional<int64_t>> local_record_of(db::Connection& conn, const PulledOp& p) {
  if (p.entity_type != "client") return pulled::optional_value_cached<int64_t>(conn, kMappedItemSql, p.record);
  const auto source = pulled::text_member(*p.payload, "remoteSource").or_else([&] {
    return pulled::text_member(*p.payload, "remote_source");
  });
  const std::vector<int64_t> holders = TRY(
      conn.query_all(kIdentityClientsSql, [](const db::Row& r) { return r.get<int64_t>(0); }, p.record, source));
  if (holders.size() != 1) return std::optional<int64_t>{};
  return std::optional<int64_t>(holders.front());
}

// A record deleted here whose acknowledged deletion the pull has not reached yet.
constexpr std::string_view kAwaitingDeletionEchoSql =
    "SELECT EXISTS(SELECT 1 FROM sync_sent_ids WHERE entity_type=?1 AND deleted_remote_id=?2)";
// A deletion of the record pulled: the server took the one from here there, or had nothing left to
// delete when it came (another desktop's deletion before it), and what follows came after it.
constexpr std::string_view kDeletionReachedSql =
    "UPDATE sync_sent_ids SET deleted_remote_id=NULL WHERE entity_type=?1 AND deleted_remote_id=?2";

// Another desktop's operation on a record whose acknowledged push from here has not been echoed
// yet: the server holds this desktop's later version, and the operation is passed over.
Result<bool> precedes_own_push(db::Connection& conn, const PulledOp& p) {
  const auto local_id = TRY(local_record_of(conn, p));
  if (!local_id) {
    return !p.record.empty() &&
           TRY(pulled::optional_value_cached<int64_t>(conn, kAwaitingDeletionEchoSql, p.entity_type, p.record))
                   .value_or(0) != 0;
  }
  return TRY(pulled::optional_value_cached<int64_t>(conn, kAwaitingEchoSql, p.entity_type, *local_id)).value_or(0) != 0;
}

// The deletion becomes the server side of a conflict with the waiting local version.
Result<void> record_deletion_conflict(db::Connection& conn, const PulledOp& p, int64_t local_id) {
  auto local = build_outbox_payload(conn, p.entity_type, local_id, "upsert");
  return record_sync_conflict(conn, p.entity_type, local_id, local ? local->dump() : std::string("{}"),
                              sorted_json_text(*p.op));
}

// Answers whether a record was deleted (or archived); one this desktop does not hold is nothing.
Result<bool> apply_deletion(db::Connection& conn, const PulledOp& p) {
  const std::optional<int64_t> local_id = TRY(local_record_of(conn, p));
  if (!local_id) return false;
  if (p.entity_type == "item" && !TRY(is_live(conn, "item", *local_id))) {
    // Deleted here as well: nothing is left to decide, and the local deletion need not go.
    TRY(conn.run("UPDATE sync_queue SET status='sent', last_error=NULL WHERE entity_type='item' AND local_id=?1 "
                 "AND status IN ('pending','failed','conflict')",
                 *local_id));
    TRY(pulled::run_cached(conn, pulled::kCloseConflictAsServerSql, "item", *local_id));
    TRY(conn.run("DELETE FROM remote_mappings WHERE entity_type='item' AND local_id=?1", *local_id));
    return true;
  }
  if (TRY(pulled::optional_value_cached<int64_t>(conn, kWaitingUnechoedSql, p.entity_type, *local_id)).value_or(0) != 0) {
    TRY(record_deletion_conflict(conn, p, *local_id));
    return false;
  }
  TRY(pulled::run_cached(conn, pulled::kSettleEchoedEntriesSql, p.entity_type, *local_id));
  TRY(set_suppress_outbox(conn, true));
  if (p.entity_type == "client") {
    TRY(apply_pulled_client_delete(conn, *local_id));
  } else {
    TRY(apply_pulled_item_delete(conn, *local_id));
  }
  return true;
}

// The echo of this desktop's own push of a product whose later change waits: the server's version
// becomes the product's base (its payload is older than what waits and is not applied), and a
// conflict that was only with that push is no conflict.
Result<void> take_own_echo_base(db::Connection& conn, const PulledOp& p) {
  const Json product = product_of(*p.op, *p.payload, p.product_id);
  ServerBase base;
  base.version = TRY(pulled::strict_integer(product, "remote_version"));
  base.updated_at = TRY(pulled::strict_text(product, "updated_at"));
  if (!base.version) return {};
  TRY(take_item_base(conn, *p.own_local_id, base));
  return settle_conflict_with_own_version(conn, *p.own_local_id, *base.version);
}

// This desktop's own push of a product names the server's id for it: the product is linked to it
// unless another product already holds that id.
Result<void> link_own_item(db::Connection& conn, const PulledOp& p) {
  if (TRY(pulled::optional_value_cached<int64_t>(conn, kMappedItemSql, p.record))) return {};
  if (!TRY(is_live(conn, "item", *p.own_local_id))) return {};
  TRY(query_remote_mapping(conn, "item", *p.own_local_id, p.record));
  return {};
}

// Whether this desktop's own push echoed is what the server holds of the record: its latest push
// taken; or an older one that another device sent (a desktop set up from a backup of this one,
// holding the same entry) after every later push of here was echoed. An older push of this very
// device coming back later is a repeat, never newer than what it sent since.
Result<bool> is_latest_own_push(db::Connection& conn, const PulledOp& p, const std::string& sync_id,
                                const std::optional<std::string>& device) {
  if (TRY(pulled::optional_value_cached<int64_t>(conn, kLatestOwnPushSql, sync_id, p.entity_type, *p.own_local_id))
          .value_or(0) != 0)
    return true;
  const auto sender = text_member(*p.op, "device_id");
  if (!sender || sender->empty() || !device || *sender == *device) return false;
  return TRY(pulled::optional_value_cached<int64_t>(conn, kLaterPushesEchoedSql, sync_id, p.entity_type, *p.own_local_id))
             .value_or(0) != 0;
}

Result<PullOperationsReport> apply_operations(db::Connection& conn, const Json& operations) {
  PullOperationsReport report;
  if (!operations.is_array()) return report;
  const std::optional<std::string> device = TRY(get_sync_state(conn, "device_id"));
  report.received = static_cast<int64_t>(operations.size());
  static const Json kEmptyPayload = Json::object();
  const int64_t mark = pulled::parse_decimal_id(TRY(get_sync_state(conn, kAppliedMarkKey)).value_or("")).value_or(0);
  int64_t highest = mark;

  // Within a page only the last operation on a record counts: the server's order is the order in
  // which it took them, so the last one is what it holds.
  std::vector<PulledOp> selected;
  std::unordered_map<std::string, size_t> last_of;
  for (const Json& op : operations) {
    const auto server_id = TRY(pulled::position_member(op, "server_id"));
    if (server_id) report.server_ids.push_back(*server_id);
    if (server_id && *server_id <= mark) {
      ++report.skipped;  // applied by an earlier run
      continue;
    }
    if (server_id) highest = std::max(highest, *server_id);
    PulledOp p{&op, json_member(op, "payload"), text_member(op, "entity_type").value_or("")};
    if (p.payload == nullptr) p.payload = &kEmptyPayload;
    p.is_delete = text_member(op, "operation").value_or("upsert") == "delete";
    const auto server_identifier_text = server_identifier(op, *p.payload);
    if (p.entity_type == "client") {
      p.record = server_identifier_text.or_else([&] { return text_member(op, "entity_id"); }).value_or("");
    } else if (p.entity_type == "item") {
      // A text that is no whole number is no identifier either: read as 0 it would make every
      // such operation overwrite one product mapped to "0".
      const auto text = item_identifier(op, *p.payload, server_identifier_text);
      const auto id = text ? pulled::parse_decimal_id(*text) : std::nullopt;
      if (!id) {
        report.errors.emplace_back(kNoItemIdentifier);
        continue;
      }
      p.product_id = *id;
      p.record = std::to_string(*id);
    } else {
      ++report.skipped;
      continue;
    }
    const std::string sync_id = text_member(op, "sync_id").value_or("");
    if (!sync_id.empty()) p.own_local_id = TRY(pulled::optional_value_cached<int64_t>(conn, kOwnEchoSql, sync_id));
    if (p.own_local_id) {
      TRY(pulled::run_cached(conn, kKeepEchoedEntrySql, sync_id));
      TRY(pulled::run_cached(conn, kEchoArrivedSql, sync_id));
    }
    if (p.is_delete && !p.record.empty()) TRY(pulled::run_cached(conn, kDeletionReachedSql, p.entity_type, p.record));
    if (p.own_local_id && p.entity_type == "item" && !TRY(is_live(conn, "item", *p.own_local_id))) {
      // Deleted here since it was pushed, while another product of here holds the server's id
      // again (pulled back from an older version of it): the server's version is for that one,
      // as another desktop's would be.
      const auto holder = TRY(local_record_of(conn, p));
      if (holder && *holder != *p.own_local_id && TRY(is_live(conn, "item", *holder))) p.own_local_id.reset();
    }
    // This desktop's own push of a product names the server's id for it even when a later
    // operation of the page (another desktop's version) is the one applied: linked first, that
    // version reaches this product instead of making a second one.
    if (p.own_local_id && p.entity_type == "item" && !p.is_delete) TRY(link_own_item(conn, p));
    // The same for a client whose waiting entry is this very push (a restored file's entry that the
    // replaced file sent): a later operation of the page on the record reaches that client rather
    // than making a second one beside it.
    if (p.own_local_id && p.entity_type == "client" && !p.is_delete) TRY(link_own_waiting_client(conn, p));
    const std::string key = p.entity_type + ":" + p.record;
    if (auto it = last_of.find(key); it != last_of.end()) {
      ++report.skipped;  // superseded by a later operation of the same page
      selected[it->second] = std::move(p);
    } else {
      last_of.emplace(key, selected.size());
      selected.push_back(std::move(p));
    }
  }

  Json clients = Json::array();
  Json products = Json::array();
  for (const PulledOp& p : selected) {
    const std::string what = fmt::format("operations {} {}", p.entity_type, p.record);
    if (!p.own_local_id && TRY(precedes_own_push(conn, p))) {
      ++report.skipped;  // older than what this desktop has had acknowledged since
      continue;
    }
    if (p.is_delete) {
      bool deleted = false;
      TRY(pulled::apply_or_skip(conn, &report.errors, what, [&]() -> Result<void> {
        deleted = TRY(apply_deletion(conn, p));
        return {};
      }));
      if (deleted) {
        ++report.processed;
      } else {
        ++report.skipped;
      }
      continue;
    }
    if (!p.payload->is_object()) {
      report.errors.push_back(fmt::format("{} : {}", what, kNotAnObject));
      continue;
    }
    if (p.own_local_id && p.entity_type == "client" &&
        TRY(pulled::optional_value_cached<int64_t>(conn, kOpenConflictSql, p.entity_type, *p.own_local_id)).value_or(0) != 0) {
      // The server holds this push now: it is the open conflict's server side from here on, which
      // the merge records as it does for another desktop's value, so "server" applies no older one.
      clients.push_back(
          client_record_of(*p.op, *p.payload, p.record.empty() ? std::nullopt : std::optional<std::string>(p.record)));
      continue;
    }
    if (p.own_local_id && TRY(is_waiting(conn, p.entity_type, *p.own_local_id))) {
      // An older push of a record whose later change waits: that change goes next. A product whose
      // acknowledgement was lost is linked all the same, else the next version of it pulled would
      // make a second product and the waiting change would go out without the server's id.
      if (p.entity_type == "item") {
        TRY(link_own_item(conn, p));
        TRY(pulled::apply_or_skip(conn, &report.errors, what, [&] { return take_own_echo_base(conn, p); }));
      } else if (p.entity_type == "client") {
        // The same for a client whose waiting entry is this very push (its acknowledgement lost,
        // or taken from this file before it was restored): sent again, it must name the record
        // the server made of it, not make another.
        TRY(link_own_waiting_client(conn, p));
      }
      ++report.skipped;
      continue;
    }
    if (p.own_local_id) {
      // Applied like any other operation, to the record it was pushed for, when it is this
      // desktop's latest push of it (a later one the server took is what it holds): one deleted
      // here meanwhile is not made again (one gone as the server's deletion is), and a product
      // whose acknowledgement was lost is linked.
      const std::string sync_id = text_member(*p.op, "sync_id").value_or("");
      if (!TRY(is_latest_own_push(conn, p, sync_id, device))) {
        ++report.skipped;
        continue;
      }
      if (!TRY(is_live(conn, p.entity_type, *p.own_local_id)) &&
          !TRY(deleted_as_the_servers(conn, p.entity_type, *p.own_local_id))) {
        // Sent again by another device (a file of this one's lineage that still held the entry)
        // after the record was deleted here: the server holds it again from that push, which is
        // applied as another desktop's version would be, making the record again here.
        const auto sender = text_member(*p.op, "device_id");
        if (!sender || sender->empty() || !device || *sender == *device) {
          ++report.skipped;
          continue;
        }
      } else if (p.entity_type == "item") {
        TRY(link_own_item(conn, p));
      }
    }
    if (p.entity_type == "client") {
      clients.push_back(
          client_record_of(*p.op, *p.payload, p.record.empty() ? std::nullopt : std::optional<std::string>(p.record)));
    } else {
      products.push_back(product_of(*p.op, *p.payload, p.product_id));
    }
  }
  TRY(set_suppress_outbox(conn, false));

  if (!clients.empty()) {
    TRY(apply_server_record(conn, clients, &report.errors, "operations"));
    report.processed += static_cast<int64_t>(clients.size());
  }
  if (!products.empty()) {
    const SyncReport applied = TRY(apply_pulled_products(conn, products));
    report.processed += static_cast<int64_t>(applied.inserted + applied.updated);
    report.skipped += static_cast<int64_t>(applied.skipped);
    report.errors.insert(report.errors.end(), applied.errors.begin(), applied.errors.end());
  }
  if (highest > mark) TRY(set_sync_state(conn, kAppliedMarkKey, std::to_string(highest)));
  return report;
}

}  // namespace

Result<void> stop_awaiting_echoes(db::Connection& conn) {
  TRY(conn.run("UPDATE sync_sent_ids SET awaiting_echo=0 WHERE awaiting_echo=1"));
  TRY(conn.run("UPDATE sync_sent_ids SET deleted_remote_id=NULL WHERE deleted_remote_id IS NOT NULL"));
  return {};
}

Result<PullOperationsReport> apply_pulled_operations(db::Connection& conn, const Json& operations) {
  return all_or_nothing(conn, [&] { return apply_operations(conn, operations); });
}

}  // namespace orv
