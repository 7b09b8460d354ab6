// The parts catalogue import (reading rules, slug clashes, languages, aliases, re-imports, and
// failures rolling back to the previous catalogue) and the part-name search over it.
#include <gtest/gtest.h>

#include "catalog/part_catalog_import.h"
#include "catalog_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_rows;
using PartCatalog = test::CatalogTest;

// Runs one import on the app's own connection, which stays held until the return. A failed lock
// comes back as an error in the same form as a failed import, so callers check one result.
Result<uint64_t> import(test::TestApp& app, std::string_view json) {
  auto conn = app.state().db->lock();
  if (!conn) return fail(conn.error());
  return import_part_catalog(**conn, Json::parse(json));
}

// Puts the four catalogue tables into one text, so that two states can be compared with a single
// equality. Aliases are listed by row id, which makes a change in their order show up as well.
std::string catalogue(test::TestApp& app) {
  std::string all;
  for (const char* sql :
       {"SELECT remote_id, slug, parent_remote_id, level, name_fr, name_en, name_sa, active, release_version "
        "FROM part_catalog_categories ORDER BY remote_id",
        "SELECT remote_id, slug, category_slug, "
        "subcategory_slug, component_level, market_priority, review_status, publication_status, active, searchable, "
        "release_version FROM part_catalog_items ORDER BY remote_id",
        "SELECT * FROM part_catalog_item_translations ORDER BY remote_item_id, lang",
        "SELECT remote_item_id, lang, alias, normalized_alias, alias_type, searchable FROM part_catalog_aliases ORDER "
        "BY id"}) {
    for (const std::string& row : sql_rows(app, sql)) all += row + "\n";
    // Closes each table's part, even an empty one, so a row cannot be mistaken for one of the next
    // table.
    all += "--\n";
  }
  return all;
}

// Each element tries a reading rule. Category 12 has a text id and is read by remote_id; items 5
// and 9 both want slug S; the languages "de" and "EN" are not kept for translations; item 5 has
// two French names; and its two aliases differ in writing but normalize to the same text.
constexpr std::string_view kCatalog = R"({
  "version": "2025.1",
  "categories": [
    {"id": "x", "remote_id": 12, "slug": "freinage", "parent_id": 1.0, "parent_remote_id": 3, "level": 2,
     "name_fr": "Freinage", "name_en": "Brakes", "name_sa": 5},
    {"id": 13}
  ],
  "items": [
    {"id": 5, "slug": "S", "category_slug": "freinage", "review_status": "ok"},
    {"id": 8, "slug": "S-9"},
    {"remote_id": 9, "slug": "S", "publication_status": "published"},
    {"id": 7}
  ],
  "translations": [
    {"item_slug": "S", "lang": "ar", "name": "Plaquette-AR"},
    {"item_id": 5, "name": "Plaquette de frein", "description": "Avant"},
    {"remote_item_id": 9, "locale": "en", "name": "Brake_Disc"},
    {"id": 7, "lang": "de", "name": "Bremse"},
    {"slug": "item-7", "lang": "EN", "name": "skipped"},
    {"item_id": 5, "lang": "fr", "name": "Plaquette AV"}
  ],
  "aliases": [
    {"item_id": 5, "alias": "Pads-Avant", "alias_type": "common"},
    {"remote_item_id": 5, "alias": "pads avant", "alias_type": "second"},
    {"item_id": 9, "alias": "Disque", "locale": "de"},
    {"item_id": 9, "alias": "قرص", "lang": "ar"}
  ]
})";

