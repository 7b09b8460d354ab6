// Local user administration: input checks, trimming, roles by code, audit rows, and the user and
// its roles written together.
#include "access/passwords.h"

#include "access_test_util.h"

namespace orv::test {
namespace {

// Drives the user commands through the command table and compares replies with the rows behind
// them. Each test builds its own TestApp, so the first user created gets id 1 and counts start
// from zero. A typical test creates users, makes a call that must succeed or be refused, then
// reads back list_users, the stored hash and the audit rows to see what was written. Where a test
// needs a refused caller and an existing user, the user is created before the sign-in, because
// creation passes through the same gate.
Json user_input(std::string_view username, std::string_view display, Json password, Json roles) {
  return {{"username", username}, {"displayName", display}, {"password", password}, {"roleCodes", roles}};
}

// Display name and password are fixed for each user made here; the login in the last test relies
// on "motdepasse". A reply that is not an integer gives 0.
int64_t create(TestApp& app, std::string_view username, Json roles = Json::array()) {
  Json id = app.ok("create_user", {{"input", user_input(username, "Affiché", "motdepasse", roles)}});
  return id.is_number_integer() ? id.get<int64_t>() : 0;
}

// Reads the column directly because the reply of list_users carries no hash.
std::string stored_hash(TestApp& app, int64_t id) {
  return query<std::string>(app, "SELECT password_hash FROM users WHERE id=?1", id);
}

// One text covers a blank name, a blank display name and a missing, null or short password, so it
// does not tell which field was wrong. update_user answers with it too when a new password is too
// short.
const std::string kCreateCheck = "Nom, affichage et mot de passe (8 caractères minimum) requis.";

TEST(Users, CreateChecksItsInputFirst) {
  struct Case {
    Json input;
    std::string error;
  };
  // "1234567" is one character short of the minimum of 8. The no-break space U+00A0 and the
  // ideographic space U+3000 count as blank, so trimming goes beyond ASCII. A missing password is
  // treated like null and reaches the check, while a missing roleCodes already fails in decoding,
  // with another text.
  const Case cases[] = {
      {user_input("amine", "Amine", "1234567", Json::array()), kCreateCheck},
      {user_input("amine", "Amine", nullptr, Json::array()), kCreateCheck},
      {{{"username", "amine"}, {"displayName", "Amine"}, {"roleCodes", Json::array()}}, kCreateCheck},
      {user_input(" \t\u00a0", "Amine", "motdepasse", Json::array()), kCreateCheck},
      {user_input("amine", "\u3000", "motdepasse", Json::array()), kCreateCheck},
      {{{"username", "amine"}, {"displayName", "Amine"}, {"password", "motdepasse"}},
       "invalid args `input` for command `create_user`: missing field `roleCodes`"},
  };
  // The check comes before the gate, so even a refused caller learns what is wrong with the input.
  TestApp app;
  // The caller holds the permission "*" and is still refused below: the gate looks at the role,
  // not at the permission list.
  sign_in_subaccount(app, "sales", R"(["*"])");
  for (const Case& c : cases) EXPECT_EQ(app.error("create_user", {{"input", c.input}}), c.error) << dump_json(c.input);
  // With valid input the same call gets as far as the gate, which shows that the texts above came
  // from the earlier check.
  EXPECT_EQ(app.error("create_user", {{"input", user_input("amine", "Amine", "motdepasse", Json::array())}}),
            "Accès refusé : la gestion des utilisateurs est réservée à la direction.");
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM users"), 0);
}

TEST(Users, UpdateAndStatusCheckTheirInputBeforeTheGate) {
  TestApp app;
  // Created before the sign-in below, since the "sales" caller could not create it.
  const int64_t id = create(app, "amine", Json::array({"sales"}));
  sign_in_subaccount(app, "sales", R"(["*"])");
  const std::string refused = "Accès refusé : la gestion des utilisateurs est réservée à la direction.";
  // An update has its own text for blank names, because a null password is allowed here and means
  // no change.
  EXPECT_EQ(app.error("update_user", {{"id", id}, {"input", user_input(" ", "Amine", nullptr, Json::array())}}),
            "Nom et affichage requis.");
  EXPECT_EQ(app.error("update_user", {{"id", id}, {"input", user_input("autre", "Autre", nullptr, Json::array())}}),
            refused);
  // The capital letter alone makes the status invalid; the exact word on the next call gets past
  // the check and meets the gate.
  EXPECT_EQ(app.error("set_user_status", {{"id", id}, {"status", "Inactive"}}), "Statut utilisateur invalide.");
  EXPECT_EQ(app.error("set_user_status", {{"id", id}, {"status", "inactive"}}), refused);
  EXPECT_EQ(app.error("list_users"), refused);

  // Changes the role of the signed-in caller in place, without a new sign-in. The next call is
  // accepted, so the gate goes by the current value in sync_state.
  run_sql(app, "UPDATE sync_state SET value='management' WHERE key='subaccount_role'");
  EXPECT_EQ(app.ok("list_users")[0], parse_json(R"({"id":1,"username":"amine","displayName":"Affiché",
      "status":"active","roles":["sales"],"lastLoginAt":null})").value());
  // Counts cannot be negative, so a sum of 0 means that neither action left an audit row.
  EXPECT_EQ(audit_rows(app, "update") + audit_rows(app, "status_change"), 0);
}

TEST(Users, CreateTrimsNamesAndHashesThePasswordAsTyped) {
  TestApp app;
  // The password is eight spaces: it is long enough and must not be trimmed. Of the five role
  // codes two remain: "inconnu" and "Sales" match no role and are dropped without an error, and
  // the repeated "sales" is linked once.
  Json id = app.ok("create_user",
                   {{"input", user_input("  amine  ", "\tAmine B. ", "        ",
                                         Json::array({"sales", "inconnu", "sales", "hr", "Sales"}))}});
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_EQ(app.ok("list_users"), parse_json(R"([{"id":1,"username":"amine","displayName":"Amine B.",
      "status":"active","roles":["hr","sales"],"lastLoginAt":null}])").value());
  const std::string hash = stored_hash(app, 1);
  // The prefix pins the algorithm and its cost: Argon2id version 19 with 19456 KiB of memory, 2
  // passes and 1 lane. Changing the cost settings of the hashing breaks this line.
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
  EXPECT_EQ(verify_password("        ", hash), PasswordCheck::argon2);
  // Had the password been trimmed before hashing, the empty string would match here.
  EXPECT_EQ(verify_password("", hash), PasswordCheck::no_match);

