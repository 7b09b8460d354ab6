// Resolving sync conflicts through the command: every refusal in its order, what each resolution
// leaves for a client and a product, the requeued local version, and that a failed resolution
// (the commit's included) leaves the conflict open, no transaction and the outbox on.
#include <gtest/gtest.h>

#include "core/json.h"
#include "parties/parties_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_int;
using test::sql_rows;
using test::sql_text;
using test::TestApp;

// The server id a recorded server side names.
std::string json_text(const char* server) {
  // Text that can't be parsed counts as an empty object, so it ends in the empty id below instead
  // of stopping the test.
  const Json v = parse_json(server).value_or(Json::object());
  // The first key present wins, in this order.
  for (const char* key : {"id", "remoteId", "remote_id"}) {
    // A string is taken without its quotes and a number is printed, so 7001 and "7001" give the
    // same id for the SQL that follows.
    if (v.contains(key)) return v[key].is_string() ? v[key].get<std::string>() : v[key].dump();
  }
  return "";
}

// Runs the real command on one application shared by the whole suite. Rows are not undone between
// tests, so each test makes its own records and addresses them by id. The checks that must hold
// after every test are in TearDown.
class ConflictResolution : public ::testing::Test {
 protected:
  static inline TestApp* app = nullptr;
  static void SetUpTestSuite() { app = new TestApp(); }
  static void TearDownTestSuite() { delete app; }
  void SetUp() override {
    // Removes the restricted account a test may have signed in, so its permissions don't carry
    // over into the next test.
    exec_sql(*app, "DELETE FROM sync_state WHERE key IN ('subaccount_id','subaccount_permissions')");
  }
  void TearDown() override {
    // Whatever happened, the shared connection is out of any transaction and the outbox is on.
    auto conn = app->state().db->lock();
    // Stops here if the lock failed, since the lines below use the connection.
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_FALSE((*conn)->in_transaction());
    // Outbox recording is a switch stored in the database. Left at '1' by a failed resolution, it
    // would affect every later test on this application. The read uses the connection already
    // locked here.
    EXPECT_EQ(sql_value("SELECT value FROM sync_runtime WHERE key='suppress_outbox'", **conn), "0");
  }
  static std::string sql_value(std::string_view sql, db::Connection& conn) {
    auto v = conn.query_value<std::string>(sql);
    // A failed query gives its error text, so the comparison in the caller fails and shows the
    // reason.
    return v ? *v : v.error();
  }

