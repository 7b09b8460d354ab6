// The product form's choices read from stored lists and local categories: categories by language
// with their fallbacks, the labels, stored values of every JSON kind, and the vehicle, category
// and warranty selections in both forms of their query.
#include <gtest/gtest.h>

#include "marketplace/account/catalog_options.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using test::TestApp;

// These tests write raw JSON texts under the catalog_ link keys, and rows into
// part_catalog_categories, then call the catalog commands and compare what comes back. The app has
// no scripted marketplace here, so the answers come from the store alone. The expected texts have
// their object keys in alphabetical order whatever order was stored, because that is how the lists
// are dumped. The tests on this fixture start from an empty store and fill in what they need; the
// derived fixture loads a common set of vehicles, attributes and specifications first.
class CatalogOptions : public ::testing::Test {
 protected:
  TestApp app;
  void store(std::string_view key, std::string_view text) { test::set_link_key(app, key, text); }
  std::string options(const char* key, Json lang = nullptr) {
    return dump_json(app.ok("get_catalog_options", {{"lang", lang}})[key]);
  }
};

TEST_F(CatalogOptions, EmptyStoreGivesEmptyListsInTheirOrder) {
  EXPECT_EQ(dump_json(app.ok("get_catalog_options")),
            R"({"attributes":[],"brands":[],"categories":[],"fuelTypes":[],"marketplaceCategories":[],"partBrands":[],)"
            R"("sellerVehicleEngineSuggestions":[],"technicalSpecifications":[],"technicalUnits":[],)"
            R"("vehicleEngines":[],"vehicleMakes":[],"vehicleModels":[],"warranties":[]})");
  // The summary leaves out the attributes, the technical lists and the vehicle models, engines and
  // suggestions. A list that was never stored is [] in both answers, not null.
  EXPECT_EQ(dump_json(app.ok("get_catalog_summary")),
            R"({"brands":[],"categories":[],"fuelTypes":[],"marketplaceCategories":[],"partBrands":[],)"
            R"("vehicleMakes":[],"warranties":[]})");
  EXPECT_EQ(dump_json(app.ok("get_available_warranties")), "[]");
}

TEST_F(CatalogOptions, LocalCategoriesByLanguageWithTheirFallbacks) {
  // Inserted out of order, to show that the answer is sorted by remote_id. Row 30 has an Arabic
  // name alone, 20 an empty French one, 40 no name and 50 is inactive.
  test::exec_sql(app,
                 "INSERT INTO part_catalog_categories(remote_id,slug,parent_remote_id,name_fr,name_en,name_sa,active,"
                 "release_version) VALUES "
                 "(30,'c30',NULL,NULL,NULL,'فرامل',1,'1'),"
                 "(10,'c10',NULL,'Freinage','Brakes',NULL,1,'1'),"
                 "(20,'c20',10,'',NULL,NULL,1,'1'),"
                 "(40,'c40',10,NULL,NULL,NULL,1,'1'),"
                 "(50,'c50',NULL,'Inactive','Inactive','x',0,'1')");
  store("catalog_categories", R"([{"id":1,"name":"Marché"}])");
  // Row 50 is absent, and a NULL parent becomes 0. Row 30 falls back to its Arabic name, while 40,
  // with nothing to fall back on, gets an empty name instead of null.
  EXPECT_EQ(options("categories", "fr"), R"([{"id":10,"name":"Freinage","parent_id":0,"slug":"c10"},)"
                                         R"({"id":20,"name":"","parent_id":10,"slug":"c20"},)"
                                         R"({"id":30,"name":"فرامل","parent_id":0,"slug":"c30"},)"
                                         R"({"id":40,"name":"","parent_id":10,"slug":"c40"}])");
  EXPECT_EQ(options("categories", "en"), R"([{"id":10,"name":"Brakes","parent_id":0,"slug":"c10"},)"
                                         R"({"id":20,"name":"","parent_id":10,"slug":"c20"},)"
                                         R"({"id":30,"name":"فرامل","parent_id":0,"slug":"c30"},)"
                                         R"({"id":40,"name":"","parent_id":10,"slug":"c40"}])");
  // Row 10 has no Arabic name and takes the French one, not the English.
  EXPECT_EQ(options("categories", "ar"), R"([{"id":10,"name":"Freinage","parent_id":0,"slug":"c10"},)"
                                         R"({"id":20,"name":"","parent_id":10,"slug":"c20"},)"
                                         R"({"id":30,"name":"فرامل","parent_id":0,"slug":"c30"},)"
                                         R"({"id":40,"name":"","parent_id":10,"slug":"c40"}])");
  // The marketplace's own list is answered under its own key, even while local rows fill
  // categories.
  EXPECT_EQ(options("marketplaceCategories"), R"([{"id":1,"name":"Marché"}])");
  Json summary = app.ok("get_catalog_summary", {{"lang", "en"}});
  EXPECT_EQ(summary["categories"].size(), 4u);
  EXPECT_EQ(summary["categories"][0]["name"], "Brakes");

  // Without an active local row the marketplace list stands in.
  test::exec_sql(app, "UPDATE part_catalog_categories SET active=0");
  EXPECT_EQ(options("categories"), R"([{"id":1,"name":"Marché"}])");
  EXPECT_EQ(dump_json(app.ok("get_catalog_summary")["categories"]), R"([{"id":1,"name":"Marché"}])");
}

