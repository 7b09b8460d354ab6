// The company record through the command table: the seed row, the whole-record update, the
// fiscal-regime CHECK, decoding of CompanyInput and the read that needs no permission.
#include <gtest/gtest.h>

#include "parties_test_util.h"

namespace orv {
namespace {

using test::TestApp;
using CompanyTest = test::PartiesTest;

// Compared as whole text with what dump_json writes, so an added, missing or reordered key fails
// the test as well as a wrong value. Several tests also compare with it at the end, to prove that
// a refused update left the row alone.
const char* const kSeedCompany =
    R"({"id":1,"name":"Mon Entreprise","contactName":null,"address":null,"phone":null,"email":null,"nin":null,)"
    R"("nif":null,"nis":null,"ai":null,"rc":null,"fiscalRegime":"ifu","logoPath":null,"bankName":null,)"
    R"("bankRib":null,"bankIban":null,"cnasNumber":null,"currencyCode":"DZD"})";

// Gives all seventeen fields a value, each one different, so two swapped columns would show up in
// the read. The name has outer spaces and the currency is not a seeded one, which lets the update
// test see whether either is altered or refused. Other tests copy this input and spoil a single
// field.
Json full_input() {
  return Json{{"name", "  SARL Pièces Auto  "},
              {"contactName", "Karim B."},
              {"address", "12 rue Didouche Mourad, Alger"},
              {"phone", "+213 21 00 00 00"},
              {"email", "contact@pieces.dz"},
              {"nin", "N1"},
              {"nif", "F2"},
              {"nis", "S3"},
              {"ai", "A4"},
              {"rc", "R5"},
              {"fiscalRegime", "real"},
              {"logoPath", "/tmp/logo.png"},
              {"bankName", "BNA"},
              {"bankRib", "00100"},
              {"bankIban", "DZ00"},
              {"cnasNumber", "C6"},
              {"currencyCode", "XYZ"}};
}

TEST(Company, FreshDatabaseAnswersTheSeedRow) {
  TestApp app;
  EXPECT_EQ(dump_json(app.ok("get_company")), kSeedCompany);
}

TEST_F(CompanyTest, UpdateReplacesEveryFieldAsSent) {
  // The stored times are text with whole seconds. An update within the same second as the creation
  // would look unchanged, so both columns are first set to an old date that the update must
  // replace or keep.
  test::exec_sql(app, "UPDATE company SET created_at='2000-01-01 00:00:00', updated_at='2000-01-01 00:00:00'");
  EXPECT_EQ(app.ok("update_company", {{"input", full_input()}}), Json(nullptr));
  // No trimming, and a currency that names no row of the currency list is kept.
  EXPECT_EQ(dump_json(app.ok("get_company")),
            R"({"id":1,"name":"  SARL Pièces Auto  ","contactName":"Karim B.","address":"12 rue Didouche Mourad, Alger",)"
            R"("phone":"+213 21 00 00 00","email":"contact@pieces.dz","nin":"N1","nif":"F2","nis":"S3","ai":"A4",)"
            R"("rc":"R5","fiscalRegime":"real","logoPath":"/tmp/logo.png","bankName":"BNA","bankRib":"00100",)"
            R"("bankIban":"DZ00","cnasNumber":"C6","currencyCode":"XYZ"})");
  // Only updated_at moves; the creation time survives the replacement of the other columns.
  EXPECT_EQ(test::sql_text(app, "SELECT created_at FROM company"), "2000-01-01 00:00:00");
  EXPECT_NE(test::sql_text(app, "SELECT updated_at FROM company"), "2000-01-01 00:00:00");

  // Left-out optional fields clear their columns; an empty name is accepted; extra keys are ignored.
  test::exec_sql(app, "UPDATE company SET updated_at='2000-01-01 00:00:00'");
  // The id and createdAt keys are not part of the input record. The row must keep id 1 rather than
  // take 7.
  Json again = {{"name", ""}, {"fiscalRegime", "ifu"}, {"currencyCode", "DZD"}, {"id", 7}, {"createdAt", "x"}};
  EXPECT_EQ(app.ok("update_company", {{"input", again}}), Json(nullptr));
  Json company = app.ok("get_company");
  EXPECT_EQ(company["id"], 1);
  EXPECT_EQ(company["name"], "");
  // The previous update stored "DZ00" here, so null proves that a left-out field is cleared, not
  // kept from the old row.
  EXPECT_EQ(company["bankIban"], nullptr);
  EXPECT_EQ(company["contactName"], nullptr);
  EXPECT_NE(test::sql_text(app, "SELECT updated_at FROM company"), "2000-01-01 00:00:00");

  // The same values again still mark the record as updated.
  test::exec_sql(app, "UPDATE company SET updated_at='2000-01-01 00:00:00'");
  app.ok("update_company", {{"input", again}});
  EXPECT_NE(test::sql_text(app, "SELECT updated_at FROM company"), "2000-01-01 00:00:00");
}

TEST_F(CompanyTest, FiscalRegimeIsCheckedByTheTableCaseSensitively) {
  for (const char* regime : {"IFU", "Ifu", "Real", "", "reel"}) {
    // Starts again from a valid input on each pass, so the regime is the only possible cause of
    // the refusal.
    Json input = full_input();
    input["fiscalRegime"] = regime;
    // The text after the prefix is the database's own message, so renaming the column or rewording
    // the CHECK changes what the user reads and breaks this test.
    EXPECT_EQ(app.error("update_company", {{"input", input}}),
              "Modification entreprise : CHECK constraint failed: fiscal_regime IN ('ifu', 'real')")
        << regime;
  }
  // The refused inputs differed from the seed in the other fields too, so a partly applied update
  // would be visible here.
  EXPECT_EQ(dump_json(app.ok("get_company")), kSeedCompany);
}

TEST_F(CompanyTest, InputDecodingFollowsTheRecord) {
  struct Case {
    Json input;
    std::string reason;
  };
  // Each variant below departs from a valid input in one point, so the reported reason can only
  // come from that point.
  Json no_regime = full_input();
  no_regime.erase("fiscalRegime");
  Json no_currency = full_input();
  no_currency.erase("currencyCode");
  Json null_name = full_input();
  null_name["name"] = nullptr;
  Json numeric_phone = full_input();
  numeric_phone["phone"] = 213;
  // Sixteen well-typed values: the seventeenth, currencyCode, is missing.
  Json short_array = Json::parse(R"(["Atelier",null,null,null,null,null,null,null,null,null,"ifu",null,null,null,null,null])");
  // Holds only the end of each message; the loop adds the common prefix. The empty object lacks
  // three required fields, and the answer names the first of them, `name`.
  const Case cases[] = {
      {Json::object(), "missing field `name`"},
      {no_regime, "missing field `fiscalRegime`"},
      {no_currency, "missing field `currencyCode`"},
      {null_name, "invalid type: null, expected a string"},
      {numeric_phone, "invalid type: integer `213`, expected a string"},
      {short_array, "invalid length 16, expected struct CompanyInput with 17 elements"},
      {"Mon Entreprise", R"(invalid type: string "Mon Entreprise", expected struct CompanyInput)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("update_company", {{"input", c.input}}),
              "invalid args `input` for command `update_company`: " + c.reason)
        << dump_json(c.input);
  }
  EXPECT_EQ(dump_json(app.ok("get_company")), kSeedCompany);

  // The array form is read by position: the regime is element 11, the IBAN 15 and the currency 17.
  // The values checked below sit far apart, so a shift by one place would be noticed. The line
  // break inside the literal is plain JSON white space.
  Json array_form = Json::parse(R"(["Atelier",null,null,null,null,null,null,null,null,null,"real",null,null,null,
                                     "DZ59",null,"EUR"])");
  app.ok("update_company", {{"input", array_form}});
  Json company = app.ok("get_company");
  EXPECT_EQ(company["name"], "Atelier");
  EXPECT_EQ(company["fiscalRegime"], "real");
  EXPECT_EQ(company["bankIban"], "DZ59");
  EXPECT_EQ(company["currencyCode"], "EUR");
}

TEST_F(CompanyTest, ReadNeedsNoPermissionButUpdateNeedsSettingsEdit) {
  // An empty permission list still belongs to a signed-in sub-account, so the read passes without
  // any permission at all.
  test::sign_in_subaccount(app, "[]");
  EXPECT_EQ(dump_json(app.ok("get_company")), kSeedCompany);
  EXPECT_EQ(app.error("update_company", {{"input", full_input()}}), test::denied("settings.edit"));
  EXPECT_EQ(dump_json(app.ok("get_company")), kSeedCompany);

  // Signing in again overwrites the stored permissions, so from here on the session holds this one
  // alone.
  test::sign_in_subaccount(app, R"(["settings.edit"])");
  app.ok("update_company", {{"input", full_input()}});
  EXPECT_EQ(app.ok("get_company")["fiscalRegime"], "real");
}

TEST(Company, AMissingRowIsReportedAndComesBackAtTheNextStart) {
  // Declared outside the inner block so that the folder outlives the first program and the second
  // one can start on the same data.
  test::TempDir dir;
  {
    TestApp app(dir.path());
    test::exec_sql(app, "DELETE FROM company");
    EXPECT_EQ(app.error("get_company"), "Lecture entreprise : Query returned no rows");
    // With no row to change, the update still answers null, exactly as a successful one does. The
    // count that follows shows that it does not insert the missing row either.
    EXPECT_EQ(app.ok("update_company", {{"input", full_input()}}), Json(nullptr));
    EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM company"), 0);
  }
  // The first program has been destroyed at the end of the block. This start puts the seed row
  // back, with its default values and not those sent to the update above.
  TestApp restarted(dir.path());
  EXPECT_EQ(dump_json(restarted.ok("get_company")), kSeedCompany);
}

}  // namespace
}  // namespace orv