  // The extra columns and values are appended as they are, so both must begin with a comma and
  // match in number, such as ", is_system" with ", 1". The name also forms the identity key:
  // "Commit" gives desktop:Commit. The fixed company, phone, email and note let a test see which
  // local fields a resolution kept.
  static int64_t client(std::string_view name, std::string_view extra_columns = "",
                        std::string_view extra_values = "") {
    exec_sql(*app, fmt::format("INSERT INTO clients(contact_name, company_name, phone, email, notes, identity_key, "
                               "remote_id, remote_source{0}) VALUES('{1}', 'Soc', '0550', 'a@x.dz', 'note', "
                               "'desktop:{1}', 'r-old', 'desktop'{2})",
                               extra_columns, name, extra_values));
    // A new row gets the highest id, so this is the client just written.
    return sql_int(*app, "SELECT MAX(id) FROM clients");
  }
  // Both sides are bound as parameters and stored as given, which lets tests record broken JSON.
  // The lock is held only until the return, so it is free again before a test calls resolve.
  static int64_t conflict(std::string_view type, int64_t local_id, std::string_view local_json,
                          std::string_view server_json) {
    auto conn = app->state().db->lock();
    EXPECT_TRUE(conn) << conn.error();
    auto id = (*conn)->insert(
        "INSERT INTO sync_conflicts(entity_type, local_id, local_json, server_json) VALUES(?1, ?2, ?3, ?4)", type,
        local_id, local_json, server_json);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  // Answers the command's whole reply: {"ok":null} on success, or an object whose "error" holds
  // the message.
  static Json resolve(int64_t id, std::string_view resolution) {
    return app->call("resolve_sync_conflict", {{"id", id}, {"resolution", resolution}});
  }
  static std::string status_of(int64_t id) {
    // A plus sign marks a filled resolved_at, so "local+" is a conflict closed by the local
    // version and "open" one that was left untouched.
    return sql_text(*app, fmt::format("SELECT status || CASE WHEN resolved_at IS NULL THEN '' ELSE '+' END FROM "
                                      "sync_conflicts WHERE id={}",
                                      id));
  }
  // The entity's outbox rows as "status operation sync_id-length".
  static std::vector<std::string> queue_of(std::string_view type, int64_t id) {
    // The length tells who wrote a row: queue_rows makes ids of 32 hex digits, and the command
    // makes ids of 36 characters with dashes.
    return sql_rows(*app, fmt::format("SELECT status || ' ' || operation || ' ' || length(sync_id) FROM sync_queue "
                                      "WHERE entity_type='{}' AND local_id={} ORDER BY id",
                                      type, id));
  }
  static void queue_rows(std::string_view type, int64_t id) {
    // Clears what was already queued for the record, then writes one row in each of four states.
    // The tests can then tell the waiting states (pending, failed, conflict) from the sent one,
    // which a resolution has to leave in place.
    exec_sql(*app, fmt::format("DELETE FROM sync_queue WHERE entity_type='{0}' AND local_id={1};"
                               "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) "
                               "VALUES('{0}', {1}, 'upsert', 'x', 'pending', hex(randomblob(16))), "
                               "('{0}', {1}, 'upsert', 'x', 'failed', hex(randomblob(16))), "
                               "('{0}', {1}, 'upsert', 'x', 'conflict', hex(randomblob(16))), "
                               "('{0}', {1}, 'upsert', 'x', 'sent', hex(randomblob(16)))",
                               type, id));
  }
};

TEST_F(ConflictResolution, RefusalsComeInTheirOrder) {
  const int64_t c = client("Ordre");
  // Both sides are broken here, so an answer about the local one shows that it is parsed first.
  const int64_t bad_local = conflict("client", c, "{nope", "also bad");
  const int64_t bad_server = conflict("client", c, "{}", "[1,");
  // This account lacks the permission, yet the wrong words below must be reported as such: the
  // word is checked before the permission. The match is exact, so a capital or a space is enough
  // to refuse it.
  test::sign_in_subaccount(*app, R"(["clients.view"])");
  for (const char* wrong : {"Local", "", " local", "server ", "both"}) {
    EXPECT_EQ(resolve(bad_local, wrong)["error"], "Résolution de conflit invalide.") << wrong;
  }
  EXPECT_EQ(resolve(bad_local, "local")["error"], "Accès refusé : permission requise « sync.resolve_conflict ».");
  test::sign_in_subaccount(*app, R"(["sync.resolve_conflict"])");
  EXPECT_EQ(resolve(999999, "local")["error"], "Conflit introuvable ou déjà résolu.");
  // Both sides are parsed whichever way is chosen, so even "server" fails on a broken local side.
  for (const char* r : {"local", "server", "merged"}) {
    const std::string e = resolve(bad_local, r)["error"];
    EXPECT_TRUE(e.starts_with("Version locale JSON invalide : ")) << e;
    // The parser's own message must follow the prefix.
    EXPECT_GT(e.size(), std::string("Version locale JSON invalide : ").size());
  }
  EXPECT_TRUE(resolve(bad_server, "local")["error"].get<std::string>().starts_with("Version serveur JSON invalide : "));
  EXPECT_EQ(status_of(bad_local), "open");

  // The status alone decides whether a conflict is open. This one has no resolved_at and broken
  // JSON on its server side, but it is refused as already resolved before its content is parsed.
  exec_sql(*app, fmt::format("UPDATE sync_conflicts SET status='merged' WHERE id={}", bad_server));
  EXPECT_EQ(resolve(bad_server, "local")["error"], "Conflit introuvable ou déjà résolu.");
  // Keeps the broken conflict out of the database the later tests share.
  exec_sql(*app, fmt::format("DELETE FROM sync_conflicts WHERE id={}", bad_local));
}

TEST_F(ConflictResolution, LocalRequeuesTheRecordAndOtherTypesSupportOnlyLocal) {
  exec_sql(*app, "INSERT INTO suppliers(company_name) VALUES('Fournisseur A')");
  const int64_t supplier = sql_int(*app, "SELECT MAX(id) FROM suppliers");
  queue_rows("supplier", supplier);
  const int64_t refused = conflict("supplier", supplier, "{}", "{}");
  EXPECT_EQ(resolve(refused, "server")["error"],
            "La résolution effective n'est pas encore prise en charge pour le type d'entité « supplier ».");
  EXPECT_EQ(resolve(refused, "merged")["error"],
            "La résolution effective n'est pas encore prise en charge pour le type d'entité « supplier ».");
  // A refused resolution must leave both the conflict and the four outbox rows as they were, which
  // also lets the same conflict be resolved below.
  EXPECT_EQ(status_of(refused), "open");
  EXPECT_EQ(queue_of("supplier", supplier), (std::vector<std::string>{"pending upsert 32", "failed upsert 32",
                                                                      "conflict upsert 32", "sent upsert 32"}));

  EXPECT_EQ(dump_json(resolve(refused, "local")), R"({"ok":null})");
  EXPECT_EQ(status_of(refused), "local+");
  // The three waiting rows are replaced by one new pending row, so the record goes out once. The
  // sent row is history and stays.
  EXPECT_EQ(queue_of("supplier", supplier), (std::vector<std::string>{"sent upsert 32", "pending upsert 36"}));
  const std::string sync_id = sql_text(*app, fmt::format("SELECT sync_id FROM sync_queue WHERE entity_type='supplier' "
                                                         "AND local_id={} AND status='pending'",
                                                         supplier));
  // Position 14 opens the third group of the id: 8 digits, a dash, 4 digits and a dash come before
  // it.
  EXPECT_EQ(sync_id[14], '4');  // version 4
  EXPECT_EQ(sync_id.find_first_not_of("0123456789abcdef-"), std::string::npos);

  // A record that no longer exists keeps its deletion: its versions that can no longer be built
  // are given up, and with no server link left nothing more goes.
  const int64_t gone = client("Parti");
  exec_sql(*app, fmt::format("DELETE FROM clients WHERE id={}", gone));
  // Runs after the deletion, so anything the deletion queued is cleared too and only the four
  // known rows remain.
  queue_rows("client", gone);
  const int64_t orphan = conflict("client", gone, "{}", "{}");
  EXPECT_EQ(dump_json(resolve(orphan, "local")), R"({"ok":null})");
  EXPECT_EQ(status_of(orphan), "local+");
  // Of the three waiting rows one is left, marked as sent, beside the row that was sent before.
  // Both lengths are 32, so no new version was queued.
  EXPECT_EQ(queue_of("client", gone), (std::vector<std::string>{"sent upsert 32", "sent upsert 32"}));
}

// The conflict of a record deleted here: "local" keeps the deletion (queued again while the record
// is still linked to its server record), "server" takes what the server holds, a merge has nothing
// local to merge.
TEST_F(ConflictResolution, AConflictWhoseRecordIsGoneClosesEitherWay) {
  struct Case {
    const char* type;
    bool linked;
    const char* waiting;  // the record's waiting entry, if any
    const char* server;   // the conflict's server side
    const char* way;
    const char* queue;  // the record's waiting entries afterwards
    int64_t back;       // rows of the server's version made again
  };
  // Each case has its own server id, so a mapping left by one case can't satisfy the check of
  // another.
  const Case cases[] = {
      {"item", true, "delete", R"({"id":7001,"name":"Produit serveur"})", "local", "pending delete", 0},
      {"item", true, nullptr, R"({"id":7002,"name":"Produit serveur"})", "local", "pending delete", 0},
      {"item", false, nullptr, R"({"id":7003,"name":"Produit serveur"})", "local", "", 0},
      {"item", true, "delete", R"({"id":7004,"name":"Produit serveur"})", "server", "", 1},
      // The server took the deletion (no link left, nothing waiting): nothing comes back.
      {"item", false, nullptr, R"({"id":7005,"name":"Produit serveur"})", "server", "", 0},
      {"item", true, "delete", R"({"operation":"delete","remote_id":"7006"})", "server", "", 0},
      {"client", true, "delete", R"({"remoteId":"7007","contactName":"Client serveur"})", "local", "pending delete",
       0},
      {"client", true, "delete", R"({"remoteId":"7008","contactName":"Client serveur"})", "server", "", 1},
      {"client", false, nullptr, R"({"remoteId":"7009","contactName":"Client serveur"})", "server", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.type, c.way, c.server));
    const std::string type = c.type;
    // Removes what an earlier case brought back, since the last check of each case counts rows by
    // these names.
    exec_sql(*app, "DELETE FROM items WHERE designation='Produit serveur'; DELETE FROM clients WHERE "
                   "contact_name='Client serveur'");
    // The comma expression inserts the item first and then gives its id, so both types fit in one
    // initializer.
    const int64_t id = type == "item" ? (exec_sql(*app, "INSERT INTO items(designation, reference) VALUES('P', 'P')"),
                                         sql_int(*app, "SELECT MAX(id) FROM items"))
                                      : client("Supprimé");
    const std::string remote = json_text(c.server);
    // The two types are linked under different forms: an item by the bare server id, such as 7001,
    // and a client with a prefix, such as desktop:7007.
    if (c.linked)
      exec_sql(*app, fmt::format("INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('{}', {}, '{}')",
                                 type, id, type == "client" ? "desktop:" + remote : remote));
    // The record is deleted while the outbox is switched off, and its queue rows are cleared as
    // well. The waiting entry is then exactly what the case asks for. The switch has to go back to
    // '0' before the command runs, and TearDown checks it.
    exec_sql(*app, fmt::format("UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox'; DELETE FROM {} WHERE "
                               "id={}; UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox'; DELETE FROM "
                               "sync_queue WHERE entity_type='{}' AND local_id={}",
                               type == "item" ? "items" : "clients", id, type, id));
    if (c.waiting)
      exec_sql(*app, fmt::format("INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, "
                                 "sync_id) VALUES('{}', {}, '{}', 'x', 'pending', hex(randomblob(16)))",
                                 type, id, c.waiting));
    const int64_t k = conflict(type, id, R"({"operation":"delete"})", c.server);
    // The merge is tried first on the same conflict. It must be refused without closing it, or the
    // resolution that follows would not find it.
    EXPECT_EQ(resolve(k, "merged")["error"],
              fmt::format("Le {} de ce conflit a été supprimé sur ce poste : gardez la suppression (version locale) ou "
                          "rétablissez la version serveur.",
                          type == "item" ? "produit" : "client"));
    ASSERT_EQ(dump_json(resolve(k, c.way)), R"({"ok":null})");
    EXPECT_EQ(status_of(k), std::string(c.way) + "+");
    // Sent rows are left out, and COALESCE turns the null of an empty group into the empty text
    // used in the table. A linked record with nothing waiting must show a new "pending delete"
    // after "local"; after "server" the waiting deletion must be gone.
    EXPECT_EQ(sql_text(*app, fmt::format("SELECT COALESCE(group_concat(status || ' ' || operation, ', '), '') FROM "
                                         "sync_queue WHERE entity_type='{}' AND local_id={} AND status IN "
                                         "('pending','failed','conflict')",
                                         type, id)),
              c.queue);
    // A product is looked up through its mapping, so it may come back under another local id. A
    // client has to come back under its old id and carry the server id itself.
    const std::string back_sql =
        type == "item" ? fmt::format("SELECT COUNT(*) FROM items i JOIN remote_mappings m ON m.entity_type='item' AND "
                                     "m.local_id=i.id AND m.remote_id='{}' WHERE i.designation='Produit serveur'",
                                     remote)
                       : fmt::format("SELECT COUNT(*) FROM clients WHERE id={} AND contact_name='Client serveur' AND "
                                     "remote_id='{}'",
                                     id, remote);
    EXPECT_EQ(sql_int(*app, back_sql), c.back);
  }
}

