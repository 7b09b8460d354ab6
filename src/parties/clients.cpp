#include "parties/clients.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {
namespace {

#define ORV_CLIENT_COLUMNS                                                                 \
  "id, company_name, contact_name, address, phone, email, "                                \
  "nif, nis, ai, rc, notes, created_at, external_key, remote_id, remote_source, "          \
  "client_scope, sync_locked, merged_into_id, archived_at"

// The marketplace creates this row to stand for an unnamed buyer; users never chose it, so the
// list leaves it out (it stays a live client for everything else).
constexpr std::string_view kListClientsSql =
    "SELECT " ORV_CLIENT_COLUMNS
    " FROM clients WHERE is_system=0 AND archived_at IS NULL AND merged_into_id IS NULL"
    " AND NOT (COALESCE(company_name, '') = '' AND contact_name = 'Client Miravex'"
    " AND COALESCE(TRIM(email), '') = '' AND COALESCE(TRIM(phone), '') = '')";

constexpr std::string_view kGetClientSql = "SELECT " ORV_CLIENT_COLUMNS " FROM clients WHERE id = ?1";

// Two clients are the same when they differ only by surrounding spaces, ASCII case of the
// contact and e-mail, spaces and '+' in the telephone, or NULL against an empty text. The fiscal
// identifiers and notes are not compared: they are often filled in later.
constexpr std::string_view kFindDuplicateSql =
    "SELECT id FROM clients WHERE is_system=0 AND archived_at IS NULL AND merged_into_id IS NULL"
    " AND lower(trim(contact_name))=lower(trim(?1))"
    " AND COALESCE(trim(company_name),'')=COALESCE(trim(?2),'')"
    " AND COALESCE(trim(address),'')=COALESCE(trim(?3),'')"
    " AND COALESCE(replace(replace(phone,' ',''),'+',''),'')=COALESCE(replace(replace(?4,' ',''),'+',''),'')"
    " AND COALESCE(lower(trim(email)),'')=COALESCE(lower(trim(?5)),'')"
    " LIMIT 1";

constexpr std::string_view kWebClientEditRefusal =
    "Ce client Web est géré par le serveur. La modification locale est désactivée.";
constexpr std::string_view kWebClientDeleteRefusal =
    "Ce client Web est géré par le serveur. La suppression locale est désactivée.";

// Fills `c` in place: the list reads tens of thousands of rows, and each Client moved costs.
Result<void> read_client_row(const db::Row& r, Client& c) {
  c.id = TRY(r.get<int64_t>(0));
  c.company_name = TRY(r.get<std::optional<std::string>>(1));
  c.contact_name = TRY(r.get<std::string>(2));
  c.address = TRY(r.get<std::optional<std::string>>(3));
  c.phone = TRY(r.get<std::optional<std::string>>(4));
  c.email = TRY(r.get<std::optional<std::string>>(5));
  c.nif = TRY(r.get<std::optional<std::string>>(6));
  c.nis = TRY(r.get<std::optional<std::string>>(7));
  c.ai = TRY(r.get<std::optional<std::string>>(8));
  c.rc = TRY(r.get<std::optional<std::string>>(9));
  c.notes = TRY(r.get<std::optional<std::string>>(10));
  c.created_at = TRY(r.get<std::string>(11));
  c.external_key = TRY(r.get<std::optional<std::string>>(12));
  c.remote_id = TRY(r.get<std::optional<std::string>>(13));
  c.remote_source = TRY(r.get<std::optional<std::string>>(14));
  c.client_scope = TRY(r.get<std::string>(15));
  c.sync_locked = TRY(r.get<int64_t>(16)) != 0;
  c.merged_into_id = TRY(r.get<std::optional<int64_t>>(17));
  c.archived_at = TRY(r.get<std::optional<std::string>>(18));
  return {};
}

Result<Client> map_client_row(const db::Row& r) {
  Client c;
  TRY(read_client_row(r, c));
  return c;
}

// The order of SQLite's NOCASE collation: bytes compared with only A-Z folded to a-z, a prefix
// first. The list is sorted here rather than by an ORDER BY because SQLite sorts whole rows and,
// for a large client file, spills them to temporary files; sorting indices costs a fraction.
bool nocase_less(std::string_view a, std::string_view b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c; };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::vector<Client> sorted_by_contact_name(std::vector<Client> rows) {
  struct Key {
    std::string_view name;
    size_t row;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.push_back({rows[i].contact_name, i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) { return nocase_less(x.name, y.name); });
  std::vector<Client> out;
  out.reserve(rows.size());
  for (const Key& k : keys) out.push_back(std::move(rows[k.row]));
  return out;
}

Result<std::string> read_scope(const db::Row& r) { return r.get<std::string>(0); }

// "desktop-client-" and the 32 lower-case hex digits of a random version-4 UUID: the stable key a
// client created here is known by on the marketplace.
Result<std::string> new_client_external_key() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return fail("source aléatoire du système indisponible");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string key = "desktop-client-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : b) {
    key += kHex[c >> 4];
    key += kHex[c & 0x0f];
  }
  return key;
}

}  // namespace

