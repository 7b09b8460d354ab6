// The client file. Local clients are kept here; web clients are linked to a marketplace customer
// and maintained by the synchronisation, so they can be read but neither edited nor deleted.
// Every insert, update and delete of a row is queued for the marketplace by the table's triggers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// Stored as received: the client screens own the format of these fields.
struct ClientInput {
  std::optional<std::string> company_name;
  std::string contact_name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> nif;
  std::optional<std::string> nis;
  std::optional<std::string> ai;
  std::optional<std::string> rc;
  std::optional<std::string> notes;

  static constexpr std::string_view record_name = "ClientInput";
  static constexpr auto fields() {
    return std::tuple{field("companyName", &ClientInput::company_name),
                      field("contactName", &ClientInput::contact_name),
                      field("address", &ClientInput::address),
                      field("phone", &ClientInput::phone),
                      field("email", &ClientInput::email),
                      field("nif", &ClientInput::nif),
                      field("nis", &ClientInput::nis),
                      field("ai", &ClientInput::ai),
                      field("rc", &ClientInput::rc),
                      field("notes", &ClientInput::notes)};
  }
};

struct Client {
  int64_t id = 0;
  std::optional<std::string> company_name;
  std::string contact_name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> nif;
  std::optional<std::string> nis;
  std::optional<std::string> ai;
  std::optional<std::string> rc;
  std::optional<std::string> notes;
  std::string created_at;
  std::optional<std::string> external_key;
  std::optional<std::string> remote_id;
  std::optional<std::string> remote_source;
  std::string client_scope;
  bool sync_locked = false;
  std::optional<int64_t> merged_into_id;
  std::optional<std::string> archived_at;

  static constexpr std::string_view record_name = "Client";
  static constexpr auto fields() {
    return std::tuple{field("id", &Client::id),
                      field("companyName", &Client::company_name),
                      field("contactName", &Client::contact_name),
                      field("address", &Client::address),
                      field("phone", &Client::phone),
                      field("email", &Client::email),
                      field("nif", &Client::nif),
                      field("nis", &Client::nis),
                      field("ai", &Client::ai),
                      field("rc", &Client::rc),
                      field("notes", &Client::notes),
                      field("createdAt", &Client::created_at),
                      field("externalKey", &Client::external_key),
                      field("remoteId", &Client::remote_id),
                      field("remoteSource", &Client::remote_source),
                      field("clientScope", &Client::client_scope),
                      field("syncLocked", &Client::sync_locked),
                      field("mergedIntoId", &Client::merged_into_id),
                      field("archivedAt", &Client::archived_at)};
  }
};

// Every live, visible client by contact name (ASCII case ignored), as the JSON text of a list of
// Client records: the client screen asks for the whole file, unpaged, at every visit, so the rows
// are written as they are read. System rows, archived or merged rows and the marketplace's
// placeholder client are left out.
Result<JsonText> list_clients(DbState& db);
// Any row by id, hidden ones included.
Result<Client> get_client(DbState& db, int64_t id);
// The first clients of list_clients, in its order (contact name, ASCII case ignored, then id),
// whose contact name, company name, NIF or telephone holds the trimmed search under Unicode case
// folding (a blank search keeps every client). The limit is brought into 1..100 (20 when absent).
Result<std::vector<Client>> search_clients(DbState& db, std::optional<std::string> search,
                                           std::optional<int64_t> limit);
// Answers the new client's id, or the id of a live client that already matches the input
// (same contact, company, address, phone and e-mail once blanks and ASCII case are set aside);
// a matched client becomes local and is unlocked.
Result<int64_t> create_client(DbState& db, ClientInput input);
// Replaces every field of the input of a local client; an optional field left out clears its column.
Result<void> update_client(DbState& db, int64_t id, ClientInput input);
// Removes a local client for good, unless quotes, invoices, delivery notes or sales refer to it.
Result<void> delete_client(DbState& db, int64_t id);

// The two halves of the deletion on a connection the caller holds: why delete_client would refuse
// the client (nothing when it would not), and the deletion itself with the client's waiting
// outbox entries, in the caller's transaction (a sale's foreign key may still refuse it).
Result<std::optional<std::string>> client_delete_refusal(db::Connection& conn, int64_t id);
Result<void> delete_client_row(db::Connection& conn, int64_t id);

}  // namespace orv
