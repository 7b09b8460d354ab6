// Clients through the command table: the reuse of a matching live client, the keys of a client
// created here, the hidden rows, the web-client refusals, the usage refusal of a deletion and
// what each write leaves in the outbox.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parties_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;
using test::TestApp;

// Drives the client commands through the test app and then reads the tables with SQL, so that each
// check sees both the answer and what was stored. The helpers share the app of the fixture: create
// sends an input and hands back the id, sql puts a row into a state that the test needs, and
// queue_of and count_clients read the effect. Rows are usually made by the command first and then
// hidden, locked or linked by SQL. Several tests mark the queue as sent before the step under
// test, so that a fresh pending entry can only come from that step.
class ClientsTest : public test::PartiesTest {
 protected:
  // An answer that is not an integer is recorded as a failure with the input that caused it, and
  // -1 is returned so that the test runs on. ASSERT_TRUE could not be used here, because it needs
  // a function that returns void.
  int64_t create(const Json& input) {
    Json id = app.ok("create_client", {{"input", input}});
    EXPECT_TRUE(id.is_number_integer()) << dump_json(input);
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }
  // Counts the hidden rows too: archived, merged and system clients all add to the number.
  int64_t count_clients() { return test::sql_int(app, "SELECT COUNT(*) FROM clients"); }
  // The client's outbox rows as "operation|status", oldest first.
  std::vector<std::string> queue_of(int64_t id) {
    // The entity_type filter matters because local_id is only a number within one kind of entity:
    // an item may carry the same one as a client.
    return test::sql_rows(app, fmt::format("SELECT operation, status FROM sync_queue WHERE entity_type='client' "
                                           "AND local_id={} ORDER BY id",
                                           id));
  }
  void sql(const std::string& s) { test::exec_sql(app, s); }
};

// The outer spaces of the address, the capitals of the e-mail and the '+' and spaces of the
// telephone are deliberate: they must be stored as typed, yet set aside when a later input is
// matched against the row. The fields nis, ai and rc are left out and so come back as null.
const Json kAli = {{"companyName", ""},       {"contactName", "Ali Benali"}, {"address", " 5 rue Larbi Ben M'hidi "},
                   {"phone", "+213 555 12 34"}, {"email", "Ali@Mail.DZ"},    {"nif", "NIF-1"},
                   {"notes", "client du samedi"}};