TEST_F(CatalogOptions, StoredValuesOfEveryKindComeBackAsTheReadersSay) {
  // Two ways of reading meet here. Brands, part brands, fuel types and makes come back as whatever
  // valid JSON was stored, even {}, null or 42, and text that does not parse gives []. Attributes
  // and warranties have to be lists, or they give [].
  store("catalog_brands", "{}");
  store("catalog_part_brands", "not json");
  store("catalog_fuel_types", "null");
  store("catalog_vehicle_makes", "42");
  store("catalog_attributes", R"({"a":1})");
  store("catalog_warranties", "\"text\"");
  store("catalog_technical_units", R"([{"b":1,"a":2}])");
  Json o = app.ok("get_catalog_options");
  EXPECT_EQ(dump_json(o["brands"]), "{}");
  EXPECT_EQ(dump_json(o["partBrands"]), "[]");
  EXPECT_EQ(dump_json(o["fuelTypes"]), "null");
  EXPECT_EQ(dump_json(o["vehicleMakes"]), "42");
  EXPECT_EQ(dump_json(o["attributes"]), "[]");
  EXPECT_EQ(dump_json(o["warranties"]), "[]");
  EXPECT_EQ(dump_json(o["technicalUnits"]), R"([{"a":2,"b":1}])");
  Json s = app.ok("get_catalog_summary");
  // The summary is stricter: the same four values, which the options passed through, are all []
  // here because none is a list.
  for (const char* k : {"brands", "partBrands", "fuelTypes", "vehicleMakes"}) EXPECT_EQ(dump_json(s[k]), "[]") << k;
  store("catalog_warranties", R"([{"title":"1 an"}])");
  // The entry has a title but no name, and the summary does not list it.
  EXPECT_EQ(dump_json(app.ok("get_catalog_summary")["warranties"]), "[]");
}

TEST_F(CatalogOptions, LabelsFollowTheLanguageAndIgnoreBlankTranslations) {
  // The sa translation is a space, a no-break space and an ideographic space. Inside the raw
  // string the escapes are left for the JSON parser to turn into characters.
  store("catalog_attributes",
        R"([{"id":1,"name":"Couleur","translations":{"en":"Colour","sa":" \u00a0\u3000"},)"
        R"("values":["rouge",{"name":"Bleu","translations":{"en":"Blue"}},{"title":"Vert"},{"x":1}]}])");
  store("catalog_warranties", R"([{"name":"","title":"6 mois"},{"name":"1 an","translations":{"fr":"Un an"}},5])");
  store("catalog_technical_specifications",
        R"([{"name":"Diamètre","category_ids":[1,2],"unit_id":3},{"categoryIds":null,"title":"T"},null,"odd"])");
  // The attribute's own name is replaced by its translation, while a value keeps its name and gets
  // the label in an added value field. A plain string stays as it is, and {"x":1}, with neither
  // name nor title, gets no label.
  EXPECT_EQ(options("attributes", "en"),
            R"([{"id":1,"name":"Colour","translations":{"en":"Colour","sa":" )"
            "\u00a0\u3000"
            R"("},)"
            R"("values":["rouge",{"name":"Bleu","translations":{"en":"Blue"},"value":"Blue"},)"
            R"({"title":"Vert","value":"Vert"},{"x":1}]}])");
  // A translation of spaces only (Unicode ones included) is no label: the name stands.
  EXPECT_EQ(app.ok("get_catalog_options", {{"lang", "sa"}})["attributes"][0]["name"], "Couleur");
  // Language codes are matched by case: EN does not find the en translation, so the name stands.
  EXPECT_EQ(app.ok("get_catalog_options", {{"lang", "EN"}})["attributes"][0]["name"], "Couleur");
  // No language is given, and the French translation is used. The label goes into title and is
  // taken from name when that is present, even if empty, so "6 mois" gives way to an empty title.
  // The 5 is no object and passes through.
  EXPECT_EQ(options("warranties"), R"([{"name":"","title":""},{"name":"1 an","title":"Un an",)"
                                   R"("translations":{"fr":"Un an"}},5])");
  // There is no English translation, so the label is the name and not the French text.
  EXPECT_EQ(dump_json(app.ok("get_available_warranties", {{"lang", "en"}})),
            R"([{"name":"","title":""},{"name":"1 an","title":"1 an","translations":{"fr":"Un an"}},5])");
  // The camel-case fields are added from category_ids and unit_id, whose originals stay. A
  // categoryIds that is already there is kept even when null, a null entry becomes an object with
  // the defaults, and a string is left alone.
  EXPECT_EQ(options("technicalSpecifications"),
            R"([{"categoryIds":[1,2],"category_ids":[1,2],"name":"Diamètre","unitId":3,"unit_id":3},)"
            R"({"categoryIds":null,"name":"T","title":"T","unitId":null},{"categoryIds":[],"unitId":null},"odd"])");
}

