#include "marketplace/sync/conflict_resolution.h"

#include <array>
#include <initializer_list>

#include "access/permission_gate.h"
#include "core/ids.h"
#include "core/text.h"
#include "db/db_state.h"
#include "marketplace/outbox/kept_deletion.h"
#include "marketplace/outbox/outbox_payload.h"
#include "marketplace/sync/pulled_deletes.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/remote_products.h"
#include "marketplace/sync/sync_values.h"

namespace orv {
namespace {

constexpr std::string_view kResolvePermission = "sync.resolve_conflict";

struct OpenConflict {
  std::string entity_type;
  int64_t local_id = 0;
  std::string local_json;
  std::string server_json;
};

// The trimmed text of the first alias that holds a string; nothing when that text is blank or no
// alias holds one.
std::optional<std::string> first_text(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto v = pulled::text_member(obj, key)) {
      std::string_view t = text::trim(*v);
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
  }
  return std::nullopt;
}

struct ProductField {
  std::string_view key;
  std::array<std::string_view, 3> server;  // aliases in order; empty slots unused
  std::array<std::string_view, 3> local;   // none: not taken from the local version
};

constexpr ProductField kProductFields[] = {
    {"name", {"name", "designation"}, {"designation", "name"}},
    {"slug", {"slug", "reference"}, {"reference", "slug"}},
    {"description", {"description"}, {"description"}},
    {"unit_price", {"unit_price", "unitPriceHt", "unit_price_ht"}, {"unitPriceHt", "unit_price", "unit_price_ht"}},
    {"purchase_price",
     {"purchase_price", "purchaseCost", "purchase_cost"},
     {"purchaseCost", "purchase_price", "purchase_cost"}},
    {"unit", {"unit"}, {"unit"}},
    {"category_id", {"category_id", "categoryId"}, {"categoryId", "category_id"}},
    {"related_category_ids",
     {"related_category_ids", "relatedCategoryIds"},
     {"relatedCategoryIds", "related_category_ids"}},
    {"brand_id", {"brand_id", "brandId"}, {"brandId", "brand_id"}},
    {"part_brand_id", {"part_brand_id", "partBrandId"}, {"partBrandId", "part_brand_id"}},
    {"discount", {"discount"}, {"discount"}},
    {"discount_type", {"discount_type", "discountType"}, {"discountType", "discount_type"}},
    {"weight", {"weight"}, {"weight"}},
    {"min_qty", {"min_qty", "minQty"}, {"minQty", "min_qty"}},
    {"barcode", {"barcode"}, {"barcode"}},
    {"tags", {"tags"}, {"tags"}},
    {"part_catalog_item_id",
     {"part_catalog_item_id", "partCatalogItemId"},
     {"partCatalogItemId", "part_catalog_item_id"}},
    {"seller_part_name_id", {"seller_part_name_id", "sellerPartNameId"}, {"sellerPartNameId", "seller_part_name_id"}},
    {"marketplace", {"marketplace"}, {}},
    {"published", {"published"}, {}},
};

// Copies into `product` the value of the first alias `source` holds; a null there stops the
// search and leaves the product's value.
void overlay(Json& product, const Json& source, std::string_view key, const std::array<std::string_view, 3>& aliases) {
  for (std::string_view alias : aliases) {
    if (alias.empty()) return;
    if (const Json* v = json_member(source, alias)) {
      if (!v->is_null()) product[std::string(key)] = *v;
      return;
    }
  }
}

Result<void> close_conflict(db::Connection& conn, int64_t id, std::string_view resolution) {
  TRY_PREFIX("Clôture du conflit",
             conn.run("UPDATE sync_conflicts SET status=?1, resolved_at=datetime('now') WHERE id=?2 AND status='open'",
                      resolution, id));
  return {};
}

Result<void> clear_entity_queue(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  // An entry already sent but never acknowledged goes as well: kept as sent, it would stand for a
  // later push the server took, and the echo of an earlier push the server did take (what it
  // holds) would be passed over. Its sent id stays: if the server took it after all, its echo is
  // still known as this record's latest push and applied.
  TRY(conn.run(
      "DELETE FROM sync_queue WHERE entity_type=?1 AND local_id=?2 AND status IN ('pending','failed','conflict')",
      entity_type, local_id));
  return {};
}

Result<std::optional<int64_t>> item_remote_version(db::Connection& conn, int64_t item_id) {
  auto v = TRY(conn.query_optional(
      "SELECT remote_version FROM items WHERE id=?1", [](const db::Row& r) { return r.get<std::optional<int64_t>>(0); },
      item_id));
  return v.value_or(std::nullopt);
}

// The recorded server version is older than the one the item has since received.
Result<bool> recorded_version_is_stale(db::Connection& conn, int64_t item_id, const Json& server) {
  const auto recorded = recorded_server_base(server).version;
  if (!recorded) return false;
  const auto current = TRY(item_remote_version(conn, item_id));
  return current && *recorded < *current;
}

Result<void> mark_conflict_entries_sent(db::Connection& conn, int64_t item_id) {
  TRY(
      conn.run("UPDATE sync_queue SET status='sent', last_error=NULL WHERE entity_type='item' AND local_id=?1 "
               "AND status='conflict'",
               item_id));
  return {};
}

Result<bool> record_exists(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  const std::string_view sql = entity_type == "client" ? "SELECT EXISTS(SELECT 1 FROM clients WHERE id=?1)"
                                                       : "SELECT EXISTS(SELECT 1 FROM items WHERE id=?1)";
  return TRY(conn.query_value<int64_t>(sql, local_id)) != 0;
}

Result<bool> still_linked(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  return TRY(conn.query_value<int64_t>(
             "SELECT EXISTS(SELECT 1 FROM remote_mappings WHERE entity_type=?1 AND local_id=?2)", entity_type,
             local_id)) != 0;
}

}  // namespace

