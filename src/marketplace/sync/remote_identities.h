// Links between local records and the marketplace server's identifiers, and the outbox switch.
//
// `remote_mappings` holds one server identifier per local record and entity type, unique both
// ways; `client_remote_identities` holds the several server identities ("source:remote id") that
// may stand for one local client. Writers of server data call these inside their own work: none
// of them takes the database lock or opens, commits or rolls back a transaction, so the caller's
// transaction decides what stays when a later step fails. Errors are the database's display text,
// bare, except the two texts of register_client_identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

// The client holding the identity (source, remote id), live or not.
Result<std::optional<int64_t>> find_identity_client(db::Connection& conn, std::string_view source,
                                                    std::string_view remote_id);

// Makes sure the identity belongs to a live client and answers that client, which is not
// necessarily `client_id`: an identity already held by a live client stays with it. An identity
// left on an archived or merged client is deleted first (the deletion stays even when `client_id`
// is then refused with "Client {} n'existe pas ou est archivé").
Result<int64_t> register_client_identity(db::Connection& conn, std::string_view source, std::string_view remote_id,
                                         int64_t client_id);

// Finds or records the link (entity type, local id) ↔ remote id and answers the local id the link
// names. A server identifier already linked wins over the given local id; a client keeps the first
// identifier it was mapped to (its other identities live in client_remote_identities); any other
// type has its old identifier replaced.
Result<int64_t> query_remote_mapping(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                                     std::string_view remote_id);

// A product made here and not yet linked, which the server names as `remote_id` (the echo of its
// push, or a refusal naming the record it concerns), is linked to it when no product holds that id.
Result<void> link_new_item(db::Connection& conn, int64_t item_id, std::string_view remote_id);

// The same for a client known by its identity pair: the identity is registered as given (a source
// or an id may hold ':' itself) and the mapping's text is "source:remote id".
Result<int64_t> map_client_identity(db::Connection& conn, int64_t client_id, std::string_view source,
                                    std::string_view remote_id);

// The outbox switch of the guarded triggers: "1" while server data is written, "0" otherwise.
Result<void> set_suppress_outbox(db::Connection& conn, bool on);

// "desktop:42" → "42", "42" → "42": the identifier within its source.
std::string_view strip_remote_id_source(std::string_view remote_id);

}  // namespace orv
