// One product by id, and the first products or clients that hold a typed text: the same records
// and the same order as the whole lists they stand in for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog_test_util.h"

namespace orv {
namespace {

class ItemLookupTest : public test::CatalogTest {};

TEST_F(ItemLookupTest, OneProductIsTheListsRecordAndAnUnknownIdIsNamed) {
  test::fill_shop(app, 40);
  const Json all = app.ok("list_items");
  ASSERT_EQ(all.size(), 40u);
  for (const size_t at : {size_t{0}, size_t{17}, size_t{39}}) {
    EXPECT_EQ(app.ok("get_item", {{"id", all[at]["id"]}}), all[at]) << at;
  }
  // An archived product is still read by its id, though the lists leave it out.
  const int64_t archived = all[3]["id"];
  test::exec_sql(app, fmt::format("UPDATE items SET archived_at = '2026-01-01' WHERE id = {}", archived));
  EXPECT_EQ(app.ok("get_item", {{"id", archived}})["designation"], all[3]["designation"]);
  EXPECT_EQ(app.error("get_item", {{"id", 999999}}), "Produit introuvable.");
}

TEST_F(ItemLookupTest, ChoicesAreTheFirstMatchesOfTheListInItsOrder) {
  const int64_t a =
      test::add_item(app, "ÉTRIER gauche", "reference, category_id, category_name", "'ET-1', 4, 'Freinage'");
  const int64_t b = test::add_item(app, "étrier droit", "reference, category_id", "'ET-2', 5");
  const int64_t c = test::add_item(app, "Disque", "reference, category_id", "'DSQ-étr', 4");
  const int64_t d = test::add_item(app, "Bougie");
  const int64_t e = test::add_item(app, "bougie");  // the same name: the older id first
  test::add_item(app, "Étrier archivé", "archived_at", "'2026-01-01'");
  auto ids = [&](const Json& args) { return test::ids_of(app.ok("search_items", args)); };
  using ::testing::ElementsAre;
  // Unicode case folding for the match; the list's order folds ASCII only ("É" sorts before "é").
  EXPECT_THAT(ids({{"search", "étrier"}}), ElementsAre(a, b));
  EXPECT_THAT(ids({{"search", " ÉTR "}}), ElementsAre(c, a, b));  // the trimmed text, the reference too
  EXPECT_THAT(ids({{"search", "étr"}, {"categoryId", 4}}), ElementsAre(c, a));
  EXPECT_THAT(ids({{"search", "bougie"}}), ElementsAre(d, e));
  EXPECT_THAT(ids({{"search", "  "}, {"limit", 2}}), ElementsAre(d, e));
  EXPECT_THAT(ids({{"limit", 0}}), ElementsAre(d));  // brought up to 1
  EXPECT_EQ(ids({{"limit", 5000}}).size(), 5u);      // every live product, at most 100
  EXPECT_EQ(dump_json(app.ok("search_items", {{"search", "ET-1"}})),
            fmt::format(R"([{{"id":{},"reference":"ET-1","designation":"ÉTRIER gauche","categoryId":4,)"
                        R"("categoryName":"Freinage","trackingMode":"none","purchaseCost":0.0,"unitPriceHt":0.0,)"
                        R"("unit":"u"}}])",
                        a));
}

TEST_F(ItemLookupTest, ClientsFoundAreTheListsFirstMatches) {
  auto add = [&](std::string_view contact, std::string_view company, std::string_view phone) {
    test::exec_sql(app, fmt::format("INSERT INTO clients (contact_name, company_name, phone) VALUES ('{}', {}, '{}')",
                                    contact, company.empty() ? "NULL" : fmt::format("'{}'", company), phone));
    return test::sql_int(app, "SELECT MAX(id) FROM clients");
  };
  const int64_t z = add("zohra", "Garage Étoile", "0550");
  const int64_t a = add("Amine", "", "0661 22");
  const int64_t m = add("mourad", "ÉTOILE AUTO", "0770");
  const Json all = app.ok("list_clients");
  auto found = [&](const Json& args) { return test::ids_of(app.ok("search_clients", args)); };
  using ::testing::ElementsAre;
  EXPECT_THAT(found({{"search", "étoile"}}), ElementsAre(m, z));
  EXPECT_THAT(found({{"search", "0661"}}), ElementsAre(a));
  EXPECT_THAT(found({{"search", "AMINE"}}), ElementsAre(a));
  EXPECT_EQ(app.ok("search_clients", {{"search", ""}, {"limit", 100}}), all);
  EXPECT_THAT(found({{"limit", 1}}), ElementsAre(all[0]["id"].get<int64_t>()));
}

}  // namespace
}  // namespace orv
