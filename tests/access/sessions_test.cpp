// Local login sessions: credentials, the legacy digest upgrade, tokens stored only as digests,
// expiry, and users switched off while signed in.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>

#include "access/passwords.h"
#include "access_test_util.h"

namespace orv::test {
namespace {

// Shared by an unknown name, a wrong password and an inactive user, so the text of a refusal does
// not tell which it was.
const std::string kBad = "Identifiants invalides.";
const std::string kExpired = "Session expirée.";

// Goes through the create_user command, so the account has a hash made by the program itself.
// Returns 0 when the reply is not an integer. In a fresh database the first user created gets id
// 1, which several tests rely on.
int64_t create(TestApp& app, std::string_view username, std::string_view password, Json roles = Json::array()) {
  Json id = app.ok("create_user", {{"input",
                                    {{"username", username},
                                     {"displayName", "Nom affiché"},
                                     {"password", password},
                                     {"roleCodes", roles}}}});
  return id.is_number_integer() ? id.get<int64_t>() : 0;
}

// Returns the whole reply, an object with either "ok" or "error", so that a test can look at both
// outcomes.
Json login(TestApp& app, std::string_view username, std::string_view password) {
  return app.call("login", {{"username", username}, {"password", password}});
}

std::vector<std::string> audit_actions(TestApp& app) {
  std::vector<std::string> actions;
  for (const Json& e : app.ok("list_audit_events", {{"module", "users"}})) actions.push_back(e["action"]);
  // The list arrives newest first and the reverse iterators turn it round. Tests that index the
  // command's own list therefore find the latest event at [0].
  return {actions.rbegin(), actions.rend()};  // oldest first
}

std::string file_bytes(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string, not an error.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Sessions, LoginReturnsATokenAndTheUser) {
  TestApp app;
  create(app, "amine", "motdepasse", Json::array({"sales", "hr"}));
  Json result = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}});
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result.begin().key(), "token");
  const std::string token = result["token"];
  // regex_match has to cover the whole string. The fixed 4 and the [89ab] position are the version
  // and variant of a random UUID.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << token;
  Json user = result["user"];
  EXPECT_EQ(user["id"], 1);
  EXPECT_EQ(user["username"], "amine");
  EXPECT_EQ(user["status"], "active");
  // Roles come back in code order, not in the order they were given at creation.
  EXPECT_EQ(user["roles"], Json::array({"hr", "sales"}));
  EXPECT_TRUE(std::regex_match(user["lastLoginAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(app.ok("get_current_user", {{"token", token}}), user);

  // Every login opens a session of its own.
  Json again = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}});
  EXPECT_NE(again["token"], result["token"]);
  app.ok("get_current_user", {{"token", again["token"]}});
  app.ok("get_current_user", {{"token", token}});

  Json row = app.ok("list_audit_events", {{"action", "login"}})[0];
  EXPECT_EQ(row["userId"], 1);
  EXPECT_EQ(row["objectType"], "session");
  EXPECT_EQ(row["objectId"], nullptr);
  EXPECT_EQ(row["reference"], "amine");
}

TEST(Sessions, RefusedLogins) {
  TestApp app;
  create(app, "amine", "motdepasse");
  // Inserted directly to get an account with an empty hash. Both an empty and a non-empty password
  // must fail against it.
  run_sql(app, "INSERT INTO users(username,display_name,password_hash) VALUES('caisse','Caisse','')");
  const size_t before = audit_actions(app).size();

  EXPECT_EQ(login(app, "inconnu", "motdepasse"), Json({{"error", kBad}}));
  EXPECT_EQ(login(app, "Amine", "motdepasse"), Json({{"error", kBad}}));
  EXPECT_EQ(audit_actions(app).size(), before);  // an unknown name leaves no trace

  // The leading space is trimmed from the name, so the account is found and the failure is
  // audited; the trailing space in the password is kept and makes it wrong.
  EXPECT_EQ(login(app, " amine", "motdepasse "), Json({{"error", kBad}}));
  EXPECT_EQ(login(app, "caisse", ""), Json({{"error", kBad}}));
  EXPECT_EQ(login(app, "caisse", "n'importe"), Json({{"error", kBad}}));
  Json failed = app.ok("list_audit_events", {{"action", "login_failed"}});
  ASSERT_EQ(failed.size(), 3u);
  // Newest first, so the earliest of the three failures is at index 2. The typed name is recorded,
  // but userId stays null even though amine exists.
  EXPECT_EQ(failed[2]["reference"], " amine");
  EXPECT_EQ(failed[2]["userId"], nullptr);
  EXPECT_EQ(failed[2]["objectType"], "session");
  EXPECT_EQ(failed[2]["result"], "failure");
  EXPECT_EQ(failed[0]["reference"], "caisse");
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM user_sessions"), 0);
}