namespace {

// The server's client back on the desktop under its old local id, from the conflict's server side.
Result<void> recreate_client(db::Connection& conn, int64_t client_id, const Json& server) {
  TRY_PREFIX("Rétablissement du client serveur",
             conn.run("INSERT INTO clients(id, contact_name) VALUES(?1, ?2)", client_id,
                      fmt::format("Client Miravex #{}", client_id)));
  TRY(resolve_client_conflict(conn, client_id, server, false));
  const Json payload = extract_conflict_payload(server);
  const auto remote_id = first_text(payload, {"remote_id", "remoteId", "id"});
  if (!remote_id) return {};
  const std::string source = first_text(payload, {"remote_source", "remoteSource", "source"}).value_or("marketplace");
  TRY(conn.run("DELETE FROM remote_mappings WHERE entity_type='client' AND local_id=?1", client_id));
  TRY(map_client_identity(conn, client_id, source, *remote_id));
  return {};
}

// The conflict of a record deleted here. "local" keeps the deletion: it goes to the server unless
// it already went (its link is gone) or still waits. "server" gives the deletion up for what the
// server holds: nothing when the server's side is a deletion or the server has taken this one (the
// link is gone and nothing waits, or its echo was pulled), else the recorded server side, the
// newest the desktop knows.
Result<void> resolve_deleted_record(db::Connection& conn, int64_t id, const OpenConflict& c,
                                    std::string_view resolution, const Json& server) {
  const std::string_view what = c.entity_type == "client" ? "client" : "produit";
  if (resolution == "merged")
    return fail_fmt("Le {} de ce conflit a été supprimé sur ce poste : gardez la suppression (version locale) ou "
                    "rétablissez la version serveur.",
                    what);
  const bool linked = TRY(still_linked(conn, c.entity_type, c.local_id));
  const bool waiting = TRY(change_waits(conn, c.entity_type, c.local_id));
  if (resolution == "local") {
    TRY(keep_deletion_over_server_version(conn, c.entity_type, c.local_id, linked));
    return close_conflict(conn, id, resolution);
  }
  // The deletion from here, its echo pulled (sent from here with its reply lost, or by another file
  // of this one's lineage that held the same entry): the server took it after the recorded side (a
  // version pulled after that echo makes the record again without a conflict), and holds none.
  const bool deletion_taken =
      TRY(conn.query_value<int64_t>("SELECT EXISTS(SELECT 1 FROM sync_queue q JOIN sync_sent_ids s ON "
                                    "s.sync_id=q.sync_id WHERE q.entity_type=?1 AND q.local_id=?2 AND "
                                    "q.operation='delete' AND s.echo_pulled=1)",
                                    c.entity_type, c.local_id)) != 0;
  TRY_PREFIX("Nettoyage de la file du conflit", clear_entity_queue(conn, c.entity_type, c.local_id));
  if (is_recorded_deletion(server) || deletion_taken || (!linked && !waiting)) {
    TRY(conn.run("DELETE FROM remote_mappings WHERE entity_type=?1 AND local_id=?2", c.entity_type, c.local_id));
    return close_conflict(conn, id, resolution);
  }
  TRY(set_suppress_outbox(conn, true));
  if (c.entity_type == "client") {
    TRY(recreate_client(conn, c.local_id, server));
  } else {
    TRY(upsert_item_from_remote(conn, Json::array({TRY(resolve_item_conflict(conn, c.local_id, server, nullptr))})));
  }
  TRY(set_suppress_outbox(conn, false));
  return close_conflict(conn, id, resolution);
}

Result<void> apply_conflict_resolution(db::Connection& conn, int64_t id, const OpenConflict& c,
                                       std::string_view resolution, const Json& local, const Json& server) {
  if ((c.entity_type == "client" || c.entity_type == "item") && !TRY(record_exists(conn, c.entity_type, c.local_id)))
    return resolve_deleted_record(conn, id, c, resolution, server);
  if (resolution == "local") {
    // The local version goes again on the server version it was refused for, else it would be
    // refused once more as stale.
    if (c.entity_type == "item") TRY(take_item_base(conn, c.local_id, recorded_server_base(server)));
    TRY(requeue_local_version(conn, c.entity_type, c.local_id));
    return close_conflict(conn, id, resolution);
  }
  const bool merged = resolution == "merged";
  // A push of the record acknowledged since the deletion was recorded, its echo still to come: the
  // server took it after the deletion and holds the record again, as pushed from here.
  const bool taken_since =
      TRY(conn.query_value<int64_t>("SELECT EXISTS(SELECT 1 FROM sync_sent_ids WHERE entity_type=?1 AND "
                                    "local_id=?2 AND awaiting_echo=1)",
                                    c.entity_type, c.local_id)) != 0;
  if (c.entity_type == "client") {
    TRY_PREFIX("Nettoyage de la file client", clear_entity_queue(conn, "client", c.local_id));
    TRY(set_suppress_outbox(conn, true));
    if (is_recorded_deletion(server) && !merged && taken_since) {
      // Nothing to write: the client holds what the server took.
    } else if (is_recorded_deletion(server) && !merged) {
      TRY(apply_pulled_client_delete(conn, c.local_id));
    } else {
      TRY(resolve_client_conflict(conn, c.local_id, server, merged));
    }
    TRY(set_suppress_outbox(conn, false));
    if (merged) TRY(requeue_local_version(conn, "client", c.local_id));
    return close_conflict(conn, id, resolution);
  }
  if (c.entity_type == "item") {
    if (TRY(recorded_version_is_stale(conn, c.local_id, server))) {
      // The item already holds a newer server version: the recorded one is never applied over it.
      TRY(mark_conflict_entries_sent(conn, c.local_id));
      if (merged) TRY(requeue_local_version(conn, "item", c.local_id));
      return close_conflict(conn, id, resolution);
    }
    TRY_PREFIX("Nettoyage de la file article", clear_entity_queue(conn, "item", c.local_id));
    TRY(set_suppress_outbox(conn, true));
    if (is_recorded_deletion(server) && !merged && taken_since) {
      // Nothing to write: the product holds what the server took.
    } else if (is_recorded_deletion(server) && !merged) {
      TRY(apply_pulled_item_delete(conn, c.local_id));
    } else {
      Json product = TRY(resolve_item_conflict(conn, c.local_id, server, merged ? &local : nullptr));
      // The server's version goes to this conflict's product: one made here and never linked is
      // linked first, else the version would become a second product.
      if (auto remote = json_i64(product["id"])) TRY(link_new_item(conn, c.local_id, std::to_string(*remote)));
      TRY(upsert_item_from_remote(conn, Json::array({std::move(product)})));
    }
    TRY(set_suppress_outbox(conn, false));
    if (merged) TRY(requeue_local_version(conn, "item", c.local_id));
    return close_conflict(conn, id, resolution);
  }
  return fail_fmt("La résolution effective n'est pas encore prise en charge pour le type d'entité « {} ».",
                  c.entity_type);
}

// Ends the transaction after a failure, the outbox switch with it: the shared connection is
// never left inside a transaction or with the outbox silenced.
void abandon_resolution(db::Connection& conn) {
  (void)conn.exec("ROLLBACK;");
  (void)set_suppress_outbox(conn, false);
}

}  // namespace

