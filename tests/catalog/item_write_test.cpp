// The product form: decoding of both records, the twelve validation rules in order, the 38
// stored columns, prices, variants, seller names, deletion under the foreign keys, the outbox
// entries, and saves that fail part-way leaving the database exactly as it was.
#include <gtest/gtest.h>

#include "catalog/part_names.h"
#include "catalog_test_util.h"

namespace orv {
namespace {

using test::add_item;
using test::exec_sql;
using test::sql_int;
using test::sql_rows;
using test::sql_text;
using ItemWrite = test::CatalogTest;

// A form that passes every validation rule, so a test states just what it changes. `prices` is
// there because the field is required, though it may be empty; `categoryId` and `minQty` are there
// because a creation without them is refused.
Json base_input() {
  return Json{{"designation", "Filtre à huile"}, {"unitPriceHt", 100}, {"unit", "u"}, {"taxRate", 19},
              {"prices", Json::array()},         {"categoryId", 5},    {"minQty", 1}};
}

// Works on a copy and replaces top-level keys whole; nested objects are not merged. The text
// "<absent>" removes a key, which is not the same as null: `stockMinimum` left out takes its
// default, while null is refused in decoding.
Json with(Json input, const Json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it.value().is_string() && it.value() == "<absent>") {
      input.erase(it.key());
    } else {
      input[it.key()] = it.value();
    }
  }
  return input;
}

// Saves a form that is expected to succeed and answers the new product's id.
int64_t create(test::TestApp& app, const Json& input) {
  return app.ok("create_item", {{"input", input}}).get<int64_t>();
}

// Everything a product save can touch, as text.
std::string snapshot(test::TestApp& app) {
  // Rows are read with `SELECT *`, so a column added later is compared too. The `sqlite_sequence`
  // counters are included because a failed save must give back the ids it used; comparing the
  // tables alone would miss that.
  std::string all;
  for (const char* sql : {"SELECT * FROM items ORDER BY id", "SELECT * FROM item_prices ORDER BY id",
                          "SELECT * FROM item_variants ORDER BY id", "SELECT * FROM variant_stock_items ORDER BY id",
                          "SELECT * FROM seller_part_names ORDER BY id", "SELECT * FROM sync_queue ORDER BY id",
                          "SELECT seq FROM sqlite_sequence WHERE name IN ('items','item_prices') ORDER BY name"}) {
    for (const std::string& row : sql_rows(app, sql)) all += row + "\n";
    // Marks the end of each table, so rows of one cannot be taken for rows of the next.
    all += "--\n";
  }
  return all;
}

