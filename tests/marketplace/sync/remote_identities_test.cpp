// Remote identities and conflict records on the program's own connection: the mapping rules of
// both directions, the client identities and their stale rows, the outbox switch, and the open
// conflict that keeps its first local side.
#include <gtest/gtest.h>

#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/sync_conflicts.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using test::TestApp;

// One program serves the whole suite, so the tests share its database and rely on SetUp to empty
// the tables. SetUp does not touch sync_runtime: a test that changes the outbox switch must leave
// it off again.
class RemoteIdentities : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite; each test then pays only for the deletions in
  // SetUp.
  static void SetUpTestSuite() { app_ = new TestApp(); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    // The outbox is emptied last, so that an entry queued by one of the earlier deletions would go
    // with the rest.
    test::exec_sql(*app_,
                   "DELETE FROM remote_mappings; DELETE FROM client_remote_identities; DELETE FROM sync_conflicts;"
                   "DELETE FROM clients; DELETE FROM sync_queue;");
  }

  static TestApp& app() { return *app_; }

  // A client row placed directly; `state` is "live", "archived" or "merged".
  int64_t client(std::string_view state = "live") {
    auto conn = app().state().db->lock();
    EXPECT_TRUE(conn);
    // The one bound value is used twice through ?1. A CASE without ELSE gives NULL, so "live"
    // leaves both columns empty, while "archived" and "merged" each fill their own.
    auto id = (*conn)->insert(
        "INSERT INTO clients(contact_name, archived_at, merged_into_id) VALUES('C', "
        "CASE WHEN ?1='archived' THEN datetime('now') END, CASE WHEN ?1='merged' THEN 1 END)",
        state);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  // Answers whatever `f` returns, including nothing. A void callback matters because the ASSERT
  // macros can only be used in a function without a return value.
  template <class F>
  auto on_conn(F&& f) {
    auto conn = app().state().db->lock();
    EXPECT_TRUE(conn) << conn.error();
    return f(**conn);
  }

  // Joins the columns of each row with "|". Unlike the reader of PulledDb it asks for text only,
  // which is why the queries below cast their integer ids.
  std::vector<std::string> rows(std::string_view sql) {
    return on_conn([&](db::Connection& c) {
      auto r = c.query_all(sql, [](const db::Row& row) -> Result<std::string> {
        std::string s;
        for (int i = 0; i < row.column_count(); ++i) {
          if (i) s += "|";
          s += row.is_null(i) ? "NULL" : TRY(row.get<std::string>(i));
        }
        return s;
      });
      EXPECT_TRUE(r) << r.error();
      return r.value_or(std::vector<std::string>{});
    });
  }
  // The second sort column is the id already cast to text, so 10 would come before 9. Keep that in
  // mind when adding expected rows.
  std::vector<std::string> mappings() {
    return rows("SELECT entity_type, CAST(local_id AS TEXT), remote_id FROM remote_mappings ORDER BY 1, 2");
  }
  std::vector<std::string> identities() {
    return rows(
        "SELECT source, remote_id, CAST(client_id AS TEXT), identity_key FROM client_remote_identities ORDER BY 4");
  }

  // The answer is the local id that holds the identifier after the call, which may be another one
  // than `local`.
  Result<int64_t> map(std::string_view type, int64_t local, std::string_view remote) {
    return on_conn([&](db::Connection& c) { return query_remote_mapping(c, type, local, remote); });
  }

 private:
  // GoogleTest makes a new fixture object for each test, so the shared program has to live in a
  // static member.
  static TestApp* app_;
};
TestApp* RemoteIdentities::app_ = nullptr;

TEST_F(RemoteIdentities, NonClientMappingsReplaceTheirIdentifierAndYieldToAnExistingOne) {
  // Repeating the same call is harmless: it answers the same id, and the list below holds one row.
  EXPECT_EQ(map("item", 3, "12"), 3);
  EXPECT_EQ(map("item", 3, "12"), 3);
  EXPECT_EQ(map("item", 3, "15"), 3);  // the new identifier replaces the old one
  EXPECT_EQ(mappings(), (std::vector<std::string>{"item|3|15"}));

  EXPECT_EQ(map("supplier", 7, "15"), 7);  // same identifier, another type: no clash
  EXPECT_EQ(map("supplier", 9, "15"), 7);  // already mapped to 7: nothing written
  // The refused supplier 9 has left no row, and the item and the supplier share the identifier 15
  // because the type is part of the match.
  EXPECT_EQ(mappings(), (std::vector<std::string>{"item|3|15", "supplier|7|15"}));
}