TEST(Sessions, NameIsTrimmedAndAuditKeepsItAsTyped) {
  TestApp app;
  create(app, "amine", "motdepasse");
  Json r = login(app, "\t amine\u00a0", "motdepasse");
  ASSERT_TRUE(r.contains("ok")) << dump_json(r);
  EXPECT_EQ(app.ok("list_audit_events", {{"action", "login"}})[0]["reference"], "\t amine\u00a0");
}

TEST(Sessions, LegacyDigestIsUpgradedOnce) {
  TestApp app;
  // sha256("password"), as an earlier version stored it.
  run_sql(app, "INSERT INTO users(username,display_name,password_hash) VALUES('ancien','Ancien',"
               "'5E884898DA28047151D0E56F8DC6292773603D0D6AABBDD62A11EF721D1542D8')");
  // The stored digest is in upper-case hex here and in lower case in the next tests; the right
  // password matches either way. A wrong one must leave it alone: 64 characters is still the
  // length of the hex digest.
  EXPECT_EQ(login(app, "ancien", "Password"), Json({{"error", kBad}}));
  EXPECT_EQ(query<std::string>(app, "SELECT password_hash FROM users").size(), 64u);

  ASSERT_TRUE(login(app, " ancien", "password").contains("ok"));
  const std::string upgraded = query<std::string>(app, "SELECT password_hash FROM users");
  EXPECT_TRUE(upgraded.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << upgraded;
  EXPECT_EQ(verify_password("password", upgraded), PasswordCheck::argon2);
  Json upgrade = app.ok("list_audit_events", {{"action", "password_hash_upgraded"}});
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_EQ(upgrade[0]["userId"], 1);
  EXPECT_EQ(upgrade[0]["objectType"], "user");
  EXPECT_EQ(upgrade[0]["objectId"], 1);
  EXPECT_EQ(upgrade[0]["reference"], " ancien");

  ASSERT_TRUE(login(app, "ancien", "password").contains("ok"));
  // An Argon2id hash is not upgraded again: the stored string stays the same, and the list below
  // shows one upgrade, recorded before the login that caused it.
  EXPECT_EQ(query<std::string>(app, "SELECT password_hash FROM users"), upgraded);
  EXPECT_EQ(audit_actions(app),
            (std::vector<std::string>{"login_failed", "password_hash_upgraded", "login", "login"}));
}

TEST(Sessions, UpgradeThatCannotBeStoredOpensNoSession) {
  TestApp app;
  const std::string legacy = "5e8d4429dcf0d91fefd5339ec971b1781d339b12122d5eebe1fdfa6b2e1a61e7";  // "password"
  run_sql(app, "INSERT INTO users(username,display_name,password_hash) VALUES('ancien','Ancien','" + legacy + "')");
  // The trigger fires only when an update names password_hash, so other writes to users still
  // work. That gives the checks below their meaning: a session or last_login_at kept despite the
  // failure would show.
  run_sql(app, R"(CREATE TEMP TRIGGER refuse_rehash BEFORE UPDATE OF password_hash ON users
                  BEGIN SELECT RAISE(ABORT, 'disque plein'); END;)");
  // The password was right, so the reply gives the storage error behind a prefix instead of the
  // usual refusal, and no login_failed is recorded.
  EXPECT_EQ(login(app, "ancien", "password"),
            Json({{"error", "Migration du mot de passe vers Argon2id : disque plein"}}));
  EXPECT_EQ(query<std::string>(app, "SELECT password_hash FROM users"), legacy);
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM user_sessions"), 0);
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM users WHERE last_login_at IS NOT NULL"), 0);
  EXPECT_EQ(audit_actions(app), std::vector<std::string>{});

  // Once the hash can be stored again, the same login goes through and upgrades it.
  run_sql(app, "DROP TRIGGER refuse_rehash");
  ASSERT_TRUE(login(app, "ancien", "password").contains("ok"));
  EXPECT_EQ(audit_actions(app), (std::vector<std::string>{"password_hash_upgraded", "login"}));
}

TEST(Sessions, InactiveUserCannotLogInNorKeepItsSession) {
  TestApp app;
  const int64_t id = create(app, "amine", "motdepasse", Json::array({"admin"}));
  const std::string token = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}})["token"];
  EXPECT_EQ(app.ok("check_permission", {{"token", token}, {"permission", "clients.view"}}), true);

  app.ok("set_user_status", {{"id", id}, {"status", "inactive"}});
  // The token was good a moment ago and has not expired; changing the status alone makes it fail,
  // with no new login needed.
  EXPECT_EQ(app.error("check_permission", {{"token", token}, {"permission", "clients.view"}}), kExpired);
  EXPECT_EQ(app.error("get_current_user", {{"token", token}}), kExpired);
  EXPECT_EQ(login(app, "amine", "motdepasse"), Json({{"error", kBad}}));
  EXPECT_EQ(app.ok("list_audit_events", {{"action", "login_failed"}}).size(), 1u);

  // A legacy digest of an inactive user is not upgraded either.
  run_sql(app, "UPDATE users SET password_hash='5e8d4429dcf0d91fefd5339ec971b1781d339b12122d5eebe1fdfa6b2e1a61e7'");
  EXPECT_EQ(login(app, "amine", "password"), Json({{"error", kBad}}));
  EXPECT_EQ(query<std::string>(app, "SELECT password_hash FROM users").size(), 64u);

  // Logging out still ends the session.
  EXPECT_EQ(app.ok("logout", {{"token", token}}), Json(nullptr));
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM user_sessions"), 0);
}