// Checks the tables one by one after a first import, then imports over the result to show what a
// later catalogue overwrites and what it leaves.
TEST_F(PartCatalog, ImportReadsEachElementByItsRules) {
  auto n = import(app, kCatalog);
  ASSERT_TRUE(n) << n.error();
  // The count covers the items alone: 5, 8, 9 and 7. Categories, translations and aliases do not
  // add to it.
  EXPECT_EQ(*n, 4u);
  // quote() shows a missing value as NULL and a text in quotes, so the two cannot be confused. The
  // numeric name_sa of category 12 becomes NULL, and category 13, with nothing but an id, gets a
  // slug built from it and level 1.
  EXPECT_EQ(sql_rows(app,
                     "SELECT remote_id, slug, quote(parent_remote_id), level, name_fr, name_en, quote(name_sa), "
                     "active, release_version FROM part_catalog_categories ORDER BY remote_id"),
            (std::vector<std::string>{"12|freinage|3|2|Freinage|Brakes|NULL|1|2025.1",
                                      "13|category-13|NULL|1|<null>|<null>|NULL|1|2025.1"}));
  // 8 arrives holding S-9, so 9 goes one step further.
  EXPECT_EQ(sql_rows(app,
                     "SELECT remote_id, slug, quote(category_slug), quote(review_status), "
                     "quote(publication_status), active, searchable FROM part_catalog_items ORDER BY remote_id"),
            (std::vector<std::string>{"5|S|'freinage'|'ok'|NULL|1|1", "7|item-7|NULL|NULL|NULL|1|1",
                                      "8|S-9|NULL|NULL|NULL|1|1", "9|S-9-2|NULL|NULL|'published'|1|1"}));
  // "ar" is stored as "sa", and an element without a language counts as French. The second French
  // name for item 5 replaces the first as a whole: its missing description also clears "Avant".
  EXPECT_EQ(sql_rows(app,
                     "SELECT remote_item_id, lang, name, normalized_name, quote(description) FROM "
                     "part_catalog_item_translations ORDER BY remote_item_id, lang"),
            (std::vector<std::string>{"5|fr|Plaquette AV|plaquette av|NULL", "5|sa|Plaquette-AR|plaquette ar|NULL",
                                      "9|en|Brake_Disc|brake disc|NULL"}));
  // Of two aliases that normalize to "pads avant" the first stays, with its type "common". Unlike
  // translations, aliases keep the language "de".
  EXPECT_EQ(sql_rows(app,
                     "SELECT remote_item_id, lang, alias, normalized_alias, quote(alias_type) FROM "
                     "part_catalog_aliases ORDER BY id"),
            (std::vector<std::string>{"5|fr|Pads-Avant|pads avant|'common'", "9|de|Disque|disque|NULL",
                                      "9|sa|قرص|قرص|NULL"}));

  // The same catalogue again changes nothing but the time stamps; a newer one resets what it
  // omits and never deletes.
  const std::string once = catalogue(app);
  ASSERT_TRUE(import(app, kCatalog));
  EXPECT_EQ(catalogue(app), once);
  // Cleared by hand so that the next import can be seen setting both flags back to 1.
  exec_sql(app, "UPDATE part_catalog_items SET active=0, searchable=0 WHERE remote_id=5");
  // The version is a number here, not a text, and is recorded as "unknown". One item is listed, so
  // the count is 1.
  ASSERT_EQ(import(app, R"({"version": 3, "items": [{"id": 5, "slug": "S"}], "categories": [{"id": 12}]})").value(),
            1u);
  // Item 5 loses its review status because the new element omits it, while 7, 8 and 9 are not
  // listed and keep their rows and their release 2025.1.
  EXPECT_EQ(sql_rows(app,
                     "SELECT remote_id, slug, quote(review_status), active, searchable, release_version FROM "
                     "part_catalog_items ORDER BY remote_id"),
            (std::vector<std::string>{"5|S|NULL|1|1|unknown", "7|item-7|NULL|1|1|2025.1", "8|S-9|NULL|1|1|2025.1",
                                      "9|S-9-2|NULL|1|1|2025.1"}));
  // A category that arrives with its id alone falls back to the generated slug, level 1 and no
  // name, although it had all three before.
  EXPECT_EQ(sql_rows(app, "SELECT slug, level, quote(name_fr) FROM part_catalog_categories WHERE remote_id=12"),
            std::vector<std::string>{"category-12|1|NULL"});
  // Nothing to import: nothing written, 0 parts.
  for (std::string_view empty : {"null", "{}", R"({"items": {"id": 1}})", "[1]"}) {
    const std::string before = catalogue(app);
    // An "items" that is an object instead of an array counts as no items, and a document that is
    // not an object is accepted as empty instead of being an error.
    EXPECT_EQ(import(app, empty).value(), 0u) << empty;
    EXPECT_EQ(catalogue(app), before);
  }
}