TEST_F(RemoteIdentities, ClientMappingsRegisterEachIdentityAndKeepTheFirstIdentifier) {
  const int64_t c = client();
  const std::string cs = std::to_string(c);
  // The text is split at its first colon: desktop:12:3 becomes source desktop and id 12:3. Without
  // a colon, as in 417, the source is legacy.
  EXPECT_EQ(map("client", c, "desktop:12"), c);
  EXPECT_EQ(map("client", c, "marketplace:40"), c);
  EXPECT_EQ(map("client", c, "417"), c);
  EXPECT_EQ(map("client", c, "desktop:12:3"), c);
  // Four identifiers were given, but the mapping keeps the first one. The other three live on only
  // as identities.
  EXPECT_EQ(mappings(), (std::vector<std::string>{"client|" + cs + "|desktop:12"}));
  EXPECT_EQ(identities(),
            (std::vector<std::string>{"desktop|12|" + cs + "|desktop:12", "desktop|12:3|" + cs + "|desktop:12:3",
                                      "legacy|417|" + cs + "|legacy:417", "marketplace|40|" + cs + "|marketplace:40"}));

  // An identity held by another live client stays there and no mapping is written for this one.
  const int64_t other = client();
  // The answer is the client that already owns the identity, so a caller must go on with the
  // returned id and not with the one it passed.
  EXPECT_EQ(map("client", other, "marketplace:40"), c);
  EXPECT_EQ(mappings().size(), 1u);
  EXPECT_EQ(identities().size(), 4u);
}