TEST_F(ClientsTest, ANewClientGetsItsKeysAndIsQueued) {
  const int64_t id = create(kAli);
  Json c = app.ok("get_client", {{"id", id}});
  // The digits after the prefix add up to 12 + 1 + 3 + 1 + 15 = 32: a version 4 UUID without its
  // hyphens, with the fixed '4' and the variant digit 8, 9, a or b in their places.
  EXPECT_THAT(c["externalKey"].get<std::string>(), MatchesRegex("desktop-client-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
  // The key and the creation time change from run to run, so they are taken out before the rest is
  // compared with a fixed text.
  c.erase("externalKey");
  c.erase("createdAt");
  // Comparing the dumped text also pins the order of the keys and the presence of the null fields.
  // In the format string a doubled brace stands for a single one; only the lone {} takes the id.
  EXPECT_EQ(dump_json(c),
            fmt::format(R"({{"id":{},"companyName":"","contactName":"Ali Benali","address":" 5 rue Larbi Ben M'hidi ",)"
                        R"("phone":"+213 555 12 34","email":"Ali@Mail.DZ","nif":"NIF-1","nis":null,"ai":null,"rc":null,)"
                        R"("notes":"client du samedi","remoteId":null,"remoteSource":"desktop","clientScope":"local",)"
                        R"("syncLocked":false,"mergedIntoId":null,"archivedAt":null}})",
                        id));
  // The record returned by get_client has no field for is_system, so the column is read directly.
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT is_system FROM clients WHERE id={}", id)), 0);
  EXPECT_THAT(queue_of(id), ElementsAre("upsert|pending"));

  // Two clients never share a key.
  const int64_t other = create({{"contactName", "Autre"}});
  // COUNT(DISTINCT ...) skips NULL, so 2 means that both keys are set as well as different.
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(DISTINCT external_key) FROM clients WHERE id IN ({},{})", id, other)), 2);
}

TEST_F(ClientsTest, AMatchingLiveClientIsReusedAsItStands) {
  const int64_t id = create(kAli);
  // With the first entry marked as sent, the entry added by the reuse can be told apart from the
  // one added by the creation.
  sql("UPDATE sync_queue SET status='sent'");
  // Differences that the rule sets aside: ASCII case and spaces around the contact and e-mail,
  // spaces and '+' in the telephone, an absent company against an empty one; the fiscal
  // identifiers and notes are not compared.
  const Json same = {{"contactName", "  ali BENALI "}, {"address", "5 rue Larbi Ben M'hidi"},
                     {"phone", "213555 1234"},        {"email", " ali@mail.dz"},
                     {"nif", "NIF-2"},                {"rc", "RC-9"},
                     {"notes", "autre"}};
  // Both telephones come down to 2135551234: "+213 555 12 34" loses its '+' and spaces, "213555
  // 1234" its one space. The address matches too, although the stored one still has its outer
  // spaces.
  EXPECT_EQ(create(same), id);
  EXPECT_EQ(count_clients(), 1);
  // Nothing of the second input is written to the row: the contact keeps its first spelling, NIF-1
  // stays, and even the empty rc is not filled with RC-9.
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT contact_name, nif, rc, notes FROM clients WHERE id={}", id)),
            (std::vector<std::string>{"Ali Benali|NIF-1|<null>|client du samedi"}));
  // The reuse is an update of the row, so the client is queued again.
  EXPECT_THAT(queue_of(id), ElementsAre("upsert|sent", "upsert|pending"));

  // Differences that make another client.
  struct Case {
    const char* what;
    Json change;
  };
  // Each entry replaces one field of the input built in the loop below. The hyphens, for instance,
  // are not set aside as spaces are, so "213-555-12-34" does not come down to 2135551234.
  const Case cases[] = {
      {"hyphens in the telephone", {{"phone", "213-555-12-34"}}},
      {"a tab around the contact", {{"contactName", "\tAli Benali"}}},
      {"a non-ASCII letter of another case", {{"contactName", "Àli Benali"}}},
      {"a company where there was none", {{"companyName", "SARL Ali"}}},
      {"no e-mail", {{"email", nullptr}}},
      {"another address", {{"address", "6 rue Larbi Ben M'hidi"}}},
  };
  // The stored name now starts with a lower-case accented letter. The creation that follows still
  // matches, since only the ASCII letters differ in case, while "Àli Benali" in the cases differs
  // by the accented letter and must not match.
  sql("UPDATE clients SET contact_name='àli Benali' WHERE id=" + std::to_string(id));
  EXPECT_EQ(create({{"contactName", "àLI benali"}, {"address", "5 rue Larbi Ben M'hidi"}, {"phone", "2135551234"},
                    {"email", "ali@mail.dz"}}),
            id);
  for (const Case& c : cases) {
    Json input = kAli;
    input["contactName"] = "àli Benali";
    // The change is applied after the contact is set; in the other order, the cases that change
    // the contact would lose their own name.
    input.update(c.change);
    const int64_t got = create(input);
    EXPECT_NE(got, id) << c.what;
    // Removes the client just made, so that the next case is again tried against the original row
    // alone and the count after the loop can be 1.
    sql("DELETE FROM clients WHERE id<>" + std::to_string(id));
  }
  EXPECT_EQ(count_clients(), 1);
}

// Each row is created live and then hidden in one of three ways. The same name sent again must
// give a new client, which makes 3 hidden + 3 new = 6 rows.
TEST_F(ClientsTest, HiddenRowsAreNeverReused) {
  const int64_t archived = create({{"contactName", "Archivé"}});
  sql(fmt::format("UPDATE clients SET archived_at=datetime('now') WHERE id={}", archived));
  const int64_t merged = create({{"contactName", "Fusionné"}});
  sql(fmt::format("UPDATE clients SET merged_into_id={} WHERE id={}", archived, merged));
  const int64_t system = create({{"contactName", "Système"}});
  sql(fmt::format("UPDATE clients SET is_system=1 WHERE id={}", system));

  // Only the first element spells out std::pair; the type of the list is deduced from it, and the
  // other braces are converted to that type.
  for (auto [name, hidden] : {std::pair{"Archivé", archived}, {"Fusionné", merged}, {"Système", system}}) {
    const int64_t got = create({{"contactName", name}});
    EXPECT_NE(got, hidden) << name;
  }
  EXPECT_EQ(count_clients(), 6);
}

TEST_F(ClientsTest, AMatchedWebClientBecomesLocalAndKeepsItsKeys) {
  // The two rows differ in what they already have: the first has a key and a source that must
  // survive, the second has neither and must be given both. Each is locked and in the web scope at
  // the start.
  sql("INSERT INTO clients (contact_name, phone, client_scope, sync_locked, external_key, remote_source, remote_id) "
      "VALUES ('Web Un', '0555', 'web', 1, 'web-key-1', 'miravex', 'r-1'), "
      "       ('Web Deux', '0666', 'web', 1, NULL, NULL, 'r-2')");
  const int64_t one = test::sql_int(app, "SELECT id FROM clients WHERE contact_name='Web Un'");
  const int64_t two = test::sql_int(app, "SELECT id FROM clients WHERE contact_name='Web Deux'");
  // A web client can be matched like a local one, by the same rule: "05 55" equals the stored 0555
  // without its space, and "+0666" below equals 0666 without its '+'.
  EXPECT_EQ(create({{"contactName", "web un"}, {"phone", "05 55"}}), one);
  EXPECT_EQ(create({{"contactName", "Web Deux"}, {"phone", "+0666"}}), two);
  EXPECT_EQ(count_clients(), 2);
  auto rows = test::sql_rows(app, "SELECT client_scope, sync_locked, external_key, remote_source, remote_id FROM clients "
                                  "ORDER BY id");
  // An assertion that stops the test, because the lines below index rows 0 and 1.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "local|0|web-key-1|miravex|r-1");
  // The missing key and source are filled in with those of a client created here, but the
  // remote_id r-2 is kept.
  EXPECT_THAT(rows[1], MatchesRegex("local\\|0\\|desktop-client-[0-9a-f]{32}\\|desktop\\|r-2"));
}

TEST_F(ClientsTest, InputIsStoredAsDecoded) {
  // An empty contact is accepted: the field must be present and a string, not filled. A null
  // company is stored as NULL and an empty one as an empty text, and a key that the input does not
  // know is ignored.
  const int64_t empty_contact = create({{"contactName", ""}, {"companyName", nullptr}});
  const int64_t empty_company = create({{"contactName", "B"}, {"companyName", ""}, {"unknownKey", 5}});
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT contact_name, company_name FROM clients WHERE id IN ({},{}) ORDER BY id",
                                            empty_contact, empty_company)),
            (std::vector<std::string>{"|<null>", "B|"}));

  // The input may also be an array, read by position: element 0 is the company, 1 the contact, 8
  // the rc. The spaces around the contact are stored.
  const int64_t from_array =
      create(Json::parse(R"(["SARL X","  Y  ","adr","tel","mail","nif","nis","ai","rc","notes"])"));
  Json c = app.ok("get_client", {{"id", from_array}});
  EXPECT_EQ(c["contactName"], "  Y  ");
  EXPECT_EQ(c["rc"], "rc");

  struct Case {
    Json input;
    std::string reason;
  };
  // An object may leave out all but the contact, whereas an array must have its ten elements: nine
  // are refused even though the contact is among them. A number is not turned into a text.
  const Case cases[] = {
      {Json::object(), "missing field `contactName`"},
      {{{"companyName", "X"}}, "missing field `contactName`"},
      {{{"contactName", nullptr}}, "invalid type: null, expected a string"},
      {{{"contactName", "A"}, {"phone", 555}}, "invalid type: integer `555`, expected a string"},
      {Json::parse(R"([null,"A",null,null,null,null,null,null,null])"),
       "invalid length 9, expected struct ClientInput with 10 elements"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(app.error("create_client", {{"input", k.input}}),
              "invalid args `input` for command `create_client`: " + k.reason);
  }
  // The three clients created above and no more: the five refused inputs left no row.
  EXPECT_EQ(count_clients(), 3);
}

