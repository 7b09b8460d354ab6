// Cashier sessions and cash movements through the command table: the checks before the gate, one
// open session per cashier, the expected cash worked out from the movements at closing, the note
// rule, who may close what, and the built-in till user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "parties/parties_test_util.h"

namespace orv {
namespace {

using ::testing::StartsWith;

// Drives the till commands with JSON arguments and checks both the JSON answers and the rows left
// in the tables. The fixture starts from a fresh application and asks it for the cashier id, so a
// test begins with no session open. Small builders produce the argument objects, and the tests
// send them expecting either a success or an exact French refusal. Opening writes a session row
// and a first cash movement, later movements are attached to the session id, and closing totals
// them against the counted cash. A cashier must close one session before opening the next, which
// fixes the order of calls inside the tests.
class CashierSessionsTest : public ::testing::Test {
 protected:
  // Must stay declared before the two members below: initialisers run in declaration order, app
  // refers into this object, and cashier is fetched by a command sent through app.
  test::FreshApp fresh_;
  test::TestApp& app = fresh_.app;
  int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();

  // The id is looked up by username after the insert, not taken from the insert itself, because an
  // ignored insert creates no row to take it from.
  int64_t other_user() {
    test::exec_sql(
        app, "INSERT OR IGNORE INTO users (username, display_name, password_hash) VALUES ('nadia', 'Nadia', 'x')");
    return test::sql_int(app, "SELECT id FROM users WHERE username = 'nadia'");
  }
  // Expects the opening to succeed. Tests of a refused opening build the same arguments themselves
  // and pass them to app.error.
  Json open(int64_t user, double cash, int64_t warehouse = 1) {
    return app.ok("open_cashier_session",
                  {{"input", {{"cashierUserId", user}, {"warehouseId", warehouse}, {"openingCash", cash}}}});
  }
  // Builds the arguments without sending them, so the same input can serve a closing that succeeds
  // and one that is refused. Without a note the field is still sent, as JSON null.
  Json close_input(int64_t session, int64_t user, double counted, const Json& note = nullptr) {
    return {
        {"input", {{"sessionId", session}, {"cashierUserId", user}, {"countedCash", counted}, {"closingNote", note}}}};
  }
  // The reference is sent as null here; the reason is null unless given, which is how the tests
  // reach the rule that some types need one.
  Json movement(int64_t session, int64_t user, std::string_view type, double amount, const Json& reason = nullptr) {
    return {{"input",
             {{"sessionId", session},
              {"cashierUserId", user},
              {"movementType", type},
              {"amount", amount},
              {"reference", nullptr},
              {"reason", reason}}}};
  }
  // What a counter sale paid in cash leaves in the till.
  void cash_sale(int64_t session, double total) {
    // Written straight to the table because create_cash_movement refuses the type 'sale'. The row
    // carries the fixture's cashier, so the session passed in must be that cashier's.
    test::exec_sql(app, fmt::format("INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, amount, "
                                    "reason) VALUES ({}, {}, 'sale', {}, 'Vente POS')",
                                    session, cashier, total));
  }
  // The table name is pasted into the SQL text, so pass literals from the tests.
  int64_t count(std::string_view table) { return test::sql_int(app, fmt::format("SELECT COUNT(*) FROM {}", table)); }
};

TEST_F(CashierSessionsTest, OpeningWritesTheSessionAndItsOpeningMovement) {
  const Json s = open(cashier, 0);
  // Compared as text, so the order of the fields and the form of the numbers (0.0, not 0) are part
  // of what is checked. The id and the opening time are taken from the answer itself, since the
  // test cannot know them beforehand.
  EXPECT_EQ(dump_json(s), fmt::format(R"({{"id":{},"cashierUserId":{},"warehouseId":1,"openedAt":{},"closedAt":null,)"
                                      R"("openingCash":0.0,"expectedCash":0.0,"countedCash":null,)"
                                      R"("cashDifference":null,"status":"open","closingNote":null}})",
                                      s["id"].get<int64_t>(), cashier, dump_json(s["openedAt"])));
  // An opening with no cash still writes its movement, with amount 0.
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT session_id, cashier_user_id, movement_type, payment_method, amount, "
                           "reference, reason FROM cash_movements"),
            std::vector<std::string>{
                fmt::format("{}|{}|opening|cash|0|<null>|Fond de caisse", s["id"].get<int64_t>(), cashier)});
  EXPECT_EQ(app.ok("get_open_cashier_session", {{"cashierUserId", cashier}}), s);
  // A cashier id that matches no user gives null, the same answer as a cashier without an open
  // session, not an error.
  EXPECT_EQ(app.ok("get_open_cashier_session", {{"cashierUserId", 999}}), Json(nullptr));

