#include "parties/clients.h"
#include "core/ids.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "core/text.h"
#include "db/db_state.h"
#include "schema/search_indexes.h"

namespace orv {
namespace {

#define ORV_CLIENT_COLUMNS                                                        \
  "id, company_name, contact_name, address, phone, email, "                       \
  "nif, nis, ai, rc, notes, created_at, external_key, remote_id, remote_source, " \
  "client_scope, sync_locked, merged_into_id, archived_at"

// The marketplace creates this row to stand for an unnamed buyer; users never chose it, so the
// list leaves it out (it stays a live client for everything else).
#define ORV_LISTED_CLIENTS                                                      \
  " WHERE is_system=0 AND archived_at IS NULL AND merged_into_id IS NULL"       \
  " AND NOT (COALESCE(company_name, '') = '' AND contact_name = 'Client Miravex'" \
  " AND COALESCE(TRIM(email), '') = '' AND COALESCE(TRIM(phone), '') = '')"
constexpr std::string_view kListClientsSql = "SELECT " ORV_CLIENT_COLUMNS " FROM clients" ORV_LISTED_CLIENTS;

// ?1 the folded search or NULL, ?2 the limit; for a text of three characters or more ?3 the
// candidates, listed (a few, read and sorted) or found by the trigram index (many, the names
// walked in order up to the limit). The same test keeps the same rows either way.
#define ORV_SEARCHED_CLIENTS                                                                                  \
  " AND (?1 IS NULL OR holds_folded(?1, contact_name, company_name, nif, phone)) "                           \
  "ORDER BY contact_name COLLATE NOCASE, id LIMIT ?2"
// Without a text, or with one too short for the trigram index, the names are walked in order and
// the walk stops at the limit: the index holds what the filter and the test read.
constexpr std::string_view kSearchClientsSql = "SELECT " ORV_CLIENT_COLUMNS
    " FROM clients INDEXED BY idx_clients_search_order" ORV_LISTED_CLIENTS ORV_SEARCHED_CLIENTS;
const std::string& listed_client_search_sql() {
  static const std::string sql = fmt::format("SELECT " ORV_CLIENT_COLUMNS " FROM clients" ORV_LISTED_CLIENTS
                                             " AND id IN ({})" ORV_SEARCHED_CLIENTS,
                                             db::listed_candidates_sql(3));
  return sql;
}
const std::string& walked_client_search_sql() {
  static const std::string sql =
      fmt::format("SELECT " ORV_CLIENT_COLUMNS " FROM clients INDEXED BY idx_clients_search_order" ORV_LISTED_CLIENTS
                  " AND id IN ({})" ORV_SEARCHED_CLIENTS,
                  db::client_candidates_sql(3));
  return sql;
}
#undef ORV_SEARCHED_CLIENTS
#undef ORV_LISTED_CLIENTS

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

// Fills `c` in place, reusing the storage of its texts: the list reads tens of thousands of rows
// into one Client.
Result<void> read_client_row(const db::Row& r, Client& c) {
  if (r.column_count() != kClientColumns) {
    return fail_fmt("Invalid column count {}, expected {}", r.column_count(), kClientColumns);
  }
  c.id = TRY(r.get<int64_t>(0));
  TRY(r.get_into(1, c.company_name));
  TRY(r.get_into(2, c.contact_name));
  TRY(r.get_into(3, c.address));
  TRY(r.get_into(4, c.phone));
  TRY(r.get_into(5, c.email));
  TRY(r.get_into(6, c.nif));
  TRY(r.get_into(7, c.nis));
  TRY(r.get_into(8, c.ai));
  TRY(r.get_into(9, c.rc));
  TRY(r.get_into(10, c.notes));
  TRY(r.get_into(11, c.created_at));
  TRY(r.get_into(12, c.external_key));
  TRY(r.get_into(13, c.remote_id));
  TRY(r.get_into(14, c.remote_source));
  TRY(r.get_into(15, c.client_scope));
  c.sync_locked = TRY(r.get<int64_t>(16)) != 0;
  c.merged_into_id = TRY(r.get<std::optional<int64_t>>(17));
  TRY(r.get_into(18, c.archived_at));
  return {};
}

Result<Client> map_client_row(const db::Row& r) {
  Client c;
  TRY(read_client_row(r, c));
  return c;
}

// The list is written row by row as it is read, each row's JSON text kept with its sort key, and
// the texts are then joined in order: no list of records is held, and one Client's buffers serve
// every row. It is sorted here rather than by an ORDER BY because SQLite sorts whole rows and,
// for a large client file, spills them to temporary files.
class ClientListWriter {
 public:
  explicit ClientListWriter(size_t expected_rows) {
    rows_.reserve(expected_rows);
    // A row's text is about 450 bytes; the hint spares copying the whole text at each growth.
    texts_.reserve(expected_rows * 512);
  }