// Adds lists whose ids are integers, strings, floats, 0 or missing, so that a selection shows
// which kinds count as a match.
class VehicleAndCategoryOptions : public CatalogOptions {
 protected:
  void SetUp() override {
    store("catalog_vehicle_models", R"([{"id":50,"vehicle_make_id":5,"name":"Clio"},)"
                                    R"({"id":"51","vehicle_make_id":5,"name":"Megane"},)"
                                    R"({"id":0,"vehicle_make_id":6,"name":"Zero"},)"
                                    R"({"id":60,"vehicle_make_id":5.0,"name":"Float make"}])");
    store("catalog_vehicle_engines", R"([{"id":1,"vehicle_model_id":50},{"id":2,"vehicle_model_id":"51"},)"
                                     R"({"id":3},{"id":4,"vehicle_model_id":51},{"id":5,"vehicle_model_id":50.0}])");
    store("catalog_seller_vehicle_engine_suggestions",
          R"([{"id":7,"vehicle_model_id":50,"status":"rejected"},{"id":8,"vehicle_model_id":50,"status":"Rejected"},)"
          R"({"id":9,"vehicle_model_id":50},{"id":10,"vehicle_model_id":51,"status":"pending"}])");
    // The entries set categories against category_ids: 1 has them in conflict, 2 has an empty list
    // beside a filled one, 3 has null, and 4 and 5 hold ids that are not integers.
    store("catalog_attributes",
          R"([{"id":1,"categories":[{"id":3}],"category_ids":[9]},{"id":2,"categories":[],"category_ids":[3]},)"
          R"({"id":3,"categories":null,"category_ids":[3]},{"id":4,"category_ids":["3",3.0]},)"
          R"({"id":5,"categories":[{"id":"3"},{"id":4}]},{"id":6,"name":"N","translations":{"en":"E"},)"
          R"("category_ids":[4],"values":[{"name":"v","translations":{"en":"V"}}]}])");
    store("catalog_technical_specifications",
          R"([{"id":1,"category_ids":[3]},{"id":2,"categoryIds":null,"category_ids":[3]},)"
          R"({"id":3,"categoryIds":[4],"unitId":9},{"id":4,"categoryIds":[],"category_ids":[3]}])");
  }
  // Ids are dumped as JSON, so the string id 51 keeps its quotes and cannot be taken for the
  // number.
  std::string ids_of(const Json& list) {
    std::string out;
    for (const Json& e : list) out += (out.empty() ? "" : ",") + dump_json(e["id"]);
    return out;
  }
  // Gives models, engines and suggestions in that order, with a bar between them; an empty list
  // leaves nothing beside its bar.
  std::string vehicles(const Json& query) {
    Json r = app.ok("get_vehicle_catalog_options", {{"query", query}});
    return ids_of(r["vehicleModels"]) + " | " + ids_of(r["vehicleEngines"]) + " | " +
           ids_of(r["sellerVehicleEngineSuggestions"]);
  }
  std::string categories(const Json& query) {
    Json r = app.ok("get_category_catalog_options", {{"query", query}});
    return ids_of(r["attributes"]) + " | " + ids_of(r["technicalSpecifications"]);
  }
};

