// Reading the audit log back, and the one shared writer that must never fail its caller.
#include "access/audit_log.h"

#include "access_test_util.h"

namespace orv::test {
namespace {

// Writes only three columns, so the others take the table's defaults. In a fresh database the rows
// get ids 1, 2, 3 and so on in call order, and the expected lists below depend on that. An absent
// reference is stored as NULL.
void add_event(TestApp& app, std::string_view module, std::string_view action, std::optional<std::string> reference) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn);
  auto r = (*conn)->run("INSERT INTO audit_events(action,module,reference) VALUES(?1,?2,?3)", action, module, reference);
  ASSERT_TRUE(r) << r.error();
}

// Keeps the order received, so comparing the result with a list checks the sort, newest first, as
// well as the filter.
std::vector<int64_t> ids_of(const Json& events) {
  std::vector<int64_t> ids;
  for (const Json& e : events) ids.push_back(e["id"]);
  return ids;
}

// Two rows are enough: one fills every column, the other gives just action and module and so shows
// the defaults and the nulls.
TEST(Audit, EventRecordCarriesEveryColumn) {
  TestApp app;
  run_sql(app, R"(INSERT INTO users(id,username,display_name,password_hash) VALUES(3,'nadia','Nadia','');
                  INSERT INTO audit_events(occurred_at,user_id,action,module,object_type,object_id,reference,
                                           before_json,after_json,context,result)
                  VALUES('2024-05-01 08:30:00',3,'cancel','invoices','document',12,'FAC-000012',
                         '{"status":"sent"}','{"status":"cancelled"}','Erreur de saisie','success');
                  INSERT INTO audit_events(action,module) VALUES('purge_all','clients');)");
  // The newest event comes first, so events[0] is the bare row with id 2 and events[1] the full
  // row with id 1.
  Json events = app.ok("list_audit_events");
  ASSERT_EQ(events.size(), 2u);
  // The whole record is compared, so an added or renamed key fails too. The before and after
  // states stay texts that contain JSON; they are not unpacked into objects.
  EXPECT_EQ(events[1], parse_json(R"({"id":1,"occurredAt":"2024-05-01 08:30:00","userId":3,"action":"cancel",
      "module":"invoices","objectType":"document","objectId":12,"reference":"FAC-000012",
      "beforeJson":"{\"status\":\"sent\"}","afterJson":"{\"status\":\"cancelled\"}",
      "context":"Erreur de saisie","result":"success"})").value());
  Json bare = events[0];
  EXPECT_EQ(bare["id"], 2);
  for (const char* key : {"userId", "objectType", "objectId", "reference", "beforeJson", "afterJson", "context"}) {
    EXPECT_EQ(bare[key], nullptr) << key;
  }
  // The insert named no result: a row written without one reads as a success.
  EXPECT_EQ(bare["result"], "success");

  // A user deleted outside the application leaves its rows, without the link.
  run_sql(app, "DELETE FROM users WHERE id=3");
  EXPECT_EQ(app.ok("list_audit_events", {{"action", "cancel"}})[0]["userId"], nullptr);
}

// Null means no filter, while an empty text is a filter: as module it equals no row, as search it
// finds each row that has a reference, so row 4 drops out. Filters given together must all match.
// The search is a LIKE pattern, so its wildcards work: "FAC_0" finds "FAC-000001" because the
// underscore stands for the hyphen.
TEST(Audit, FiltersAreBoundAsReceived) {
  TestApp app;
  add_event(app, "users", "login_failed", "Karim");                 // 1
  add_event(app, "users", "login", "karim");                        // 2
  add_event(app, "invoices", "cancel", "FAC-000001");               // 3
  add_event(app, "users", "login_failed", std::nullopt);            // 4
  add_event(app, "users", "create", "Éloïse");                      // 5
  add_event(app, "clients", "purge_all", "100%_sûr");               // 6
  // The quote and the SQL after it must stay plain data, both when stored and when a later case
  // searches for them.
  add_event(app, "users", "login_failed", "O'Brien'); DROP TABLE audit_events; --");  // 7

  struct Case {
    Json args;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {Json::object(), {7, 6, 5, 4, 3, 2, 1}},
      {{{"module", nullptr}, {"action", nullptr}, {"search", nullptr}}, {7, 6, 5, 4, 3, 2, 1}},
      {{{"module", "users"}, {"action", "login_failed"}}, {7, 4, 1}},
      {{{"module", ""}}, {}},
      {{{"module", "Users"}}, {}},
      {{{"search", ""}}, {7, 6, 5, 3, 2, 1}},
      {{{"search", "KARIM"}}, {2, 1}},
      {{{"search", "éloïse"}}, {}},  // case folding of LIKE stops at ASCII
      {{{"search", "Éloï"}}, {5}},
      {{{"search", "%"}}, {7, 6, 5, 3, 2, 1}},
      {{{"search", "FAC_0"}}, {3}},
      {{{"search", "'); DROP"}}, {7}},
      {{{"module", "users"}, {"search", "karim"}}, {2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_of(app.ok("list_audit_events", c.args)), c.ids) << dump_json(c.args);
}

// With 620 rows and a limit of 500, ids 620 down to 121 remain (620 - 500 + 1 = 121).
TEST(Audit, ListKeepsTheNewest500) {
  TestApp app;
  // The recursion adds rows while i is below 620, so the last one it makes is 620 itself.
  run_sql(app, R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 620)
                  INSERT INTO audit_events(action,module,reference) SELECT 'login','users','u' || i FROM n;)");
  Json events = app.ok("list_audit_events");
  ASSERT_EQ(events.size(), 500u);
  EXPECT_EQ(events.front()["id"], 620);
  EXPECT_EQ(events.back()["id"], 121);
}

// A number is refused, not turned into text, and the message names the argument, the command and
// the type found.
TEST(Audit, ArgumentsMustBeTextOrNull) {
  TestApp app;
  EXPECT_EQ(app.error("list_audit_events", {{"module", 5}}),
            "invalid args `module` for command `list_audit_events`: invalid type: integer `5`, expected a string");
}

TEST(Audit, LogUserAuditWritesUsersRowsAndSwallowsFailures) {
  TestApp app;
  {
    // The inner block gives the connection back before the command below needs it.
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    // No module is passed here: the writer itself files the row under "users", as the check below
    // shows.
    log_user_audit(**conn, AuditEntry{.user_id = std::nullopt, .action = "status_change", .object_type = "user",
                                      .object_id = 9});
  }
  Json row = app.ok("list_audit_events")[0];
  EXPECT_EQ(row["module"], "users");
  EXPECT_EQ(row["action"], "status_change");
  EXPECT_EQ(row["objectId"], 9);
  EXPECT_EQ(row["result"], "success");

  // Without its table the next insert has to fail, which is the case the caller must not notice.
  run_sql(app, "DROP TABLE audit_events");
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn);
  log_user_audit(**conn, AuditEntry{.action = "login", .object_type = "session"});  // must simply return
  // The failed write must not leave a transaction open on the caller's connection.
  EXPECT_FALSE((*conn)->in_transaction());
}

}  // namespace
}  // namespace orv::test