TEST_F(ClientsTest, UpdateReplacesTheTenFieldsOfLocalAndSystemClients) {
  const int64_t id = create(kAli);
  // A date far in the past shows that the update sets updated_at, without waiting for the clock to
  // move on.
  sql(fmt::format("UPDATE clients SET updated_at='2000-01-01 00:00:00', is_system=1 WHERE id={}", id));
  sql("UPDATE sync_queue SET status='sent'");
  // Read before the update, so that the query below can check that the key has not changed.
  const std::string key = test::sql_text(app, fmt::format("SELECT external_key FROM clients WHERE id={}", id));

  EXPECT_EQ(app.ok("update_client", {{"id", id}, {"input", {{"contactName", "Ali B."}, {"email", "ali@mail.dz"}}}}),
            Json(nullptr));
  // The update replaces and does not merge: the address, telephone, nif and notes missing from the
  // input become NULL. The comparisons of the key and of the date are done in SQL, where 1 means
  // true.
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT company_name, contact_name, address, phone, email, nif, notes, "
                                            "external_key = '{}', client_scope, is_system, updated_at <> '2000-01-01 00:00:00' "
                                            "FROM clients WHERE id={}",
                                            key, id)),
            (std::vector<std::string>{"<null>|Ali B.|<null>|<null>|ali@mail.dz|<null>|<null>|1|local|1|1"}));
  // A system row is this computer's own: its change is never queued for the marketplace.
  EXPECT_THAT(queue_of(id), ElementsAre("upsert|sent"));
}

