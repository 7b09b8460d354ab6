// The paginated product list: paging normalisation and totals, the three scopes, the search over
// eight columns, the filters, the seven sort keys with the id tie-break, decoding refusals, and
// the two-step page read agreeing with the single statement on a generated shop.
#include <gtest/gtest.h>

#include <limits>

#include "catalog/item_page_sql.h"
#include "catalog_test_util.h"
#include "support/catalog_shop.h"

namespace orv {
namespace {

using test::add_item;
using test::exec_sql;
using test::ids_of;
using test::page_query;
using ItemsPage = test::CatalogTest;

// Twelve products are read under many page and size pairs. The answer must echo the normalised
// values, while the total stays 12 even when the page asked for lies past the end.
TEST_F(ItemsPage, PagingIsNormalisedAndTotalsCounted) {
  // These products have no mapping, so they are counted only because page_query asks for a scope
  // that lets them in. A query without a scope means marketplace, which would give none.
  for (int i = 0; i < 12; ++i) add_item(app, fmt::format("P{:02}", i));
  struct Case {
    Json page, size;
    // The want fields are the values the answer reports after normalising, which may differ from
    // those sent. The field rows is the length of that one page, not the total.
    int64_t want_page, want_size, want_total_pages;
    size_t rows;
  };
  // A page below 1 becomes 1, and a size other than 10, 25, 50 or 100 becomes 25, so 20, 0 and -10
  // all read as 25. A page past the end is not pulled back: page 7 of 2 stays 7 with no rows. With
  // 12 products, size 10 gives two pages and page 2 holds the last 2 rows.
  const Case cases[] = {
      {0, 10, 1, 10, 2, 10},
      {-5, 10, 1, 10, 2, 10},
      {2, 10, 2, 10, 2, 2},
      {7, 10, 7, 10, 2, 0},
      {1, 20, 1, 25, 1, 12},
      {1, 0, 1, 25, 1, 12},
      {1, -10, 1, 25, 1, 12},
      {1, 50, 1, 50, 1, 12},
      {1, 100, 1, 100, 1, 12},
      {1, 25, 1, 25, 1, 12},
      // Far past the offset's range: the offset does not wrap around, the page is just empty.
      {std::numeric_limits<int64_t>::max(), 100, std::numeric_limits<int64_t>::max(), 100, 1, 0},
      {std::numeric_limits<int64_t>::max() / 10, 25, std::numeric_limits<int64_t>::max() / 10, 25, 1, 0},
  };
  for (const Case& c : cases) {
    const Json page = app.ok("list_items_paginated", page_query({{"page", c.page}, {"pageSize", c.size}}));
    EXPECT_EQ(page["page"], c.want_page) << c.page << "/" << c.size;
    EXPECT_EQ(page["pageSize"], c.want_size) << c.page << "/" << c.size;
    EXPECT_EQ(page["total"], 12) << c.page << "/" << c.size;
    EXPECT_EQ(page["totalPages"], c.want_total_pages) << c.page << "/" << c.size;
    EXPECT_EQ(page["items"].size(), c.rows) << c.page << "/" << c.size;
  }
  std::vector<std::string> keys;
  // No pageSize is passed here, so the 100 in the expected text comes from page_query; a size the
  // command had to replace would read 25.
  const Json page = app.ok("list_items_paginated", page_query({{"search", "nothing"}, {"page", 3}}));
  for (auto k = page.begin(); k != page.end(); ++k) keys.push_back(k.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "page", "pageSize", "total", "totalPages"}));
  // With nothing found totalPages is 0, not 1, and the page asked for is still echoed as 3.
  // Comparing the whole text also catches a list sent as null instead of an empty array.
  EXPECT_EQ(dump_json(page), R"({"items":[],"page":3,"pageSize":100,"total":0,"totalPages":0})");
  // 25 rows fill one page of 25; the 26th opens a second.
  for (int i = 12; i < 25; ++i) add_item(app, fmt::format("P{:02}", i));
  EXPECT_EQ(app.ok("list_items_paginated", page_query({{"pageSize", 25}}))["totalPages"], 1);
  add_item(app, "P25");
  EXPECT_EQ(app.ok("list_items_paginated", page_query({{"pageSize", 25}}))["totalPages"], 2);
}

