// Warehouses through the command table: the seeded warehouse, codes unique ignoring A-Z case,
// texts stored as sent, the one default flag, the status and the open-till rule, and the order of
// the checks around the permission gate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stock_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;

class WarehousesTest : public test::StockTest {
 protected:
  // Returns the new warehouse's id. A refusal fails the test through `ok`, so this suits setup and
  // not the error cases.
  int64_t create(const Json& input) { return app.ok("create_warehouse", {{"input", input}}).get<int64_t>(); }
  // Leaves out address, manager and phone, which the command accepts as absent. `isDefault` is
  // always sent because the command requires it.
  static Json input(std::string_view code, std::string_view name, bool is_default = false) {
    return {{"code", code}, {"name", name}, {"isDefault", is_default}};
  }
  // "code:default:status" of every warehouse in list order.
  std::vector<std::string> listed(bool include_inactive = true) {
    std::vector<std::string> out;
    for (const Json& w : app.ok("list_warehouses", {{"includeInactive", include_inactive}})) {
      out.push_back(fmt::format("{}:{}:{}", w["code"].get<std::string>(), w["isDefault"].get<bool>() ? "D" : "-",
                                w["status"].get<std::string>()));
    }
    return out;
  }
  // Counts any non-zero flag, so a value other than 1 would not go unnoticed.
  int64_t defaults() { return test::sql_int(app, "SELECT COUNT(*) FROM warehouses WHERE is_default <> 0"); }
};

// The comparison is on the dumped text, so it also fixes the order of the keys and that empty
// fields are sent as null.
TEST_F(WarehousesTest, AFreshDatabaseHoldsOnlyTheMainWarehouse) {
  EXPECT_EQ(dump_json(app.ok("list_warehouses", {{"includeInactive", true}})),
            R"([{"id":1,"code":"MAIN","name":"Entrepôt principal","address":null,"manager":null,"phone":null,)"
            R"("isDefault":true,"status":"active"}])");
}

TEST_F(WarehousesTest, CreateTrimsCodeAndNameAndKeepsTheOtherTextsAsSent) {
  // The code loses a no-break space as well as plain ones, and the name loses a tab. The blank
  // address and the empty manager are stored as they are, not turned into null, and the unknown
  // key is ignored.
  const int64_t id = create({{"code", "\u00a0 DEP-02 "},
                             {"name", "  Dépôt Oran\t"},
                             {"address", "   "},
                             {"manager", ""},
                             {"phone", nullptr},
                             {"isDefault", false},
                             {"unknown", 1}});
  EXPECT_EQ(id, 2);
  Json all = app.ok("list_warehouses", {{"includeInactive", true}});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(dump_json(all[1]), R"({"id":2,"code":"DEP-02","name":"Dépôt Oran","address":"   ","manager":"",)"
                               R"("phone":null,"isDefault":false,"status":"active"})");
  // The array form takes exactly the six fields.
  EXPECT_EQ(app.ok("create_warehouse", {{"input", Json::array({"DEP-03", "Dépôt 3", nullptr, nullptr, "021", true})}}),
            3);
  EXPECT_EQ(app.error("create_warehouse", {{"input", Json::array({"DEP-04", "Dépôt 4", nullptr, nullptr, "021"})}}),
            "invalid args `input` for command `create_warehouse`: invalid length 5, expected struct WarehouseInput "
            "with 6 elements");
  // Address, manager and phone are missing as well, but only `isDefault` is reported, since the
  // other three may be left out.
  EXPECT_EQ(app.error("create_warehouse", {{"input", {{"code", "X"}, {"name", "Y"}}}}),
            "invalid args `input` for command `create_warehouse`: missing field `isDefault`");
}

