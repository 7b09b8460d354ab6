// Tax rates: the seeds, the order of the creation checks, quantity tiers in both record forms and
// their compact stored form, duplicates refused by the database, system rows kept, and rows whose
// stored tiers cannot be read.
#include <gtest/gtest.h>

#include <limits>

#include "parties/tax_rates.h"
#include "parties_test_util.h"

namespace orv {
namespace {

using test::TestApp;
using TaxRatesTest = test::PartiesTest;

// Takes the rate as Json so that a test can send whole or fractional numbers as they are. The
// tiers default to an empty array because the command requires the key even for a simple rate.
Json tax(Json rate, std::string_view label, std::string_view type, Json brackets = Json::array()) {
  return Json{{"rate", std::move(rate)}, {"label", label}, {"taxType", type}, {"brackets", std::move(brackets)}};
}

// Reads the column as it is stored, so the tests see the exact text and not the tiers after they
// have been decoded again by the list command.
std::string stored_brackets(TestApp& app, int64_t id) {
  return test::sql_text(app, fmt::format("SELECT brackets_json FROM tax_rates WHERE id={}", id));
}

// The list is sorted by rate, and whole rates are written with a decimal part, 9.0 and not 9,
// which matters in a comparison of texts.
TEST(TaxRates, FreshDatabaseListsTheThreeSeedsByRate) {
  TestApp app;
  EXPECT_EQ(dump_json(app.ok("list_tax_rates")),
            R"([{"id":1,"rate":0.0,"label":"Exonéré / IFU","taxType":"simple","brackets":[],"isDefault":true},)"
            R"({"id":2,"rate":9.0,"label":"TVA 9%","taxType":"simple","brackets":[],"isDefault":false},)"
            R"({"id":3,"rate":19.0,"label":"TVA 19%","taxType":"simple","brackets":[],"isDefault":false}])");
}

TEST_F(TaxRatesTest, ChecksRunInOrderAndTheFirstFailureAnswers) {
  // Its upper bound, 2, lies below its lower bound, 5. It is added to the label and type cases as
  // a later fault that must not be the one reported.
  const Json bad_tier = Json::parse(R"([{"minQuantity":5,"maxQuantity":2,"value":1}])");
  struct Case {
    Json args;
    std::string text;
  };
  // The order is rate, label, type, presence of tiers, then each tier. Most cases carry a second
  // fault that a later check would find, so moving a check changes the answer. A tier is refused
  // when its minimum or value is negative or its maximum is below its minimum. The type is matched
  // exactly: "Simple" and " quantity" are both invalid.
  const Case cases[] = {
      // The rate comes first, whatever else is wrong.
      {tax(100.01, " ", "QUANTITY", Json::array()), "Le taux doit être compris entre 0 et 100 %."},
      {tax(-0.5, "TVA", "simple"), "Le taux doit être compris entre 0 et 100 %."},
      {tax(1e308, "TVA", "simple"), "Le taux doit être compris entre 0 et 100 %."},
      {tax(10, "\u00a0\t \u3000", "bogus", bad_tier), "Le nom de la taxe est obligatoire."},
      {tax(10, "", "simple"), "Le nom de la taxe est obligatoire."},
      {tax(10, "Taxe", "Simple", bad_tier), "Type de taxe invalide."},
      {tax(10, "Taxe", " quantity", bad_tier), "Type de taxe invalide."},
      {tax(10, "Taxe", "", bad_tier), "Type de taxe invalide."},
      {tax(10, "Taxe", "quantity"), "Ajoutez au moins une tranche de quantité."},
      {tax(10, "Taxe", "quantity", bad_tier), "Les tranches de quantité sont invalides."},
      {tax(10, "Taxe", "quantity", Json::parse(R"([{"minQuantity":-1,"value":1}])")),
       "Les tranches de quantité sont invalides."},
      {tax(10, "Taxe", "quantity", Json::parse(R"([{"minQuantity":0,"value":-0.01}])")),
       "Les tranches de quantité sont invalides."},
      // A faulty last tier is found too.
      {tax(10, "Taxe", "quantity", Json::parse(R"([[0,10,1],[10,20,2],[30,25,3]])")),
       "Les tranches de quantité sont invalides."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_tax_rate", c.args), c.text) << dump_json(c.args);
  }
  // Only the seeds remain, so no refused rate was stored.
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM tax_rates"), 3);
}

TEST_F(TaxRatesTest, AcceptedRatesAreStoredTrimmedWithCompactTiers) {
  struct Case {
    Json args;
    std::string label;
    std::string stored;
  };
  // Both ends of the range, 0 and 100, are accepted, and so is a tier whose two bounds are equal,
  // such as 10 to 10. The stored text has a fixed key order and writes whole numbers as 3.0,
  // whatever form was sent. The order of the cases matters: the listing check below expects
  // "Paliers" to have id 6, after three seeds and two earlier cases.
  const Case cases[] = {
      {tax(0, "  Zéro\u00a0", "simple"), "Zéro", "[]"},
      {tax(100, "Cent", "simple"), "Cent", "[]"},
      // Object and array tiers, keys in any order, unknown keys dropped, open upper end as null.
      {tax(12.5, "Paliers", "quantity",
           Json::parse(R"([{"value":3,"minQuantity":0,"extra":true},[10,10,2.25],{"minQuantity":1,"maxQuantity":null,"value":0}])")),
       "Paliers", R"([{"minQuantity":0.0,"maxQuantity":null,"value":3.0},{"minQuantity":10.0,"maxQuantity":10.0,"value":2.25},{"minQuantity":1.0,"maxQuantity":null,"value":0.0}])"},
      // Overlapping and descending tiers are the user's choice.
      {tax(7, "Descendant", "quantity", Json::parse(R"([[20,30,1],[0,25,2]])")), "Descendant",
       R"([{"minQuantity":20.0,"maxQuantity":30.0,"value":1.0},{"minQuantity":0.0,"maxQuantity":25.0,"value":2.0}])"},
      // A simple rate keeps whatever tiers it was sent, negative ones included.
      {tax(5, "Simple à paliers", "simple", Json::parse(R"([[-5,-10,-1]])")), "Simple à paliers",
       R"([{"minQuantity":-5.0,"maxQuantity":-10.0,"value":-1.0}])"},
  };
  for (const Case& c : cases) {
    Json id = app.ok("create_tax_rate", c.args);
    // Stops the test here, because the lines below convert the answer to an integer.
    ASSERT_TRUE(id.is_number_integer()) << dump_json(c.args);
    EXPECT_EQ(test::sql_text(app, fmt::format("SELECT label FROM tax_rates WHERE id={}", id.get<int64_t>())), c.label);
    EXPECT_EQ(stored_brackets(app, id.get<int64_t>()), c.stored);
  }
  // Stays null if "Paliers" is not listed, and the comparison below then fails.
  Json listed;
  for (const Json& r : app.ok("list_tax_rates")) {
    if (r["label"] == "Paliers") listed = r;
  }
  EXPECT_EQ(dump_json(listed),
            R"({"id":6,"rate":12.5,"label":"Paliers","taxType":"quantity","brackets":[{"minQuantity":0.0,"maxQuantity":null,"value":3.0},{"minQuantity":10.0,"maxQuantity":10.0,"value":2.25},{"minQuantity":1.0,"maxQuantity":null,"value":0.0}],"isDefault":false})");
}

TEST_F(TaxRatesTest, TierDecodingFailuresNameTheRecord) {
  struct Case {
    Json brackets;
    std::string reason;
  };
  // The maximum may be left out, so a tier with only a minimum is reported for its missing value.
  // A null in place of the list is a wrong type and is not read as an empty list.
  const Case cases[] = {
      {Json::parse("[[1,2]]"), "invalid length 2, expected struct TaxBracket with 3 elements"},
      {Json::parse("[[1,2,3,4]]"), "invalid length 4, expected fewer elements in array"},
      {Json::parse(R"([{"minQuantity":1}])"), "missing field `value`"},
      {Json::parse(R"([{"value":1}])"), "missing field `minQuantity`"},
      {Json::parse(R"(["x"])"), R"(invalid type: string "x", expected struct TaxBracket)"},
      {Json::parse(R"([{"minQuantity":"1","value":1}])"), R"(invalid type: string "1", expected f64)"},
      {Json(nullptr), "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_tax_rate", tax(10, "T", "quantity", c.brackets)),
              "invalid args `brackets` for command `create_tax_rate`: " + c.reason)
        << dump_json(c.brackets);
  }
  // A number sent as text is refused, not converted.
  EXPECT_EQ(app.error("create_tax_rate", {{"rate", "19"}, {"label", "T"}, {"taxType", "simple"}, {"brackets", Json::array()}}),
            R"(invalid args `rate` for command `create_tax_rate`: invalid type: string "19", expected f64)");
  // The tiers are required even for a simple rate; a caller without any must send an empty array.
  EXPECT_EQ(app.error("create_tax_rate", {{"rate", 19}, {"label", "T"}, {"taxType", "simple"}}),
            "invalid args `brackets` for command `create_tax_rate`: command create_tax_rate missing required key brackets");
}

TEST_F(TaxRatesTest, ARateAndLabelPairIsUnique) {
  const std::string duplicate = "Création taux : UNIQUE constraint failed: tax_rates.rate, tax_rates.label";
  EXPECT_EQ(app.error("create_tax_rate", tax(19, "TVA 19%", "simple")), duplicate);
  // The label is trimmed before it is stored, so "TVA 19% " meets the seeded "TVA 19%". The type
  // and the tiers differ here but are not part of the unique pair.
  EXPECT_EQ(app.error("create_tax_rate", tax(19.0, "TVA 19% ", "quantity", Json::parse("[[0,null,1]]"))), duplicate);
  // Case counts in the label, and the next line shows that the same label with another rate is
  // also a new pair.
  EXPECT_TRUE(app.ok("create_tax_rate", tax(19, "tva 19%", "simple")).is_number_integer());
  EXPECT_TRUE(app.ok("create_tax_rate", tax(19.5, "TVA 19%", "simple")).is_number_integer());
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM tax_rates"), 5);
}

TEST_F(TaxRatesTest, DeletionSparesSystemRatesAndSeedsComeBackAtTheNextStart) {
  EXPECT_EQ(app.error("delete_tax_rate", {{"id", 999}}), "Taux introuvable : Query returned no rows");
  // Rate 1 is protected as the seed whose isDefault is true. Rate 2 is a seed as well, but without
  // that flag, and can be deleted further down.
  EXPECT_EQ(app.error("delete_tax_rate", {{"id", 1}}), "Les taux système ne peuvent pas être supprimés.");
  const int64_t custom = app.ok("create_tax_rate", tax(2, "Timbre", "simple")).get<int64_t>();
  EXPECT_EQ(app.ok("delete_tax_rate", {{"id", custom}}), Json(nullptr));
  EXPECT_EQ(app.ok("delete_tax_rate", {{"id", 2}}), Json(nullptr));
  EXPECT_EQ(test::sql_rows(app, "SELECT id, label FROM tax_rates ORDER BY id"),
            (std::vector<std::string>{"1|Exonéré / IFU", "3|TVA 19%"}));

  TestApp restarted(app.data_dir());
  const int64_t new_id = test::sql_int(restarted, "SELECT id FROM tax_rates WHERE label='TVA 9%'");
  // The custom rate had id 4 and is deleted, leaving 3 as the highest id. A plain "highest plus
  // one" would give 4 again; the reseeded rate must get a greater id, so the id of a deleted rate
  // is not given to another.
  EXPECT_GT(new_id, custom);
  Json seeds = restarted.ok("list_tax_rates");
  // Stops the test if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(seeds.size(), 3u);
  // The returned seed has the highest id but still stands second, between 0 and 19, because the
  // list follows the rate.
  EXPECT_EQ(seeds[1]["id"], new_id);
  EXPECT_EQ(seeds[1]["rate"], 9.0);
  EXPECT_EQ(seeds[1]["isDefault"], false);
}

TEST_F(TaxRatesTest, UnreadableStoredTiersListAsNone) {
  // Written by SQL because the create command does not store tiers in these forms. The last row
  // uses the array form, which the reader does accept.
  test::exec_sql(app,
                 "INSERT INTO tax_rates (rate, label, tax_type, brackets_json) VALUES "
                 "(30, 'pas du JSON', 'quantity', 'pas du JSON'), (31, 'objet', 'quantity', '{}'), "
                 "(32, 'sans minimum', 'quantity', '[{\"value\":1}]'), (33, 'vide', 'quantity', ''), "
                 "(34, 'tableau', 'quantity', '[[1,2,3]]')");
  std::vector<std::string> seen;
  for (const Json& r : app.ok("list_tax_rates")) {
    // The seeds stop at 19, so a rate of 30 or more picks out just the rows inserted above.
    if (r["rate"].get<double>() >= 30) seen.push_back(r["label"].get<std::string>() + "=" + dump_json(r["brackets"]));
  }
  // One unreadable row gives an empty tier list and does not make the whole listing fail. The
  // array [1,2,3] is read as minimum, maximum and value.
  EXPECT_EQ(seen, (std::vector<std::string>{"pas du JSON=[]", "objet=[]", "sans minimum=[]", "vide=[]",
                                            R"(tableau=[{"minQuantity":1.0,"maxQuantity":2.0,"value":3.0}])"}));
}

TEST_F(TaxRatesTest, ValidationComesBeforeThePermissionGate) {
  test::sign_in_subaccount(app, "[]");
  EXPECT_EQ(app.error("create_tax_rate", tax(101, "T", "simple")), "Le taux doit être compris entre 0 et 100 %.");
  EXPECT_EQ(app.error("create_tax_rate", tax(10, "T", "simple")), test::denied("settings.edit"));
  // No rate has this id, yet the answer is the refusal and not "Taux introuvable": deletion checks
  // the permission before it looks for the row.
  EXPECT_EQ(app.error("delete_tax_rate", {{"id", 999}}), test::denied("settings.edit"));
  EXPECT_EQ(app.error("list_tax_rates"), test::denied("invoices.view"));
  test::sign_in_subaccount(app, R"(["invoices.view"])");
  EXPECT_EQ(app.ok("list_tax_rates").size(), 3u);
}

TEST(TaxBrackets, AnInfiniteNumberIsRefusedRatherThanStoredAsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  // Calls the writer directly, because JSON has no way to write infinity and a command argument
  // could not carry it. A null maximum means an open upper end, so storing infinity as null would
  // turn it into a different, valid tier.
  EXPECT_FALSE(write_tax_brackets({TaxBracket{.min_quantity = 0, .max_quantity = inf, .value = 1}}));
  EXPECT_FALSE(write_tax_brackets({TaxBracket{.min_quantity = 0, .value = -inf}}));
  // A failed result becomes "?", which matches neither expected text, so an error shows up as a
  // plain mismatch.
  EXPECT_EQ(write_tax_brackets({}).value_or("?"), "[]");
  // The unset maximum is written as null, 0.1 keeps its short form and 1e21 is written with an
  // exponent.
  EXPECT_EQ(write_tax_brackets({TaxBracket{.min_quantity = 0.1, .value = 1e21}}).value_or("?"),
            R"([{"minQuantity":0.1,"maxQuantity":null,"value":1e+21}])");
}

}  // namespace
}  // namespace orv