TEST_F(RemoteIdentities, StaleIdentitiesAreDroppedAndRefusalsNameTheClient) {
  for (const char* state : {"archived", "merged"}) {
    SCOPED_TRACE(state);
    // Called by hand because GoogleTest runs it once per test, while the second state also needs
    // empty tables.
    SetUp();
    const int64_t gone = client(state);
    const int64_t live = client();
    test::exec_sql(app(),
                   "INSERT INTO client_remote_identities(source, remote_id, client_id, identity_key) VALUES"
                   "('marketplace','40'," +
                       std::to_string(gone) + ",'marketplace:40')");
    auto found = on_conn([&](db::Connection& conn) { return find_identity_client(conn, "marketplace", "40"); });
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, gone);  // found whether or not the client is live

    // The row held by the gone client does not block the live one: the identity moves over and no
    // second row appears.
    EXPECT_EQ(on_conn([&](db::Connection& conn) { return register_client_identity(conn, "marketplace", "40", live); }),
              live);
    EXPECT_EQ(identities(), (std::vector<std::string>{"marketplace|40|" + std::to_string(live) + "|marketplace:40"}));

    // Refusing a client that is not live still keeps the deletion of the stale row.
    test::exec_sql(app(),
                   "INSERT INTO client_remote_identities(source, remote_id, client_id, identity_key) VALUES"
                   "('desktop','5'," +
                       std::to_string(gone) + ",'desktop:5')");
    auto refused = on_conn([&](db::Connection& conn) { return register_client_identity(conn, "desktop", "5", gone); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Client " + std::to_string(gone) + " n'existe pas ou est archivé");
    // The row left is marketplace:40. The one for desktop:5 is gone although the call was refused,
    // so the deletion comes before the check of the client and is not undone.
    EXPECT_EQ(identities().size(), 1u);
    // No such client exists. The refusal has the same words as for an archived one, and the check
    // below shows that no mapping was written.
    auto unknown = map("client", 999999, "desktop:77");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Client 999999 n'existe pas ou est archivé");
    EXPECT_TRUE(mappings().empty());
  }
  // An unknown identity is a success holding an empty optional, not an error; callers have to test
  // both levels.
  auto none = on_conn([&](db::Connection& conn) { return find_identity_client(conn, "desktop", "nope"); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(RemoteIdentities, IdentityInsertFailureCarriesTheKey) {
  const int64_t a = client();
  const int64_t b = client();
  // identity_key is unique on its own: a row of another (source, remote id) holding the same text.
  test::exec_sql(app(),
                 "INSERT INTO client_remote_identities(source, remote_id, client_id, identity_key) VALUES"
                 "('x','y'," +
                     std::to_string(a) + ",'desktop:9')");
  // Looking for source desktop and id 9 finds nothing, as the planted row is (x, y). The insert
  // then builds the key desktop:9, which that row already holds.
  auto r = on_conn([&](db::Connection& conn) { return register_client_identity(conn, "desktop", "9", b); });
  ASSERT_FALSE(r);
  // The database's own message does not say which value clashed, so the key is put in front of it.
  EXPECT_EQ(r.error(),
            "Enregistrement de l'identité cliente desktop:9 : UNIQUE constraint failed: "
            "client_remote_identities.identity_key");
}

TEST_F(RemoteIdentities, SuppressOutboxSilencesTheGuardedTriggersAndCreatesItsRow) {
  // Starts without the switch's row, so the call has to create it and cannot rely on an update.
  test::exec_sql(app(), "DELETE FROM sync_runtime");
  on_conn([](db::Connection& c) { ASSERT_TRUE(set_suppress_outbox(c, true)); });
  EXPECT_EQ(rows("SELECT key, value FROM sync_runtime"), (std::vector<std::string>{"suppress_outbox|1"}));
  // This client is inserted while the switch is on and must leave no trace in the outbox.
  client();
  EXPECT_TRUE(rows("SELECT sync_id FROM sync_queue").empty());
  on_conn([](db::Connection& c) { ASSERT_TRUE(set_suppress_outbox(c, false)); });
  // Switching off writes 0 into the same row; the row is neither removed nor doubled.
  EXPECT_EQ(rows("SELECT value FROM sync_runtime"), (std::vector<std::string>{"0"}));
  client();
  // One entry for two clients: only the second insert was queued, and the first is not caught up
  // later.
  EXPECT_EQ(rows("SELECT entity_type, operation FROM sync_queue"), (std::vector<std::string>{"client|upsert"}));
}

TEST_F(RemoteIdentities, OpenConflictKeepsItsFirstLocalSideAndAResolvedOneStays) {
  auto record = [&](std::string_view type, int64_t id, std::string_view local, std::string_view server) {
    on_conn([&](db::Connection& c) {
      auto r = record_sync_conflict(c, type, id, local, server);
      ASSERT_TRUE(r) << r.error();
    });
  };
  const std::string q =
      "SELECT entity_type, CAST(local_id AS TEXT), local_json, server_json, status FROM "
      "sync_conflicts ORDER BY id";
  // The second call for client 4 finds its conflict open and replaces only the server side, giving
  // v 1 with s 2. Supplier 4 shares the number but gets its own row.
  record("client", 4, R"({"v":1})", R"({"s":1})");
  record("client", 4, R"({"v":2})", R"({"s":2})");
  record("supplier", 4, "{}", "{}");
  EXPECT_EQ(rows(q), (std::vector<std::string>{R"(client|4|{"v":1}|{"s":2}|open)", "supplier|4|{}|{}|open"}));

  test::exec_sql(app(),
                 "UPDATE sync_conflicts SET status='local', resolved_at=datetime('now') WHERE entity_type='client'");
  // The client's earlier conflict is closed by now, so a third row is opened with both new sides,
  // and the decided one keeps its content.
  record("client", 4, R"({"v":3})", R"({"s":3})");
  EXPECT_EQ(rows(q), (std::vector<std::string>{R"(client|4|{"v":1}|{"s":2}|local)", "supplier|4|{}|{}|open",
                                               R"(client|4|{"v":3}|{"s":3}|open)"}));
}

}  // namespace
}  // namespace orv
