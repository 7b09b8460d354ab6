/*
 * Ties local records to server identifiers through two tables: one gives each client identity its
 * holder, the other links a local record of a given type to one server identifier. Client links go
 * through identity registration first, and the mapping row is touched only when the registered
 * holder is the client asked for. Other types go straight to the mapping. Callers must use the
 * local id they get back, since an existing link can make it differ from the one they passed.
 */
#include "marketplace/sync/remote_identities.h"

#include <fmt/format.h>

#include "db/connection.h"

namespace orv {

namespace {

struct SplitIdentity {
  std::string_view source;
  std::string_view remote_id;
};

// A client remote text names its source before the first ':'; older texts carry none.
SplitIdentity split_client_remote_text(std::string_view text) {
  // Only the first colon separates, so "desktop:a:b" gives "desktop" and "a:b", while "42" gives
  // "legacy" and "42". Both parts are views into the given text, which must outlive them.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {"legacy", text};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

std::string_view strip_remote_id_source(std::string_view remote_id) {
  const size_t colon = remote_id.find(':');
  return colon == std::string_view::npos ? remote_id : remote_id.substr(colon + 1);
}

Result<std::optional<int64_t>> find_identity_client(db::Connection& conn, std::string_view source,
                                                    std::string_view remote_id) {
  auto st = TRY(conn.cached("SELECT client_id FROM client_remote_identities WHERE source=?1 AND remote_id=?2"));
  TRY(st->bind(source, remote_id));
  // No row is an empty answer, kept apart from a database failure, which TRY hands to the caller.
  if (!TRY(st->step())) return std::optional<int64_t>{};
  return std::optional<int64_t>(TRY(st->row().get<int64_t>(0)));
}

Result<int64_t> register_client_identity(db::Connection& conn, std::string_view source, std::string_view remote_id,
                                         int64_t client_id) {
  // The holder is looked up by its key: a NOT IN over the live clients would list every client of
  // the shop at each call, and the pull calls this for every order.
  TRY(conn.run(
      "DELETE FROM client_remote_identities WHERE source=?1 AND remote_id=?2 AND NOT EXISTS (SELECT 1 FROM clients "
      "WHERE clients.id=client_remote_identities.client_id AND archived_at IS NULL AND merged_into_id IS NULL)",
      source, remote_id));
  // The delete above removed a holder that was missing, archived or merged, so one still found
  // here is live and wins even over another `client_id`.
  if (auto holder = TRY(find_identity_client(conn, source, remote_id))) return *holder;

  // An id with no row counts 0 as well, so an unknown client gets the same refusal as an archived
  // or merged one.
  const bool live = TRY(conn.query_value<bool>(
      "SELECT COUNT(*) > 0 FROM clients WHERE id=?1 AND archived_at IS NULL AND merged_into_id IS NULL", client_id));
  if (!live) return fail_fmt("Client {} n'existe pas ou est archivé", client_id);

  const std::string identity_key = fmt::format("{}:{}", source, remote_id);
  auto inserted = conn.run(
      "INSERT INTO client_remote_identities(source, remote_id, client_id, identity_key) VALUES(?1, ?2, ?3, ?4)", source,
      remote_id, client_id, identity_key);
  if (!inserted) return fail_fmt("Enregistrement de l'identité cliente {} : {}", identity_key, inserted.error());
  return client_id;
}

namespace {

// The remote_mappings half of a mapping, once a client's identity is settled.
Result<int64_t> link_mapping(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                             std::string_view remote_id) {
  const bool is_client = entity_type == "client";
  // Server identifier first, then local id: in this order the insert below can break neither key.
  {
    auto st = TRY(conn.cached("SELECT local_id FROM remote_mappings WHERE entity_type=?1 AND remote_id=?2"));
    TRY(st->bind(entity_type, remote_id));
    if (TRY(st->step())) return TRY(st->row().get<int64_t>(0));
  }
  std::optional<std::string> mapped;
  {
    auto st = TRY(conn.cached("SELECT remote_id FROM remote_mappings WHERE entity_type=?1 AND local_id=?2"));
    TRY(st->bind(entity_type, local_id));
    if (TRY(st->step())) mapped = TRY(st->row().get<std::string>(0));
  }
  if (mapped) {
    // A client already mapped to "desktop:42" and now given "marketplace:9" returns here with its
    // row unchanged; an item in that position goes on to have its row replaced.
    if (*mapped == remote_id || is_client) return local_id;
    TRY(conn.run("DELETE FROM remote_mappings WHERE entity_type=?1 AND local_id=?2", entity_type, local_id));
  }
  TRY(conn.run("INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES(?1, ?2, ?3)", entity_type,
               local_id, remote_id));
  return local_id;
}

}  // namespace

Result<int64_t> query_remote_mapping(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                                     std::string_view remote_id) {
  if (entity_type == "client") {
    // The text is split and joined again, so a client text without a colon, such as "42", is
    // mapped as "legacy:42".
    const SplitIdentity identity = split_client_remote_text(remote_id);
    return map_client_identity(conn, local_id, identity.source, identity.remote_id);
  }
  return link_mapping(conn, entity_type, local_id, remote_id);
}

Result<void> link_new_item(db::Connection& conn, int64_t item_id, std::string_view remote_id) {
  // The checks and the insert are one statement; when a condition fails, no row is written and the
  // call still succeeds.
  TRY(conn.run(
      "INSERT INTO remote_mappings(entity_type, local_id, remote_id) SELECT 'item', ?1, ?2 "
      "WHERE EXISTS (SELECT 1 FROM items WHERE id=?1) "
      "AND NOT EXISTS (SELECT 1 FROM remote_mappings WHERE entity_type='item' AND (local_id=?1 OR remote_id=?2))",
      item_id, remote_id));
  return {};
}

Result<int64_t> map_client_identity(db::Connection& conn, int64_t client_id, std::string_view source,
                                    std::string_view remote_id) {
  const int64_t holder = TRY(register_client_identity(conn, source, remote_id, client_id));
  // Another live client holds the identity: its id is the answer, and neither client's mapping
  // changes.
  if (holder != client_id) return holder;
  return link_mapping(conn, "client", client_id, fmt::format("{}:{}", source, remote_id));
}

Result<void> set_suppress_outbox(db::Connection& conn, bool on) {
  // The switch is a single stored row, so it keeps its value after this call until another write
  // or a rollback changes it.
  TRY(
      conn.run("INSERT INTO sync_runtime(key, value, updated_at) VALUES('suppress_outbox', ?1, datetime('now')) "
               "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=datetime('now')",
               on ? "1" : "0"));
  return {};
}

}  // namespace orv