  void add(const Client& c) {
    const std::string& name = c.contact_name;
    const size_t name_at = folded_.size();
    folded_.resize(name_at + name.size());
    char* at = folded_.data() + name_at;
    for (size_t j = 0; j < name.size(); ++j) {
      const char ch = name[j];
      at[j] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
    }
    const size_t nul = name.find('\0');
    const size_t text_at = texts_.size();
    write_json(texts_, c);
    rows_.push_back(
        {name_at, name.size(), nul == std::string::npos ? name.size() : nul, text_at, texts_.size() - text_at});
  }

  // The order of SQLite's NOCASE collation: bytes compared with only A-Z folded to a-z, a prefix
  // first. Equal names keep the order the rows were read in, as a stable sort would.
  JsonText finish() {
    const char* names = folded_.data();
    std::sort(rows_.begin(), rows_.end(), [names](const Listed& x, const Listed& y) {
      // memcmp compares as unsigned char, as SQLite does. Names equal up to a NUL byte at the
      // same place are ordered by their lengths alone, whatever follows it.
      const size_t common = std::min(x.name_size, y.name_size);
      const bool cut = x.first_nul < common && x.first_nul == y.first_nul;
      if (const int c = std::memcmp(names + x.name_at, names + y.name_at, cut ? x.first_nul : common); c != 0) {
        return c < 0;
      }
      if (x.name_size != y.name_size) return x.name_size < y.name_size;
      return x.text_at < y.text_at;
    });
    return join_json_rows(texts_, rows_);
  }