TEST_F(ClientsTest, UpdateRefusesMissingHiddenAndWebClients) {
  const int64_t archived = create({{"contactName", "A"}});
  const int64_t merged = create({{"contactName", "M"}});
  const int64_t web = create({{"contactName", "W"}});
  sql(fmt::format("UPDATE clients SET archived_at=datetime('now') WHERE id={}", archived));
  sql(fmt::format("UPDATE clients SET merged_into_id={} WHERE id={}", web, merged));
  sql(fmt::format("UPDATE clients SET client_scope='web' WHERE id={}", web));
  const Json input = {{"contactName", "Nouveau"}};
  // The archived client, the merged one and an id that has no row all get the same message, so a
  // hidden client is not told apart from an absent one.
  for (int64_t id : {archived, merged, int64_t{4242}}) {
    EXPECT_EQ(app.error("update_client", {{"id", id}, {"input", input}}), fmt::format("Client introuvable ({}).", id));
  }
  // A web client is visible, so its refusal says why instead of reporting it as not found.
  EXPECT_EQ(app.error("update_client", {{"id", web}, {"input", input}}),
            "Ce client Web est géré par le serveur. La modification locale est désactivée.");
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM clients WHERE contact_name='Nouveau'"), 0);
}

TEST_F(ClientsTest, ReadsReachEveryRowButTheListShowsLiveVisibleOnesByName) {
  const int64_t bureau = create({{"contactName", "Bureau"}});
  create({{"contactName", "École"}});
  create({{"contactName", "atelier"}});
  const int64_t web = create({{"contactName", "Web"}});
  sql(fmt::format("UPDATE clients SET client_scope='web' WHERE id={}", web));
  const int64_t archived = create({{"contactName", "Archivé"}});
  // A fixed date, so that the text can be read back exactly from get_client at the end.
  sql(fmt::format("UPDATE clients SET archived_at='2024-05-01 10:00:00' WHERE id={}", archived));
  const int64_t system = create({{"contactName", "Système"}});
  sql(fmt::format("UPDATE clients SET is_system=1 WHERE id={}", system));
  const int64_t merged = create({{"contactName", "Fusion"}});
  sql(fmt::format("UPDATE clients SET merged_into_id={} WHERE id={}", bureau, merged));

  // The marketplace's placeholder is hidden only in its exact form.
  const int64_t placeholder = create({{"contactName", "Client Miravex"}, {"companyName", ""}, {"email", "  "}});
  sql("INSERT INTO clients (contact_name, company_name, phone, email) VALUES "
      "('Client Miravex', NULL, ' ', NULL), ('Client Miravex', NULL, '0555', NULL), "
      "('Client Miravex', 'SARL', NULL, NULL), ('client miravex', NULL, NULL, NULL), "
      "(' Client Miravex', NULL, NULL, NULL), ('Client Miravex', ' ', NULL, NULL)");

  std::vector<std::string> listed;
  // Several rows share the placeholder's name, so a suffix tells them apart in the expected list.
  for (const Json& c : app.ok("list_clients")) {
    std::string line = c["contactName"].get<std::string>();
    if (c["phone"].is_string()) line += " tel";
    if (c["companyName"].is_string()) line += " company";
    listed.push_back(line);
  }
  // "Client Miravex company" stands twice: once for SARL and once for the company made of a single
  // space, which is not trimmed and so counts as a company.
  EXPECT_THAT(listed, UnorderedElementsAre(" Client Miravex", "atelier", "Bureau", "Client Miravex tel",
                                           "Client Miravex company", "Client Miravex company", "client miravex", "Web",
                                           "École"));
  // NOCASE folds ASCII letters only: names equal under it come in any order, and a name that
  // starts with an accented capital comes after every ASCII one.
  auto ascii_fold = [](std::string s) {
    // Bytes outside A to Z, those of accented letters included, are left alone, as NOCASE leaves
    // them.
    for (char& ch : s) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    return s;
  };
  std::vector<std::string> folded;
  for (const Json& c : app.ok("list_clients")) folded.push_back(ascii_fold(c["contactName"].get<std::string>()));
  // Checks the order without fixing that of equal names. std::string compares bytes as unsigned,
  // so the first byte of 'É' (0xC3) comes after every ASCII letter.
  EXPECT_TRUE(std::is_sorted(folded.begin(), folded.end())) << ::testing::PrintToString(listed);
  // Place 0 belongs to " Client Miravex", as a space sorts before the letters.
  EXPECT_EQ(listed[1], "atelier");
  EXPECT_EQ(listed[2], "Bureau");
  EXPECT_EQ(listed.back(), "École");

  // Reading by id applies none of the filters of the list: each hidden row can still be opened.
  for (int64_t id : {archived, system, merged, placeholder, web}) {
    EXPECT_EQ(app.ok("get_client", {{"id", id}})["id"], id);
  }
  EXPECT_EQ(app.ok("get_client", {{"id", archived}})["archivedAt"], "2024-05-01 10:00:00");
  EXPECT_EQ(app.ok("get_client", {{"id", merged}})["mergedIntoId"], bureau);
  EXPECT_EQ(app.error("get_client", {{"id", 9999}}), "Client introuvable (9999) : Query returned no rows");
}