  // One open session per cashier; another cashier may open on the same warehouse.
  EXPECT_EQ(app.error("open_cashier_session",
                      {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 10}}}}),
            "Une session de caisse est déjà ouverte pour ce caissier.");
  // Three decimals on purpose: 12.345 comes back as it was sent, so the opening cash is not
  // rounded to cents.
  const Json other = open(other_user(), 12.345);
  EXPECT_EQ(other["openingCash"], 12.345);
  EXPECT_EQ(other["expectedCash"], 12.345);
  // Two successful openings give two sessions and two movements; the refused one in between added
  // nothing.
  EXPECT_EQ(count("cashier_sessions"), 2);
  EXPECT_EQ(count("cash_movements"), 2);

  app.ok("close_cashier_session", close_input(s["id"], cashier, 0));
  EXPECT_EQ(app.ok("get_open_cashier_session", {{"cashierUserId", cashier}}), Json(nullptr));
  // Opening after a closing creates a new session instead of reviving the closed one.
  EXPECT_NE(open(cashier, 5)["id"], s["id"]);
}

// Several inputs are wrong in more than one way, so the message received tells which check runs
// first.
TEST_F(CashierSessionsTest, OpeningChecksInOrder) {
  const int64_t nadia = other_user();
  test::exec_sql(app, fmt::format("UPDATE users SET status = 'inactive' WHERE id = {}", nadia));
  test::exec_sql(app, "INSERT INTO warehouses (code, name, status) VALUES ('OLD', 'Ancien dépôt', 'inactive')");
  const int64_t old = test::sql_int(app, "SELECT id FROM warehouses WHERE code = 'OLD'");
  auto refused = [&](int64_t user, int64_t warehouse, double cash) {
    return app.error("open_cashier_session",
                     {{"input", {{"cashierUserId", user}, {"warehouseId", warehouse}, {"openingCash", cash}}}});
  };
  // Both the cashier and the warehouse are inactive here, and the cashier's message wins. The next
  // lines repeat it with an unknown user, then with a valid cashier so that the warehouse is
  // reached.
  EXPECT_EQ(refused(nadia, old, 10), "Le caissier est introuvable ou inactif.");
  EXPECT_EQ(refused(999, 1, 10), "Le caissier est introuvable ou inactif.");
  EXPECT_EQ(refused(cashier, old, 10), "L'entrepôt sélectionné est introuvable ou inactif.");
  EXPECT_EQ(refused(cashier, 999, 10), "L'entrepôt sélectionné est introuvable ou inactif.");

  // The amount checks answer before the lock and the gate.
  test::sign_in_subaccount(app, R"(["pos.view"])");
  EXPECT_EQ(refused(nadia, old, -0.01), "Le fond de caisse doit être positif ou nul.");
  // Infinity is greater than zero, so a sign test alone would accept it; the amount has to be
  // finite as well.
  EXPECT_EQ(refused(cashier, 1, std::numeric_limits<double>::infinity()),
            "Le fond de caisse doit être positif ou nul.");
  // Zero is a valid opening amount, so this call passes the amount check and is stopped by the
  // missing permission.
  EXPECT_EQ(refused(cashier, 1, 0), test::denied("pos.create"));
  EXPECT_EQ(app.error("close_cashier_session", close_input(999, cashier, -1)), "Le comptage de caisse est invalide.");
  // Session 999 does not exist, yet the permission is what gets refused: the session is looked up
  // after the gate.
  EXPECT_EQ(app.error("close_cashier_session", close_input(999, cashier, 0)), test::denied("pos.validate"));
  EXPECT_EQ(app.error("create_cash_movement", movement(999, cashier, "cash_in", 0)), "Le montant doit être positif.");
  EXPECT_EQ(app.error("create_cash_movement", movement(999, cashier, "cash_out", -1)), "Le montant doit être positif.");
  // A reason made of blanks counts as no reason.
  EXPECT_EQ(app.error("create_cash_movement", movement(999, cashier, "cash_out", 5, " \t")),
            "Un motif est obligatoire pour cette sortie de caisse.");
  EXPECT_EQ(app.error("create_cash_movement", movement(999, cashier, "closing_adjustment", 5)),
            "Un motif est obligatoire pour cette sortie de caisse.");
  // cash_in needs no reason, so a null one gets as far as the gate.
  EXPECT_EQ(app.error("create_cash_movement", movement(999, cashier, "cash_in", 5)), test::denied("pos.create"));
  EXPECT_EQ(count("cashier_sessions") + count("cash_movements"), 0);
  // The same sub-account may still read the open session, for which pos.view is enough.
  EXPECT_EQ(app.ok("get_open_cashier_session", {{"cashierUserId", cashier}}), Json(nullptr));
}