// Each product stands for one reason to be in or out of a scope. A product needs a mapping with a
// non-empty remote id and no mark to be in marketplace. A mapped product with a mark falls in
// neither local nor marketplace, so all holds 7 products: 2 marketplace, 2 local and 3 marked.
TEST_F(ItemsPage, ScopesFollowTheMappingAndTheMarketplaceMarks) {
  // The letters A to H make the default order by designation the same as the order of creation, so
  // the expected lists below can be compared without sorting.
  const int64_t mapped = add_item(app, "A mapped");
  const int64_t local = add_item(app, "B local");
  const int64_t empty_mapping = add_item(app, "C empty mapping");
  const int64_t draft = add_item(app, "D draft", "marketplace_json", R"('{"publication":{"draft":true}}')");
  const int64_t wholesale = add_item(app, "E wholesale", "marketplace_json", R"('{"wholesaleProduct":true}')");
  const int64_t auction = add_item(app, "F auction", "marketplace_json", R"('{"auctionProduct":1}')");
  // A mark counts only when it is set: false, 0 and null must each read as no mark, so this
  // product stays in marketplace.
  const int64_t unmarked = add_item(app, "G unmarked", "marketplace_json",
                                    R"('{"publication":{"draft":false},"wholesaleProduct":0,"auctionProduct":null}')");
  // This product is mapped as well, so only its archive date can keep it out. It appears in none
  // of the expected lists, not even all.
  const int64_t archived = add_item(app, "H archived", "archived_at", "'2025-01-01'");
  // The draft, wholesale and auction products are mapped too. Without a mapping they would be
  // local, and the test would not show that their marks alone keep them out of marketplace.
  for (int64_t id : {mapped, draft, wholesale, auction, unmarked, archived}) {
    exec_sql(
        app,
        fmt::format("INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('item', {0}, 'r{0}')", id));
  }
  // A mapping row whose remote id is empty counts as no mapping, so this product is expected under
  // local.
  exec_sql(app, fmt::format("INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('item', {}, '')",
                            empty_mapping));
  // A mapping of another kind of record does not count.
  exec_sql(app, fmt::format("INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('client', {}, 'c')",
                            local));
  const std::vector<int64_t> marketplace = {mapped, unmarked};
  const std::vector<int64_t> all = {mapped, local, empty_mapping, draft, wholesale, auction, unmarked};
  const std::vector<int64_t> locals = {local, empty_mapping};
  struct Case {
    Json scope;
    std::vector<int64_t> want;
  };
  // Scope names are matched exactly, case included. Anything other than all or local, such as ALL,
  // Local or an empty string, gives the marketplace list rather than an error.
  const Case cases[] = {{"all", all},           {"local", locals}, {"marketplace", marketplace}, {"ALL", marketplace},
                        {"Local", marketplace}, {"", marketplace}, {"whatever", marketplace}};
  for (const Case& c : cases) {
    const Json page = app.ok("list_items_paginated", page_query({{"scope", c.scope}}));
    EXPECT_EQ(ids_of(page["items"]), c.want) << c.scope;
    EXPECT_EQ(page["total"], c.want.size()) << c.scope;
  }
  Json no_scope = page_query(Json::object());
  // The scope that page_query put in is taken out again, to show that the field may be missing and
  // then means marketplace. A scope sent as null is a different case, refused when the query is
  // decoded.
  no_scope["query"].erase("scope");
  EXPECT_EQ(ids_of(app.ok("list_items_paginated", no_scope)["items"]), marketplace);
}