TEST_F(ConflictResolution, ServerVersionReplacesTheClientAndMergeTakesOnlyItsIdentity) {
  struct Case {
    const char* server_json;
    const char* resolution;
    std::string expected;  // contact|company|address|phone|email|nif|nis|ai|rc|notes|remote_id|source|key|archived
  };
  // Server texts are trimmed and an empty one becomes null: " 77 " gives 77 and the email "" gives
  // null. With a server id the key becomes source:id, here marketplace:77; without one it stays
  // desktop:{name}. The contact falls back to the company name, then to a numbered default.
  // Numbers are not taken as id or source, so 42, 5 and 7 are ignored and " shop " is used. A
  // merge keeps the local fields and, when the server gives no id, r-old.
  const std::vector<Case> cases = {
      {R"({"server":{"remote_id":" 77 ","source":"marketplace","contactName":"  Amine ","phone":" 0661 ",
                     "address":"Oran","email":"","nif":"N1","nis":"S1","ai":"A1","rc":"R1","notes":"n",
                     "companyName":"Amine SARL"}})",
       "server", "Amine|Amine SARL|Oran|0661|<null>|N1|S1|A1|R1|n|77|marketplace|marketplace:77|<null>"},
      {R"({"companyName":"  Garage Nord "})", "server",
       "Garage Nord|Garage "
       "Nord|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|marketplace|desktop:{name}|"
       "<null>"},
      {R"({"company_name":"Garage Sud","name":"  "})", "server",
       "Garage Sud|Garage Sud|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|marketplace|"
       "desktop:{name}|<null>"},
      {"{}", "server",
       "Client Miravex "
       "#{id}|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|marketplace|desktop:{name}|"
       "<null>"},
      {R"({"id":42,"remoteId":5,"source":7,"remote_source":" shop "})", "server",
       "Client Miravex "
       "#{id}|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|shop|desktop:{name}|<null>"},
      {"{}", "merged",
       "{name}|Soc|<null>|0550|a@x.dz|<null>|<null>|<null>|<null>|note|r-old|marketplace|desktop:{name}|<null>"},
      {R"({"current":{"remoteId":"m-5","remoteSource":"web","contactName":"Ignored"}})", "merged",
       "{name}|Soc|<null>|0550|a@x.dz|<null>|<null>|<null>|<null>|note|m-5|web|web:m-5|<null>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resolution) + " " + c.server_json);
    const std::string name = fmt::format("Local {}", ++n);
    // The client starts both archived and merged. The last column read below is null only if the
    // resolution cleared both marks.
    const int64_t id = client(name, ", archived_at, merged_into_id", ", datetime('now'), 1");
    queue_rows("client", id);
    const int64_t k = conflict("client", id, "{}", c.server_json);
    ASSERT_EQ(dump_json(resolve(k, c.resolution)), R"({"ok":null})");
    std::string expected = c.expected;
    // Fills in the id and the name, known only once the row exists. Each search restarts from the
    // beginning, so a replacement must not contain its own placeholder; "Local 3" doesn't.
    for (auto [from, to] : {std::pair<std::string, std::string>{"{id}", std::to_string(id)}, {"{name}", name}}) {
      for (auto at = expected.find(from); at != std::string::npos; at = expected.find(from))
        expected.replace(at, from.size(), to);
    }
    EXPECT_EQ(sql_rows(*app, fmt::format("SELECT contact_name, company_name, address, phone, email, nif, nis, ai, rc, "
                                         "notes, remote_id, remote_source, identity_key, "
                                         "COALESCE(archived_at, merged_into_id) FROM clients WHERE id={}",
                                         id)),
              (std::vector<std::string>{expected}));
    EXPECT_EQ(status_of(k), std::string(c.resolution) + "+");
    // After "server" both sides hold the same version, so nothing waits to be sent. A merge makes
    // a version the server doesn't have yet, so one new row is queued.
    if (std::string_view(c.resolution) == "server") {
      EXPECT_EQ(queue_of("client", id), (std::vector<std::string>{"sent upsert 32"}));
    } else {
      EXPECT_EQ(queue_of("client", id), (std::vector<std::string>{"sent upsert 32", "pending upsert 36"}));
    }
  }

  // A system client is never rewritten.
  const int64_t system = client("Historique", ", is_system", ", 1");
  const int64_t k = conflict("client", system, "{}", R"({"name":"X"})");
  EXPECT_EQ(resolve(k, "server")["error"], fmt::format("Client local introuvable pour le conflit #{}.", system));
  EXPECT_EQ(resolve(k, "merged")["error"], fmt::format("Client local introuvable pour le conflit #{}.", system));
  EXPECT_EQ(status_of(k), "open");
  // Wrapper keys that hold no object are passed over and the outer object is used, so this
  // conflict gets as far as the search for the client.
  const int64_t not_object = conflict("client", system, "{}", R"({"server":[1],"payload":"x"})");
  EXPECT_EQ(resolve(not_object, "server")["error"],
            "Client local introuvable pour le conflit #" + std::to_string(system) + ".");
  // An array at the top is refused before the client is looked up: the client is the same unusable
  // one, but the message is about the content.
  const int64_t array = conflict("client", system, "{}", "[1]");
  EXPECT_EQ(resolve(array, "server")["error"], "Le contenu serveur du conflit client n'est pas un objet JSON.");
}