Result<std::vector<SyncConflict>> list_sync_conflicts(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, kResolvePermission));
  return conn->query_all(
      "SELECT id, entity_type, local_id, local_json, server_json, status, created_at FROM sync_conflicts "
      "WHERE status='open' ORDER BY id DESC",
      [](const db::Row& r) -> Result<SyncConflict> {
        return SyncConflict{.id = TRY(r.get<int64_t>(0)),
                            .entity_type = TRY(r.get<std::string>(1)),
                            .local_id = TRY(r.get<int64_t>(2)),
                            .local = TRY(r.get<std::string>(3)),
                            .server = TRY(r.get<std::string>(4)),
                            .status = TRY(r.get<std::string>(5)),
                            .created_at = TRY(r.get<std::string>(6))};
      });
}

Result<void> resolve_sync_conflict(DbState& db, int64_t id, std::string resolution) {
  if (resolution != "server" && resolution != "merged" && resolution != "local")
    return fail("Résolution de conflit invalide.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, kResolvePermission));
  auto row = TRY_PREFIX("Lecture du conflit",
                        conn->query_optional(
                            "SELECT entity_type, local_id, local_json, server_json FROM sync_conflicts "
                            "WHERE id=?1 AND status='open'",
                            [](const db::Row& r) -> Result<OpenConflict> {
                              return OpenConflict{TRY(r.get<std::string>(0)), TRY(r.get<int64_t>(1)),
                                                  TRY(r.get<std::string>(2)), TRY(r.get<std::string>(3))};
                            },
                            id));
  if (!row) return fail("Conflit introuvable ou déjà résolu.");
  const Json local = TRY_PREFIX("Version locale JSON invalide", parse_json(row->local_json));
  const Json server = TRY_PREFIX("Version serveur JSON invalide", parse_json(row->server_json));

  TRY_PREFIX("Début de résolution du conflit", conn->exec("BEGIN IMMEDIATE;"));
  if (auto applied = apply_conflict_resolution(*conn, id, *row, resolution, local, server); !applied) {
    abandon_resolution(*conn);
    return applied;
  }
  if (auto committed = conn->exec("COMMIT;"); !committed) {
    abandon_resolution(*conn);
    return fail_fmt("Validation de la résolution : {}", committed.error());
  }
  return {};
}

Json extract_conflict_payload(const Json& server_version) {
  for (std::string_view key : {"server", "server_payload", "current", "payload", "product", "item"}) {
    const Json* v = json_member(server_version, key);
    if (v != nullptr && v->is_object()) return *v;
  }
  return server_version;
}

Result<void> resolve_client_conflict(db::Connection& conn, int64_t client_id, const Json& server_version, bool merged) {
  const Json payload = extract_conflict_payload(server_version);
  if (!payload.is_object()) return fail("Le contenu serveur du conflit client n'est pas un objet JSON.");
  const std::optional<std::string> remote_id = first_text(payload, {"remote_id", "remoteId", "id"});
  const std::string source = first_text(payload, {"remote_source", "remoteSource", "source"}).value_or("marketplace");
  std::optional<std::string> identity_key;
  if (remote_id) identity_key = fmt::format("{}:{}", source, *remote_id);

  int64_t changed = 0;
  if (merged) {
    changed = TRY_PREFIX("Fusion des métadonnées du client",
                         conn.run("UPDATE clients SET remote_id=COALESCE(?1, remote_id), remote_source=?2, "
                                  "identity_key=COALESCE(?3, identity_key), archived_at=NULL, merged_into_id=NULL, "
                                  "updated_at=datetime('now') WHERE id=?4 AND is_system=0",
                                  remote_id, source, identity_key, client_id));
  } else {
    std::optional<std::string> contact = first_text(payload, {"contactName", "contact_name", "name"});
    const std::optional<std::string> company = first_text(payload, {"companyName", "company_name"});
    if (!contact) contact = company;
    if (!contact) contact = fmt::format("Client Miravex #{}", client_id);
    changed = TRY_PREFIX(
        "Application de la version serveur du client",
        conn.run("UPDATE clients SET contact_name=?1, company_name=?2, address=?3, phone=?4, email=?5, nif=?6, nis=?7, "
                 "ai=?8, rc=?9, notes=?10, remote_id=?11, remote_source=?12, identity_key=COALESCE(?13, identity_key), "
                 "archived_at=NULL, merged_into_id=NULL, updated_at=datetime('now') WHERE id=?14 AND is_system=0",
                 contact, company, first_text(payload, {"address"}), first_text(payload, {"phone"}),
                 first_text(payload, {"email"}), first_text(payload, {"nif"}), first_text(payload, {"nis"}),
                 first_text(payload, {"ai"}), first_text(payload, {"rc"}), first_text(payload, {"notes"}), remote_id,
                 source, identity_key, client_id));
  }
  if (changed == 0) return fail_fmt("Client local introuvable pour le conflit #{}.", client_id);
  return {};
}

Result<Json> resolve_item_conflict(db::Connection& conn, int64_t item_id, const Json& server_version,
                                   const Json* local_version) {
  const Json payload = extract_conflict_payload(server_version);
  if (!payload.is_object()) return fail("Le contenu serveur du conflit article n'est pas un objet JSON.");
  Json product = payload;
  for (const ProductField& f : kProductFields) overlay(product, payload, f.key, f.server);
  if (local_version != nullptr) {
    for (const ProductField& f : kProductFields) overlay(product, *local_version, f.key, f.local);
  }

  const Json* id = json_member(product, "id");
  if (id == nullptr || !json_i64(*id)) {
    auto mapped = TRY_PREFIX("Lecture du mapping de l'article en conflit",
                             conn.query_optional(
                                 "SELECT remote_id FROM remote_mappings WHERE entity_type='item' AND local_id=?1",
                                 [](const db::Row& r) { return r.get<std::string>(0); }, item_id));
    std::optional<int64_t> remote = mapped ? pulled::parse_decimal_id(*mapped) : std::nullopt;
    if (!remote) return fail("Le conflit article ne contient aucun identifiant distant exploitable.");
    product["id"] = *remote;
  }
  const Json* name = json_member(product, "name");
  if (name == nullptr || !name->is_string() || text::is_blank(name->get_ref<const std::string&>()))
    return fail("Le conflit article ne contient aucune désignation exploitable.");
  return product;
}

ServerBase recorded_server_base(const Json& server_version) {
  ServerBase base;
  const Json payload = extract_conflict_payload(server_version);
  for (const Json* source : {&payload, &server_version}) {
    if (!base.version) base.version = pulled::strict_integer(*source, "remote_version").value_or(std::nullopt);
    if (!base.updated_at) {
      base.updated_at = pulled::text_member(*source, "updated_at").or_else([&] {
        return pulled::text_member(*source, "remote_updated_at");
      });
    }
  }
  return base;
}

bool is_recorded_deletion(const Json& server_version) {
  return pulled::text_member(server_version, "operation").value_or("") == "delete";
}

Result<void> take_item_base(db::Connection& conn, int64_t item_id, const ServerBase& base) {
  if (!base.version) return {};
  TRY(set_suppress_outbox(conn, true));
  TRY(
      conn.run("UPDATE items SET remote_version=?2, remote_updated_at=COALESCE(?3, remote_updated_at) "
               "WHERE id=?1 AND (remote_version IS NULL OR remote_version<=?2)",
               item_id, *base.version, base.updated_at));
  TRY(set_suppress_outbox(conn, false));
  return {};
}

Result<std::optional<OpenItemConflict>> open_item_conflict(db::Connection& conn, int64_t item_id) {
  return conn.query_optional(
      "SELECT id, server_json FROM sync_conflicts WHERE entity_type='item' AND local_id=?1 AND status='open' "
      "ORDER BY id LIMIT 1",
      [](const db::Row& r) -> Result<OpenItemConflict> {
        return OpenItemConflict{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1))};
      },
      item_id);
}