// Each product carries the searched text in one column, so an id missing from a result points at
// the column that was not searched.
TEST_F(ItemsPage, SearchCoversEightColumnsWithWildcardsAndAsciiCase) {
  const int64_t designation = add_item(app, "FILTRE à huile");
  const int64_t reference = add_item(app, "Ref", "reference", "'XF-112'");
  const int64_t barcode = add_item(app, "Code", "barcode", "'6130012'");
  const int64_t tags = add_item(app, "Tags", "tags", "'promo,filtre'");
  const int64_t brand = add_item(app, "Marque", "brand_name", "'Filtrex'");
  const int64_t category = add_item(app, "Catégorie", "category_name", "'Filtration'");
  const int64_t model = add_item(app, "Modèle", "vehicle_model", "'Clio 120'");
  // The make id is a number but is searched as text, so 12 is found inside both 112 and 120.
  const int64_t make112 = add_item(app, "Make a", "vehicle_make_id", "112");
  const int64_t make120 = add_item(app, "Make b", "vehicle_make_id", "120");
  const int64_t accent = add_item(app, "Écrou");
  const int64_t percent = add_item(app, "Remise 50% net");
  // The ids stand in order of creation here and in the cases below, because the result is sorted
  // by id before it is compared.
  const std::vector<int64_t> every = {designation, reference, barcode, tags,   brand,  category,
                                      model,       make112,   make120, accent, percent};
  struct Case {
    Json search;
    std::vector<int64_t> want;
  };
  // White space around the term is trimmed, including the no-break and ideographic spaces, and a
  // term of white space alone or null does not filter. % and _ act as LIKE wildcards: 0% finds any
  // value with a 0 in it, such as 6130012, not just the one with 50%. LIKE folds case for ASCII
  // letters only, so écrou does not find Écrou.
  const Case cases[] = {
      {"filtr", {designation, tags, brand, category}},
      {"  \tFILTRE\n ", {designation, tags, brand}},  // "Filtrex" holds it too
      {"\u00a0huile\u3000", {designation}},
      {"12", {reference, barcode, model, make112, make120}},
      {"F_ltr", {designation, tags, brand, category}},
      {"%", every},
      {"   \t\n", every},
      {nullptr, every},
      {"écrou", {}},
      {"Écrou", {accent}},
      {"0%", {barcode, model, make120, percent}},
  };
  for (const Case& c : cases) {
    // The list has no sort key named id, so the rows come in designation order. That is why the
    // ids are sorted before the comparison.
    const Json page = app.ok("list_items_paginated", page_query({{"search", c.search}, {"sortBy", "id"}}));
    std::vector<int64_t> got = ids_of(page["items"]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.search;
  }
}

// Filters and the search narrow each other: a product must pass all that are given. Products
// sharing a designation come in id order, so the expected lists follow the order of creation.
TEST_F(ItemsPage, FiltersAloneAndWithTheSearch) {
  const int64_t a = add_item(app, "Disque", "category_id, part_brand_id, vehicle_make_id, published", "7, 3, 12, 1");
  const int64_t b = add_item(app, "Disque", "category_id, part_brand_id, vehicle_make_id, published", "7, 4, 12, 0");
  const int64_t c = add_item(app, "Plaquette", "category_id, part_brand_id, vehicle_make_id, published", "8, 3, 13, 1");
  // No filter column is set on this product. It must count as unpublished, and drop out as soon as
  // a category, brand or make is asked for.
  const int64_t d = add_item(app, "Plaquette");
  struct Case {
    Json fields;
    std::vector<int64_t> want;
  };
  // A null id or an unknown publication status, such as Published with a capital, filters nothing
  // and gives all four products. The term 13 with category 8 finds the third product by its make
  // id, while plaq with category 7 finds nothing because that product is in category 8.
  const Case cases[] = {
      {{{"categoryId", 7}}, {a, b}},
      {{{"categoryId", nullptr}}, {a, b, c, d}},
      {{{"partBrandId", 3}}, {a, c}},
      {{{"vehicleMakeId", 13}}, {c}},
      {{{"publicationStatus", "published"}}, {a, c}},
      {{{"publicationStatus", "unpublished"}}, {b, d}},
      {{{"publicationStatus", "Published"}}, {a, b, c, d}},
      {{{"publicationStatus", ""}}, {a, b, c, d}},
      {{{"categoryId", 7}, {"partBrandId", 3}}, {a}},
      {{{"search", "plaq"}, {"partBrandId", 3}}, {c}},
      {{{"search", "disque"}, {"publicationStatus", "unpublished"}}, {b}},
      {{{"search", "13"}, {"categoryId", 8}}, {c}},
      {{{"search", "plaq"}, {"categoryId", 7}}, {}},
  };
  for (const Case& cs : cases) {
    EXPECT_EQ(ids_of(app.ok("list_items_paginated", page_query(cs.fields))["items"]), cs.want) << cs.fields;
  }
}

// Texts compare without regard to ASCII case, so beta ties with BETA, and H with h. Ties are
// broken by ascending id in both directions, so a descending order is not the ascending one
// reversed.
TEST_F(ItemsPage, SevenSortKeysBothWaysThenIdAscending) {
  exec_sql(app, "INSERT INTO warehouses (id, code, name, status) VALUES (2, 'B', 'B', 'inactive')");
  // Pairs of equal keys, so that every key shows the tie-break.
  const int64_t p1 =
      add_item(app, "beta", "reference, unit, tax_rate, unit_price_ht, updated_at", "'r2', 'u', 19, 10, '2025-01-02'");
  const int64_t p2 =
      add_item(app, "Alpha", "reference, unit, tax_rate, unit_price_ht, updated_at", "NULL, 'H', 9, 30, '2025-01-01'");
  const int64_t p3 =
      add_item(app, "BETA", "reference, unit, tax_rate, unit_price_ht, updated_at", "'R2', 'h', 19, 10, '2025-01-03'");
  const int64_t p4 =
      add_item(app, "alpha", "reference, unit, tax_rate, unit_price_ht, updated_at", "'a1', 'u', 9, 2.5, '2025-01-01'");
  // The stock figures become 4, 4, 0 and 1: the third product's 100 lie in the inactive warehouse
  // 2. The first two tie, so p1 comes before p2 in both directions.
  exec_sql(app,
           fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, {0}, 4), (1, {1}, 4), "
                       "(2, {2}, 100), (1, {3}, 1)",
                       p1, p2, p3, p4));
  struct Case {
    Json sort_by, direction;
    std::vector<int64_t> want;
  };
  // Sort keys and directions are matched exactly. Price with a capital falls back to designation
  // but keeps its descending direction, and DESC in capitals reads as ascending, so price with
  // DESC starts at 2.5.
  const Case cases[] = {
      {nullptr, nullptr, {p2, p4, p1, p3}},
      {"designation", "desc", {p1, p3, p2, p4}},
      {"Price", "desc", {p1, p3, p2, p4}},
      {"price", "DESC", {p4, p1, p3, p2}},
      {"price", "desc", {p2, p1, p3, p4}},
      {"tax", "asc", {p2, p4, p1, p3}},
      {"tax", "desc", {p1, p3, p2, p4}},
      {"unit", nullptr, {p2, p3, p1, p4}},
      {"unit", "desc", {p1, p4, p2, p3}},
      {"stock", nullptr, {p3, p4, p1, p2}},  // the inactive warehouse's 100 do not count
      {"stock", "desc", {p1, p2, p4, p3}},
      {"updated", nullptr, {p2, p4, p1, p3}},
      {"updated", "desc", {p3, p1, p2, p4}},
      {"reference", nullptr, {p2, p4, p1, p3}},  // NULL first
      {"reference", "desc", {p1, p3, p4, p2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(app.ok("list_items_paginated",
                            page_query({{"sortBy", c.sort_by}, {"sortDirection", c.direction}}))["items"]),
              c.want)
        << c.sort_by << " " << c.direction;
  }
}