TEST_F(ConflictResolution, ItemConflictsRebuildTheProductFromTheServerOrMergeTheLocalFields) {
  // last_insert_rowid() links the mapping to the item inserted just before it, so the two
  // statements must stay together in this order.
  exec_sql(*app,
           "INSERT INTO items(reference, designation, unit_price_ht) VALUES('LOC-1', 'Désignation locale', 20);"
           "INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', last_insert_rowid(), '5001')");
  const int64_t item =
      sql_int(*app, "SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id='5001'");
  // The id "x" can't be used, so the resolution depends on the mapping to 5001. "name" must win
  // over "designation", and "slug" becomes the reference.
  const std::string server =
      R"({"product":{"id":"x","name":"Nom serveur","slug":"SRV-1","unit_price":10,"description":null,
                     "designation":"ignored","published":true}})";
  // The preference is reversed on the local side: here "designation" must win over "name".
  const std::string local = R"({"designation":"Désignation locale","reference":"LOC-1","unitPriceHt":20,
                                "published":false,"name":"not first"})";

  queue_rows("item", item);
  int64_t k = conflict("item", item, local, server);
  ASSERT_EQ(dump_json(resolve(k, "server")), R"({"ok":null})");
  EXPECT_EQ(sql_rows(*app, fmt::format("SELECT reference, designation, unit_price_ht FROM items WHERE id={}", item)),
            (std::vector<std::string>{"SRV-1|Nom serveur|10"}));
  EXPECT_EQ(queue_of("item", item), (std::vector<std::string>{"sent upsert 32"}));
  EXPECT_EQ(status_of(k), "server+");

  // The item row holds the server's values at this point. Getting LOC-1 and 20 back therefore
  // shows that a merge takes the local fields from the conflict's recorded local side and not from
  // the current row.
  k = conflict("item", item, local, server);
  ASSERT_EQ(dump_json(resolve(k, "merged")), R"({"ok":null})");
  EXPECT_EQ(sql_rows(*app, fmt::format("SELECT reference, designation, unit_price_ht FROM items WHERE id={}", item)),
            (std::vector<std::string>{"LOC-1|Désignation locale|20"}));
  EXPECT_EQ(queue_of("item", item), (std::vector<std::string>{"sent upsert 32", "pending upsert 36"}));

  // No usable server id and no mapping; then a blank name.
  exec_sql(*app, "INSERT INTO items(reference, designation) VALUES('ORPH', 'Orphelin')");
  const int64_t orphan = sql_int(*app, "SELECT MAX(id) FROM items");
  // A fractional id is no usable server id, and this item has no mapping to fall back on.
  k = conflict("item", orphan, "{}", R"({"name":"A","id":1.5})");
  EXPECT_EQ(resolve(k, "server")["error"], "Le conflit article ne contient aucun identifiant distant exploitable.");
  // With a mapping that isn't a number the answer must stay the same. The conflict is still open
  // after the first refusal, so it can be tried again.
  exec_sql(*app, fmt::format("INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', {}, 'abc')",
                             orphan));
  EXPECT_EQ(resolve(k, "server")["error"], "Le conflit article ne contient aucun identifiant distant exploitable.");
  // A blank local designation is an error; the merge doesn't fall back to the server's "Nom".
  k = conflict("item", item, R"({"designation":"  "})", R"({"id":5001,"name":"Nom"})");
  EXPECT_EQ(resolve(k, "merged")["error"], "Le conflit article ne contient aucune désignation exploitable.");
  EXPECT_EQ(resolve(conflict("item", item, "{}", R"("text")"), "server")["error"],
            "Le contenu serveur du conflit article n'est pas un objet JSON.");
  EXPECT_EQ(status_of(k), "open");
}

