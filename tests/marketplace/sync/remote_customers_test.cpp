// Marketplace customers as local clients: one client per identity, web or local by source,
// found again by identity (and revived) or by mapping, the server's fields winning over the stored
// ones while blanks keep what is stored, and a waiting local edit kept as a conflict.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "marketplace/sync/remote_customers.h"
#include "marketplace/sync/pulled_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The PulledDb base belongs to the fixture object, and GoogleTest builds a new fixture for each
// test, so clients, identities and outbox rows of one test are not seen by the next.
class RemoteCustomersTest : public test::PulledTest {
 protected:
  // Hands the result back unchecked so that a test can look at a refusal. Nothing opens a
  // transaction around the call, so whatever was written before a failure stays in the database.
  Result<void> merge(const Json& customers) {
    return on_conn([&](db::Connection& c) { return merge_remote_customer(c, customers); });
  }
  // ASSERT_TRUE in a helper leaves only the helper: after a failed merge the test is marked failed
  // but goes on to its next line.
  void merge_ok(const Json& customers) {
    auto r = merge(customers);
    ASSERT_TRUE(r) << r.error();
  }
  // Reads the identity table and not the identity_key column of clients, so an id found here also
  // shows that the identity row was written. The key is "source:remote id" and goes into the SQL
  // as it is, so it must hold no quote.
  int64_t client_of(std::string_view identity_key) {
    return count(fmt::format("SELECT client_id FROM client_remote_identities WHERE identity_key='{}'", identity_key));
  }
  // Joining with || gives NULL as soon as one part is NULL, hence a COALESCE on each column that
  // may be empty. The order is contact, company, address, phone, email, nif, external key, remote
  // id, remote source, identity key, scope, lock.
  std::string client_row(int64_t id) {
    return text(fmt::format(
        "SELECT contact_name||'|'||COALESCE(company_name,'<null>')||'|'||COALESCE(address,'<null>')||'|'||"
        "COALESCE(phone,'<null>')||'|'||COALESCE(email,'<null>')||'|'||COALESCE(nif,'<null>')||'|'||"
        "COALESCE(external_key,'<null>')||'|'||COALESCE(remote_id,'<null>')||'|'||COALESCE(remote_source,'<null>')||'|'"
        "||COALESCE(identity_key,'<null>')||'|'||client_scope||'|'||sync_locked FROM clients WHERE id={}",
        id));
  }
};