TEST(Sessions, TokensAreStoredOnlyAsDigests) {
  TestApp app;
  create(app, "amine", "motdepasse");
  const std::string token = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}})["token"];
  EXPECT_EQ(query<std::string>(app, "SELECT token FROM user_sessions"), sha256_hex(token));

  // Presenting the stored digest itself opens nothing.
  EXPECT_EQ(app.error("get_current_user", {{"token", sha256_hex(token)}}), kExpired);

  // Moves the content of the write-ahead log into the main file and cuts the log to zero length,
  // so the session row is in the bytes read below. The log is read too, if it exists.
  run_sql(app, "PRAGMA wal_checkpoint(TRUNCATE)");
  std::string everything;
  for (const char* name : {"orvanta.db", "orvanta.db-wal"}) {
    const auto path = app.data_dir() / name;
    if (std::filesystem::exists(path)) everything += file_bytes(path);
  }
  ASSERT_FALSE(everything.empty());
  EXPECT_EQ(everything.find(token), std::string::npos);
  // Finding the digest proves that the bytes searched do hold the session, without which not
  // finding the token would mean nothing.
  EXPECT_NE(everything.find(sha256_hex(token)), std::string::npos);
}

TEST(Sessions, ExpiredAndUnknownTokens) {
  TestApp app;
  create(app, "amine", "motdepasse", Json::array({"admin"}));
  const std::string token = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}})["token"];
  // A session lasts 12 hours from its creation. The comparison is made inside SQLite, so both
  // sides use the same format and precision.
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM user_sessions WHERE expires_at = datetime(created_at, '+12 hours')"), 1);

  for (const char* unknown : {"", "00000000-0000-4000-8000-000000000000"}) {
    EXPECT_EQ(app.error("check_permission", {{"token", unknown}, {"permission", "x"}}), kExpired);
    EXPECT_EQ(app.error("get_current_user", {{"token", unknown}}), kExpired);
    const size_t before = audit_actions(app).size();
    // Logging out with a token that opens nothing succeeds with null and adds no audit event, so
    // the count of logout events at the end is 1.
    EXPECT_EQ(app.ok("logout", {{"token", unknown}}), Json(nullptr));
    EXPECT_EQ(audit_actions(app).size(), before);
  }

  run_sql(app, "UPDATE user_sessions SET expires_at=datetime('now','-1 second')");
  EXPECT_EQ(app.error("check_permission", {{"token", token}, {"permission", "clients.view"}}), kExpired);
  EXPECT_EQ(app.error("get_current_user", {{"token", token}}), kExpired);
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM user_sessions"), 1);  // kept until logged out

  app.ok("logout", {{"token", token}});
  EXPECT_EQ(query(app, "SELECT COUNT(*) FROM user_sessions"), 0);
  Json row = app.ok("list_audit_events", {{"action", "logout"}});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["userId"], 1);
  EXPECT_EQ(row[0]["objectType"], "session");
  EXPECT_EQ(row[0]["reference"], nullptr);
}

