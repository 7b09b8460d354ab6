// Payroll settings through the command table: the seed row, the checks before the gate, the
// brackets text kept byte for byte, rows replaced in place, months before the seed row, the
// abatement's floor and cap, and the row in force for a month.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "hr/payroll_settings.h"
#include "hr_test_util.h"

namespace orv {
namespace {

using ::testing::StartsWith;

using test::kSeedBrackets;
using test::settings_input;

// Saves payroll settings through the app's commands, then checks them by reading the table with
// SQL or by asking which row applies to a month. Each test starts from the single seeded row for
// 2026-01 and adds or replaces months itself, so the order of the saves matters: a value left out
// is filled from the row in force at that moment. One closing test decodes a record without a
// database.
class PayrollSettingsTest : public test::HrTest {
 protected:
  // Reads the column itself, so a comparison sees the stored bytes without the JSON escaping that
  // the list command adds. The month is pasted into the SQL text, so pass plain literals only.
  std::string brackets_of(std::string_view month) {
    return test::sql_text(
        app, fmt::format("SELECT irg_brackets_json FROM payroll_settings WHERE effective_from='{}'", month));
  }
  // Gives back either the month of the row found or the error text, so one equality check covers
  // both outcomes.
  std::string in_force_at(std::string_view period) {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn) << conn.error();
    auto s = load_payroll_settings_at(**conn, period);
    return s ? s->effective_from : s.error();
  }
};

TEST_F(PayrollSettingsTest, ANewDatabaseHoldsTheSeedRow) {
  // The whole answer is compared as text, which also fixes the key order and the number form (9.0,
  // not 9). The brackets travel as an escaped string, not as a nested array.
  EXPECT_EQ(dump_json(app.ok("list_payroll_settings")),
            R"([{"id":1,"effectiveFrom":"2026-01","cnasEmployeeRate":9.0,"cnasEmployerRate":26.0,)"
            R"("irgExemptionThreshold":30000.0,"irgSpecialThreshold":35000.0,"irgAbatementRate":40.0,)"
            R"("irgBracketsJson":"[{\"upTo\":240000,\"rate\":0},{\"upTo\":480000,\"rate\":23},)"
            R"({\"upTo\":960000,\"rate\":27},{\"upTo\":1920000,\"rate\":30},{\"upTo\":3840000,\"rate\":33},)"
            R"({\"upTo\":null,\"rate\":35}]","irgAbatementFloor":1000.0,"irgAbatementCap":1500.0}])");
  EXPECT_EQ(brackets_of("2026-01"), kSeedBrackets);
}

TEST_F(PayrollSettingsTest, ChecksRunInOrderBeforeTheLockAndTheGate) {
  // The account has no rights at all, so getting a validation message instead of a refusal proves
  // that the check ran before the gate.
  test::sign_in_subaccount(app, "[]");
  struct Case {
    Json input;
    const char* message;  // a prefix for the reader's own texts
  };
  // Month and brackets are both wrong here; the brackets message is the one expected, so they are
  // read before the month is checked.
  Json bad_period_and_brackets = settings_input("2026/01", "");
  Json employer_120 = settings_input("2026-02");
  employer_120["cnasEmployerRate"] = 120;
  // A bad month together with a bad rate: the month is reported, so it is checked ahead of the
  // rates.
  Json employee_negative = settings_input("2026-1");
  employee_negative["cnasEmployeeRate"] = -1;
  // A bracket rate of exactly 100 passes, which leaves the abatement rate of 100.01 as the only
  // fault.
  Json abatement = settings_input("2026-02", R"([{"upTo":null,"rate":100}])");
  abatement["irgAbatementRate"] = 100.01;
  const std::vector<Case> cases = {
      {bad_period_and_brackets, "Barème IRG invalide : "},
      {settings_input("2026-1", R"([{"upTo":null,"rate":100.5}])"),
       "Le barème IRG doit contenir des taux compris entre 0 et 100 %."},
      {settings_input("2026-02", R"([[1000,-1]])"), "Le barème IRG doit contenir des taux compris entre 0 et 100 %."},
      {settings_input("2026-1"), "La période doit être au format AAAA-MM."},
      {settings_input("2026-13"), "La période doit être au format AAAA-MM."},
      {settings_input("2026-00"), "La période doit être au format AAAA-MM."},
      {settings_input("2026/01"), "La période doit être au format AAAA-MM."},
      {settings_input("2026-01 "), "La période doit être au format AAAA-MM."},
      {employee_negative, "La période doit être au format AAAA-MM."},
      {employer_120, "Les taux doivent être compris entre 0 et 100 %."},
      {abatement, "Les taux doivent être compris entre 0 et 100 %."},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(app.error("create_payroll_settings", {{"input", c.input}}), StartsWith(c.message))
        << dump_json(c.input);
  }
  // Sound input, a negative threshold and a rate of 100 included, reaches the gate.
  Json sound = settings_input("2026-12", R"([{"upTo":null,"rate":100}])");
  sound["irgExemptionThreshold"] = -5;
  EXPECT_EQ(app.error("create_payroll_settings", {{"input", sound}}), test::denied("hr.edit"));
  EXPECT_EQ(app.error("list_payroll_settings"), test::denied("hr.view"));
  // Still the seed row alone: none of the refused calls left anything behind.
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM payroll_settings"), 1);

  // With the right granted, the very same input is saved. The result is read by SQL because this
  // account still lacks hr.view.
  test::sign_in_subaccount(app, R"(["hr.edit"])");
  EXPECT_EQ(app.ok("create_payroll_settings", {{"input", sound}}), Json(nullptr));
  EXPECT_EQ(test::sql_rows(app, "SELECT effective_from, irg_exemption_threshold FROM payroll_settings ORDER BY id"),
            (std::vector<std::string>{"2026-01|30000", "2026-12|-5"}));
}

TEST_F(PayrollSettingsTest, TheBracketsTextIsStoredAndCopiedByteForByte) {
  // Outer spaces, a line break, 480000.0, an unknown key and an accented letter: parsing this text
  // and writing it out again would alter it, so equality shows that the original string is kept.
  const std::string spaced = " [ {\"upTo\": 480000.0, \"rate\": 23, \"note\": \"à vérifier\"},\n  {\"rate\": 35} ] ";
  app.ok("create_payroll_settings", {{"input", settings_input("2026-07")}});
  EXPECT_EQ(brackets_of("2026-07"), kSeedBrackets);
  app.ok("create_payroll_settings", {{"input", settings_input("2026-09", spaced)}});
  EXPECT_EQ(brackets_of("2026-09"), spaced);
  // Copied from the row in force at the month, not from the latest row.
  app.ok("create_payroll_settings", {{"input", settings_input("2026-08")}});
  EXPECT_EQ(brackets_of("2026-08"), kSeedBrackets);
  app.ok("create_payroll_settings", {{"input", settings_input("2027-01")}});
  EXPECT_EQ(brackets_of("2027-01"), spaced);
  // An empty list counts as a given value and is stored; only null asks for a copy.
  app.ok("create_payroll_settings", {{"input", settings_input("2027-02", "[]")}});
  EXPECT_EQ(brackets_of("2027-02"), "[]");

  Json listed = app.ok("list_payroll_settings");
  std::vector<std::string> months;
  for (const Json& s : listed) months.push_back(s["effectiveFrom"]);
  // Newest month first, whatever the order of saving: 2026-08 was saved after 2026-09 but is
  // listed behind it.
  EXPECT_EQ(months, (std::vector<std::string>{"2027-02", "2027-01", "2026-09", "2026-08", "2026-07", "2026-01"}));
  EXPECT_EQ(listed[2]["irgBracketsJson"], spaced);
}

TEST_F(PayrollSettingsTest, ARowIsReplacedInPlaceAndAMonthBeforeEveryRowStartsFromTheSeed) {
  // An old creation date makes the two ways of replacing a row distinguishable: deleting and
  // inserting again would lose this date, and updating in place keeps it.
  test::exec_sql(app, "UPDATE payroll_settings SET created_at = '2000-01-01 00:00:00'");
  Json changed = settings_input("2026-01", "[]");
  changed["cnasEmployeeRate"] = 9.5;
  changed["irgAbatementRate"] = 0;
  app.ok("create_payroll_settings", {{"input", changed}});
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT id, cnas_employee_rate, irg_abatement_rate, irg_brackets_json, created_at "
                           "FROM payroll_settings"),
            std::vector<std::string>{"1|9.5|0|[]|2000-01-01 00:00:00"});
  // The next start leaves the replaced seed row as it is.
  test::TestApp again(app.data_dir());
  EXPECT_EQ(again.ok("list_payroll_settings")[0]["irgBracketsJson"], "[]");

  // Before every stored row: the brackets given, else those of the seed, not of the row replaced.
  app.ok("create_payroll_settings", {{"input", settings_input("2025-12", R"([[null,10]])")}});
  // 2025-12 already exists but lies after 2025-06, so no row is in force. The seed text is used
  // even though the 2026-01 row now holds an empty list.
  app.ok("create_payroll_settings", {{"input", settings_input("2025-06")}});
  EXPECT_EQ(brackets_of("2025-12"), "[[null,10]]");
  EXPECT_EQ(brackets_of("2025-06"), kSeedBrackets);
  EXPECT_EQ(test::sql_rows(app, "SELECT effective_from, irg_abatement_floor, irg_abatement_cap FROM payroll_settings "
                                "ORDER BY effective_from"),
            (std::vector<std::string>{"2025-06|1000|1500", "2025-12|1000|1500", "2026-01|1000|1500"}));
  EXPECT_EQ(in_force_at("2025-11"), "2025-06");
  // Only saving falls back on the seed. Looking up a month that precedes every row is an error.
  EXPECT_EQ(in_force_at("2025-05"), "Paramètres paie introuvables : Query returned no rows");
}