Result<std::vector<Client>> list_clients(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.view"));
  auto st = TRY_PREFIX("Préparation requête", conn->prepare(kListClientsSql));
  std::vector<Client> rows;
  while (TRY_PREFIX("Lecture lignes", st.step())) {
    rows.emplace_back();
    TRY_PREFIX("Lecture lignes", read_client_row(st.row(), rows.back()));
  }
  return sorted_by_contact_name(std::move(rows));
}

Result<Client> get_client(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.view"));
  auto client = conn->query_one(kGetClientSql, map_client_row, id);
  if (!client) return fail_fmt("Client introuvable ({}) : {}", id, client.error());
  return std::move(*client);
}

Result<int64_t> create_client(DbState& db, ClientInput in) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.create"));
  const std::string key = TRY_PREFIX("Création client", new_client_external_key());

  auto match = TRY_PREFIX("Vérification doublon client",
                          conn->query_optional(kFindDuplicateSql, [](const db::Row& r) { return r.get<int64_t>(0); },
                                               in.contact_name, in.company_name, in.address, in.phone, in.email));
  if (match) {
    // The user meant the client that already exists: take it over as a local client, keeping
    // whatever it holds (the input's other fields are not written).
    TRY_PREFIX("Initialisation identité client",
               conn->run("UPDATE clients SET external_key=COALESCE(external_key,?1),"
                         "remote_source=COALESCE(remote_source,'desktop'),client_scope='local',sync_locked=0 "
                         "WHERE id=?2",
                         key, *match));
    return *match;
  }
  return TRY_PREFIX("Création client",
                    conn->insert("INSERT INTO clients (company_name, contact_name, address, phone, email, nif, nis, "
                                 "ai, rc, notes, external_key, remote_source, client_scope, sync_locked) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'desktop', 'local', 0)",
                                 in.company_name, in.contact_name, in.address, in.phone, in.email, in.nif, in.nis,
                                 in.ai, in.rc, in.notes, key));
}

Result<void> update_client(DbState& db, int64_t id, ClientInput in) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.edit"));
  auto scope = TRY_PREFIX("Vérification du client",
                          conn->query_optional("SELECT client_scope FROM clients WHERE id=?1 AND archived_at IS NULL "
                                               "AND merged_into_id IS NULL",
                                               read_scope, id));
  if (!scope) return fail_fmt("Client introuvable ({}).", id);
  if (*scope == "web") return fail(std::string(kWebClientEditRefusal));
  TRY_PREFIX("Modification client",
             conn->run("UPDATE clients SET company_name = ?1, contact_name = ?2, address = ?3, phone = ?4, "
                       "email = ?5, nif = ?6, nis = ?7, ai = ?8, rc = ?9, notes = ?10, updated_at = datetime('now') "
                       "WHERE id = ?11 AND archived_at IS NULL AND merged_into_id IS NULL",
                       in.company_name, in.contact_name, in.address, in.phone, in.email, in.nif, in.nis, in.ai, in.rc,
                       in.notes, id));
  return {};
}

Result<void> delete_client(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.edit"));
  auto scope = TRY_PREFIX("Vérification client",
                          conn->query_optional("SELECT client_scope FROM clients WHERE id=?1 AND is_system=0 "
                                               "AND archived_at IS NULL AND merged_into_id IS NULL",
                                               read_scope, id));
  if (!scope) return fail_fmt("Client introuvable ({}).", id);
  if (*scope == "web") return fail(std::string(kWebClientDeleteRefusal));

  const int64_t documents = TRY_PREFIX("Vérification des factures",
                                       conn->query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE client_id=?1", id));
  const int64_t delivery_notes =
      TRY_PREFIX("Vérification des bons de livraison",
                 conn->query_value<int64_t>("SELECT COUNT(*) FROM delivery_notes WHERE client_id=?1", id));
  if (documents > 0 || delivery_notes > 0) {
    return fail_fmt(
        "Ce client est utilisé par {} facture(s) et {} bon(s) de livraison. Il ne peut pas être supprimé afin de "
        "préserver l'historique.",
        documents, delivery_notes);
  }

  // A point-of-sale sale can still refuse the DELETE through its foreign key; the clean-up of the
  // waiting outbox entries must not outlive such a refusal, or the client's unsent changes are lost.
  auto tx = TRY_PREFIX("Suppression client", db::Transaction::begin(*conn));
  TRY_PREFIX("Nettoyage de la file client",
             conn->run("DELETE FROM sync_queue WHERE entity_type='client' AND local_id=?1 "
                       "AND status IN ('pending','failed','conflict')",
                       id));
  TRY_PREFIX("Suppression client", conn->run("DELETE FROM clients WHERE id = ?1", id));
  TRY_PREFIX("Suppression client", tx.commit());
  return {};
}

}  // namespace orv