TEST_F(ClientsTest, TheListOrderIsTheDatabaseNocaseOrder) {
  // Characters between the two ASCII letter ranges ('[', '_', '`') are where folding to upper
  // and folding to lower case disagree.
  for (const char* name : {"_tiret", "Zoé", "[crochet", "zoe", "a", "A", "", "ab", "a b", "É", "é", "`accent", "Ab",
                           "aB", "~", "0", "Ali", "ali", "ALI"}) {
    // For example '_' is 95, between 'Z' (90) and 'a' (97): folded to lower case "_tiret" comes
    // before "a", folded to upper case it would come after "A" (65).
    sql(fmt::format("INSERT INTO clients (contact_name) VALUES ('{}')", name));
  }
  // A NUL byte ends SQLite's comparison when both names hold it at the same place: what follows
  // is not compared, only the lengths are.
  sql("INSERT INTO clients (contact_name) VALUES ('nul' || char(0) || 'bb'), ('nul' || char(0) || 'z'), "
      "('nul' || char(0) || 'A'), ('nul'), ('nul' || char(1)), ('nul' || char(0) || 'a')");
  std::vector<std::string> listed;
  for (const Json& c : app.ok("list_clients")) listed.push_back(c["contactName"]);
  // The expected order is asked of the database itself, with the id deciding between names equal
  // under NOCASE, such as "Ali", "ali" and "ALI".
  EXPECT_EQ(listed, test::sql_rows(app, "SELECT contact_name FROM clients ORDER BY contact_name COLLATE NOCASE, id"));
}

