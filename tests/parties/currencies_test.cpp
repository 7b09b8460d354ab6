// Currencies: the seeded list and its order, the normalised code (Unicode trimming and full
// upper-casing, length in bytes), the upsert onto existing codes and the order of checks.
#include <gtest/gtest.h>

#include "parties_test_util.h"

namespace orv {
namespace {

using test::TestApp;
using CurrenciesTest = test::PartiesTest;

// The default currency leads and the others follow by name: Dollar, Euro, Livre. Sorting by code
// would give EUR, GBP, USD instead, so the two orders cannot be confused.
const char* const kSeedCurrencies =
    R"([{"code":"DZD","name":"Dinar algérien","symbol":"DA","isDefault":true},)"
    R"({"code":"USD","name":"Dollar américain","symbol":"$","isDefault":false},)"
    R"({"code":"EUR","name":"Euro","symbol":"€","isDefault":false},)"
    R"({"code":"GBP","name":"Livre sterling","symbol":"£","isDefault":false}])";

// The three texts are arguments of the command itself, not fields of an `input` record, and they
// are sent untouched so that the tests can watch the command trim them.
Json currency(std::string_view code, std::string_view name, std::string_view symbol) {
  return Json{{"code", code}, {"name", name}, {"symbol", symbol}};
}

TEST(Currencies, FreshDatabaseListsTheDinarFirstThenByName) {
  TestApp app;
  EXPECT_EQ(dump_json(app.ok("list_currencies")), kSeedCurrencies);
}

TEST_F(CurrenciesTest, ExistingCodesAreUpdatedAndKeepTheirDefaultFlag) {
  // The code becomes "EUR" before it is looked up, so the seeded row is changed instead of a
  // second one being added. Name and symbol lose their outer white space as well.
  EXPECT_EQ(app.ok("create_currency", currency("  eur\t", "  Euro (zone) ", " EUR€ ")), Json(nullptr));
  EXPECT_EQ(app.ok("create_currency", currency("dzd", "Dinar", "DZD")), Json(nullptr));
  // Still four rows, and DZD is still the default although the command was given no flag for it.
  EXPECT_EQ(dump_json(app.ok("list_currencies")),
            R"([{"code":"DZD","name":"Dinar","symbol":"DZD","isDefault":true},)"
            R"({"code":"USD","name":"Dollar américain","symbol":"$","isDefault":false},)"
            R"j({"code":"EUR","name":"Euro (zone)","symbol":"EUR€","isDefault":false},)j"
            R"({"code":"GBP","name":"Livre sterling","symbol":"£","isDefault":false}])");

  // The seed skips a code that exists, so the renamed dinar survives a restart.
  TestApp restarted(app.data_dir());
  EXPECT_EQ(restarted.ok("list_currencies")[0]["name"], "Dinar");
}

// The accepted length is 3 to 5 bytes, measured after trimming and upper-casing. "ß" grows to "SS"
// and is refused at two bytes, while "ßa" becomes "SSA" and passes with three.
TEST_F(CurrenciesTest, CodesAreTrimmedUpperCasedAndMeasuredInBytes) {
  const std::string refused = "Code, nom et symbole de devise obligatoires.";
  struct Case {
    std::string code;
    const char* stored;  // nullptr: refused
  };
  // The accepted codes give six different stored values, none of them seeded, so each adds one
  // row. The final count depends on this: a new accepted case must also raise the 6 there.
  const Case cases[] = {
      {"AB", nullptr},
      {"abcdef", nullptr},
      {"abc", "ABC"},
      {"abcd", "ABCD"},
      {"abcde", "ABCDE"},
      {"éèê", nullptr},                        // three letters, six bytes
      {"ßa", "SSA"},                           // one letter becomes two
      {"ß", nullptr},                          // "SS": two bytes
      {"\u00a0\u3000chf\u2003\n", "CHF"},      // Unicode white space around the code
      {"c h", "C H"},                          // inner space stays
      {"\u200bxaf", nullptr},                  // a zero-width space is not trimmed: six bytes
      {"   ", nullptr},
  };
  for (const Case& c : cases) {
    if (c.stored == nullptr) {
      EXPECT_EQ(app.error("create_currency", currency(c.code, "Nom", "S")), refused) << c.code;
    } else {
      EXPECT_EQ(app.ok("create_currency", currency(c.code, "Nom", "S")), Json(nullptr)) << c.code;
      // Searches for the normalised code, so a row stored as typed would give 0.
      EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(*) FROM currencies WHERE code='{}'", c.stored)), 1)
          << c.code;
    }
  }
  // The four seeds plus the six accepted codes; a refused code that was stored all the same would
  // raise the total.
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM currencies"), 4 + 6);
}

TEST_F(CurrenciesTest, NameAndSymbolMustHoldMoreThanWhiteSpace) {
  const std::string refused = "Code, nom et symbole de devise obligatoires.";
  EXPECT_EQ(app.error("create_currency", currency("CHF", "   ", "Fr")), refused);
  // A no-break space counts as white space, so this symbol is empty once trimmed.
  EXPECT_EQ(app.error("create_currency", currency("CHF", "Franc", "\u00a0")), refused);
  EXPECT_EQ(app.error("create_currency", currency("CHF", "", "")), refused);
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM currencies"), 4);
  app.ok("create_currency", currency("CHF", "\u3000Franc suisse ", " Fr."));
  // The space inside "Franc suisse" stays, and a currency added by the command is not a default
  // one.
  EXPECT_EQ(test::sql_rows(app, "SELECT name, symbol, is_default FROM currencies WHERE code='CHF'"),
            std::vector<std::string>{"Franc suisse|Fr.|0"});
}

TEST_F(CurrenciesTest, NonDefaultCurrenciesSortByNameInByteOrder) {
  app.ok("create_currency", currency("AAA", "franc", "f"));
  app.ok("create_currency", currency("BBB", "Franc", "F"));
  app.ok("create_currency", currency("CCC", "Écu", "É"));
  std::vector<std::string> names;
  for (const Json& c : app.ok("list_currencies")) names.push_back(c["name"]);
  // Upper-case ASCII comes before lower-case, and "É" starts with byte 0xC3, after both. That is
  // why "franc" follows "Livre sterling" and "Écu" ends the list.
  EXPECT_EQ(names, (std::vector<std::string>{"Dinar algérien", "Dollar américain", "Euro", "Franc", "Livre sterling",
                                             "franc", "Écu"}));
}

TEST_F(CurrenciesTest, InputIsCheckedBeforeThePermissionGate) {
  test::sign_in_subaccount(app, R"(["invoices.view"])");
  // This session lacks settings.edit, yet the empty code is what gets reported. The valid input on
  // the next line is the one that reaches the gate.
  EXPECT_EQ(app.error("create_currency", currency("", "Franc", "F")), "Code, nom et symbole de devise obligatoires.");
  EXPECT_EQ(app.error("create_currency", currency("CHF", "Franc", "F")), test::denied("settings.edit"));
  EXPECT_EQ(dump_json(app.ok("list_currencies")), kSeedCurrencies);

  // The new list replaces the old one, so invoices.view is gone. The right to edit settings does
  // not bring the right to list currencies.
  test::sign_in_subaccount(app, R"(["settings.edit"])");
  EXPECT_EQ(app.error("list_currencies"), test::denied("invoices.view"));
  app.ok("create_currency", currency("CHF", "Franc", "F"));
}

TEST_F(CurrenciesTest, EveryArgumentIsARequiredText) {
  // A left-out argument and one of the wrong type give different messages: the first names the
  // missing key, the second the type that was found. A null counts as a wrong type, not as a
  // missing argument.
  EXPECT_EQ(app.error("create_currency", {{"code", "CHF"}, {"name", "Franc"}}),
            "invalid args `symbol` for command `create_currency`: command create_currency missing required key symbol");
  EXPECT_EQ(app.error("create_currency", {{"code", 756}, {"name", "Franc"}, {"symbol", "F"}}),
            "invalid args `code` for command `create_currency`: invalid type: integer `756`, expected a string");
  EXPECT_EQ(app.error("create_currency", {{"code", "CHF"}, {"name", nullptr}, {"symbol", "F"}}),
            "invalid args `name` for command `create_currency`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace orv