// A session opened while the clock ran ahead carries an expiry as far ahead: once the clock is
// right it would stay open that long. An expiry further ahead than a session's length is past.
TEST(Sessions, AnExpiryFurtherAheadThanASessionLastsIsPast) {
  TestApp app;
  create(app, "amine", "motdepasse", Json::array({"admin"}));
  const std::string token = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}})["token"];
  struct Case {
    const char* expiry;
    bool live;
  };
  // An expiry is live only between now and now plus 12 hours. Time passes between the update and
  // the check, so the boundary cases stand a few seconds off the limit: 12 h + 2 s is refused, 12
  // h - 5 s is accepted.
  for (const Case& c : {Case{"datetime('now','+1 year')", false}, Case{"datetime('now','+1 month')", false},
                        Case{"datetime('now','+12 hours','+2 seconds')", false},
                        Case{"datetime('now','+12 hours','-5 seconds')", true},
                        Case{"datetime('now','+1 minute')", true}, Case{"datetime('now','-1 second')", false}}) {
    SCOPED_TRACE(c.expiry);
    // The expression is joined into the statement because SQLite has to evaluate it; bound as a
    // parameter it would be stored as text.
    run_sql(app, std::string("UPDATE user_sessions SET expires_at=") + c.expiry);
    const Json answer = app.call("get_current_user", {{"token", token}});
    if (c.live) {
      EXPECT_TRUE(answer.contains("ok")) << dump_json(answer);
    } else {
      // If the call succeeds against expectation, the fallback puts the whole reply into the
      // failure message.
      EXPECT_EQ(answer.value("error", dump_json(answer)), kExpired);
    }
  }
}

TEST(Sessions, CheckPermissionAnswersFromTheUsersRoles) {
  TestApp app;
  create(app, "chef", "motdepasse", Json::array({"admin"}));
  create(app, "vendeur", "motdepasse", Json::array({"sales"}));
  create(app, "stagiaire", "motdepasse");
  auto token_of = [&](const char* name) -> std::string {
    return app.ok("login", {{"username", name}, {"password", "motdepasse"}})["token"];
  };
  const std::string chef = token_of("chef"), vendeur = token_of("vendeur"), stagiaire = token_of("stagiaire");
  struct Case {
    const std::string& token;
    const char* permission;
    bool granted;
  };
  // For admin even an empty or non-existent code is granted, so that answer cannot come from a
  // lookup among the 101 codes. For the others the code must match a grant exactly, case included,
  // and a user without roles gets false.
  const Case cases[] = {
      {chef, "clients.view", true},   {chef, "", true},
      {chef, "n'existe.pas", true},   {vendeur, "invoices.view", true},
      {vendeur, "pos.validate", true}, {vendeur, "invoices.cancel", false},
      {vendeur, "hr.view", false},    {vendeur, "Invoices.view", false},
      {stagiaire, "clients.view", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.ok("check_permission", {{"token", c.token}, {"permission", c.permission}}), c.granted)
        << c.permission;
  }
  // A grant change applies to open sessions at once.
  app.ok("update_role_permissions", {{"roleCode", "sales"}, {"permissionCodes", Json::array({"hr.view"})}});
  // The same token as before, with no new login. The list replaces the old grants, so hr.view is
  // gained and invoices.view is lost.
  EXPECT_EQ(app.ok("check_permission", {{"token", vendeur}, {"permission", "hr.view"}}), true);
  EXPECT_EQ(app.ok("check_permission", {{"token", vendeur}, {"permission", "invoices.view"}}), false);
}