TEST_F(PartCatalog, EachFailureRollsBackToThePreviousCatalogue) {
  // There has to be a catalogue to fall back to, or a rollback could not be told from a table that
  // was emptied.
  ASSERT_TRUE(import(app, kCatalog));
  const std::string before = catalogue(app);
  // Each case puts a new, valid element beside the bad one, so a partial write would show. Ids
  // must be JSON integers: "12" and 12.0 both count as missing. An unknown slug fails even with
  // the unsupported language "de", so the part is resolved before the language is judged. The
  // number 4040 is well formed and is refused by the foreign key instead.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"items":[{"id":50}],"categories":[{"id":"12"}]})", "Catégorie catalogue sans identifiant"},
      {R"({"categories":[{"id":60}],"items":[{"id":51},{"id":12.0}]})", "Pièce catalogue sans identifiant"},
      {R"({"items":[{"id":52}],"translations":[{"lang":"de","slug":"nowhere"}]})", "Traduction catalogue sans pièce"},
      {R"({"items":[{"id":53}],"aliases":[{"id":53,"alias":"x"}]})", "Alias catalogue sans pièce"},
      {R"({"items":[{"id":54}],"aliases":["text"]})", "Alias catalogue sans pièce"},
      {R"({"items":[{"id":55}],"translations":[{"item_id":4040,"name":"x"}]})", "FOREIGN KEY constraint failed"},
      {R"({"items":[{"id":56}],"aliases":[{"item_id":4040,"alias":"x"}]})", "FOREIGN KEY constraint failed"},
      {R"({"categories":[{"id":70,"slug":"a"},{"id":71,"slug":"a"}]})",
       "UNIQUE constraint failed: part_catalog_categories.slug"},
  };
  // All cases share one expected state: each rollback must restore it exactly, or the next case
  // would start from a different catalogue.
  for (const auto& [json, text] : cases) {
    auto r = import(app, json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error(), text) << json;
    EXPECT_EQ(catalogue(app), before) << json;
  }
}

// Loads a small catalogue for the search tests. Part 10 belongs to its category by category_slug
// and 11 by subcategory_slug, 13 names a category that does not exist, and "moteur" has an English
// name but no French one.
class PartSearch : public PartCatalog {
 protected:
  void SetUp() override {
    ASSERT_TRUE(import(app, R"({
      "categories": [{"id": 1, "slug": "freinage", "name_fr": "Freinage"}, {"id": 2, "slug": "moteur", "name_en": "Engine"}],
      "items": [{"id": 10, "slug": "plaquette", "category_slug": "freinage"},
                {"id": 11, "slug": "disque", "subcategory_slug": "freinage"},
                {"id": 12, "slug": "filtre-huile", "category_slug": "moteur"},
                {"id": 13, "slug": "orphelin", "category_slug": "nulle-part"}],
      "translations": [{"item_id": 10, "name": "Plaquette de frein", "description": "Avant"},
                       {"item_id": 11, "name": "disque de frein"},
                       {"item_id": 12, "name": "Filtre à huile"},
                       {"item_id": 13, "name": "Frein orphelin"},
                       {"item_id": 10, "lang": "ar", "name": "وسادة فرامل"},
                       {"item_id": 12, "lang": "en", "name": "Oil filter"}],
      "aliases": [{"item_id": 10, "alias": "pads frein"}, {"item_id": 10, "alias": "frein pads"},
                  {"item_id": 12, "alias": "frein moteur", "lang": "en"}]
    })"));
  }
};

// Shortens each suggestion to "type:label" and keeps the order, so the comparisons below check the
// ranking as well as the content.
std::vector<std::string> labels(const Json& suggestions) {
  std::vector<std::string> out;
  for (const Json& s : suggestions) out.push_back(s["type"].get<std::string>() + ":" + s["label"].get<std::string>());
  return out;
}