TEST_F(WarehousesTest, OneWarehouseCarriesTheDefaultFlag) {
  // Creating a default warehouse must clear the flag on MAIN in the same call. The name check
  // below shows that the rest of MAIN's row is untouched.
  const int64_t oran = create(input("ORAN", "Oran", true));
  EXPECT_EQ(defaults(), 1);
  EXPECT_EQ(test::sql_text(app, "SELECT code FROM warehouses WHERE is_default = 1"), "ORAN");
  EXPECT_EQ(test::sql_text(app, "SELECT name FROM warehouses WHERE id = 1"), "Entrepôt principal");
  // Taking the flag away from the default leaves none.
  app.ok("update_warehouse", {{"id", oran}, {"input", input("ORAN", "Oran", false)}});
  EXPECT_EQ(defaults(), 0);
  app.ok("update_warehouse", {{"id", 1}, {"input", input("MAIN", "Entrepôt principal", true)}});
  // `group_concat` would give both codes if two rows were flagged, so this checks the count and
  // the holder at once.
  EXPECT_EQ(test::sql_text(app, "SELECT group_concat(code) FROM warehouses WHERE is_default = 1"), "MAIN");
}

TEST_F(WarehousesTest, AFailedWriteKeepsTheFormerDefaultFlagged) {
  // The update trigger fires only for the name "Boum", so clearing the former default's flag is
  // still possible and only the write after it fails. If that clearing were not rolled back, MAIN
  // would be listed with "-" instead of "D".
  test::exec_sql(app,
                 "CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON warehouses "
                 "BEGIN SELECT RAISE(ABORT, 'disque plein'); END;"
                 "CREATE TEMP TRIGGER refuse_update BEFORE UPDATE ON warehouses WHEN NEW.name = 'Boum' "
                 "BEGIN SELECT RAISE(ABORT, 'disque plein'); END;");
  EXPECT_EQ(app.error("create_warehouse", {{"input", input("ORAN", "Oran", true)}}),
            "Création entrepôt : disque plein");
  EXPECT_EQ(app.error("update_warehouse", {{"id", 1}, {"input", input("MAIN", "Boum", true)}}), "disque plein");
  EXPECT_THAT(listed(), ElementsAre("MAIN:D:active"));
}

TEST_F(WarehousesTest, CodesAreUniqueIgnoringTheCaseOfAsciiLettersOnly) {
  // The code is trimmed before it is compared, so " main " collides with MAIN.
  EXPECT_EQ(app.error("create_warehouse", {{"input", input(" main ", "Autre")}}), "Le code de l'entrepôt existe déjà.");
  // The two codes differ only in their first letter, É against é. Both are accepted because
  // folding stops at A-Z.
  const int64_t e = create(input("ÉTÉ", "Été"));
  EXPECT_GT(create(input("éTÉ", "Été bis")), e);  // É and é are not folded
  // A warehouse keeps its code, or changes only its case; another's code is refused in any case.
  app.ok("update_warehouse", {{"id", e}, {"input", input("ÉTÉ", "Été")}});
  // The uniqueness check must leave out the warehouse being updated, otherwise changing "MAIN" to
  // "Main" would collide with itself.
  app.ok("update_warehouse", {{"id", 1}, {"input", input("Main", "Entrepôt principal", true)}});
  EXPECT_EQ(app.error("update_warehouse", {{"id", e}, {"input", input("mAIN", "Été")}}),
            "Le code de l'entrepôt existe déjà.");
  EXPECT_EQ(test::sql_text(app, "SELECT code FROM warehouses WHERE id = 1"), "Main");
}

TEST_F(WarehousesTest, UpdateRewritesTheTextsButNeverTheStatus) {
  const int64_t id =
      create({{"code", "ORAN"}, {"name", "Oran"}, {"address", "Rue 1"}, {"phone", "041"}, {"isDefault", false}});
  app.ok("set_warehouse_status", {{"id", id}, {"status", "inactive"}});
  // The input replaces all the texts rather than merging them: address and phone are not sent, so
  // "Rue 1" and "041" become null, while the empty manager is stored as "". The status set just
  // before stays inactive.
  app.ok("update_warehouse",
         {{"id", id}, {"input", {{"code", " ORN "}, {"name", "Oran Est"}, {"manager", ""}, {"isDefault", false}}}});
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT code, name, address, manager, phone, status FROM warehouses "
                                            "WHERE id = {}",
                                            id)),
            std::vector<std::string>{"ORN|Oran Est|<null>||<null>|inactive"});
  EXPECT_EQ(app.error("update_warehouse", {{"id", 99}, {"input", input("X", "Y")}}), "Entrepôt introuvable.");
}