// Counts the product entries alone, for tests that expect a given number of new ones; `snapshot`
// compares the queue's full content instead.
int64_t outbox(test::TestApp& app) { return sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='item'"); }

// Trimming comes before hyphens and underscores turn into spaces, so "-Bougie" keeps a leading
// space and "Joint_" a trailing one. Inner spaces are not merged: "A--B" gives two.
TEST(PartNames, NormalFormTrimsLowersAndSpacesHyphens) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Filtre-à_HUILE", "filtre à huile"},
      {"-Bougie", " bougie"},
      {"-", " "},
      {"Étrier  AVANT\u00a0", "étrier  avant"},
      {"ÉTRIER", "étrier"},
      {"\u0130stanbul", "i\u0307stanbul"},
      {"ΟΔΟΣ", "οδος"},
      {"ΣΑ Σ", "σα σ"},
      {"\t\u3000Joint_\n", "joint "},
      {"", ""},
      {"A--B", "a  b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_part_name(in), want) << in;
}

// Each input must be refused while it is being decoded, before the permission check, the
// validation and the write.
TEST_F(ItemWrite, DecodingRefusalsWriteNothing) {
  const std::string before = snapshot(app);
  const std::string prefix = "invalid args `input` for command `create_item`: ";
  // The positional form of the input. Eight is the shortest length accepted, as the last required
  // field, the price list, sits at index 7; the case with seven values below is refused for its
  // length.
  Json eight = Json::array({nullptr, "P", nullptr, 1, "u", 19, nullptr, Json::array()});
  Json full = eight;
  // Fills the array up to its full 39 positions with null, which the optional fields accept.
  for (int i = 8; i < 39; ++i) full.push_back(nullptr);
  // Positions with a value default refuse null even in the array form; give them values.
  full[10] = "none";
  for (int i : {11, 15, 32, 33, 36}) full[i] = 0;
  full[18] = Json::array();
  full[37] = "flat";
  // One value more than the record has fields. It is a copy, so the later changes to `full` do not
  // reach it.
  Json forty = full;
  forty.push_back(1);
  struct Case {
    Json input;
    std::string reason;
  };
  // A wrong type is reported before a missing field: with `designation` left out and `taxRate`
  // sent as text, the answer is about the text. Of two missing fields, `designation` is named
  // before `unit`. `marketplace` accepts null, so in the case that nulls it together with
  // `discountType`, the complaint is about the latter. 9223372036854775808 is one above the
  // largest int64, hence "invalid value" and not "invalid type".
  const Case cases[] = {
      {with(base_input(), {{"prices", "<absent>"}}), "missing field `prices`"},
      {with(base_input(), {{"designation", "<absent>"}, {"unit", "<absent>"}}), "missing field `designation`"},
      {with(base_input(), {{"designation", "<absent>"}, {"taxRate", "19"}}),
       "invalid type: string \"19\", expected f64"},
      {with(base_input(), {{"prices", nullptr}}), "invalid type: null, expected a sequence"},
      {with(base_input(), {{"stockMinimum", nullptr}}), "invalid type: null, expected f64"},
      {with(base_input(), {{"trackingMode", nullptr}}), "invalid type: null, expected a string"},
      {with(base_input(), {{"marketplace", nullptr}, {"discountType", nullptr}}),
       "invalid type: null, expected a string"},
      {with(base_input(), {{"categoryId", 7.5}}), "invalid type: floating point `7.5`, expected i64"},
      {with(base_input(), {{"categoryId", "7"}}), "invalid type: string \"7\", expected i64"},
      {with(base_input(), {{"yearFrom", 9223372036854775808ull}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(base_input(), {{"unitPriceHt", "12"}}), "invalid type: string \"12\", expected f64"},
      {with(base_input(), {{"tags", Json::array({"a"})}}), "invalid type: sequence, expected a string"},
      {with(base_input(), {{"relatedCategoryIds", Json::array({1, nullptr})}}), "invalid type: null, expected i64"},
      {with(base_input(), {{"relatedCategoryIds", Json::array({1.5})}}),
       "invalid type: floating point `1.5`, expected i64"},
      {with(base_input(), {{"unit_price_ht", 5}, {"unitPriceHt", "<absent>"}}), "missing field `unitPriceHt`"},
      {with(base_input(), {{"prices", Json::array({Json{{"label", "a"}, {"amount", 1}, {"currencyCode", "DZD"}}})}}),
       "missing field `isDefault`"},
      {with(base_input(),
            {{"prices",
              Json::array({Json{{"label", 1}, {"amount", "x"}, {"currencyCode", "DZD"}, {"isDefault", true}}})}}),
       "invalid type: string \"x\", expected f64"},  // amount is visited before label
      {with(base_input(),
            {{"prices", Json::array({Json{{"label", 1}, {"currencyCode", "DZD"}, {"isDefault", "no"}}})}}),
       "invalid type: string \"no\", expected a boolean"},
      {with(base_input(), {{"prices", Json::array({Json::array({"a", 1, "DZD"})})}}),
       "invalid length 3, expected struct ItemPriceInput with 4 elements"},
      {with(base_input(), {{"prices", Json::array({Json::array({"a", 1, "DZD", true, 5})})}}),
       "invalid length 5, expected fewer elements in array"},
      {with(base_input(), {{"prices", Json::array({nullptr})}}), "invalid type: null, expected struct ItemPriceInput"},
      {Json::array({nullptr, "P", nullptr, 1, "u", 19, nullptr}),
       "invalid length 7, expected struct ItemInput with 39 elements"},
      {Json::array({nullptr, nullptr, nullptr}), "invalid type: null, expected a string"},
      {Json::array(), "invalid length 0, expected struct ItemInput with 39 elements"},
      {forty, "invalid length 40, expected fewer elements in array"},
      {nullptr, "invalid type: null, expected struct ItemInput"},
  };
  for (const Case& c : cases) {
    // The answer is the shared prefix plus the case's reason; the input is printed on failure
    // because the cases have no names.
    EXPECT_EQ(app.error("create_item", {{"input", c.input}}), prefix + c.reason) << c.input;
  }
  EXPECT_EQ(snapshot(app), before);
  // The exact array forms decode and reach validation (no category) or the write.
  EXPECT_EQ(app.error("create_item", {{"input", eight}}),
            "La catégorie principale est obligatoire pour un produit Miravex");
  // Decoding passes and the first rule broken is the category: index 17 is still null here. The
  // quantity at index 33 is 0 and would be refused next, so both are set below before the save can
  // succeed.
  EXPECT_EQ(app.error("create_item", {{"input", full}}),
            "La catégorie principale est obligatoire pour un produit Miravex");
  full[17] = 3;
  full[33] = 1;
  EXPECT_GT(create(app, full), 0);
  // Unknown and differently spelled keys are passed over.
  EXPECT_GT(create(app, with(base_input(), {{"id", "x"}, {"createdAt", Json::object()}, {"Designation", 1}})), 0);
}

// Several cases break two rules at once, and the answer must be that of the earlier rule. Changing
// the order of the checks therefore fails here even if every rule is still present.
TEST_F(ItemWrite, ValidationRulesInOrderFirstFailureWins) {
  struct Case {
    Json changes;
    std::string text;
  };
  // The pairs pin the order. A blank designation wins over a negative price, a negative price over
  // a missing category, a missing category over a minimum quantity of 0, and the percentage limit
  // over a model without its make. Blank means blank in Unicode too: a tab, a no-break space or an
  // ideographic space does not count as text. A minimum quantity left out is refused just like 0.
  const Case cases[] = {
      {{{"designation", " \t\u00a0"}, {"unitPriceHt", -1}}, "La désignation du produit est obligatoire"},
      {{{"unit", "\u3000"}, {"categoryId", "<absent>"}}, "L'unité du produit est obligatoire"},
      {{{"unitPriceHt", -0.01}, {"categoryId", "<absent>"}}, "Le prix et la taxe ne peuvent pas être négatifs"},
      {{{"taxRate", -1}}, "Le prix et la taxe ne peuvent pas être négatifs"},
      {{{"categoryId", nullptr}, {"minQty", 0}}, "La catégorie principale est obligatoire pour un produit Miravex"},
      {{{"yearFrom", 2015}, {"yearTo", 2010}, {"minQty", 0}},
       "L'année de fin doit être supérieure ou égale à l'année de début"},
      {{{"minQty", "<absent>"}, {"weight", -1}}, "La quantité minimale doit être supérieure à zéro"},
      {{{"minQty", 0}}, "La quantité minimale doit être supérieure à zéro"},
      {{{"weight", -0.5}, {"discount", -1}}, "Le poids ne peut pas être négatif"},
      {{{"discount", -1}}, "La remise ne peut pas être négative"},
      {{{"discountType", "percent"}, {"discount", 150}, {"vehicleModelId", 3}},
       "Une remise en pourcentage ne peut pas dépasser 100"},
      {{{"vehicleModelId", 3}, {"vehicleModel", "Clio"}}, "Le constructeur du véhicule est obligatoire avec un modèle"},
      {{{"vehicleEngineId", 3}, {"vehicleModel", "Clio"}, {"vehicleMakeId", 1}},
       "Le modèle du véhicule est obligatoire avec un moteur"},
      {{{"prices", Json::array({Json{{"label", "a"}, {"amount", -1}, {"currencyCode", "DZD"}, {"isDefault", true}}})}},
       "Les prix ne peuvent pas être négatifs"},
  };
  // Compared once after all the cases: no refused form may leave a row, a queue entry or a used id
  // behind.
  const std::string before = snapshot(app);
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_item", {{"input", with(base_input(), c.changes)}}), c.text) << c.changes;
  }
  EXPECT_EQ(snapshot(app), before);
  // The limits themselves pass.
  for (const Json& changes :
       {Json{{"discountType", "flat"}, {"discount", 1e9}}, Json{{"discountType", "percent"}, {"discount", 100}},
        Json{{"discountType", "Percent"}, {"discount", 150}}, Json{{"weight", 0}, {"discount", 0}},
        Json{{"yearFrom", 2015}}, Json{{"yearTo", 2010}}, Json{{"yearFrom", 2010}, {"yearTo", 2010}},
        Json{{"vehicleEngineId", 1}, {"vehicleModelId", 2}, {"vehicleMakeId", 3}}, Json{{"categoryId", -4}}}) {
    // Some of these look wrong and must still pass. "Percent" with a capital is not the percentage
    // type, so 150 is accepted; a flat discount of 1e9 has no ceiling here; category -4 is enough,
    // since the rule asks for a value and not for a positive one.
    EXPECT_GT(create(app, with(base_input(), changes)), 0) << changes;
  }
}

// A product needs its main category when made; an update may leave a product without one as it is
// (the generator's, an import's, a pulled one, published or not), keeps the stored one when the key
// is left out, and never takes a category away.
TEST_F(ItemWrite, AnUpdateKeepsOrLeavesTheCategoryButNeverTakesItAway) {
  // Made with SQL because the form would refuse a product without a category. Price, unit and rate
  // are filled in so the row looks like an ordinary product otherwise.
  const int64_t bare = add_item(app, "Plaquettes", "unit_price_ht, unit, tax_rate", "100, 'u', 19");
  const int64_t published = add_item(app, "Disque", "unit_price_ht, unit, tax_rate", "100, 'u', 19");
  // The mapping to a remote id is what makes this product a published one for the test.
  exec_sql(app, fmt::format("INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('item', {}, 'srv-1')",
                            published));
  // Takes category 5 from `base_input`, the value the later cases must find kept.
  const int64_t filed = create(app, base_input());
  const std::string required = "La catégorie principale est obligatoire pour un produit Miravex";
  struct Case {
    int64_t id;
    Json changes;
    std::string refusal;   // empty: saved
    std::string category;  // the stored category afterwards
  };
  // The cases share three products and run in order. `bare` is saved with a null category at
  // first, is given 9 further down, and from then on the same null is refused. `filed` goes from 5
  // to 8 in the same way. Each case has its own price, so a save that did nothing would be
  // noticed.
  const Case cases[] = {
      {bare, {{"categoryId", nullptr}, {"unitPriceHt", 120}}, "", ""},
      {bare, {{"categoryId", "<absent>"}, {"unitPriceHt", 130}}, "", ""},
      {published, {{"categoryId", nullptr}, {"unitPriceHt", 140}}, "", ""},
      {filed, {{"categoryId", "<absent>"}, {"unitPriceHt", 150}}, "", "5"},
      {filed, {{"categoryId", nullptr}, {"unitPriceHt", 160}}, required, "5"},
      {filed, {{"categoryId", 8}, {"unitPriceHt", 170}}, "", "8"},
      {bare, {{"categoryId", 9}, {"unitPriceHt", 180}}, "", "9"},
      {bare, {{"categoryId", nullptr}, {"unitPriceHt", 190}}, required, "9"},
      // A product that is not there is held to the rule of a new one.
      {9999, {{"categoryId", nullptr}}, required, ""},
  };
  for (const Case& c : cases) {
    const Json args = {{"id", c.id}, {"input", with(base_input(), c.changes)}};
    if (c.refusal.empty()) {
      app.ok("update_item", args);
      // Shows that the update really wrote its row. The lookup needs `unitPriceHt` in the changes,
      // so a case that expects a save has to set it.
      EXPECT_EQ(sql_int(app, fmt::format("SELECT CAST(unit_price_ht AS INTEGER) FROM items WHERE id = {}", c.id)), c.changes["unitPriceHt"])
          << c.changes;
    } else {
      EXPECT_EQ(app.error("update_item", args), c.refusal) << c.changes;
    }
    // There is no row 9999 whose category could be read.
    if (c.id != 9999) {
      // A null category reads as empty text here, which is how the table of cases writes "none".
      EXPECT_EQ(sql_text(app, fmt::format("SELECT IFNULL(CAST(category_id AS TEXT), '') FROM items WHERE id = {}", c.id)), c.category)
          << c.id << " " << c.changes;
    }
  }
  // Three products were made, so the update of 9999 did not create one.
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM items"), 3);
  // A new product still needs one.
  EXPECT_EQ(app.error("create_item", {{"input", with(base_input(), {{"categoryId", nullptr}})}}), required);
  // On creation a key left out and a null are refused alike; on an update they differ, since
  // leaving the key out keeps the stored category.
  EXPECT_EQ(app.error("create_item", {{"input", with(base_input(), {{"categoryId", "<absent>"}})}}), required);
}

// One save with nearly every field set, then an update with the bare form: the first shows how
// values are changed on the way in, the second that fields left out are reset and not kept.
TEST_F(ItemWrite, StoredColumnsFollowTheInputAndUpdateOverwritesAll) {
  // `specialTaxId` is held by a foreign key, so rate 80 must exist before the product is saved;
  // the unknown rate 12345 below is refused.
  exec_sql(app, "INSERT INTO tax_rates (id, rate, label) VALUES (80, 1, 'T')");
  // The values are picked for what happens to them. Designation and unit are trimmed, while
  // description and barcode keep their blanks. A negative stock minimum or purchase cost is stored
  // as 0, but the stock maximum stays -5. An empty reference stays empty text, and the marketplace
  // object is written with its keys sorted at every level.
  const Json input =
      with(base_input(), {{"reference", ""},
                          {"designation", "\u00a0 Disque avant \t"},
                          {"description", " brut "},
                          {"unit", " kg "},
                          {"specialTaxId", 80},
                          {"trackingMode", "lot"},
                          {"stockMinimum", -5},
                          {"stockMaximum", -5},
                          {"purchaseCost", -2},
                          {"relatedCategoryIds", Json::array({4, 9})},
                          {"yearFrom", 2001},
                          {"weight", 1.5},
                          {"minQty", 2},
                          {"barcode", " 613 "},
                          {"tags", "a,b"},
                          {"discount", 10},
                          {"discountType", "percent"},
                          {"sellerPartNameId", 999},
                          {"marketplace", Json::parse(R"({"z":{"b":1,"a":[{"d":1,"c":2}]},"a":null})")}});
  const int64_t id = create(app, input);
  // The answer must be the product's own id. The save inserts into other tables after the product,
  // so SQLite's last inserted row id, read at the end, would belong to one of them.
  EXPECT_EQ(id, sql_int(app, "SELECT MAX(id) FROM items"));
  EXPECT_NE(id, sql_int(app, "SELECT MAX(id) FROM sync_queue"));
  // `quote()` tells NULL from empty text: it prints NULL or ''. A null column read without it
  // shows as <null>, so both spellings appear in the expected rows.
  const std::string cols =
      "SELECT quote(reference), designation, quote(description), unit_price_ht, unit, tax_rate, special_tax_id, "
      "tracking_mode, stock_minimum, stock_maximum, purchase_cost, related_category_ids, year_from, quote(year_to), "
      "weight, min_qty, barcode, tags, discount, discount_type, quote(part_catalog_item_id), marketplace_json, "
      "published, quote(archived_at) FROM items WHERE id = ";
  EXPECT_EQ(sql_rows(app, cols + std::to_string(id)),
            std::vector<std::string>{
                "''|Disque avant|' brut '|100|kg|19|80|lot|0|-5|0|[4,9]|2001|NULL|1.5|"
                "2| 613 |a,b|10|percent|NULL|{\"a\":null,\"z\":{\"a\":[{\"c\":2,\"d\":1}],\"b\":1}}|0|NULL"});
  // The product points to its own name, not to the input's sellerPartNameId.
  EXPECT_EQ(sql_int(app, fmt::format("SELECT seller_part_name_id FROM items WHERE id={}", id)),
            sql_int(app, "SELECT id FROM seller_part_names WHERE normalized_name='disque avant'"));
  // One creation queues two product entries.
  EXPECT_EQ(outbox(app), 2);

  // Columns the form never writes stay; every omitted key takes its default.
  exec_sql(app, fmt::format("UPDATE items SET published=1, remote_public_stock=7, remote_version=3, "
                            "created_at='2020-01-01 00:00:00', updated_at='2020-01-01 00:00:00' WHERE id={}",
                            id));
  // The baseline for the update and the deletion that follow.
  const int64_t queued = outbox(app);
  // An update answers null, where a creation answers the id.
  EXPECT_EQ(app.ok("update_item", {{"id", id}, {"input", base_input()}}), nullptr);
  EXPECT_EQ(outbox(app), queued + 2);
  // The reference goes from '' to NULL, the tags and the special tax are cleared, and the discount
  // returns to 0 and "flat". The marketplace becomes the JSON text null, not a database NULL.
  // `published` stays 1 because the form does not write it.
  EXPECT_EQ(sql_rows(app, cols + std::to_string(id)),
            std::vector<std::string>{"NULL|Filtre à huile|NULL|100|u|19|<null>|none|0|<null>|0|[]|<null>|NULL|"
                                     "0|1|<null>|<null>|0|flat|NULL|null|1|NULL"});
  // Both dates were set back to 2020 first, so `updated_at > created_at` holds even if the whole
  // test runs within one second.
  EXPECT_EQ(sql_rows(app, fmt::format("SELECT created_at, remote_public_stock, remote_version, updated_at > created_at "
                                      "FROM items WHERE id={}",
                                      id)),
            std::vector<std::string>{"2020-01-01 00:00:00|7|3|1"});
  // Deleting queues one entry; a refused write none.
  EXPECT_EQ(app.ok("delete_item", {{"id", id}}), nullptr);
  // Two entries from the update and one from the deletion.
  EXPECT_EQ(outbox(app), queued + 3);
  // Neither decoding nor validation knows the allowed tracking modes; the table's CHECK refuses
  // "batch", and the message is prefixed with the step that failed.
  EXPECT_EQ(app.error("create_item", {{"input", with(base_input(), {{"trackingMode", "batch"}})}}),
            "Création produit : CHECK constraint failed: tracking_mode IN ('none', 'lot', 'serial')");
  EXPECT_EQ(app.error("create_item", {{"input", with(base_input(), {{"specialTaxId", 12345}})}}),
            "Création produit : FOREIGN KEY constraint failed");
  EXPECT_EQ(outbox(app), queued + 3);
  // Deleting an id that does not exist is answered as a success.
  EXPECT_EQ(app.ok("delete_item", {{"id", 424242}}), nullptr);
}

// Fills in all four fields, because a price object that lacks one is refused in decoding.
Json price(const char* label, double amount, const char* code, bool is_default) {
  return Json{{"label", label}, {"amount", amount}, {"currencyCode", code}, {"isDefault", is_default}};
}

TEST_F(ItemWrite, PriceListsAreReplacedWholeWithTheirRules) {
  // The first price becomes a default though not marked, and "Gros" keeps its own mark, so two
  // rows end up as defaults. A blank label becomes "par défaut". Codes are trimmed and put in
  // capitals by Unicode rules, so the sharp s turns into SS. "Gros" and "gros" are different
  // labels and may stand side by side.
  const Json prices = Json::array({price("  détail ", 120, " dzd ", false), price(" \t", 90, "eur", false),
                                   price("Gros", -0.0, "", true), price("gros", 80, "stra\u00dfe", false)});
  const int64_t id = create(app, with(base_input(), {{"prices", prices}}));
  // Row ids rise as the prices are inserted, so ordering by id shows the order in which they were
  // saved.
  const std::string q =
      fmt::format("SELECT label, amount, currency_code, is_default FROM item_prices WHERE item_id={} ORDER BY id", id);
  const std::vector<std::string> want = {"détail|120|DZD|1", "par défaut|90|EUR|0", "Gros|0||1", "gros|80|STRASSE|0"};
  EXPECT_EQ(sql_rows(app, q), want);
  const std::vector<int64_t> first_ids = {
      sql_int(app, fmt::format("SELECT MIN(id) FROM item_prices WHERE item_id={}", id))};
  // The list reads the defaults first, each group in saved order.
  const Json listed = app.ok("list_items")[0]["prices"];
  std::vector<std::string> labels;
  for (const Json& p : listed) labels.push_back(p["label"]);
  // "détail" and "Gros" are the two defaults and come first; "par défaut" and "gros" follow, each
  // pair in the order it was saved.
  EXPECT_EQ(labels, (std::vector<std::string>{"détail", "Gros", "par défaut", "gros"}));
  // Saving again gives the same rows with new ids.
  app.ok("update_item", {{"id", id}, {"input", with(base_input(), {{"prices", prices}})}});
  EXPECT_EQ(sql_rows(app, q), want);
  // A higher lowest id proves that the old rows were deleted and inserted again, not updated in
  // place. Nothing should therefore hold on to a price's id across saves.
  EXPECT_GT(sql_int(app, fmt::format("SELECT MIN(id) FROM item_prices WHERE item_id={}", id)), first_ids[0]);
  // An empty list leaves the one default price at the unit price.
  app.ok("update_item", {{"id", id}, {"input", with(base_input(), {{"unitPriceHt", 55.5}})}});
  // `base_input` sends an empty price list, so the single row is built from the new unit price,
  // 55.5, in DZD.
  EXPECT_EQ(sql_rows(app, q), std::vector<std::string>{"par défaut|55.5|DZD|1"});
  // A single price not marked default becomes the default.
  app.ok("update_item",
         {{"id", id}, {"input", with(base_input(), {{"prices", Json::array({price("x", 1, "DZD", false)})}})}});
  EXPECT_EQ(sql_rows(app, q), std::vector<std::string>{"x|1|DZD|1"});
}

TEST_F(ItemWrite, VariantsFollowTheMarketplaceObject) {
  // Warehouse 2 takes the default status and counts as active; 3 is inactive until the test turns
  // it on. Together with warehouse 1 of the fixture, two are served at first.
  exec_sql(app,
           "INSERT INTO warehouses (id, code, name) VALUES (2, 'B', 'B'); "
           "INSERT INTO warehouses (id, code, name, status) VALUES (3, 'C', 'C', 'inactive')");
  // Entries with a blank, missing or non-text SKU are skipped without an error, and so is the
  // plain text. "V-2" comes twice: the later entry overwrites the first, and the row keeps its
  // place before "V-3".
  const Json variants = Json::parse(R"([
    {"sku":" V-1 ","attributes":{"b":1,"a":2},"designation":"Rouge","name":"ignored","unitPriceHt":"x","unit_price_ht":12,"price":99,"taxRate":9,"id":42},
    {"sku":"V-2","name":"Bleu","price":7,"tax_rate":19,"id":"abc"},
    {"sku":"V-3","designation":5,"id":42.5,"unitPriceHt":-3},
    {"sku":"V-4","id":9223372036854775808},
    {"sku":"   "},{"designation":"no sku"},{"sku":5},"text",
    {"sku":"V-2","name":"Bleu nuit","price":8}
  ])");
  const int64_t id = create(app, with(base_input(), {{"marketplace", Json{{"variants", variants}}}}));
  const std::string q = fmt::format(
      "SELECT sku, attributes_json, quote(designation), unit_price_ht, tax_rate, active, quote(remote_id) "
      "FROM item_variants WHERE item_id={} ORDER BY id",
      id);
  // Where a field has several spellings, the first usable one counts. For "V-1" the text "x" is no
  // price, so 12 from `unit_price_ht` is taken before 99 from `price`, and `designation` wins over
  // `name`. A remote id is stored just when it is a whole number that fits int64: 42 is, while
  // "abc", 42.5 and 9223372036854775808 give NULL. A negative price is kept.
  EXPECT_EQ(sql_rows(app, q),
            (std::vector<std::string>{"V-1|{\"a\":2,\"b\":1}|'Rouge'|12|9|1|'42'", "V-2|{}|'Bleu nuit'|8|19|1|NULL",
                                      "V-3|{}|NULL|-3|19|1|NULL", "V-4|{}|NULL|0|19|1|NULL"}));
  // Two active warehouses: two empty stock rows per variant.
  EXPECT_EQ(sql_int(app, fmt::format("SELECT COUNT(*) FROM variant_stock_items s JOIN item_variants v ON "
                                     "v.id=s.variant_id WHERE v.item_id={} AND s.quantity=0 AND s.warehouse_id<>3",
                                     id)),
            8);
  // Remembered to check that a later save updates the row and does not replace it.
  const int64_t v1 = sql_int(app, "SELECT id FROM item_variants WHERE sku='V-1'");
  // A quantity other than 0, so that a save which reset the stock would show.
  exec_sql(app, fmt::format("UPDATE variant_stock_items SET quantity=6 WHERE variant_id={} AND warehouse_id=1", v1));
  // Activated after the variants were made: no stock row exists for it until the next save of a
  // listed variant.
  exec_sql(app, "UPDATE warehouses SET status='active' WHERE id=3");

  // Payloads without an array leave the variants alone.
  for (const Json& mp : {Json(nullptr), Json("x"), Json{{"variants", nullptr}}, Json{{"variants", Json::object()}},
                         Json{{"variants", "V-1"}}, Json::array({Json{{"sku", "Z"}}})}) {
    // The last payload is an array that holds a SKU itself, not an object with a `variants` key,
    // so it is passed over as well.
    app.ok("update_item", {{"id", id}, {"input", with(base_input(), {{"marketplace", mp}})}});
    EXPECT_EQ(sql_int(app, fmt::format("SELECT COUNT(*) FROM item_variants WHERE item_id={} AND active=1", id)), 4)
        << mp;
  }
  // Saved again: the same ids, the stock kept, the unlisted variants inactive, the new warehouse served.
  app.ok(
      "update_item",
      {{"id", id}, {"input", with(base_input(), {{"marketplace", Json::parse(R"({"variants":[{"sku":"V-1"}]})")}})}});
  // The entry for "V-1" has nothing but its SKU, so its attributes, designation, price and remote
  // id fall back to their defaults. The three unlisted variants lose their active mark and keep
  // everything else.
  EXPECT_EQ(sql_rows(app, q), (std::vector<std::string>{"V-1|{}|NULL|0|19|1|NULL", "V-2|{}|'Bleu nuit'|8|19|0|NULL",
                                                        "V-3|{}|NULL|-3|19|0|NULL", "V-4|{}|NULL|0|19|0|NULL"}));
  EXPECT_EQ(sql_int(app, "SELECT id FROM item_variants WHERE sku='V-1'"), v1);
  // The 6 in warehouse 1 survives, and warehouse 3 gains an empty row now that it is active.
  EXPECT_EQ(sql_rows(app, fmt::format("SELECT warehouse_id, quantity FROM variant_stock_items WHERE variant_id={} "
                                      "ORDER BY warehouse_id",
                                      v1)),
            (std::vector<std::string>{"1|6", "2|0", "3|0"}));
  // An empty array makes every variant inactive.
  app.ok("update_item",
         {{"id", id}, {"input", with(base_input(), {{"marketplace", Json{{"variants", Json::array()}}}})}});
  // This is the difference from the payloads above: a missing list changes nothing, an empty one
  // switches every variant off.
  EXPECT_EQ(sql_int(app, fmt::format("SELECT COUNT(*) FROM item_variants WHERE item_id={} AND active=1", id)), 0);

  // A SKU of another product is refused, and that save leaves nothing.
  const std::string before = snapshot(app);
  // "V-2" is inactive by now and still holds its SKU, because the unique constraint does not look
  // at the active mark.
  EXPECT_EQ(
      app.error("create_item",
                {{"input", with(base_input(), {{"marketplace", Json::parse(R"({"variants":[{"sku":"V-2"}]})")}})}}),
      "Synchronisation de la variante V-2 : UNIQUE constraint failed: item_variants.sku");
  EXPECT_EQ(snapshot(app), before);
  // A product with variants cannot be deleted, inactive ones included.
  EXPECT_EQ(app.error("delete_item", {{"id", id}}), "Suppression produit : FOREIGN KEY constraint failed");
  EXPECT_EQ(snapshot(app), before);
}

// A variant without a rate of its own is taxed as its product at the time of the save; a rate it
// carries, 0 included, is kept.
TEST_F(ItemWrite, VariantWithoutRateTakesTheProductRate) {
  // Three ways to state a rate: none, the number 0, and the text "9", which is not a number and so
  // counts as none.
  const Json variants = Json::parse(R"([{"sku":"R-1"},{"sku":"R-2","taxRate":0},{"sku":"R-3","tax_rate":"9"}])");
  const int64_t id = create(app, with(base_input(), {{"taxRate", 9}, {"marketplace", Json{{"variants", variants}}}}));
  const std::string q = fmt::format("SELECT sku, tax_rate FROM item_variants WHERE item_id={} ORDER BY id", id);
  // "R-3" reads 9 here because the product's rate is 9, not because of its own text. The second
  // save tells the two apart, when it moves to 19 with the product.
  EXPECT_EQ(sql_rows(app, q), (std::vector<std::string>{"R-1|9", "R-2|0", "R-3|9"}));
  // The product moves to 19 %: the variants saved with it follow, the one with its own rate stays.
  app.ok("update_item",
         {{"id", id}, {"input", with(base_input(), {{"taxRate", 19}, {"marketplace", Json{{"variants", variants}}}})}});
  EXPECT_EQ(sql_rows(app, q), (std::vector<std::string>{"R-1|19", "R-2|0", "R-3|19"}));
}

// The command does not look for uses itself; the outcome depends on how each table refers to the
// product.
TEST_F(ItemWrite, DeletionLetsTheForeignKeysDecide) {
  const int64_t invoiced = create(app, base_input());
  const int64_t stocked = create(app, base_input());
  exec_sql(app, "INSERT INTO clients (contact_name) VALUES ('C')");
  // The invoiced product gets a document line, the other a stock row. The stock quantity is 0,
  // which shows that the row itself blocks the deletion and not the goods in it.
  exec_sql(app, fmt::format("INSERT INTO documents (doc_type, number, client_id, issue_date, status) VALUES "
                            "('invoice', 'FAC1', (SELECT MAX(id) FROM clients), '2025-01-01', 'draft'); "
                            "INSERT INTO document_lines (document_id, item_id, position, designation, quantity, "
                            "unit_price_ht, tax_rate, line_total_ht, line_total_ttc) VALUES ((SELECT MAX(id) FROM "
                            "documents), {}, 1, 'Filtre vendu', 1, 100, 19, 100, 119); "
                            "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, {}, 0)",
                            invoiced, stocked));
  const std::string before = snapshot(app);
  // The foreign key stops the delete, and the snapshot must then match: no deletion may be queued
  // for a product that stays.
  EXPECT_EQ(app.error("delete_item", {{"id", stocked}}), "Suppression produit : FOREIGN KEY constraint failed");
  EXPECT_EQ(snapshot(app), before);
  EXPECT_EQ(app.ok("delete_item", {{"id", invoiced}}), nullptr);
  // The sold line keeps its own designation and its total of 119; it just loses the link to the
  // product.
  EXPECT_EQ(sql_rows(app, "SELECT designation, quote(item_id), line_total_ttc FROM document_lines"),
            std::vector<std::string>{"Filtre vendu|NULL|119"});
  // The creation had made one default price from the empty list, so a count of 0 means that it
  // went with the product.
  EXPECT_EQ(sql_int(app, fmt::format("SELECT COUNT(*) FROM item_prices WHERE item_id={}", invoiced)), 0);
}

// Follows one name row through five saves by two products, checking after each save the spelling,
// the approval, the link and the count.
TEST_F(ItemWrite, SellerNamesShareOneRowPerNormalForm) {
  // Parts 501 and 502 are active and can approve a name; 503 is inactive and cannot.
  exec_sql(app,
           "INSERT INTO part_catalog_items (remote_id, slug, active, release_version) VALUES "
           "(501, 'filtre-huile', 1, 'v1'), (502, 'filtre-huile-2', 1, 'v1'), (503, 'old', 0, 'v1')");
  const std::string names =
      "SELECT custom_name, normalized_name, status, quote(remote_catalog_item_id), usage_count "
      "FROM seller_part_names ORDER BY id";
  // The chosen part is inactive, so the new name stays pending and without a link. The stored
  // spelling is trimmed but keeps its hyphen; the normal form has a space instead.
  const int64_t a = create(app, with(base_input(), {{"designation", " Filtre-Huile "}, {"partCatalogItemId", 503}}));
  EXPECT_EQ(sql_rows(app, names), std::vector<std::string>{"Filtre-Huile|filtre huile|pending|NULL|1"});
  // A different spelling with the same normal form finds the same row, replaces the spelling,
  // raises the count to 2 and, as 501 is active, approves the name.
  const int64_t b = create(app, with(base_input(), {{"designation", "filtre huile"}, {"partCatalogItemId", 501}}));
  EXPECT_EQ(sql_rows(app, names), std::vector<std::string>{"filtre huile|filtre huile|approved|501|2"});
  // A save without a catalogue part keeps the approval and the link; the product itself gets none.
  app.ok("update_item", {{"id", a}, {"input", with(base_input(), {{"designation", "FILTRE_HUILE"}})}});
  // An update counts as a use even though the product already had this name: 2 becomes 3.
  EXPECT_EQ(sql_rows(app, names), std::vector<std::string>{"FILTRE_HUILE|filtre huile|approved|501|3"});
  // A missing or inactive part leaves an existing name unchanged.
  app.ok("update_item",
         {{"id", a}, {"input", with(base_input(), {{"designation", "Filtre huile"}, {"partCatalogItemId", 999}})}});
  // Just the approval and the link are left as they were; the spelling still follows the latest
  // save and the count still goes up.
  EXPECT_EQ(sql_rows(app, names), std::vector<std::string>{"Filtre huile|filtre huile|approved|501|4"});
  // Another active part replaces the link.
  app.ok("update_item",
         {{"id", b}, {"input", with(base_input(), {{"designation", "Filtre huile"}, {"partCatalogItemId", 502}})}});
  EXPECT_EQ(sql_rows(app, names), std::vector<std::string>{"Filtre huile|filtre huile|approved|502|5"});
  // The name's link is not copied back to the product: `a` was last saved with an unknown part and
  // has none, while `b` has 502. Both point to name row 1.
  EXPECT_EQ(sql_rows(app, "SELECT id, quote(part_catalog_item_id), seller_part_name_id FROM items ORDER BY id"),
            (std::vector<std::string>{fmt::format("{}|NULL|1", a), fmt::format("{}|502|1", b)}));
  // Non-ASCII case shares a key; a changed designation moves the product to its new row.
  create(app, with(base_input(), {{"designation", "ÉTRIER"}}));
  create(app, with(base_input(), {{"designation", "étrier"}}));
  app.ok("update_item", {{"id", a}, {"input", with(base_input(), {{"designation", "Joint-"}})}});
  // Moving `a` to another name does not lower the count of the old one, which stays at 5. "Joint-"
  // ends in a space in its normal form, since it is trimmed before the hyphen is replaced.
  EXPECT_EQ(sql_rows(app, names),
            (std::vector<std::string>{"Filtre huile|filtre huile|approved|502|5", "étrier|étrier|pending|NULL|2",
                                      "Joint-|joint |pending|NULL|1"}));
  EXPECT_EQ(sql_int(app, fmt::format("SELECT seller_part_name_id FROM items WHERE id={}", a)),
            sql_int(app, "SELECT id FROM seller_part_names WHERE normalized_name='joint '"));
}

// A save that fails after its row leaves the product, prices, variants, names and outbox as they
// were, for a creation and for an update.
TEST_F(ItemWrite, FailedStepsUndoTheWholeSave) {
  // Holds the SKU that the failing saves below try to use.
  const int64_t other =
      create(app, with(base_input(), {{"marketplace", Json::parse(R"({"variants":[{"sku":"TAKEN"}]})")}}));
  // Has a price, a variant and a name of its own, so an update that was undone in part would leave
  // a visible difference.
  const int64_t id =
      create(app, with(base_input(), {{"designation", "Original"},
                                      {"prices", Json::array({price("a", 5, "DZD", true)})},
                                      {"marketplace", Json::parse(R"({"variants":[{"sku":"MINE"}]})")}}));
  (void)other;
  // The labels differ as typed but are both "x" once trimmed. The second insert breaks the unique
  // constraint after the first has gone in, so there is something to undo.
  const Json dup_prices = Json::array({price("x", 1, "DZD", true), price(" x ", 2, "DZD", false)});
  struct Case {
    Json changes;
    std::string text;
  };
  // Each case fails at a different step: the prices, the variants, the seller name. The SKU "NEW"
  // is listed before "TAKEN" so that one variant has been written when the save fails.
  const Case cases[] = {
      {{{"prices", dup_prices}},
       "Enregistrement des prix : UNIQUE constraint failed: item_prices.item_id, item_prices.label"},
      {{{"marketplace", Json::parse(R"({"variants":[{"sku":"NEW"},{"sku":"TAKEN"}]})")}},
       "Synchronisation de la variante TAKEN : UNIQUE constraint failed: item_variants.sku"},
      {{{"designation", "Nom refusé"}}, "Enregistrement du nom de pièce vendeur : nom refusé"},
  };
  // `RAISE(ABORT)` undoes the one insert and leaves the transaction open, so undoing the product
  // row written earlier is up to the save itself. The trigger fires on inserts, which is why the
  // refused name has to be a new one.
  exec_sql(app,
           "CREATE TRIGGER refuse_name BEFORE INSERT ON seller_part_names WHEN NEW.custom_name='Nom refusé' "
           "BEGIN SELECT RAISE(ABORT, 'nom refusé'); END");
  const std::string before = snapshot(app);
  for (const Case& c : cases) {
    const Json input = with(base_input(), c.changes);
    // The same input goes through both commands, and the texts are equal: a message names the step
    // that failed, not the command.
    EXPECT_EQ(app.error("create_item", {{"input", input}}), c.text) << c.changes;
    EXPECT_EQ(snapshot(app), before) << c.changes;
    EXPECT_EQ(app.error("update_item", {{"id", id}, {"input", input}}), c.text) << c.changes;
    EXPECT_EQ(snapshot(app), before) << c.changes;
  }
  // An update of a missing id fails on its prices or variants and leaves nothing either.
  EXPECT_EQ(app.error("update_item", {{"id", 999}, {"input", base_input()}}),
            "Lecture du prix par défaut : Query returned no rows");
  // The missing product already stops the first price, so the foreign key answers before the
  // duplicate label is reached.
  EXPECT_EQ(app.error("update_item", {{"id", 999}, {"input", with(base_input(), {{"prices", dup_prices}})}}),
            "Enregistrement des prix : FOREIGN KEY constraint failed");
  // The price list is empty here as in the first of these three calls, yet the variant's error is
  // the one answered: variants are written before the default price is read back.
  EXPECT_EQ(app.error("update_item",
                      {{"id", 999},
                       {"input", with(base_input(), {{"marketplace", Json::parse(R"({"variants":[{"sku":"Q"}]})")}})}}),
            "Synchronisation de la variante Q : FOREIGN KEY constraint failed");
  EXPECT_EQ(snapshot(app), before);
}

// Pins the order decoding, permission, validation. An account without the right learns what is
// wrong with the shape of its arguments, but not which rule the product breaks.
TEST_F(ItemWrite, GateRefusesAfterDecodingBeforeValidation) {
  // Made before the restricted account signs in, which could not create it.
  const int64_t id = create(app, base_input());
  test::sign_in_subaccount(app, R"(["products.view","products.edit"])");
  // Decodes well and breaks the first validation rule, so the answer tells which check ran first.
  const Json invalid = with(base_input(), {{"designation", ""}});
  EXPECT_EQ(app.error("create_item", {{"input", invalid}}), test::denied("products.create"));
  EXPECT_EQ(app.error("create_item", {{"input", nullptr}}),
            "invalid args `input` for command `create_item`: invalid type: null, expected struct ItemInput");
  // The rights are now the other way round: creating is allowed, editing is not.
  test::sign_in_subaccount(app, R"(["products.create"])");
  EXPECT_EQ(app.error("update_item", {{"id", id}, {"input", invalid}}), test::denied("products.edit"));
  // Deletion falls under the right to edit, the same as an update.
  EXPECT_EQ(app.error("delete_item", {{"id", id}}), test::denied("products.edit"));
  // With the permission granted, the same input gets as far as validation and is refused there.
  EXPECT_EQ(app.error("create_item", {{"input", invalid}}), "La désignation du produit est obligatoire");
}

}  // namespace
}  // namespace orv