Result<void> settle_conflict_with_own_version(db::Connection& conn, int64_t item_id, int64_t own_version) {
  const auto open = TRY(open_item_conflict(conn, item_id));
  if (!open) return {};
  auto server = parse_json(open->server_json);
  const auto recorded = server ? recorded_server_base(*server).version : std::nullopt;
  if (recorded && *recorded > own_version) return {};
  TRY(requeue_local_version(conn, "item", item_id));
  return close_conflict(conn, open->id, "local");
}

Result<std::optional<int64_t>> close_stale_item_conflicts(db::Connection& conn, int64_t after, int64_t limit) {
  struct Open {
    int64_t id;
    int64_t item_id;
    std::string server_json;
  };
  const std::vector<Open> open = TRY(conn.query_all(
      "SELECT c.id, c.local_id, c.server_json FROM sync_conflicts c WHERE c.id > ?1 AND c.entity_type='item' AND "
      "c.status='open' AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type='item' AND "
      "q.local_id=c.local_id AND q.status IN ('pending','failed')) ORDER BY c.id LIMIT ?2",
      [](const db::Row& r) -> Result<Open> {
        return Open{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<std::string>(2))};
      },
      after, limit));
  for (const Open& c : open) {
    auto server = parse_json(c.server_json);
    if (!server || !TRY(recorded_version_is_stale(conn, c.item_id, *server))) continue;
    TRY(mark_conflict_entries_sent(conn, c.item_id));
    TRY(close_conflict(conn, c.id, "server"));
  }
  if (open.size() < static_cast<size_t>(limit)) return std::optional<int64_t>{};
  return std::optional<int64_t>(open.back().id);
}