TEST_F(PartSearch, LanguagesCategoriesAliasesAndSellerNames) {
  // "Autre" has the highest usage but does not contain the searched word, so it must stay out of
  // the results. The other two differ in status, and both are expected, the more used one first.
  exec_sql(app,
           "INSERT INTO seller_part_names (custom_name, normalized_name, status, remote_catalog_item_id, "
           "usage_count) VALUES ('Frein maison', 'frein maison', 'approved', 10, 2), "
           "('frein perso', 'frein perso', 'pending', NULL, 5), ('Autre', 'autre', 'pending', NULL, 9)");
  struct Case {
    Json args;
    std::vector<std::string> want;
  };
  // Part 10 matches "frein" by its name and by two aliases, yet is listed once. "EN" gives the
  // French results, while "en" reaches part 12 through its English alias and shows its English
  // name. An empty category name still drops part 13, whose category is unknown, and a category
  // leaves the seller names in place. The % in "f%n" works as a wildcard, so it finds "frein".
  const Case cases[] = {
      {{{"query", "FREIN"}},
       {"standard:disque de frein", "standard:Frein orphelin", "standard:Plaquette de frein", "seller:frein perso",
        "seller:Frein maison"}},
      {{{"query", "frein"}, {"language", "EN"}},
       {"standard:disque de frein", "standard:Frein orphelin", "standard:Plaquette de frein", "seller:frein perso",
        "seller:Frein maison"}},
      {{{"query", "frein"}, {"language", "en"}}, {"standard:Oil filter", "seller:frein perso", "seller:Frein maison"}},
      {{{"query", "فرامل"}, {"language", "ar"}}, {"standard:وسادة فرامل"}},
      {{{"query", "فرامل"}, {"language", "sa"}}, {"standard:وسادة فرامل"}},
      {{{"query", "frein"}, {"categoryName", "FREINAGE"}, {"language", nullptr}},
       {"standard:disque de frein", "standard:Plaquette de frein", "seller:frein perso", "seller:Frein maison"}},
      {{{"query", "frein"}, {"categoryName", ""}},
       {"standard:disque de frein", "standard:Plaquette de frein", "seller:frein perso", "seller:Frein maison"}},
      {{{"query", "filtre-à-huile"}, {"categoryName", "engine"}}, {"standard:Filtre à huile"}},
      {{{"query", "pads"}}, {"standard:Plaquette de frein"}},
      {{{"query", "f%n"}},
       {"standard:disque de frein", "standard:Frein orphelin", "standard:Plaquette de frein", "seller:frein perso",
        "seller:Frein maison"}},
      {{{"query", "é"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(app.ok("search_part_catalog", c.args)), c.want) << c.args;
  const Json first = app.ok("search_part_catalog", {{"query", "plaquette"}});
  // Comparing the full JSON pins the keys of a catalogue suggestion, which the shortened labels
  // above do not show.
  EXPECT_EQ(dump_json(first),
            R"([{"description":"Avant","id":10,"label":"Plaquette de frein","slug":"plaquette","type":"standard"}])");
  // A seller name carries the linked part as catalogId and has neither slug nor description.
  EXPECT_EQ(dump_json(app.ok("search_part_catalog", {{"query", "maison"}})),
            R"([{"catalogId":10,"id":1,"label":"Frein maison","type":"seller"}])");
}

// Category names with accented capitals are found whatever the case they are written in; ASCII
// names match as they always did.
TEST_F(PartSearch, TheCategoryFilterIgnoresCaseBeyondAscii) {
  // This is added to the set-up's catalogue, because an import does not delete what it omits. Part
  // 22 depends on that, since its category "moteur" is not repeated here.
  ASSERT_TRUE(import(app, R"({
      "categories": [{"id": 3, "slug": "echappement", "name_fr": "Échappement"},
                     {"id": 4, "slug": "electricite", "name_fr": "Électricité", "name_en": "ELECTRICAL"}],
      "items": [{"id": 20, "slug": "silencieux", "category_slug": "echappement"},
                {"id": 21, "slug": "alternateur", "subcategory_slug": "electricite"},
                {"id": 22, "slug": "silencieux-moteur", "category_slug": "moteur"}],
      "translations": [{"item_id": 20, "name": "Silencieux arrière"},
                       {"item_id": 21, "name": "Alternateur 90 A"},
                       {"item_id": 22, "name": "Silencieux d'admission"}]
  })"));
  struct Case {
    std::string query, category;
    std::vector<std::string> want;
  };
  // SQLite's own case folding covers ASCII letters alone, so É against é needs separate handling.
  // The filter also matches a piece of a name, as "chappement" does, but "Électricien" shares just
  // the beginning of "Électricité" and finds nothing. Part 21 is reached through its subcategory,
  // by the French or the English name.
  const Case cases[] = {
      {"silencieux", "Échappement", {"standard:Silencieux arrière"}},
      {"silencieux", "ÉCHAPPEMENT", {"standard:Silencieux arrière"}},
      {"silencieux", "échappement", {"standard:Silencieux arrière"}},
      {"silencieux", "chappement", {"standard:Silencieux arrière"}},
      {"silencieux", "Echappement", {"standard:Silencieux arrière"}},  // by its slug
      {"silencieux", "Freinage", {}},
      {"silencieux", "ENGINE", {"standard:Silencieux d'admission"}},
      {"alternateur", "Électricité", {"standard:Alternateur 90 A"}},
      {"alternateur", "électricité", {"standard:Alternateur 90 A"}},
      {"alternateur", "electrical", {"standard:Alternateur 90 A"}},
      {"alternateur", "Électricien", {}},
      {"frein", "fREINAGE", {"standard:disque de frein", "standard:Plaquette de frein"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labels(app.ok("search_part_catalog", {{"query", c.query}, {"categoryName", c.category}})), c.want)
        << c.category;
  }
}

TEST_F(PartSearch, LimitsAndTheShortQueryExit) {
  // Numbers run against the ids: part 100 is "Joint 19" and part 119 is "Joint 00", so an order by
  // id would not pass for an order by name. Seller usage cycles through 0 to 3, giving five names
  // for each value.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(import(
        app, fmt::format(R"({{"items":[{{"id":{0}}}],"translations":[{{"item_id":{0},"name":"Joint {1:02}"}}]}})",
                         100 + i, 19 - i)));
    exec_sql(app, fmt::format("INSERT INTO seller_part_names (custom_name, normalized_name, usage_count) VALUES "
                              "('joint s{0:02}', 'joint s{0:02}', {1})",
                              i, i % 4));
  }
  const Json found = app.ok("search_part_catalog", {{"query", "joint"}});
  // Both sources have 20 matches, and the result holds 15 catalogue parts followed by 10 seller
  // names.
  ASSERT_EQ(found.size(), 25u);
  EXPECT_EQ(found[0]["label"], "Joint 00");
  EXPECT_EQ(found[14]["label"], "Joint 14");
  // The most used first, ties by name.
  EXPECT_EQ(found[15]["label"], "joint s03");
  EXPECT_EQ(found[16]["label"], "joint s07");
  // Usage 3 belongs to 03, 07, 11, 15 and 19, which fill places 15 to 19. Usage 2 belongs to 02,
  // 06, 10, 14 and 18, so place 20 is 02 and place 24, the last, is 18.
  EXPECT_EQ(found[20]["label"], "joint s02");
  EXPECT_EQ(found[24]["label"], "joint s18");
  // From here on the user has no permissions. The short queries still get an empty list and no
  // refusal, which shows that their exit comes before the permission check.
  test::sign_in_subaccount(app, "[]");
  for (const char* q : {"a", " ", "-", "_ "})
    EXPECT_EQ(dump_json(app.ok("search_part_catalog", {{"query", q}})), "[]") << q;
  // One letter, but two bytes in UTF-8: it gets past the short-query exit and meets the permission
  // check.
  EXPECT_EQ(app.error("search_part_catalog", {{"query", "é"}}), test::denied("products.view"));
  // The same user without rights gets the argument error, so the type of the query is checked
  // before the permission.
  EXPECT_EQ(app.error("search_part_catalog", {{"query", 5}}),
            "invalid args `query` for command `search_part_catalog`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace orv