  Json audit = app.ok("list_audit_events", {{"action", "create"}});
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["module"], "users");
  EXPECT_EQ(audit[0]["objectType"], "user");
  EXPECT_EQ(audit[0]["objectId"], 1);
  EXPECT_EQ(audit[0]["userId"], nullptr);
  // The audit row keeps the name as typed, spaces included, while the users table holds the
  // trimmed "amine".
  EXPECT_EQ(audit[0]["reference"], "  amine  ");
}

TEST(Users, InputAlsoComesAsAnArray) {
  TestApp app;
  // The elements are taken by position: username, displayName, password, roleCodes. The reply 1 is
  // the id of the first user.
  EXPECT_EQ(app.ok("create_user", {{"input", Json::array({"yacine", "Yacine", "motdepasse", Json::array({"hr"})})}}), 1);
  // The array form has no optional tail: three elements are refused by length before any field is
  // checked.
  EXPECT_EQ(app.error("create_user", {{"input", Json::array({"yacine", "Yacine", "motdepasse"})}}),
            "invalid args `input` for command `create_user`: invalid length 3, expected struct UserInput with 4 "
            "elements");
}

TEST(Users, TakenNameWritesNothing) {
  TestApp app;
  create(app, "amine");
  // The leading space is trimmed before the insert, so the name collides with the existing
  // "amine". The unique index finds the duplicate, and its message is passed on behind a prefix.
  EXPECT_EQ(app.error("create_user", {{"input", user_input(" amine", "Autre", "motdepasse", Json::array({"hr"}))}}),
            "Création utilisateur : UNIQUE constraint failed: users.username");
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM user_roles"), 0);
  // The single audit row belongs to the first, successful creation.
  EXPECT_EQ(audit_rows(app, "create"), 1);
  // Names differing only in case are two users.
  create(app, "Amine");
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM users"), 2);
}

TEST(Users, CreateIsAllOrNothing) {
  TestApp app;
  // Makes the link to "hr" fail after the user row has been inserted, as the link's foreign key
  // needs that row first. ABORT undoes only the failing statement, so removing the user row is up
  // to the command's own transaction.
  run_sql(app, R"(CREATE TEMP TRIGGER refuse_hr BEFORE INSERT ON user_roles
                  WHEN NEW.role_id = (SELECT id FROM roles WHERE code = 'hr')
                  BEGIN SELECT RAISE(ABORT, 'rôle refusé'); END;)");
  EXPECT_EQ(app.error("create_user", {{"input", user_input("amine", "Amine", "motdepasse", Json::array({"sales", "hr"}))}}),
            "rôle refusé");
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM user_roles"), 0);
  EXPECT_EQ(audit_rows(app, "create"), 0);
  // The trigger is still there, but "sales" passes it. The same name can be used again, so the
  // failed attempt left neither a row nor an open transaction.
  create(app, "amine", Json::array({"sales"}));
}

