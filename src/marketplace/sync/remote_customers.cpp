#include "marketplace/sync/remote_customers.h"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "db/connection.h"
#include "marketplace/sync/pulled_writes.h"
#include "marketplace/outbox/outbox_payload.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/restored_twins.h"
#include "marketplace/sync/sync_replies.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/sync_conflicts.h"
#include "parties/system_clients.h"

namespace orv {
namespace {

using pulled::text_member;

constexpr std::string_view kMarketplaceSource = "marketplace";

struct Scope {
  std::string_view client_scope;
  int64_t sync_locked;
};

Scope scope_of(std::string_view source) { return source == kMarketplaceSource ? Scope{"web", 1} : Scope{"local", 0}; }

std::string identity_key_of(std::string_view source, std::string_view remote_id) {
  return fmt::format("{}:{}", source, remote_id);
}

// `remote_id`, else `id` when `remote_id` is absent: a text as it stands (the empty one too) or an
// integer in decimal. A present `remote_id` of another kind means no id, whatever `id` holds.
std::optional<std::string> customer_remote_id(const Json& customer) {
  const Json* v = json_member(customer, "remote_id");
  if (v == nullptr) v = json_member(customer, "id");
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (auto n = json_i64(*v)) return std::to_string(*n);
  return std::nullopt;
}

std::string customer_source(const Json& customer) {
  if (auto s = text_member(customer, "remote_source")) return *s;
  if (auto s = text_member(customer, "remoteSource")) return *s;
  return std::string(kMarketplaceSource);
}

// The text of `v` without its surrounding white space, when that leaves something.
std::optional<std::string> trimmed(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string_view t = text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> trimmed_member(const Json& customer, std::string_view key) {
  return trimmed(json_member(customer, key));
}

// The key, or its alias when the key itself is absent (a present key of another kind hides it).
std::optional<std::string> trimmed_key_or_alias(const Json& customer, std::string_view key, std::string_view alias) {
  const Json* v = json_member(customer, key);
  return trimmed(v != nullptr ? v : json_member(customer, alias));
}

// A text kept untrimmed, given only when its trimmed form is not empty (fiscal identifiers).
std::optional<std::string> filled_text(const Json& customer, std::string_view key) {
  auto t = text_member(customer, key);
  if (!t || text::is_blank(*t)) return std::nullopt;
  return t;
}

std::optional<std::string> customer_external_key(const Json& customer) {
  if (auto k = text_member(customer, "external_key")) return k;
  return text_member(customer, "externalKey");
}

constexpr std::string_view kReviveSql =
    "UPDATE clients SET archived_at=NULL, merged_into_id=NULL, client_scope=?1, sync_locked=?2, "
    "updated_at=datetime('now') WHERE id=?3";
constexpr std::string_view kMappedClientSql =
    "SELECT local_id FROM remote_mappings WHERE entity_type='client' AND remote_id=?1";
constexpr std::string_view kAdoptMappedSql =
    "UPDATE clients SET identity_key=CASE WHEN identity_key IS NULL OR identity_key='' THEN ?1 ELSE identity_key END, "
    "client_scope=?2, sync_locked=?3, updated_at=datetime('now') WHERE id=?4";
constexpr std::string_view kInsertClientSql =
    "INSERT INTO clients(company_name, contact_name, address, phone, email, remote_id, remote_source, identity_key, "
    "client_scope, sync_locked) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Every right-hand side reads the row as it was: the old identity key decides whether the
// customer's remote id and source replace the stored ones.
constexpr std::string_view kMergeSql =
    "UPDATE clients SET company_name=?1, contact_name=?2, "
    "address=CASE WHEN ?3 IS NOT NULL AND ?3<>'' THEN ?3 ELSE address END, "
    "phone=CASE WHEN ?4 IS NOT NULL AND ?4<>'' THEN ?4 ELSE phone END, "
    "email=CASE WHEN ?5 IS NOT NULL AND ?5<>'' THEN ?5 ELSE email END, "
    "nif=CASE WHEN ?6 IS NOT NULL AND ?6<>'' THEN ?6 ELSE nif END, "
    "rc=CASE WHEN ?7 IS NOT NULL AND ?7<>'' THEN ?7 ELSE rc END, "
    "external_key=CASE WHEN external_key IS NOT NULL AND external_key<>'' THEN external_key ELSE ?8 END, "
    "remote_id=CASE WHEN identity_key IS NULL OR identity_key=?9 THEN ?10 ELSE remote_id END, "
    "remote_source=CASE WHEN identity_key IS NULL OR identity_key=?9 THEN ?11 ELSE remote_source END, "
    "identity_key=CASE WHEN identity_key IS NOT NULL AND identity_key<>'' THEN identity_key ELSE ?9 END, "
    "client_scope=?12, sync_locked=?13, updated_at=datetime('now') WHERE id=?14";
constexpr std::string_view kDropWaitingSql =
    "DELETE FROM sync_queue WHERE entity_type='client' AND local_id=?1 AND status IN ('pending','failed')";

Result<int64_t> insert_remote_client(db::Connection& conn, std::string_view source, std::string_view remote_id,
                                     const Json& customer, std::string_view default_contact_name, const Json* address,
                                     Scope scope) {
  // Unlike the merge, a new client takes the alias whenever the first key gives nothing usable.
  std::string contact = trimmed_member(customer, "name")
                            .or_else([&] { return trimmed_member(customer, "contact_name"); })
                            .value_or(std::string(default_contact_name));
  std::string company = trimmed_member(customer, "companyName")
                            .or_else([&] { return trimmed_member(customer, "company_name"); })
                            .value_or(contact);
  std::optional<std::string> address_text;
  if (address != nullptr && !address->is_null()) {
    address_text = address->is_string() ? address->get<std::string>() : sorted_json_text(*address);
  } else {
    address_text = trimmed_member(customer, "address");
  }
  const int64_t id =
      TRY(pulled::insert_cached(conn, kInsertClientSql, company, contact, address_text,
                                trimmed_member(customer, "phone"), trimmed_member(customer, "email"), remote_id, source,
                                identity_key_of(source, remote_id), scope.client_scope, scope.sync_locked));
  TRY(register_client_identity(conn, source, remote_id, id));
  return id;
}

struct SelectedCustomer {
  const Json* customer;
  std::string remote_id;
  std::string source;
  std::string identity_key;
};

}  // namespace

std::string default_customer_contact_name(std::string_view source, std::string_view remote_id) {
  return fmt::format("Client {} #{}", source, remote_id);
}

Result<int64_t> find_or_create_remote_client(db::Connection& conn, std::string_view source, std::string_view remote_id,
                                             const Json& customer, std::string_view default_contact_name,
                                             const Json* address) {
  const Scope scope = scope_of(source);
  if (auto held = TRY(find_identity_client(conn, source, remote_id))) {
    TRY(pulled::run_cached(conn, kReviveSql, scope.client_scope, scope.sync_locked, *held));
    return *held;
  }
  const std::string key = identity_key_of(source, remote_id);
  if (auto mapped = TRY(pulled::optional_value_cached<int64_t>(conn, kMappedClientSql, key))) {
    // Registered before the update, so a mapped client that is archived or merged is refused
    // rather than silently taken over.
    TRY(register_client_identity(conn, source, remote_id, *mapped));
    TRY(pulled::run_cached(conn, kAdoptMappedSql, key, scope.client_scope, scope.sync_locked, *mapped));
    return *mapped;
  }
  return insert_remote_client(conn, source, remote_id, customer, default_contact_name, address, scope);
}

namespace {

// A change still to be pushed, or a conflict still to be decided: a pulled version then becomes the
// conflict's server side, the latest one replacing an older, rather than the client's values. An
// entry whose echo has been pulled (a restored file's entry that the replaced file sent, or a push
// whose reply was lost) is one the server already holds: what the server gives now came after it.
constexpr std::string_view kWaitingClientSql =
    "SELECT EXISTS(SELECT 1 FROM sync_queue q WHERE q.entity_type='client' AND q.local_id=?1 AND q.status IN "
    "('pending','failed') AND NOT EXISTS(SELECT 1 FROM sync_sent_ids s WHERE s.sync_id=q.sync_id AND s.echo_pulled=1)) "
    "OR EXISTS(SELECT 1 FROM sync_conflicts WHERE entity_type='client' AND local_id=?1 AND status='open')";

constexpr std::string_view kClientRowSql = "SELECT EXISTS(SELECT 1 FROM clients WHERE id=?1)";
constexpr std::string_view kDropMappingSql = "DELETE FROM remote_mappings WHERE entity_type='client' AND local_id=?1";
constexpr std::string_view kSettleWaitingSql =
    "UPDATE sync_queue SET status='sent', last_error=NULL WHERE entity_type='client' AND local_id=?1 AND status IN "
    "('pending','failed')";

// The client the customer already stands for, without creating or reviving any.
Result<std::optional<int64_t>> known_client(db::Connection& conn, const SelectedCustomer& s) {
  if (auto held = TRY(find_identity_client(conn, s.source, s.remote_id))) return held;
  return pulled::optional_value_cached<int64_t>(conn, kMappedClientSql, s.identity_key);
}

// The server's version of one selected customer into its client. A client whose own change still
// waits keeps it, whichever key of the pull brought the customer: the two versions become a
// conflict for the user to resolve.
Result<void> merge_one(db::Connection& conn, const SelectedCustomer& s) {
  const Json& customer = *s.customer;
  std::optional<int64_t> known = TRY(known_client(conn, s));
  if (!known) {
    // A restored file's waiting client that the server holds under another push of it.
    if (auto twin = TRY(restored_twin_client(conn, customer_external_key(customer)))) {
      // Edited here since the restore: the edit goes next as one of the server's record.
      if (TRY(settle_restored_twin(conn, "client", *twin)) && s.source == "desktop")
        return link_client_to_server_record(conn, *twin, s.remote_id);
      TRY(map_client_identity(conn, *twin, s.source, s.remote_id));
      known = twin;
    }
  }
  if (known) {
    // A conflict whose local side is a deletion the server has taken since (its echo pulled, in
    // the same page as this version) waits no more: this version is past it.
    if (TRY(pulled::optional_value_cached<int64_t>(conn, kWaitingClientSql, *known)).value_or(0) != 0 &&
        !TRY(pulled::deletion_taken(conn, "client", *known))) {
      if (auto local = build_outbox_payload(conn, "client", *known, "upsert"))
        return record_sync_conflict(conn, "client", *known, local->dump(), sorted_json_text(customer));
      // Deleted here, its deletion still to go: the deletion is the local side.
      if (TRY(pulled::optional_value_cached<int64_t>(conn, kClientRowSql, *known)).value_or(0) == 0)
        return record_sync_conflict(conn, "client", *known, R"({"operation":"delete"})", sorted_json_text(customer));
    } else if (TRY(pulled::optional_value_cached<int64_t>(conn, kClientRowSql, *known)).value_or(0) == 0) {
      // Deleted here, and the server took that deletion (its echo pulled) before this version: the
      // client is made again from it, its old link, the deletion's entry and a conflict of it done
      // with.
      TRY(pulled::run_cached(conn, kDropMappingSql, *known));
      TRY(pulled::run_cached(conn, kSettleWaitingSql, *known));
      TRY(pulled::run_cached(conn, pulled::kCloseConflictAsServerSql, "client", *known));
    }
  }
  const std::string default_name = default_customer_contact_name(s.source, s.remote_id);
  const int64_t id = TRY(find_or_create_remote_client(conn, s.source, s.remote_id, customer, default_name,
                                                      json_member(customer, "address")));
  const std::string name = trimmed_member(customer, "name").value_or(default_name);
  const std::string company = trimmed_key_or_alias(customer, "companyName", "company_name").value_or(name);
  const std::string contact = trimmed_key_or_alias(customer, "contactName", "contact_name").value_or(name);
  const Scope scope = scope_of(s.source);
  TRY(pulled::run_cached(conn, kMergeSql, company, contact, text_member(customer, "address"),
                         text_member(customer, "phone"), text_member(customer, "email"), filled_text(customer, "nif"),
                         filled_text(customer, "rc"), customer_external_key(customer), s.identity_key, s.remote_id,
                         s.source, scope.client_scope, scope.sync_locked, id));
  // The identity may already stand for another live client; this client keeps its own.
  TRY(map_client_identity(conn, id, s.source, s.remote_id));
  TRY(pulled::run_cached(conn, kDropWaitingSql, id));
  return {};
}

}  // namespace

Result<void> merge_remote_customer(db::Connection& conn, const Json& customers) {
  return merge_remote_customer(conn, customers, nullptr);
}

Result<void> merge_remote_customer(db::Connection& conn, const Json& customers, std::vector<std::string>* skipped) {
  if (!customers.is_array()) return {};
  std::vector<SelectedCustomer> selected;
  std::unordered_set<std::string> keys;
  for (const Json& customer : customers) {
    auto remote_id = customer_remote_id(customer);
    if (!remote_id) continue;
    // Another computer's own row (its till's walk-in client) is nobody's client here.
    if (is_system_client_key(customer_external_key(customer).value_or(""))) continue;
    std::string source = customer_source(customer);
    std::string key = identity_key_of(source, *remote_id);
    if (!keys.insert(key).second) continue;
    selected.push_back({&customer, std::move(*remote_id), std::move(source), std::move(key)});
  }

  return write_keeping_each_statement(conn, [&]() -> Result<void> {
    for (const SelectedCustomer& s : selected) {
      TRY(pulled::apply_or_skip(conn, skipped, fmt::format("customers {}", s.identity_key),
                                [&] { return merge_one(conn, s); }));
    }
    return {};
  });
}

}  // namespace orv