TEST(Sessions, SessionCommandsIgnoreTheMarketplaceGate) {
  TestApp app;
  create(app, "amine", "motdepasse", Json::array({"sales"}));
  // Done before the session commands run, so login, get_current_user, check_permission and logout
  // are each tried with it in effect; the local user holds the sales role, whose seeded grants
  // include invoices.view.
  sign_in_subaccount(app, "sales", "[]");
  Json r = login(app, "amine", "motdepasse");
  ASSERT_TRUE(r.contains("ok")) << dump_json(r);
  const std::string token = r["ok"]["token"];
  app.ok("get_current_user", {{"token", token}});
  EXPECT_EQ(app.ok("check_permission", {{"token", token}, {"permission", "invoices.view"}}), true);
  app.ok("logout", {{"token", token}});
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

TEST(Sessions, APasswordChangeEndsThatUsersSessionsOnly) {
  TestApp app;
  const int64_t amine = create(app, "amine", "motdepasse", Json::array({"sales"}));
  create(app, "sara", "motdepasse");
  const std::string first = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}})["token"];
  const std::string second = app.ok("login", {{"username", "amine"}, {"password", "motdepasse"}})["token"];
  const std::string other = app.ok("login", {{"username", "sara"}, {"password", "motdepasse"}})["token"];
  // Takes Json rather than a string so that null can be passed, which leaves the password as it
  // is. The other fields are sent each time.
  auto update = [&](Json password) {
    app.ok("update_user", {{"id", amine},
                           {"input",
                            {{"username", "amine"},
                             {"displayName", "Amine"},
                             {"password", password},
                             {"roleCodes", Json::array({"sales"})}}}});
  };

  // Names and roles alone change no password: the sessions stay.
  update(nullptr);
  app.ok("get_current_user", {{"token", first}});

  // Ends both of amine's sessions, while sara's goes on. A login with the new password afterwards
  // opens a working one, so only sessions from before the change are affected.
  update("nouveau-mdp");
  for (const std::string& token : {first, second})
    EXPECT_EQ(app.error("get_current_user", {{"token", token}}), kExpired);
  EXPECT_EQ(app.ok("get_current_user", {{"token", other}})["username"], "sara");
  EXPECT_EQ(login(app, "amine", "motdepasse"), Json({{"error", kBad}}));
  const std::string fresh = app.ok("login", {{"username", "amine"}, {"password", "nouveau-mdp"}})["token"];
  app.ok("get_current_user", {{"token", fresh}});
}

// The fastest of a few runs, so that a busy machine only ever makes the figures larger.
template <class F>
std::chrono::nanoseconds fastest_of(int runs, F f) {
  auto best = std::chrono::nanoseconds::max();
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::nanoseconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

// A refusal must not tell whether the name exists: an unknown name (and a user without a
// password of its own) goes through a full Argon2id check too. Not a race of timings: each
// refusal must cost at least a good part of one hash check, which an answer that skipped it
// (a fraction of a millisecond) never does.
TEST(Sessions, ARefusalCostsAHashCheckWhetherOrNotTheNameExists) {
  TestApp app;
  create(app, "amine", "motdepasse");
  const std::string stored =
      query<std::string>(app, "SELECT password_hash FROM users WHERE username=?1", std::string("amine"));
  const auto one_check = fastest_of(3, [&] { (void)verify_password("mauvais", stored); });
  // Without a measurable hash cost the ratio below would prove nothing, so the test stops here if
  // one check takes 1 ms or less.
  ASSERT_GT(one_check, std::chrono::milliseconds(1));  // the hash's cost is real on this machine

  run_sql(app, "INSERT INTO users(username,display_name,password_hash) VALUES('caisse','Caisse','')");
  for (const char* name : {"amine", "inconnu", "caisse"}) {
    SCOPED_TRACE(name);
    const auto refusal = fastest_of(3, [&] { EXPECT_EQ(login(app, name, "mauvais"), Json({{"error", kBad}})); });
    // The refusal must take more than 3/10 of one check, written with integers. With a check of 20
    // ms it has to exceed 6 ms; an answer in 0.2 ms gives 2 > 60 and fails.
    EXPECT_GT(refusal * 10, one_check * 3) << "refusal " << refusal.count() << " ns, one check " << one_check.count()
                                           << " ns";
  }
}

}  // namespace
}  // namespace orv::test