TEST(Users, UpdateKeepsTheHashUnlessANewPasswordIsGiven) {
  TestApp app;
  const int64_t id = create(app, "amine", Json::array({"sales", "hr"}));
  const std::string original = stored_hash(app, id);
  // Null and the empty string both mean that the password stays. Each pass is a full, successful
  // update and so leaves its own audit row, counted at the end.
  for (Json password : {Json(nullptr), Json("")}) {
    EXPECT_EQ(app.ok("update_user", {{"id", id}, {"input", user_input(" amine2 ", " Amine 2 ", password, Json::array({"readonly"}))}}),
              Json(nullptr));
    EXPECT_EQ(stored_hash(app, id), original) << dump_json(password);
  }
  // A new password too short is refused as at creation, and the update does not happen at all.
  for (const char* password : {"1234567", "a", "       "}) {
    EXPECT_EQ(app.error("update_user", {{"id", id}, {"input", user_input("autre", "Autre", password, Json::array())}}),
              kCreateCheck)
        << password;
    EXPECT_EQ(stored_hash(app, id), original) << password;
    // The name and role are still those of the loop above, so the refusal came before any write.
    EXPECT_EQ(app.ok("list_users")[0]["username"], "amine2");
    EXPECT_EQ(app.ok("list_users")[0]["roles"], Json::array({"readonly"}));
  }
  // Without the key at all.
  app.ok("update_user", {{"id", id}, {"input", {{"username", "amine3"}, {"displayName", "A"}, {"roleCodes", Json::array()}}}});
  EXPECT_EQ(stored_hash(app, id), original);
  // The list of roles replaces the old one: an empty roleCodes removes "readonly".
  EXPECT_EQ(app.ok("list_users")[0], parse_json(R"({"id":1,"username":"amine3","displayName":"A","status":"active",
      "roles":[],"lastLoginAt":null})").value());

  app.ok("update_user", {{"id", id}, {"input", user_input("amine", "Amine", "nouveau-mdp", Json::array({"admin"}))}});
  EXPECT_NE(stored_hash(app, id), original);
  EXPECT_EQ(verify_password("nouveau-mdp", stored_hash(app, id)), PasswordCheck::argon2);

  Json audit = app.ok("list_audit_events", {{"action", "update"}});
  // Four updates succeeded: two in the first loop, one without the password key and one with a new
  // password. The three refused ones left no row. The newest event comes first, so index 3 is the
  // oldest.
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[3]["reference"], " amine2 ");
  EXPECT_EQ(audit[0]["reference"], "amine");
  EXPECT_EQ(audit[0]["objectId"], id);
}

TEST(Users, UpdateChecksAndErrors) {
  TestApp app;
  const int64_t id = create(app, "amine");
  create(app, "karim");
  EXPECT_EQ(app.error("update_user", {{"id", id}, {"input", user_input("", "Amine", nullptr, Json::array())}}),
            "Nom et affichage requis.");
  EXPECT_EQ(app.error("update_user", {{"id", id}, {"input", user_input("amine", " ", nullptr, Json::array())}}),
            "Nom et affichage requis.");
  // The trailing space is trimmed, so this takes the other user's name. Unlike at creation, the
  // database message comes without a prefix.
  EXPECT_EQ(app.error("update_user", {{"id", id}, {"input", user_input("karim ", "K", nullptr, Json::array())}}),
            "UNIQUE constraint failed: users.username");
  // An id given as a string is not converted to a number, even when its text is one.
  EXPECT_EQ(app.error("update_user", {{"id", "1"}, {"input", user_input("a", "b", nullptr, Json::array())}}),
            "invalid args `id` for command `update_user`: invalid type: string \"1\", expected i64");

  // An unknown id: with a known role the link fails on its foreign key, without one the update is a no-op.
  EXPECT_EQ(app.error("update_user", {{"id", 99}, {"input", user_input("z", "Z", nullptr, Json::array({"hr"}))}}),
            "FOREIGN KEY constraint failed");
  // "nope" matches no role, so no link is inserted and no foreign key is checked; the UPDATE
  // simply matches no row.
  EXPECT_EQ(app.ok("update_user", {{"id", 99}, {"input", user_input("z", "Z", nullptr, Json::array({"nope"}))}}),
            Json(nullptr));
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM users"), 2);
  // The one audit row comes from the no-op on id 99: an update is recorded even when it changed no
  // user.
  EXPECT_EQ(audit_rows(app, "update"), 1);
}