TEST_F(ClientsTest, AShuffledFileComesBackWholeInTheDatabaseOrder) {
  // Enough rows for long reordering cycles, names in scrambled order with case variants and
  // repeats (rows equal under NOCASE come in the order they were added), hidden rows in between;
  // every listed record must still be the one of its id.
  sql("WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 600) "
      "INSERT INTO clients (contact_name, phone, notes, is_system) "
      "SELECT CASE x % 4 WHEN 0 THEN 'Nom ' WHEN 1 THEN 'nom ' WHEN 2 THEN 'NOM ' ELSE 'Élan ' END "
      "       || ((x * 7919) % 97), '05' || x, 'n' || x, CASE WHEN x % 11 = 0 THEN 1 ELSE 0 END FROM seq");
  // Hides rows in a second way, beside is_system. With ids 1 to 600, 54 rows are system ones and
  // 46 archived, 4 of them both, which leaves 504 to list.
  sql("UPDATE clients SET archived_at = datetime('now') WHERE id % 13 = 0");
  std::vector<std::string> listed;
  for (const Json& c : app.ok("list_clients")) {
    // The telephone and the notes were built from the same x, so a record put together from two
    // rows would show in its line.
    listed.push_back(fmt::format("{}|{}|{}|{}", c["id"].get<int64_t>(), c["contactName"].get<std::string>(),
                                 c["phone"].get<std::string>(), c["notes"].get<std::string>()));
  }
  // Ties are frequent here: x = 1 gives "nom 62" and x = 98 gives "NOM 62", equal under NOCASE, so
  // the id must put the first before the second.
  const std::vector<std::string> expected = test::sql_rows(
      app, "SELECT id, contact_name, phone, notes FROM clients WHERE is_system = 0 AND archived_at IS NULL "
           "ORDER BY contact_name COLLATE NOCASE, id");
  // Guards the comparison below against passing on two lists that are both empty or too short to
  // prove much.
  EXPECT_GT(expected.size(), 450u);
  EXPECT_EQ(listed, expected);
}

TEST_F(ClientsTest, EveryListedRecordIsTheRowOfItsId) {
  // The list reads every row into the same buffers: texts that shrink, grow, vanish (NULL) and
  // come back must never leave anything of the row before.
  sql("WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 40) "
      "INSERT INTO clients (contact_name, company_name, address, phone, email, nif, nis, ai, rc, notes, "
      "external_key, remote_id, remote_source, client_scope, sync_locked) "
      "SELECT 'C' || (x % 7), "
      "       CASE x % 3 WHEN 0 THEN NULL WHEN 1 THEN 'SARL ' || printf('%.*c', x * 3, 'x') ELSE '' END, "
      "       CASE WHEN x % 2 = 0 THEN printf('%.*c', 41 - x, 'a') END, "
      "       CASE WHEN x % 4 = 0 THEN NULL ELSE '05' || x END, 'é' || x || '@mail.dz', "
      "       CASE WHEN x % 5 < 2 THEN 'NIF ' || printf('%.*c', x, '9') END, "
      "       CASE WHEN x % 6 = 1 THEN 'NIS' END, CASE WHEN x % 2 = 1 THEN 'AI ' || x END, "
      "       CASE WHEN x > 20 THEN 'RC' END, CASE WHEN x % 3 = 2 THEN 'ligne 1' || char(10) || '\"deux\"' END, "
      "       CASE WHEN x % 2 = 0 THEN 'k-' || x END, CASE WHEN x % 3 = 0 THEN 'r-' || x END, "
      "       CASE WHEN x % 3 = 0 THEN 'miravex' END, CASE WHEN x % 3 = 0 THEN 'web' ELSE 'local' END, "
      "       x % 3 = 0 FROM seq");
  // In SQLite printf('%.*c', n, 'x') repeats the character n times. As x grows the company gets
  // longer (3 letters at x = 1, 120 at x = 40) while the address gets shorter (39 at x = 2, 1 at x
  // = 40), with NULL or empty values in between.
  const Json listed = app.ok("list_clients");
  // The loop below checks only the records that it is given, so a missing one must be caught here.
  ASSERT_EQ(listed.size(), 40u);
  for (const Json& c : listed) {
    // get_client reads the one row by its id and serves as the reference for every field.
    EXPECT_EQ(c, app.ok("get_client", {{"id", c["id"]}}));
  }
}