TEST_F(VehicleAndCategoryOptions, VehicleSelectionInBothForms) {
  // Make 5 leaves out model 60, whose make is 5.0, and finds engine 1 through model 50. Suggestion
  // 7 is dropped as rejected, but 8 stays since its status has a capital. A model id picks the
  // engines on its own, even when the make given is another one, and does not narrow the models.
  // With neither, all models are listed but no engines or suggestions. The array form is make,
  // model, language.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "50,\"51\",0,60 |  | "},
      {Json{{"vehicleMakeId", 5}}, "50,\"51\" | 1 | 8,9"},
      {Json::array({5, nullptr, nullptr}), "50,\"51\" | 1 | 8,9"},
      // A make whose model has the id 0 takes the engines without a model.
      // (12.0 and "51" are not integers, so those engines count as model 0 too.)
      {Json{{"vehicleMakeId", 6}}, "0 | 2,3,5 | "},
      {Json{{"vehicleModelId", 51}}, "50,\"51\",0,60 | 4 | 10"},
      {Json{{"vehicleMakeId", 6}, {"vehicleModelId", 50}, {"lang", "en"}}, "0 | 1 | 8,9"},
      {Json::array({nullptr, 50, "fr"}), "50,\"51\",0,60 | 1 | 8,9"},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(vehicles(query), want) << dump_json(query);
  Json r = app.ok("get_vehicle_catalog_options", {{"query", {{"vehicleMakeId", 5}}}});
  EXPECT_EQ(dump_json(r), R"({"sellerVehicleEngineSuggestions":[{"id":8,"status":"Rejected","vehicle_model_id":50},)"
                          R"({"id":9,"vehicle_model_id":50}],"vehicleEngines":[{"id":1,"vehicle_model_id":50}],)"
                          R"("vehicleModels":[{"id":50,"name":"Clio","vehicle_make_id":5},)"
                          R"({"id":"51","name":"Megane","vehicle_make_id":5}]})");
}

TEST_F(VehicleAndCategoryOptions, CategorySelectionAndRelabelling) {
  // For attributes, categories decides when it is a list, even an empty one, so 1 matches by it
  // and 2 does not; null falls through to category_ids, so 3 matches. For specifications a
  // categoryIds that is present decides even when null, which leaves out 2. The ids "3" and 3.0 do
  // not match 3.
  EXPECT_EQ(categories({{"categoryIds", Json::array({3})}}), "1,3 | 1");
  EXPECT_EQ(categories(Json::array({Json::array({4}), "en"})), "5,6 | 3");
  // Nothing chosen selects nothing, not everything, and entries with an empty category list are
  // not picked either.
  EXPECT_EQ(categories({{"categoryIds", Json::array()}}), " | ");
  Json r = app.ok("get_category_catalog_options", {{"query", {{"categoryIds", {4}}, {"lang", "en"}}}});
  // Index 1 is attribute 6, after 5. The labels are translated in the selection just as in the
  // full options, for the attribute and its values alike.
  EXPECT_EQ(dump_json(r["attributes"][1]), R"({"category_ids":[4],"id":6,"name":"E","translations":{"en":"E"},)"
                                           R"("values":[{"name":"v","translations":{"en":"V"},"value":"V"}]})");
  EXPECT_EQ(dump_json(r["technicalSpecifications"]), R"([{"categoryIds":[4],"id":3,"unitId":9}])");
  r = app.ok("get_category_catalog_options", {{"query", {{"categoryIds", {3}}}}});
  // The camel-case fields are added here as well, with null for a unit that was not stored.
  EXPECT_EQ(dump_json(r["technicalSpecifications"]),
            R"([{"categoryIds":[3],"category_ids":[3],"id":1,"unitId":null}])");
}

TEST_F(CatalogOptions, BadQueriesAreRefusedBeforeTheBodyRuns) {
  const std::string v = "invalid args `query` for command `get_vehicle_catalog_options`: ";
  const std::string c = "invalid args `query` for command `get_category_catalog_options`: ";
  // The array form needs exactly three elements, and too few and too many have different texts.
  // 5.0 is refused although it is a whole number, and 9223372036854775808 is one past the largest
  // i64.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"query", Json::array({5, nullptr})}},
       v + "invalid length 2, expected struct VehicleCatalogQuery with 3 elements"},
      {Json{{"query", Json::array({5, nullptr, nullptr, nullptr})}},
       v + "invalid length 4, expected fewer elements in array"},
      {Json{{"query", "5"}}, v + "invalid type: string \"5\", expected struct VehicleCatalogQuery"},
      {Json{{"query", {{"vehicleMakeId", 5.0}}}}, v + "invalid type: floating point `5.0`, expected i64"},
      {Json{{"query", {{"vehicleMakeId", 9223372036854775808ull}}}},
       v + "invalid value: integer `9223372036854775808`, expected i64"},
      {Json::object(), v + "command get_vehicle_catalog_options missing required key query"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(app.error("get_vehicle_catalog_options", args), text);
  // Unlike the vehicle query, an empty object is refused here: categoryIds is required and may not
  // be null.
  const std::pair<Json, std::string> category_cases[] = {
      {Json{{"query", Json::object()}}, c + "missing field `categoryIds`"},
      {Json{{"query", {{"categoryIds", nullptr}}}}, c + "invalid type: null, expected a sequence"},
      {Json{{"query", Json::array({Json::array()})}},
       c + "invalid length 1, expected struct CategoryCatalogQuery with 2 elements"},
      {Json{{"query", true}}, c + "invalid type: boolean `true`, expected struct CategoryCatalogQuery"},
  };
  for (const auto& [args, text] : category_cases) EXPECT_EQ(app.error("get_category_catalog_options", args), text);
}

}  // namespace
}  // namespace orv