TEST_F(RemoteCustomersTest, ValuesThatAreNoListAndCustomersWithoutIdChangeNothing) {
  // Compared with the count at the start and not with zero, so the test holds whatever clients a
  // fresh database begins with.
  const int64_t before = count("SELECT COUNT(*) FROM clients");
  // A lone object is not taken as a list of one, even with a usable id. Each of these values is a
  // success that writes nothing, not an error.
  for (const Json& v : {Json::object({{"id", 1}}), Json("abc"), Json(nullptr), Json(5)}) merge_ok(v);
  // Unusable elements are passed over without failing the list. The second one shows that a
  // present remote_id decides even when it is null: the valid id 3 beside it is not tried. A
  // fraction and a boolean are no identifiers either.
  merge_ok(Json::array({{{"id", 41.7}},
                        {{"remote_id", nullptr}, {"id", 3}},
                        {{"remote_id", true}},
                        {{"name", "x"}},
                        Json("not an object")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_remote_identities"), 0);
}

TEST_F(RemoteCustomersTest, ANewCustomerBecomesOneClientOfItsSourcesScope) {
  // The number 417 without a source and the text "417" both give the key marketplace:417, while
  // the source desktop gives desktop:417. Three elements therefore make two clients.
  merge_ok(Json::array(
      {{{"id", 417}}, {{"id", 417}, {"remote_source", "desktop"}}, {{"remote_id", "417"}, {"name", "Doublon"}}}));
  const int64_t web = client_of("marketplace:417");
  const int64_t local = client_of("desktop:417");
  EXPECT_NE(web, local);
  // The repeated identity of the third element is dropped: the first one's default name stays.
  EXPECT_EQ(client_row(web),
            "Client marketplace #417|Client marketplace #417|<null>|<null>|<null>|<null>|<null>|417|marketplace|"
            "marketplace:417|web|1");
  // The desktop client differs from the web one in scope and lock: local and 0 against web and 1.
  // Without a name, both the contact and the company take the default built from the source and
  // the id.
  EXPECT_EQ(
      client_row(local),
      "Client desktop #417|Client desktop #417|<null>|<null>|<null>|<null>|<null>|417|desktop|desktop:417|local|0");
  // The source is part of the mapped identifier, which keeps the two customers numbered 417 apart
  // in the same entity type.
  EXPECT_THAT(rows("SELECT local_id, remote_id FROM remote_mappings WHERE entity_type='client' ORDER BY local_id"),
              ElementsAre(fmt::format("{}|marketplace:417", web), fmt::format("{}|desktop:417", local)));
  // The inserts and updates queued the clients; the merge drops those entries again.
  EXPECT_THAT(queue_of("client"), IsEmpty());

  // A web client is the server's: the local commands refuse it, a local one they accept.
  EXPECT_EQ(app.error("update_client", {{"id", web}, {"input", {{"contactName", "X"}}}}),
            "Ce client Web est géré par le serveur. La modification locale est désactivée.");
  EXPECT_EQ(app.error("delete_client", {{"id", web}}),
            "Ce client Web est géré par le serveur. La suppression locale est désactivée.");
  // The same command passes on the desktop client, whose row above ends in local|0.
  app.ok("update_client", {{"id", local}, {"input", {{"contactName", "Renommé"}}}});
}

TEST_F(RemoteCustomersTest, NamesAreTrimmedAsUnicodeTextAndFallBackInOrder) {
  // Client a is wrapped in a no-break space and an ideographic space, which a trim of ASCII blanks
  // alone would leave. Client b has a blank name, so its contact_name is used. Client c gives its
  // company as a number, next to a usable alias.
  merge_ok(Json::array({
      {{"remote_id", "a"}, {"name", "\u00a0Nadia\u3000"}},
      {{"remote_id", "b"}, {"name", " "}, {"companyName", "\tSARL Atlas "}, {"contact_name", " Karim "}},
      {{"remote_id", "c"}, {"name", "Nom"}, {"companyName", 5}, {"company_name", "ignorée"}},
  }));
  // With no company given, the company name is a copy of the trimmed contact name.
  EXPECT_EQ(
      text(fmt::format("SELECT contact_name||'|'||company_name FROM clients WHERE id={}", client_of("marketplace:a"))),
      "Nadia|Nadia");
  // The blank name counts as missing, and the contact and the company are each trimmed from their
  // own key.
  EXPECT_EQ(
      text(fmt::format("SELECT contact_name||'|'||company_name FROM clients WHERE id={}", client_of("marketplace:b"))),
      "Karim|SARL Atlas");
  // A present key of another kind hides its alias in the merge: the company falls back to the name.
  EXPECT_EQ(
      text(fmt::format("SELECT contact_name||'|'||company_name FROM clients WHERE id={}", client_of("marketplace:c"))),
      "Nom|Nom");
}

TEST_F(RemoteCustomersTest, ALaterPullReplacesGivenFieldsAndKeepsBlanksAndTheExternalKey) {
  // The first pull fills each field that the second one then replaces, blanks or contests, so that
  // each rule has a stored value to act on.
  merge_ok(Json::array({{{"remote_id", "9"},
                         {"name", "Ali"},
                         {"phone", "0555"},
                         {"email", "a@x.dz"},
                         {"nif", "N1"},
                         {"external_key", "ek-1"},
                         {"address", "Oran"}}}));
  const int64_t id = client_of("marketplace:9");
  // A local edit already pushed: nothing of the client waits any more.
  sql(fmt::format("UPDATE clients SET notes='à garder', nis='NIS' WHERE id={}; DELETE FROM sync_queue", id));
  // Name and email carry new values. The empty phone, the nif made of blanks and the null address
  // count as not given, and the second external key competes with the one already stored.
  merge_ok(Json::array({{{"remote_id", "9"},
                         {"name", "Ali B"},
                         {"phone", ""},
                         {"email", "b@x.dz"},
                         {"nif", "  "},
                         {"externalKey", "ek-2"},
                         {"address", nullptr}}}));
  EXPECT_EQ(client_of("marketplace:9"), id);
  // Only the name, the company that follows it, and the email have changed. Oran, 0555 and N1
  // survive their blanks, and ek-1 is not replaced by ek-2.
  EXPECT_EQ(client_row(id), "Ali B|Ali B|Oran|0555|b@x.dz|N1|ek-1|9|marketplace|marketplace:9|web|1");
  // The customer carries neither notes nor nis, so an update must leave both local values alone.
  EXPECT_EQ(text(fmt::format("SELECT notes||'|'||nis FROM clients WHERE id={}", id)), "à garder|NIS");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE identity_key='marketplace:9'"), 1);
}

TEST_F(RemoteCustomersTest, AnAddressThatIsNoTextIsStoredAsCompactJsonAndNullAsNothing) {
  // Three kinds of address: an object, a null and a text with blanks around it.
  merge_ok(Json::array({{{"remote_id", "1"}, {"address", {{"ville", "Oran"}, {"code", 31000}}}},
                        {{"remote_id", "2"}, {"address", nullptr}},
                        {{"remote_id", "3"}, {"address", "  Blida "}}}));
  // The object is written without spaces and with its keys sorted, so code comes before ville
  // although it was given after it.
  EXPECT_EQ(text(fmt::format("SELECT address FROM clients WHERE id={}", client_of("marketplace:1"))),
            R"({"code":31000,"ville":"Oran"})");
  EXPECT_EQ(text(fmt::format("SELECT address FROM clients WHERE id={}", client_of("marketplace:2"))), "<null>");
  // Handed over as it stands, a text keeps its blanks.
  EXPECT_EQ(text(fmt::format("SELECT address FROM clients WHERE id={}", client_of("marketplace:3"))), "  Blida ");
}

TEST_F(RemoteCustomersTest, AnArchivedOrMergedClientIsRevivedByItsIdentityButRefusedByItsMappingAlone) {
  merge_ok(Json::array({{{"remote_id", "5"}, {"name", "Revenant"}}}));
  const int64_t id = client_of("marketplace:5");
  // Undoes by hand all that the merge had set, and adds the archive date and the merge target, so
  // that the next pull has four columns to restore.
  sql(
      fmt::format("UPDATE clients SET archived_at=datetime('now'), merged_into_id=1, client_scope='local', "
                  "sync_locked=0 WHERE id={}",
                  id));
  merge_ok(Json::array({{{"remote_id", "5"}, {"name", "Revenant"}}}));
  // Each dash stands for a column that is NULL again. The text "--web1" thus reads: not archived,
  // not merged, scope web, locked.
  EXPECT_EQ(
      text(fmt::format("SELECT COALESCE(archived_at,'-')||COALESCE(merged_into_id,'-')||client_scope||sync_locked "
                       "FROM clients WHERE id={}",
                       id)),
      "--web1");

  // Reached only through its mapping (no identity row), an archived client is refused as it is.
  sql(
      fmt::format("DELETE FROM client_remote_identities WHERE client_id={}; "
                  "UPDATE clients SET archived_at='2024-01-01 00:00:00', contact_name='Ancien' WHERE id={}",
                  id, id));
  // The mapping written by the first merge still leads to the client. That path demands a live
  // client, where the identity path revives one.
  auto refused = merge(Json::array({{{"remote_id", "5"}, {"name", "Nouveau"}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Client {} n'existe pas ou est archivé", id));
  // The name and the archive date are unchanged, so the refusal comes before any write to the
  // client.
  EXPECT_EQ(text(fmt::format("SELECT contact_name||'|'||archived_at FROM clients WHERE id={}", id)),
            "Ancien|2024-01-01 00:00:00");
}

TEST_F(RemoteCustomersTest, AClientFoundAgainTakesTheRemoteKeysOnlyUnderItsOwnIdentityKey) {
  struct Case {
    const char* reached_by;  // the row that leads the customer to client 50
    const char* old_key;     // SQL literal
    const char* expected;    // remote_id|remote_source|identity_key afterwards
  };
  // The mapping holds source and id in one text, while the identity row below also has them in
  // separate columns.
  const std::string by_mapping =
      "INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('client', 50, 'marketplace:12')";
  const std::string by_identity =
      "INSERT INTO client_remote_identities(source, remote_id, client_id, identity_key) "
      "VALUES('marketplace', '12', 50, 'marketplace:12')";
  // Reached by its mapping, a client without a key first receives it, so the merge then sees its
  // own key; reached by its identity, its key is left as it was until the merge fills a blank one.
  for (const Case& c : {Case{"mapping", "NULL", "12|marketplace|marketplace:12"},
                        Case{"mapping", "''", "12|marketplace|marketplace:12"},
                        Case{"identity", "NULL", "12|marketplace|marketplace:12"},
                        Case{"identity", "''", "local-7|desktop|marketplace:12"},
                        Case{"identity", "'desktop:77'", "local-7|desktop|desktop:77"}}) {
    SCOPED_TRACE(std::string(c.reached_by) + " " + c.old_key);
    // Each case reuses client 50 and expects a single client at the end, so the rows of the case
    // before must go.
    sql("DELETE FROM remote_mappings; DELETE FROM client_remote_identities; DELETE FROM clients");
    // The insert queues the client. Without the closing DELETE that entry would count as a waiting
    // edit, and the merge would record a conflict instead of writing.
    sql(
        fmt::format("INSERT INTO clients(id, contact_name, remote_id, remote_source, identity_key) "
                    "VALUES(50, 'Local', 'local-7', 'desktop', {}); {}; DELETE FROM sync_queue",
                    c.old_key, std::string_view(c.reached_by) == "mapping" ? by_mapping : by_identity));
    // The id is a number here and a text in the prepared rows; both lead to the key
    // marketplace:12.
    merge_ok(Json::array({{{"remote_id", 12}, {"name", "Du serveur"}}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 1);
    EXPECT_EQ(client_of("marketplace:12"), 50);
    // The server's name is written in all five cases. Reached by identity, a NULL key takes all
    // three remote columns, an empty one only gets the key and keeps local-7|desktop, and
    // desktop:77 keeps all three.
    EXPECT_EQ(text("SELECT contact_name||'|'||remote_id||'|'||remote_source||'|'||identity_key FROM clients"),
              std::string("Du serveur|") + c.expected);
    // The mapping is there in the identity cases too, even for the client that keeps its own key
    // desktop:77.
    EXPECT_EQ(text("SELECT remote_id FROM remote_mappings WHERE entity_type='client' AND local_id=50"),
              "marketplace:12");
  }
}

TEST_F(RemoteCustomersTest, AClientWithAWaitingEditKeepsItAndTheServerVersionBecomesAConflict) {
  // Client 60 has a pending and a failed entry, which both count as waiting. Client 62 has only a
  // conflict and a sent one, plus a pending entry of an item that happens to share its number and
  // must not hold it back.
  sql("INSERT INTO clients(id, contact_name) VALUES(60, 'Local'), (61, 'Autre'), (62, 'Réglé');"
      "INSERT INTO client_remote_identities(source, remote_id, client_id, identity_key) "
      "VALUES('marketplace', '60', 60, 'marketplace:60'), ('marketplace', '62', 62, 'marketplace:62');"
      "DELETE FROM sync_queue;"
      "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) VALUES"
      "('client', 60, 'upsert', 'x', 'pending', 'a'), ('client', 60, 'upsert', 'x', 'failed', 'b'),"
      "('client', 61, 'upsert', 'x', 'pending', 'e'), ('item', 62, 'upsert', 'x', 'pending', 'f'),"
      "('client', 62, 'upsert', 'x', 'conflict', 'c'), ('client', 62, 'upsert', 'x', 'sent', 'd')");
  merge_ok(Json::array({{{"remote_id", "60"}, {"name", "Serveur 60"}}, {{"remote_id", "62"}, {"name", "Serveur 62"}}}));
  // Client 60 keeps its name and both waiting entries; 62, with nothing waiting, is merged.
  EXPECT_THAT(rows("SELECT id, contact_name FROM clients WHERE id IN (60, 62) ORDER BY id"),
              ElementsAre("60|Local", "62|Serveur 62"));
  // All six entries are still there: merging 62 clears neither its settled rows nor the item's
  // entry, and a conflict does not consume the entries of 60.
  EXPECT_THAT(rows("SELECT entity_type, local_id, status FROM sync_queue ORDER BY id"),
              ElementsAre("client|60|pending", "client|60|failed", "client|61|pending", "item|62|pending",
                          "client|62|conflict", "client|62|sent"));
  // LIKE yields 1 or 0, so the row says that each side holds its own version. Two waiting entries
  // still make one conflict.
  EXPECT_THAT(rows("SELECT entity_type, local_id, status, local_json LIKE '%Local%', server_json LIKE '%Serveur 60%' "
                   "FROM sync_conflicts"),
              ElementsAre("client|60|open|1|1"));
}

TEST_F(RemoteCustomersTest, AnExternalKeyHeldByAnotherClientFailsOnTheUniqueIndex) {
  sql("INSERT INTO clients(contact_name, external_key) VALUES('Autre', 'ek-pris')");
  // The first customer is valid and comes first on purpose: it shows what remains when the second
  // one fails.
  auto r = merge(Json::array({{{"remote_id", "1"}}, {{"remote_id", "2"}, {"external_key", "ek-pris"}}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: clients.external_key");
  // No transaction here: the customer before the failure stays merged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_remote_identities WHERE identity_key='marketplace:1'"), 1);
}

TEST_F(RemoteCustomersTest, AnOrdersAddressValueIsTheNewClientsAddress) {
  const Json address = {{"wilaya", "Alger"}};
  // The address passed by pointer wins over the one inside the customer, and is stored as JSON
  // text because it is an object.
  auto id = on_conn([&](db::Connection& c) {
    return find_or_create_remote_client(c, "marketplace", "900", Json{{"name", "Acheteur"}, {"address", "ignorée"}},
                                        "Client marketplace #900", &address);
  });
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(text(fmt::format("SELECT contact_name||'|'||address FROM clients WHERE id={}", *id)),
            R"(Acheteur|{"wilaya":"Alger"})");
  // Found again by its identity, whatever the customer now says.
  auto again = on_conn([](db::Connection& c) {
    return find_or_create_remote_client(c, "marketplace", "900", Json::object(), "x", nullptr);
  });
  ASSERT_TRUE(again) << again.error();
  // The second call gives an empty customer, another default name and no address. It still answers
  // the same id, because the identity written by the first call is enough.
  EXPECT_EQ(*again, *id);
}

}  // namespace
}  // namespace orv