TEST_F(WarehousesTest, TheListPutsTheDefaultFirstThenNamesInByteOrder) {
  // Codes, names and creation order all disagree, so sorting by code or id would fail. By bytes an
  // upper-case Z precedes a lower-case b, which puts Zeta before beta. "Entrepôt principal" would
  // fall after Alpha by name and comes first only through its flag.
  create(input("B", "beta"));
  create(input("A", "Zeta"));
  const int64_t c = create(input("C", "Alpha"));
  app.ok("set_warehouse_status", {{"id", c}, {"status", "inactive"}});
  EXPECT_THAT(listed(true), ElementsAre("MAIN:D:active", "C:-:inactive", "A:-:active", "B:-:active"));
  EXPECT_THAT(listed(false), ElementsAre("MAIN:D:active", "A:-:active", "B:-:active"));
}

TEST_F(WarehousesTest, StatusTextsAndTheOpenTill) {
  // Status texts are matched exactly, with neither trimming nor case folding.
  for (const char* bad : {"Inactive", " inactive", "ACTIVE", "", "closed"}) {
    EXPECT_EQ(app.error("set_warehouse_status", {{"id", 1}, {"status", bad}}), "Statut entrepôt invalide.") << bad;
  }
  EXPECT_EQ(app.error("set_warehouse_status", {{"id", 77}, {"status", "active"}}), "Entrepôt introuvable.");
  // Foreign keys are switched off for the insert so that the sessions can name users 5 and 6
  // without creating them, then switched on again for the calls under test.
  test::exec_sql(app,
                 "PRAGMA foreign_keys = OFF;"
                 "INSERT INTO cashier_sessions (cashier_user_id, warehouse_id, status) VALUES (5, 1, 'closed'),"
                 " (6, 1, 'open');"
                 "PRAGMA foreign_keys = ON;");
  EXPECT_EQ(app.error("set_warehouse_status", {{"id", 1}, {"status", "inactive"}}),
            "Cet entrepôt est utilisé par une caisse ouverte. Clôturez-la avant de le désactiver.");
  app.ok("set_warehouse_status", {{"id", 1}, {"status", "active"}});  // sessions are not looked at
  test::exec_sql(app, "UPDATE cashier_sessions SET status = 'cancelled'");
  // A cancelled session does not block, and the default warehouse can be deactivated. It keeps its
  // default flag, as the list shows.
  app.ok("set_warehouse_status", {{"id", 1}, {"status", "inactive"}});
  EXPECT_THAT(listed(), ElementsAre("MAIN:D:inactive"));
}

TEST_F(WarehousesTest, InputChecksComeBeforeTheGateAndLookUpsAfterIt) {
  // The account may view stock but neither create nor edit, so the error text tells which check
  // ran first.
  test::sign_in_subaccount(app, R"(["stock.view"])");
  // An ideographic space counts as blank too. Warehouse 99 does not exist, yet the blank text is
  // reported first.
  for (const Json& bad : {input("  ", "Oran"), input("ORAN", "\u3000")}) {
    EXPECT_EQ(app.error("create_warehouse", {{"input", bad}}), "Le code et le nom de l'entrepôt sont obligatoires.");
    EXPECT_EQ(app.error("update_warehouse", {{"id", 99}, {"input", bad}}),
              "Le code et le nom de l'entrepôt sont obligatoires.");
  }
  EXPECT_EQ(app.error("set_warehouse_status", {{"id", 99}, {"status", "Active"}}), "Statut entrepôt invalide.");
  // MAIN is already taken and warehouse 99 is unknown, but these calls stop at the permission. An
  // account without the right therefore learns nothing about which codes or ids exist.
  EXPECT_EQ(app.error("create_warehouse", {{"input", input("MAIN", "Doublon")}}), test::denied("stock.create"));
  EXPECT_EQ(app.error("update_warehouse", {{"id", 99}, {"input", input("X", "Y")}}), test::denied("stock.edit"));
  EXPECT_EQ(app.error("set_warehouse_status", {{"id", 99}, {"status", "inactive"}}), test::denied("stock.edit"));
  EXPECT_EQ(app.ok("list_warehouses", {{"includeInactive", false}}).size(), 1u);
  EXPECT_EQ(count("warehouses"), 1);
}

}  // namespace
}  // namespace orv