TEST_F(CashierSessionsTest, ClosingWorksOutTheExpectedCashFromTheMovements) {
  const int64_t id = open(cashier, 1000)["id"].get<int64_t>();
  // Worked total: 1000 + 250.5 + 100 + 50 - 30 - 20 = 1350.5. The closing_adjustment of 40 is
  // recorded but left out of the sum; counting it either way would miss the 1350.5 expected below.
  cash_sale(id, 250.5);
  cash_sale(id, 100);
  app.ok("create_cash_movement", movement(id, cashier, "cash_in", 50));
  app.ok("create_cash_movement", movement(id, cashier, "cash_out", 30, "Achat fournitures"));
  // A refund takes cash out but is accepted without a reason, unlike cash_out; the reason is
  // stored as NULL, as checked further down.
  app.ok("create_cash_movement", movement(id, cashier, "refund", 20));
  app.ok("create_cash_movement", movement(id, cashier, "closing_adjustment", 40, "Erreur de rendu"));
  // Nothing of this reaches the session row while it is open.
  EXPECT_EQ(app.ok("get_open_cashier_session", {{"cashierUserId", cashier}})["expectedCash"], 1000);

  const Json closed = app.ok("close_cashier_session", close_input(id, cashier, 1350.5));
  EXPECT_EQ(closed["expectedCash"], 1350.5);
  EXPECT_EQ(closed["countedCash"], 1350.5);
  EXPECT_EQ(closed["cashDifference"], 0);
  EXPECT_EQ(closed["status"], "closed");
  EXPECT_EQ(closed["closingNote"], nullptr);
  EXPECT_TRUE(closed["closedAt"].is_string());
  EXPECT_EQ(test::sql_rows(app, "SELECT reason FROM cash_movements WHERE movement_type = 'refund'"),
            std::vector<std::string>{"<null>"});

  // Deposits leave the till too; cash taken out and brought in during the day count.
  const int64_t second = open(cashier, 100)["id"].get<int64_t>();
  app.ok("create_cash_movement", movement(second, cashier, "cash_in", 50));
  app.ok("create_cash_movement", movement(second, cashier, "cash_out", 20, "Monnaie"));
  app.ok("create_cash_movement", movement(second, cashier, "deposit", 0.1));
  EXPECT_EQ(app.ok("close_cashier_session", close_input(second, cashier, 129.9))["expectedCash"], 129.9);
}