Result<void> settle_entries_without_conflict(db::Connection& conn, int64_t after, int64_t last) {
  // The entries are taken by their ids (the unary + keeps the planner on that range rather than
  // walking every item entry of the queue's index).
  TRY(conn.run(
      "UPDATE sync_queue SET status='sent', last_error=NULL WHERE id > ?1 AND id <= ?2 AND +entity_type='item' "
      "AND +status='conflict' AND NOT EXISTS (SELECT 1 FROM sync_conflicts c WHERE c.entity_type='item' AND "
      "c.local_id=sync_queue.local_id AND c.status='open')",
      after, last));
  return {};
}

Result<void> requeue_local_version(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  const PayloadJson payload = TRY(build_outbox_payload(conn, entity_type, local_id, "upsert"));
  TRY_PREFIX("Nettoyage de la file du conflit", clear_entity_queue(conn, entity_type, local_id));
  const auto uuid = random_uuid();
  if (!uuid) return fail("Remise en file de la version locale : source aléatoire indisponible");
  TRY_PREFIX(
      "Remise en file de la version locale",
      conn.run("INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, last_error, sync_id) "
               "VALUES(?1, ?2, 'upsert', datetime('now'), 'pending', NULL, ?3)",
               entity_type, local_id, uuid_text(*uuid)));
  if (!payload.is_object()) return fail("La version locale du conflit est invalide.");
  return {};
}

}  // namespace orv