TEST_F(ConflictResolution, AFailedCommitRollsBackAndSwitchesTheOutboxBackOn) {
  const int64_t c = client("Commit");
  // Four known rows make it visible below whether the rollback restored the outbox too.
  queue_rows("client", c);
  const int64_t k = conflict("client", c, "{}", R"({"name":"Serveur"})");
  // A deferred foreign key broken inside the transaction makes only its COMMIT fail.
  exec_sql(*app,
           "CREATE TABLE t_parent(id INTEGER PRIMARY KEY);"
           "CREATE TABLE t_child(p INTEGER REFERENCES t_parent(id) DEFERRABLE INITIALLY DEFERRED);"
           "CREATE TRIGGER t_fail AFTER UPDATE ON sync_conflicts BEGIN INSERT INTO t_child VALUES(9); END;");
  // The trigger's row points to parent 9, which doesn't exist. The check is deferred, so every
  // statement of the resolution succeeds and only the commit is refused.
  EXPECT_EQ(resolve(k, "server")["error"], "Validation de la résolution : FOREIGN KEY constraint failed");
  // The trigger has to go, or the resolution at the end would fire it again.
  exec_sql(*app, "DROP TRIGGER t_fail; DROP TABLE t_child; DROP TABLE t_parent;");
  EXPECT_EQ(status_of(k), "open");
  EXPECT_EQ(sql_text(*app, fmt::format("SELECT contact_name FROM clients WHERE id={}", c)), "Commit");
  // All four rows are back, so the removal of the waiting ones was undone together with the client
  // and the conflict.
  EXPECT_EQ(queue_of("client", c).size(), 4u);
  // Once the cause is gone the same resolution goes through.
  EXPECT_EQ(dump_json(resolve(k, "server")), R"({"ok":null})");
}

}  // namespace
}  // namespace orv