 private:
  struct Listed {
    size_t name_at;  // in folded_
    size_t name_size;
    size_t first_nul;  // SQLite stops comparing at a NUL byte both names hold at the same place
    size_t text_at;    // in texts_, which holds the rows in the order they were read
    size_t text_size;
  };
  std::vector<Listed> rows_;
  std::string folded_;
  std::string texts_;
};

Result<std::string> read_scope(const db::Row& r) { return r.get<std::string>(0); }

// "desktop-client-" and the 32 lower-case hex digits of a random version-4 UUID: the stable key a
// client created here is known by on the marketplace.
Result<std::string> new_client_external_key() {
  auto u = random_uuid();
  if (!u) return fail("source aléatoire du système indisponible");
  return "desktop-client-" + uuid_hex(*u);
}

}  // namespace

Result<JsonText> list_clients(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.view"));
  auto st = TRY_PREFIX("Préparation requête", conn->prepare(kListClientsSql));
  // The count is only a size hint, so a failure to get it is no failure of the list.
  size_t expected = 0;
  if (auto all = conn->query_value<int64_t>("SELECT COUNT(*) FROM clients"); all && *all > 0) {
    expected = static_cast<size_t>(*all);
  }
  ClientListWriter list(expected);
  Client c;
  while (TRY_PREFIX("Lecture lignes", st.step())) {
    TRY_PREFIX("Lecture lignes", read_client_row(st.row(), c));
    list.add(c);
  }
  return list.finish();
}

Result<std::vector<Client>> search_clients(DbState& db, std::optional<std::string> search,
                                           std::optional<int64_t> limit) {
  constexpr int64_t kDefaultLimit = 20;
  constexpr int64_t kMaxLimit = 100;
  const int64_t wanted = limit ? std::clamp<int64_t>(*limit, 1, kMaxLimit) : kDefaultLimit;
  std::optional<std::string> folded;
  if (search) {
    const std::string_view term = text::trim(*search);
    if (!term.empty()) folded = text::fold_case(term);
  }
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.view"));
  if (auto match = folded ? db::trigram_query(*folded) : std::nullopt) {
    static const std::string candidates = db::client_candidates_sql(1);
    auto few = TRY_PREFIX("Recherche clients", db::few_candidates(*conn, candidates, *match));
    if (few) return conn->query_all(listed_client_search_sql(), map_client_row, folded, wanted, *few);
    return conn->query_all(walked_client_search_sql(), map_client_row, folded, wanted, *match);
  }
  // Two characters: the pair index's candidates, when they are few (none at all for a pair that no
  // client holds); else the names walked.
  if (auto pair = folded ? TRY_PREFIX("Recherche clients", db::client_pair_queries(*conn, *folded)) : std::nullopt) {
    static const std::string candidates = db::client_pair_candidates_sql(1);
    auto few = TRY_PREFIX("Recherche clients", db::few_candidates(*conn, candidates, pair->begins, pair->ends));
    if (few) return conn->query_all(listed_client_search_sql(), map_client_row, folded, wanted, *few);
  }
  return conn->query_all(kSearchClientsSql, map_client_row, folded, wanted);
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
                          conn->query_optional(
                              kFindDuplicateSql, [](const db::Row& r) { return r.get<int64_t>(0); }, in.contact_name,
                              in.company_name, in.address, in.phone, in.email));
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

Result<std::optional<std::string>> client_delete_refusal(db::Connection& conn, int64_t id) {
  auto scope = TRY_PREFIX("Vérification client",
                          conn.query_optional("SELECT client_scope FROM clients WHERE id=?1 AND is_system=0 "
                                              "AND archived_at IS NULL AND merged_into_id IS NULL",
                                              read_scope, id));
  if (!scope) return std::optional<std::string>(fmt::format("Client introuvable ({}).", id));
  if (*scope == "web") return std::optional<std::string>(std::string(kWebClientDeleteRefusal));

  const int64_t documents = TRY_PREFIX(
      "Vérification des factures", conn.query_value<int64_t>("SELECT COUNT(*) FROM documents WHERE client_id=?1", id));
  const int64_t delivery_notes =
      TRY_PREFIX("Vérification des bons de livraison",
                 conn.query_value<int64_t>("SELECT COUNT(*) FROM delivery_notes WHERE client_id=?1", id));
  if (documents > 0 || delivery_notes > 0) {
    return std::optional<std::string>(fmt::format(
        "Ce client est utilisé par {} facture(s) et {} bon(s) de livraison. Il ne peut pas être supprimé afin de "
        "préserver l'historique.",
        documents, delivery_notes));
  }
  return std::optional<std::string>{};
}

Result<void> delete_client_row(db::Connection& conn, int64_t id) {
  TRY_PREFIX("Nettoyage de la file client",
             conn.run("DELETE FROM sync_queue WHERE entity_type='client' AND local_id=?1 "
                      "AND status IN ('pending','failed','conflict')",
                      id));
  TRY_PREFIX("Suppression client", conn.run("DELETE FROM clients WHERE id = ?1", id));
  return {};
}

Result<void> delete_client(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "clients.edit"));
  if (auto refusal = TRY(client_delete_refusal(*conn, id))) return fail(std::move(*refusal));

  // A point-of-sale sale can still refuse the DELETE through its foreign key; the clean-up of the
  // waiting outbox entries must not outlive such a refusal, or the client's unsent changes are lost.
  auto tx = TRY_PREFIX("Suppression client", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(delete_client_row(*conn, id));
  TRY_PREFIX("Suppression client", tx.commit());
  return {};
}

}  // namespace orv