TEST_F(PayrollSettingsTest, TheRowInForceIsTheLatestNotAfterTheMonth) {
  app.ok("create_payroll_settings", {{"input", settings_input("2026-07")}});
  EXPECT_EQ(in_force_at("2026-06"), "2026-01");
  EXPECT_EQ(in_force_at("2026-07"), "2026-07");
  // No end date is needed: a row stays in force across the year's end until a later one replaces
  // it.
  EXPECT_EQ(in_force_at("2027-02"), "2026-07");
  // Compared as text: "2026-1" sorts after "2026-07".
  EXPECT_EQ(in_force_at("2026-1"), "2026-07");
  EXPECT_EQ(in_force_at("2025-12"), "Paramètres paie introuvables : Query returned no rows");
}

TEST_F(PayrollSettingsTest, ArrayShapeOfTheInput) {
  const std::string prefix = "invalid args `input` for command `create_payroll_settings`: ";
  // The message speaks of nine elements, yet seven are accepted below, because the last two, the
  // floor and the cap, may be left out. Six is too short.
  EXPECT_EQ(app.error("create_payroll_settings", {{"input", Json::array({"2026-03", 9, 26, 30000, 35000, 40})}}),
            prefix + "invalid length 6, expected struct PayrollSettingsInput with 9 elements");
  EXPECT_EQ(app.error("create_payroll_settings", {{"input", "2026-03"}}),
            prefix + "invalid type: string \"2026-03\", expected struct PayrollSettingsInput");
  Json no_rate = settings_input("2026-03");
  no_rate.erase("cnasEmployerRate");
  EXPECT_EQ(app.error("create_payroll_settings", {{"input", no_rate}}), prefix + "missing field `cnasEmployerRate`");
  EXPECT_EQ(app.ok("create_payroll_settings", {{"input", Json::array({"2026-03", 9, 26, 30000, 35000, 40, nullptr})}}),
            Json(nullptr));
  EXPECT_EQ(brackets_of("2026-03"), kSeedBrackets);
}