TEST(Users, UpdateIsAllOrNothing) {
  TestApp app;
  const int64_t id = create(app, "amine", Json::array({"sales"}));
  const std::string original = stored_hash(app, id);
  run_sql(app, R"(CREATE TEMP TRIGGER refuse_hr BEFORE INSERT ON user_roles
                  WHEN NEW.role_id = (SELECT id FROM roles WHERE code = 'hr')
                  BEGIN SELECT RAISE(ABORT, 'rôle refusé'); END;)");
  // "readonly" passes the trigger and "hr" does not, so the command fails partway through.
  EXPECT_EQ(app.error("update_user", {{"id", id}, {"input", user_input("autre", "Autre", "nouveau-mdp", Json::array({"readonly", "hr"}))}}),
            "rôle refusé");
  EXPECT_EQ(app.ok("list_users")[0]["username"], "amine");
  // The update replaces the roles, so the old "sales" link must come back together with the old
  // name and hash.
  EXPECT_EQ(app.ok("list_users")[0]["roles"], Json::array({"sales"}));
  EXPECT_EQ(stored_hash(app, id), original);
  EXPECT_EQ(audit_rows(app, "update"), 0);
}

TEST(Users, StatusMustBeExact) {
  TestApp app;
  const int64_t id = create(app, "amine");
  // Unlike names, a status is neither trimmed nor folded in case: only the exact words are
  // accepted.
  for (const char* bad : {"Active", " inactive", "inactive ", "", "disabled"}) {
    EXPECT_EQ(app.error("set_user_status", {{"id", id}, {"status", bad}}), "Statut utilisateur invalide.") << bad;
  }
  EXPECT_EQ(app.ok("set_user_status", {{"id", id}, {"status", "inactive"}}), Json(nullptr));
  EXPECT_EQ(app.ok("list_users")[0]["status"], "inactive");
  app.ok("set_user_status", {{"id", id}, {"status", "active"}});
  EXPECT_EQ(app.ok("list_users")[0]["status"], "active");
  app.ok("set_user_status", {{"id", 77}, {"status", "inactive"}});  // unknown id: nothing to change

  Json audit = app.ok("list_audit_events", {{"action", "status_change"}});
  // Two changes of the real user and one for id 77, which exists in no row but is recorded all the
  // same. The newest is at index 0.
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0]["objectId"], 77);
  EXPECT_EQ(audit[2]["objectId"], id);
  EXPECT_EQ(audit[2]["reference"], nullptr);
}

TEST(Users, ListIsInByteOrderOfNames) {
  TestApp app;
  EXPECT_EQ(app.ok("list_users"), Json::array());
  // Created in an order that differs from the expected one, so a list in order of id would fail.
  for (const char* name : {"zohra", "Zineb", "amine", "Élodie", "Amine"}) create(app, name);
  std::vector<std::string> names;
  for (const Json& u : app.ok("list_users")) names.push_back(u["username"]);
  // Bytes decide, not a locale: capitals (A is 0x41) come before small letters (a is 0x61), and
  // "É" starts with 0xC3 in UTF-8, so it follows "zohra".
  EXPECT_EQ(names, (std::vector<std::string>{"Amine", "Zineb", "amine", "zohra", "Élodie"}));
}

TEST(Users, AuditFailureDoesNotFailTheCommands) {
  TestApp app;
  // Refuses each insert into audit_events from here on, so the commands below all run without
  // being able to write their trace.
  run_sql(app, "CREATE TEMP TRIGGER no_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'plein'); END;");
  const int64_t id = create(app, "amine", Json::array({"sales"}));
  EXPECT_EQ(id, 1);
  app.ok("update_user", {{"id", id}, {"input", user_input("amine", "Amine", nullptr, Json::array({"hr"}))}});
  app.ok("set_user_status", {{"id", id}, {"status", "active"}});
  app.ok("update_role_permissions", {{"roleCode", "stock"}, {"permissionCodes", Json::array({"stock.view"})}});
  Json login = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}});
  app.ok("logout", {{"token", login["token"]}});
  // The caller must get the login's own text, not the trigger's "plein".
  EXPECT_EQ(app.error("login", {{"username", "amine"}, {"password", "faux"}}), "Identifiants invalides.");
  // Zero rows confirm that the trigger was at work throughout, so the successes above really
  // happened without an audit trail.
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM audit_events"), 0);
  EXPECT_EQ(app.ok("list_users")[0]["roles"], Json::array({"hr"}));
}

}  // namespace
}  // namespace orv::test