// The unpaged list serves as the reference: both commands must give the same records in the same
// order, compared as text so that nested values and number formats count too.
TEST_F(ItemsPage, EachPageRecordIsTheFullListRecord) {
  exec_sql(app, "INSERT INTO tax_rates (id, rate, label, tax_type, brackets_json) VALUES (70, 1, 'T', 'simple', '[]')");
  // This product has a special tax, marketplace data, two prices and a stock row, so that values
  // read from other tables are compared as well. The next product has none of these and covers the
  // absent case.
  const int64_t a =
      add_item(app, "Un", "special_tax_id, marketplace_json, related_category_ids", R"(70, '{"z":1,"a":2}', '[4]')");
  add_item(app, "Deux", "reference, barcode", "'R', 'B'");
  exec_sql(app, fmt::format("INSERT INTO item_prices (item_id, label, amount, is_default) VALUES ({0}, 'a', 1, 0), "
                            "({0}, 'b', 2, 1)",
                            a));
  exec_sql(app, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, {}, 2.5)", a));
  const Json full = app.ok("list_items");
  const Json page = app.ok("list_items_paginated", page_query({{"sortBy", "designation"}}));
  ASSERT_EQ(page["items"].size(), 2u);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(dump_json(page["items"]), dump_json(full));
}

// The signed-in subaccount lacks products.view. A malformed query must still be answered with its
// decoding error; if the permission were checked first, each case would give the denial instead.
TEST_F(ItemsPage, DecodingRefusalsComeBeforeTheGate) {
  test::sign_in_subaccount(app, "[]");
  const std::string prefix = "invalid args `query` for command `list_items_paginated`: ";
  struct Case {
    Json query;
    std::string reason;
  };
  // A number with a decimal point is refused even when whole, as 1.0 is, and 9223372036854775808
  // is one above the largest int64. The query may also come as an array in field order, where 8
  // elements are too few and 11 too many.
  const Case cases[] = {
      {Json{{"pageSize", 25}}, "missing field `page`"},
      {Json{{"page", 1}}, "missing field `pageSize`"},
      {Json{{"page", 1}, {"pageSize", 25}, {"scope", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"page", "1"}, {"pageSize", 25}}, "invalid type: string \"1\", expected i64"},
      {Json{{"page", 1.0}, {"pageSize", 25}}, "invalid type: floating point `1.0`, expected i64"},
      {Json{{"page", 1}, {"pageSize", 9223372036854775808ull}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {Json{{"page", 1}, {"pageSize", 25}, {"categoryId", 2.5}}, "invalid type: floating point `2.5`, expected i64"},
      {Json::array({1, 25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 8, expected struct ItemPageQuery with 10 elements"},
      {Json::array({1, 25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "all", 1}),
       "invalid length 11, expected fewer elements in array"},
      {Json("page"), "invalid type: string \"page\", expected struct ItemPageQuery"},
      {Json(nullptr), "invalid type: null, expected struct ItemPageQuery"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("list_items_paginated", Json{{"query", c.query}}), prefix + c.reason) << c.query;
  }
  EXPECT_EQ(app.error("list_items_paginated", Json::object()),
            prefix + "command list_items_paginated missing required key query");
  // Well-formed arrays reach the gate.
  for (const Json& q : {Json::array({1, 25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
                        Json::array({1, 25, "x", 1, 2, 3, "published", "stock", "desc", "local"})}) {
    // Getting the denial instead of a decoding error proves that the array was accepted. The
    // nine-element form leaves out only the scope, the one trailing field that may be missing.
    EXPECT_EQ(app.error("list_items_paginated", Json{{"query", q}}), test::denied("products.view")) << q;
  }
}

// The command reads the page's ids, then each row; on a generated shop it must give what the
// single statement gives, for every scope, search, filter and sort.
TEST(ItemsPageShop, TwoStepReadAgreesWithTheSingleStatement) {
  test::FreshApp fresh;
  test::TestApp& app = fresh.app;
  {
    // The inner block gives the connection back before the first command runs.
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    auto filled = test::fill_catalog_shop(**conn, 2000);
    ASSERT_TRUE(filled) << filled.error();
  }
  // Where a query names no page or size, page_query fills them in, since decoding requires both.
  // The last two probe the edges: a term meant to find nothing, and page 20 of 100, which starts
  // after 1900 rows.
  const std::vector<Json> queries = {
      {{"scope", "marketplace"}, {"sortBy", "stock"}, {"sortDirection", "desc"}, {"pageSize", 25}},
      {{"scope", "all"}, {"sortBy", "stock"}, {"pageSize", 100}, {"page", 3}},
      {{"scope", "marketplace"}, {"search", "K042"}, {"pageSize", 25}},
      {{"scope", "local"}, {"search", "écrou"}, {"sortBy", "price"}, {"sortDirection", "desc"}, {"pageSize", 50}},
      {{"scope", "all"}, {"sortBy", "reference"}, {"sortDirection", "desc"}, {"page", 5}, {"pageSize", 10}},
      {{"scope", "all"}, {"sortBy", "unit"}, {"page", 2}, {"pageSize", 100}},
      {{"scope", "all"}, {"sortBy", "tax"}, {"sortDirection", "desc"}, {"pageSize", 100}},
      {{"scope", "all"}, {"sortBy", "updated"}, {"page", 4}, {"pageSize", 50}},
      {{"scope", "all"}, {"categoryId", 7}, {"partBrandId", 7}, {"sortBy", "designation"}},
      {{"scope", "marketplace"}, {"vehicleMakeId", 12}, {"publicationStatus", "unpublished"}},
      {{"scope", "all"},
       {"search", "filtre"},
       {"publicationStatus", "published"},
       {"sortBy", "stock"},
       {"pageSize", 100}},
      {{"scope", "all"}, {"search", "introuvable"}},
      {{"scope", "all"}, {"page", 20}, {"pageSize", 100}},
  };
  size_t rows = 0;
  // A failed ASSERT inside this lambda leaves only the lambda, so the remaining queries are still
  // checked. The command is called before the connection is locked for the reference statements,
  // so the two do not hold it at once.
  auto check = [&](const Json& fields) {
    const Json page = app.ok("list_items_paginated", page_query(fields));
    // The same fields are decoded into the struct from which the reference SQL is built, so both
    // sides start from one query.
    ItemPageQuery q = decode<ItemPageQuery>(page_query(fields)["query"]).value();
    const ItemPageSql sql = build_item_page_sql(q);
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    auto st = (*conn)->prepare(sql.page_sql());
    ASSERT_TRUE(st) << st.error();
    ASSERT_TRUE(st->bind_texts(sql.page_params()));
    std::vector<int64_t> want;
    while (st->step().value()) want.push_back(st->row().get<int64_t>(0).value());
    auto count = (*conn)->prepare(sql.count_sql());
    ASSERT_TRUE(count);
    EXPECT_EQ(page["total"], count_items_where(*count, sql.params).value()) << fields;
    // The ids are compared in order, so a page with the right products in the wrong sequence fails
    // too.
    EXPECT_EQ(ids_of(page["items"]), want) << fields;
    rows += want.size();
  };
  for (const Json& f : queries) check(f);
  // A page holds at most 100 rows, so a sum above 500 means that at least six of the queries
  // returned products.
  EXPECT_GT(rows, 500u);  // the queries are not all empty
}

}  // namespace
}  // namespace orv