TEST_F(PayrollSettingsTest, TheAbatementFloorAndCapAreOptionalAndKeptFromTheRowInForce) {
  // Returns one "floor|cap" text per matching row, and an empty list when the month has no row,
  // which the last check of this test relies on.
  const auto floor_and_cap = [&](std::string_view month) {
    return test::sql_rows(app, fmt::format("SELECT irg_abatement_floor, irg_abatement_cap FROM payroll_settings "
                                           "WHERE effective_from = '{}'",
                                           month));
  };
  Json given = settings_input("2026-03");
  given["irgAbatementFloor"] = 900;
  given["irgAbatementCap"] = 1800.5;
  app.ok("create_payroll_settings", {{"input", given}});
  EXPECT_EQ(floor_and_cap("2026-03"), std::vector<std::string>{"900|1800.5"});
  // Index 0 is 2026-03, since the list starts with the newest month and only the seed row is
  // older.
  Json listed = app.ok("list_payroll_settings")[0];
  EXPECT_EQ(listed["irgAbatementFloor"], 900);
  EXPECT_EQ(listed["irgAbatementCap"], 1800.5);

  // Left out of the object, or of an array of the first seven values: those of the row in force.
  app.ok("create_payroll_settings", {{"input", settings_input("2026-05")}});
  EXPECT_EQ(floor_and_cap("2026-05"), std::vector<std::string>{"900|1800.5"});
  // Saved after 2026-03 and 2026-05 but dated before them, so it takes the seed row's 1000 and
  // 1500.
  app.ok("create_payroll_settings", {{"input", Json::array({"2026-02", 9, 26, 30000, 35000, 40, nullptr})}});
  EXPECT_EQ(floor_and_cap("2026-02"), std::vector<std::string>{"1000|1500"});
  // Floor and cap are completed separately: the cap is the given 2000, while the floor of 900
  // comes from 2026-03, the latest row not after April.
  Json only_cap = settings_input("2026-04");
  only_cap["irgAbatementCap"] = 2000;
  app.ok("create_payroll_settings", {{"input", only_cap}});
  EXPECT_EQ(floor_and_cap("2026-04"), std::vector<std::string>{"900|2000"});
  app.ok("create_payroll_settings", {{"input", Json::array({"2026-06", 9, 26, 30000, 35000, 40, nullptr, 800, 1200})}});
  EXPECT_EQ(floor_and_cap("2026-06"), std::vector<std::string>{"800|1200"});

  // A floor above the cap, once completed from the row in force, is refused and nothing written.
  Json crossed = settings_input("2026-07");
  // The row in force is 2026-06 with a cap of 1200, so a floor of 1300 crosses it, although it
  // would fit under the seed's 1500.
  crossed["irgAbatementFloor"] = 1300;
  EXPECT_EQ(app.error("create_payroll_settings", {{"input", crossed}}),
            "Le plancher de l’abattement IRG ne peut pas dépasser son plafond.");
  Json huge = settings_input("2026-07");
  // The floor taken from 2026-06 is 800, well under this cap, so the refusal comes from the size
  // of the amount alone.
  huge["irgAbatementCap"] = 1e300;
  EXPECT_EQ(app.error("create_payroll_settings", {{"input", huge}}), "Montant hors limites : irgAbatementCap");
  EXPECT_EQ(floor_and_cap("2026-07"), std::vector<std::string>{});
}

// The text lacks both abatement keys. Decoding must fill in 1000 and 1500 instead of reporting
// missing fields, so changing those defaults would change how older snapshots read.
TEST(PayrollSettingsRecord, ASnapshotWrittenBeforeTheFloorAndCapStillReads) {
  auto parsed = parse_json(
      R"({"id":1,"effectiveFrom":"2026-01","cnasEmployeeRate":9.0,"cnasEmployerRate":26.0,)"
      R"("irgExemptionThreshold":30000.0,"irgSpecialThreshold":35000.0,"irgAbatementRate":40.0,"irgBracketsJson":"[]"})");
  ASSERT_TRUE(parsed) << parsed.error();
  auto old = decode<PayrollSettings>(*parsed);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->irg_abatement_rate, 40);
  EXPECT_EQ(old->irg_abatement_floor, 1000);
  EXPECT_EQ(old->irg_abatement_cap, 1500);
}

}  // namespace
}  // namespace orv
