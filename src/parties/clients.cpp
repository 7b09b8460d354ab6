#include "parties/clients.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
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

constexpr int kClientColumns = 19;

// A NULL column clears the field, anything else must be text. Testing NULL first spares the
// second type check and the wrapped copy of the generic optional read, which the list pays for
// every field of tens of thousands of rows.
Result<void> read_optional_text(const db::Row& r, int i, std::optional<std::string>& out) {
  if (r.is_null(i)) {
    out.reset();
    return {};
  }
  out = TRY(r.get<std::string>(i));
  return {};
}

// Fills `c` in place: the list reads tens of thousands of rows, and each Client moved costs.
Result<void> read_client_row(const db::Row& r, Client& c) {
  // The reads below test NULL by index without a range check: make sure the row is the one the
  // column list gives, once.
  if (r.column_count() != kClientColumns) {
    return fail_fmt("Invalid column count {}, expected {}", r.column_count(), kClientColumns);
  }
  c.id = TRY(r.get<int64_t>(0));
  TRY(read_optional_text(r, 1, c.company_name));
  c.contact_name = TRY(r.get<std::string>(2));
  TRY(read_optional_text(r, 3, c.address));
  TRY(read_optional_text(r, 4, c.phone));
  TRY(read_optional_text(r, 5, c.email));
  TRY(read_optional_text(r, 6, c.nif));
  TRY(read_optional_text(r, 7, c.nis));
  TRY(read_optional_text(r, 8, c.ai));
  TRY(read_optional_text(r, 9, c.rc));
  TRY(read_optional_text(r, 10, c.notes));
  c.created_at = TRY(r.get<std::string>(11));
  TRY(read_optional_text(r, 12, c.external_key));
  TRY(read_optional_text(r, 13, c.remote_id));
  TRY(read_optional_text(r, 14, c.remote_source));
  c.client_scope = TRY(r.get<std::string>(15));
  c.sync_locked = TRY(r.get<int64_t>(16)) != 0;
  c.merged_into_id = TRY(r.get<std::optional<int64_t>>(17));
  TRY(read_optional_text(r, 18, c.archived_at));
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
// Each name is folded once into one buffer, so that a comparison is a plain memcmp; equal names
// keep the order the rows were read in, as a stable sort would. The rows are then put in place
// by following the permutation's cycles: each row moves about once and no second list of rows
// is allocated.
void sort_by_contact_name(std::vector<Client>& rows) {
  const size_t n = rows.size();
  size_t total = 0;
  for (const Client& c : rows) total += c.contact_name.size();
  std::string folded(total, '\0');
  struct Key {
    const char* name;
    size_t size;
    size_t first_nul;  // SQLite stops comparing at a NUL byte both names hold at the same place
    size_t row;
  };
  std::vector<Key> keys;
  keys.reserve(n);
  char* at = folded.data();
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = rows[i].contact_name;
    for (size_t j = 0; j < name.size(); ++j) {
      const char ch = name[j];
      at[j] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
    }
    const size_t nul = name.find('\0');
    keys.push_back({at, name.size(), nul == std::string::npos ? name.size() : nul, i});
    at += name.size();
  }
  std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
    // memcmp compares as unsigned char, as SQLite does. Names equal up to a NUL byte at the same
    // place are ordered by their lengths alone, whatever follows it.
    const size_t common = std::min(x.size, y.size);
    const bool cut = x.first_nul < common && x.first_nul == y.first_nul;
    if (const int c = std::memcmp(x.name, y.name, cut ? x.first_nul : common); c != 0) return c < 0;
    if (x.size != y.size) return x.size < y.size;
    return x.row < y.row;
  });
  // keys[k].row is the row that belongs at position k.
  std::vector<bool> placed(n, false);
  for (size_t start = 0; start < n; ++start) {
    if (placed[start] || keys[start].row == start) continue;
    Client held = std::move(rows[start]);
    size_t at_pos = start;
    for (;;) {
      placed[at_pos] = true;
      const size_t from = keys[at_pos].row;
      if (from == start) {
        rows[at_pos] = std::move(held);
        break;
      }
      rows[at_pos] = std::move(rows[from]);
      at_pos = from;
    }
  }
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
  // Room for every row up front: growing the list would move each row read so far. The count is
  // only a size hint, so a failure to get it is no failure of the list.
  if (auto all = conn->query_value<int64_t>("SELECT COUNT(*) FROM clients"); all && *all > 0) {
    rows.reserve(static_cast<size_t>(*all));
  }
  while (TRY_PREFIX("Lecture lignes", st.step())) {
    rows.emplace_back();
    TRY_PREFIX("Lecture lignes", read_client_row(st.row(), rows.back()));
  }
  sort_by_contact_name(rows);
  return rows;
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
