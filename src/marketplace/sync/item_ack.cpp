// The server's side of an accepted product, written back to the product without queueing it again.
#include "catalog/item_variants.h"
#include "db/connection.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/sync_replies.h"
#include "marketplace/sync/sync_values.h"

namespace orv {

namespace {

// The product's marketplace object with `variants` set to the acknowledged value, as stored text.
Result<std::string> marketplace_text_with_variants(db::Connection& conn, int64_t item_id, const Json& variants) {
  // A failed read, or stored text that does not parse, starts from an empty object, so the result
  // holds just `variants`.
  auto stored = conn.query_value<std::string>("SELECT marketplace_json FROM items WHERE id=?1", item_id);
  auto parsed = parse_json(stored ? *stored : std::string("{}"));
  Json value = parsed ? std::move(*parsed) : Json::object();
  // Stored JSON that parses to something other than an object, such as an array, goes back without
  // the variants.
  if (value.is_object()) value["variants"] = variants;
  return sorted_json_text(value);
}

std::optional<std::string> text_member(const Json& ack, std::string_view key) {
  const Json* v = json_member(ack, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// Checks the answer, then writes the product, its variants and its queue entry inside one
// savepoint. The outbox goes off after the savepoint opens and on again before its release, so the
// product's own update is not queued as a local change.
Result<void> apply_item_ack(db::Connection& conn, std::string_view sync_id, int64_t local_id,
                            std::string_view operation, const Json* ack) {
  // Comes before the first dereference of `ack` and before any write: a refused answer leaves
  // product and queue as they were.
  TRY(check_push_ack(ack, sync_id));
  auto sp = TRY(db::Savepoint::begin(conn));
  TRY(set_suppress_outbox(conn, true));

  // Stays unset when the answer has no `variants`; the UPDATE then binds NULL and keeps the stored
  // marketplace object.
  std::optional<std::string> marketplace_text;
  if (const Json* variants = json_member(*ack, "variants"))
    marketplace_text = TRY(marketplace_text_with_variants(conn, local_id, *variants));

  if (operation != "delete") {
    const Json* remote = json_member(*ack, "remote_id");
    if (auto id = remote != nullptr ? json_i64(*remote) : std::nullopt)
      TRY(query_remote_mapping(conn, "item", local_id, std::to_string(*id)));
    const Json* version = json_member(*ack, "remote_version");
    const std::optional<int64_t> remote_version = version != nullptr ? json_i64(*version) : std::nullopt;
    // Members the answer lacks keep their columns. With barcode "" and remote_version 7, the
    // barcode stays and the version becomes 7; `last_synced_at` moves either way.
    TRY(
        conn.run("UPDATE items SET barcode=COALESCE(NULLIF(?1,''),barcode), "
                 "marketplace_json=CASE WHEN ?2 IS NULL OR ?2='' THEN marketplace_json ELSE ?2 END, "
                 "remote_version=COALESCE(?3,remote_version), remote_updated_at=COALESCE(?4,remote_updated_at), "
                 "last_synced_at=datetime('now') WHERE id=?5",
                 text_member(*ack, "barcode"), marketplace_text, remote_version, text_member(*ack, "remote_updated_at"),
                 local_id));
    if (marketplace_text) {
      if (auto value = parse_json(*marketplace_text)) TRY(upsert_item_variants(conn, local_id, *value));
    }
  } else {
    TRY(await_deletion_echo(conn, sync_id, "item", local_id));
    TRY(conn.run("DELETE FROM remote_mappings WHERE entity_type='item' AND local_id=?1", local_id));
  }

  // Matched by sync id, not by item: another entry of the same product, queued under its own id,
  // keeps waiting.
  TRY(conn.run("UPDATE sync_queue SET status='sent', last_error=NULL WHERE sync_id=?1", sync_id));
  if (operation != "delete") TRY(await_echo(conn, sync_id));
  TRY(set_suppress_outbox(conn, false));
  TRY(sp.release());
  return {};
}

}  // namespace orv