TEST_F(ClientsTest, ARowOfTheWrongStorageClassFailsTheList) {
  create(kAli);
  sql("INSERT INTO clients (contact_name, notes) VALUES ('Bloc', x'00ff')");
  // One bad row fails the whole list, although the other client is sound; it is not skipped or
  // shown in part. The index counts from 0 in the order of the record: id is 0 and notes is 10.
  EXPECT_EQ(app.error("list_clients"), "Lecture lignes : Invalid column type Blob at index: 10, name: notes");
}

TEST_F(ClientsTest, DeletionRemovesTheClientItsWaitingEntriesAndItsIdentities) {
  const int64_t id = create(kAli);
  const int64_t other = create({{"contactName", "Autre"}});
  sql(fmt::format("UPDATE sync_queue SET status='sent' WHERE local_id={}", id));
  // One entry for each status that is still waiting, and an item entry with the same number that
  // must be left alone.
  sql(fmt::format("INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, status, sync_id) VALUES "
                  "('client', {0}, 'upsert', datetime('now'), 'pending', 'a1'), "
                  "('client', {0}, 'upsert', datetime('now'), 'failed', 'a2'), "
                  "('client', {0}, 'upsert', datetime('now'), 'conflict', 'a3'), "
                  "('item', {0}, 'upsert', datetime('now'), 'pending', 'a4')",
                  id));
  sql(fmt::format("INSERT INTO client_remote_identities (source, remote_id, client_id, identity_key) VALUES "
                  "('miravex', 'r-1', {}, 'k-1'), ('miravex', 'r-2', {}, 'k-2')",
                  id, other));

  EXPECT_EQ(app.ok("delete_client", {{"id", id}}), Json(nullptr));
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(*) FROM clients WHERE id={}", id)), 0);
  // The pending, failed and conflict entries are gone, the sent one stays as history, and a single
  // deletion is queued after it.
  EXPECT_THAT(queue_of(id), ElementsAre("upsert|sent", "delete|pending"));
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type='item' AND local_id={}", id)), 1);
  // Only the identity that pointed to the deleted client goes; k-2 belongs to the other one.
  EXPECT_EQ(test::sql_rows(app, "SELECT identity_key FROM client_remote_identities"), std::vector<std::string>{"k-2"});
  EXPECT_THAT(queue_of(other), ElementsAre("upsert|pending"));
}

TEST_F(ClientsTest, DeletionIsRefusedWhileDocumentsReferToTheClient) {
  const int64_t id = create(kAli);
  // A draft and a cancelled quote: neither the type nor the status of a document frees its client.
  sql(fmt::format("INSERT INTO documents (doc_type, number, client_id, issue_date, status) VALUES "
                  "('quote', 'DEV-000001', {0}, '2024-01-02', 'draft'), "
                  "('quote', 'DEV-000002', {0}, '2024-01-03', 'cancelled')",
                  id));
  sql(fmt::format("INSERT INTO delivery_notes (number, client_id, issue_date) VALUES ('BL-1', {}, '2024-01-04')", id));
  // Taken before the attempts, to show at the end that a refusal neither removes nor adds an
  // entry.
  const std::vector<std::string> queued = queue_of(id);

  EXPECT_EQ(app.error("delete_client", {{"id", id}}),
            "Ce client est utilisé par 2 facture(s) et 1 bon(s) de livraison. Il ne peut pas être supprimé afin de "
            "préserver l'historique.");
  sql("DELETE FROM delivery_notes");
  // The SELECT yields one row, as there is one client, so the documents go from 2 to 3. With the
  // delivery note gone, the message still names both counts, the second as 0.
  sql("INSERT INTO documents (doc_type, number, client_id, issue_date, status) "
      "SELECT 'invoice', 'FAC-000001', id, '2024-01-05', 'paid' FROM clients");
  EXPECT_EQ(app.error("delete_client", {{"id", id}}),
            "Ce client est utilisé par 3 facture(s) et 0 bon(s) de livraison. Il ne peut pas être supprimé afin de "
            "préserver l'historique.");
  EXPECT_EQ(count_clients(), 1);
  EXPECT_EQ(queue_of(id), queued);
}