TEST_F(CashierSessionsTest, ADifferenceAboveHalfACentNeedsANote) {
  struct Case {
    double counted;
    Json note;
    const char* error;  // null: closes
    // The answer's cashDifference, rounded to cents; not read for the cases that expect an error.
    double difference;
  };
  // The expected cash is 1000 throughout. Counting 1000.004 is 0.004 off, under 0.005, so it
  // closes without a note and the difference is 0; 1000.006 is 0.006 off, so it needs a note and
  // the difference is 0.01. An empty or blank note counts as none.
  const std::vector<Case> cases = {
      {1000.004, nullptr, nullptr, 0},
      {999.996, nullptr, nullptr, 0},
      {1000.006, nullptr, "Une note est obligatoire lorsqu'un écart de caisse existe.", 0},
      {999.994, "", "Une note est obligatoire lorsqu'un écart de caisse existe.", 0},
      {1000.006, "   ", "Une note est obligatoire lorsqu'un écart de caisse existe.", 0},
      {1000.006, " billet en trop ", nullptr, 0.01},
      {999.994, "manque", nullptr, -0.01},
      {1000, "rien à signaler", nullptr, 0},
  };
  for (const Case& c : cases) {
    const int64_t id = open(cashier, 1000)["id"].get<int64_t>();
    if (c.error) {
      EXPECT_EQ(app.error("close_cashier_session", close_input(id, cashier, c.counted, c.note)), c.error);
      // A refused closing leaves the session open, so it can be closed again with a better count.
      EXPECT_EQ(test::sql_text(app, fmt::format("SELECT status FROM cashier_sessions WHERE id = {}", id)), "open");
      // Closes the session the refusal left open; otherwise the next case could not open one for
      // the same cashier.
      app.ok("close_cashier_session", close_input(id, cashier, 1000));
      continue;
    }
    const Json closed = app.ok("close_cashier_session", close_input(id, cashier, c.counted, c.note));
    EXPECT_EQ(closed["cashDifference"], c.difference) << c.counted;
    // The count is stored as typed, 1000.006 for example, even though the difference is rounded.
    EXPECT_EQ(closed["countedCash"], c.counted);
    // The note is kept with its outer spaces, and is kept too when the count is exact.
    EXPECT_EQ(closed["closingNote"], c.note);
  }
}

TEST_F(CashierSessionsTest, OnlyTheOwnerMayUseAnOpenSession) {
  const int64_t nadia = other_user();
  const int64_t hers = open(nadia, 10)["id"].get<int64_t>();
  const int64_t mine = open(cashier, 10)["id"].get<int64_t>();
  EXPECT_EQ(app.error("close_cashier_session", close_input(hers, cashier, 10)),
            "Cette session appartient à un autre caissier.");
  EXPECT_EQ(app.error("create_cash_movement", movement(hers, cashier, "cash_in", 5)),
            "Cette session appartient à un autre caissier.");
  // Closed by its owner, so the checks that follow meet a session that is both closed and, for the
  // other cashier, someone else's.
  app.ok("close_cashier_session", close_input(hers, nadia, 10));
  // The owner comes before the status.
  EXPECT_EQ(app.error("close_cashier_session", close_input(hers, cashier, 10)),
            "Cette session appartient à un autre caissier.");
  EXPECT_EQ(app.error("close_cashier_session", close_input(hers, nadia, 10)),
            "La session de caisse n'est plus ouverte.");
  EXPECT_EQ(app.error("create_cash_movement", movement(hers, nadia, "cash_in", 5)),
            "La session de caisse n'est plus ouverte.");
  // The lookup comes before the owner and status checks; the end of the message is the database's
  // own text.
  EXPECT_EQ(app.error("close_cashier_session", close_input(999, cashier, 10)),
            "Session de caisse introuvable : Query returned no rows");

  // Types the system writes itself, and types the table does not know.
  for (const char* reserved : {"sale", "opening"}) {
    EXPECT_EQ(app.error("create_cash_movement", movement(mine, cashier, reserved, 5)),
              "Ce type de mouvement est réservé au système.");
  }
  // Type names are case-sensitive. An unknown one is stopped by the table's constraint, not by the
  // command, so just the start of SQLite's message is compared.
  EXPECT_THAT(app.error("create_cash_movement", movement(mine, cashier, "CASH_IN", 5)),
              StartsWith("CHECK constraint failed"));
  // The one row is the opening movement: none of the refused types left anything behind.
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(*) FROM cash_movements WHERE session_id = {}", mine)), 1);
}

TEST_F(CashierSessionsTest, TheBuiltInTillUser) {
  // The fixture has already asked for this user once; a second call returns the same id.
  EXPECT_EQ(app.ok("get_pos_cashier_user"), cashier);
  test::exec_sql(app, "UPDATE users SET status = 'inactive' WHERE username = '__pos_cashier__'");
  // Asking for the till user also sets a deactivated one back to active, on the same row, as the
  // next check reads.
  EXPECT_EQ(app.ok("get_pos_cashier_user"), cashier);
  EXPECT_EQ(
      test::sql_rows(app, "SELECT display_name, password_hash, status FROM users WHERE username = '__pos_cashier__'"),
      std::vector<std::string>{"Caisse desktop||active"});
  // Its empty password hash verifies no password.
  for (const char* password : {"", " ", "__pos_cashier__"}) {
    EXPECT_FALSE(app.call("login", {{"username", "__pos_cashier__"}, {"password", password}}).contains("ok"))
        << password;
  }
  test::sign_in_subaccount(app, "[]");
  EXPECT_EQ(app.error("get_pos_cashier_user"), test::denied("pos.view"));
  EXPECT_EQ(app.error("get_open_cashier_session", {{"cashierUserId", cashier}}), test::denied("pos.view"));
}