// A point-of-sale sale is not among the uses counted in the refusal message; here the foreign key
// of the database stops the deletion. The removal of the waiting entries must then not remain on
// its own: the row and its queue change together or not at all.
TEST_F(ClientsTest, ARefusalByAPointOfSaleSaleKeepsTheClientAndItsWaitingEntries) {
  const int64_t id = create(kAli);
  sql("INSERT INTO users (username, display_name, password_hash) VALUES ('caisse-test', 'Caisse', 'x')");
  sql("INSERT INTO warehouses (code, name) VALUES ('TST', 'Dépôt test')");
  // The session needs a cashier and a warehouse that exist, so their ids are looked up by the
  // names given just above.
  sql("INSERT INTO cashier_sessions (cashier_user_id, warehouse_id) "
      "SELECT (SELECT id FROM users WHERE username='caisse-test'), (SELECT id FROM warehouses WHERE code='TST')");
  sql(fmt::format("INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id) "
                  "SELECT 'VTE-1', s.id, s.cashier_user_id, s.warehouse_id, {} FROM cashier_sessions s",
                  id));
  sql(fmt::format("INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, status, sync_id) VALUES "
                  "('client', {}, 'upsert', datetime('now'), 'failed', 'f1')",
                  id));
  const std::vector<std::string> queued = queue_of(id);
  ASSERT_THAT(queued, ElementsAre("upsert|pending", "upsert|failed"));

  EXPECT_EQ(app.error("delete_client", {{"id", id}}), "Suppression client : FOREIGN KEY constraint failed");
  EXPECT_EQ(count_clients(), 1);
  EXPECT_EQ(queue_of(id), queued);
  EXPECT_EQ(app.ok("get_client", {{"id", id}})["contactName"], "Ali Benali");
}

TEST_F(ClientsTest, DeletionRefusesMissingHiddenAndWebClients) {
  const int64_t system = create({{"contactName", "S"}});
  const int64_t archived = create({{"contactName", "A"}});
  const int64_t merged = create({{"contactName", "M"}});
  const int64_t web = create({{"contactName", "W"}});
  sql(fmt::format("UPDATE clients SET is_system=1 WHERE id={}", system));
  sql(fmt::format("UPDATE clients SET archived_at=datetime('now') WHERE id={}", archived));
  sql(fmt::format("UPDATE clients SET merged_into_id={} WHERE id={}", system, merged));
  sql(fmt::format("UPDATE clients SET client_scope='web' WHERE id={}", web));
  // Unlike an update, which accepts a system client, a deletion treats it as not found, just like
  // an archived, merged or absent one.
  for (int64_t id : {system, archived, merged, int64_t{777}}) {
    EXPECT_EQ(app.error("delete_client", {{"id", id}}), fmt::format("Client introuvable ({}).", id));
  }
  EXPECT_EQ(app.error("delete_client", {{"id", web}}),
            "Ce client Web est géré par le serveur. La suppression locale est désactivée.");
  EXPECT_EQ(count_clients(), 4);
}

TEST_F(ClientsTest, EveryCommandPassesItsPermissionAfterTheLock) {
  // Created before the sign-in, since the subaccount is not allowed to create clients.
  const int64_t id = create({{"contactName", "A"}});
  // The subaccount has clients.delete and is still refused: the deletion asks for clients.edit.
  test::sign_in_subaccount(app, R"(["invoices.view", "clients.delete"])");
  const Json input = {{"contactName", "B"}};
  EXPECT_EQ(app.error("list_clients"), test::denied("clients.view"));
  EXPECT_EQ(app.error("get_client", {{"id", id}}), test::denied("clients.view"));
  EXPECT_EQ(app.error("create_client", {{"input", input}}), test::denied("clients.create"));
  EXPECT_EQ(app.error("update_client", {{"id", id}, {"input", input}}), test::denied("clients.edit"));
  EXPECT_EQ(app.error("delete_client", {{"id", id}}), test::denied("clients.edit"));
  // The gate answers before any existence check.
  EXPECT_EQ(app.error("delete_client", {{"id", 999}}), test::denied("clients.edit"));
  EXPECT_EQ(count_clients(), 1);

  // The other way round: without clients.delete, the right to edit is enough for the deletion at
  // the end.
  test::sign_in_subaccount(app, R"(["clients.view", "clients.create", "clients.edit"])");
  EXPECT_EQ(app.ok("list_clients").size(), 1u);
  app.ok("update_client", {{"id", id}, {"input", input}});
  app.ok("delete_client", {{"id", id}});
}

}  // namespace
}  // namespace orv