TEST_F(CashierSessionsTest, WarehousesForTheTill) {
  test::exec_sql(app,
                 "INSERT INTO warehouses (code, name, status) VALUES ('B', 'Boutique', 'active'), "
                 "('A', 'Annexe', 'active'), ('Z', 'Ancien', 'inactive')");
  std::vector<std::string> names;
  for (const Json& w : app.ok("list_pos_warehouses")) names.push_back(w["name"]);
  // The main warehouse leads although its name and code would sort it last. The other two come
  // alphabetically, not in the order they were inserted, and the inactive one is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Entrepôt principal", "Annexe", "Boutique"}));
  Json first = app.ok("list_pos_warehouses")[0];
  EXPECT_EQ(dump_json(first), R"({"id":1,"code":"MAIN","name":"Entrepôt principal","address":null,"manager":null,)"
                              R"("phone":null,"isDefault":true,"status":"active"})");
  // Either of the two codes opens the list; neither gives the gate's own refusal.
  test::sign_in_subaccount(app, R"(["pos.create"])");
  EXPECT_EQ(app.ok("list_pos_warehouses").size(), 3u);
  test::sign_in_subaccount(app, R"(["pos.validate"])");
  EXPECT_EQ(app.error("list_pos_warehouses"), "Accès refusé pour cette session serveur.");
}

TEST_F(CashierSessionsTest, InputShapes) {
  // An input may also be an array, its values taken by position: cashier, warehouse, opening cash.
  // The integer 20 is accepted for an amount.
  EXPECT_EQ(app.ok("open_cashier_session", {{"input", Json::array({cashier, 1, 20})}})["openingCash"], 20);
  const int64_t id = app.ok("get_open_cashier_session", {{"cashierUserId", cashier}})["id"].get<int64_t>();
  app.ok("create_cash_movement", {{"input", Json::array({id, cashier, "cash_in", 5, "R1", nullptr})}});
  // 20 at opening plus the 5 brought in gives 25, equal to the count, so the null note is
  // accepted.
  EXPECT_EQ(app.ok("close_cashier_session", {{"input", Json::array({id, cashier, 25, nullptr})}})["expectedCash"], 25);

  // The shape is checked before anything else: session id is closed by now, yet the answers speak
  // of the input. An array must hold all its elements, a trailing null included, and 1.0 is not
  // accepted for an integer id.
  const std::vector<std::tuple<const char*, Json, std::string>> refused = {
      {"open_cashier_session", Json::array({cashier, 1}),
       "invalid length 2, expected struct OpenCashierSessionInput with 3 elements"},
      {"open_cashier_session", Json{{"cashierUserId", cashier}, {"openingCash", 1}}, "missing field `warehouseId`"},
      {"open_cashier_session", Json{{"cashierUserId", 1.0}, {"warehouseId", 1}, {"openingCash", 1}},
       "invalid type: floating point `1.0`, expected i64"},
      {"open_cashier_session", "x", "invalid type: string \"x\", expected struct OpenCashierSessionInput"},
      {"close_cashier_session", Json::array({id, cashier, 25}),
       "invalid length 3, expected struct CloseCashierSessionInput with 4 elements"},
      {"close_cashier_session", 1, "invalid type: integer `1`, expected struct CloseCashierSessionInput"},
      {"create_cash_movement", Json::array({id, cashier, "cash_in", 5, nullptr}),
       "invalid length 5, expected struct CashMovementInput with 6 elements"},
      {"create_cash_movement", Json{{"sessionId", id}, {"cashierUserId", cashier}, {"amount", 5}},
       "missing field `movementType`"},
  };
  for (const auto& [command, input, reason] : refused) {
    EXPECT_EQ(app.error(command, {{"input", input}}),
              fmt::format("invalid args `input` for command `{}`: {}", command, reason));
  }
}

}  // namespace
}  // namespace orv
