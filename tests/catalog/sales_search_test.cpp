// The sales-screen product search: the stock condition with its switches and services, the
// warehouse counted, exact barcode and reference hits first, ASCII-only case, wildcards, variant
// SKUs, the variants with their floored sum, paging and both records' keys.
#include <gtest/gtest.h>

#include "catalog/sales_search.h"
#include "catalog_test_util.h"
#include "core/text.h"

namespace orv {
namespace {

using test::add_item;
using test::exec_sql;
using test::ids_of;
using SalesSearch = test::CatalogTest;

// Copies the fields one by one into an object, so the command gets a JSON object as its query even
// when no field is given. The result is whatever `app.ok` returns for the command, here the list
// of products.
Json search(test::TestApp& app, Json fields) {
  Json q = Json::object();
  for (auto it = fields.begin(); it != fields.end(); ++it) q[it.key()] = it.value();
  return app.ok("list_invoice_products", {{"query", q}});
}

// Writes the row straight into the table, so a test can set quantities such as a negative one or
// one in an inactive warehouse. It is a plain insert: each test gives a warehouse and product pair
// once.
void stock(test::TestApp& app, int64_t warehouse, int64_t item, double quantity) {
  exec_sql(app, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES ({}, {}, {})", warehouse,
                            item, quantity));
}

class SalesSearchStock : public SalesSearch {
 protected:
  void SetUp() override {
    exec_sql(app,
             "INSERT INTO warehouses (id, code, name) VALUES (2, 'B', 'B'); "
             "INSERT INTO warehouses (id, code, name, status) VALUES (3, 'C', 'C', 'inactive')");
    in_stock = add_item(app, "A en stock");
    stock(app, 1, in_stock, 4);
    empty = add_item(app, "B vide");
    stock(app, 1, empty, 0);
    negative = add_item(app, "C négatif");
    stock(app, 1, negative, -2);
    // Its 9 units are all in the inactive warehouse, so they must count for nothing, whether that
    // warehouse is named in the query or not.
    inactive_only = add_item(app, "D entrepôt inactif");
    stock(app, 3, inactive_only, 9);
    // The unit is what makes a product a service. This one matches whatever its case, while the
    // next two must not: the leading space of `' h'` is not trimmed away and the plural is not
    // accepted.
    service = add_item(app, "E service", "unit", "'HeUrE'");
    lookalike = add_item(app, "F faux service", "unit", "' h'");
    plural = add_item(app, "G pluriel", "unit", "'heures'");
    second = add_item(app, "H second dépôt");
    stock(app, 2, second, 3);
    // Has 5 units in an active warehouse and still appears in no expected list, so being archived
    // wins over stock and over both switches.
    archived = add_item(app, "I archivé", "archived_at", "'2025-01-01'");
    stock(app, 1, archived, 5);
  }
  int64_t in_stock, empty, negative, inactive_only, service, lookalike, plural, second, archived;
};

TEST_F(SalesSearchStock, StockConditionSwitchesAndWarehouses) {
  struct Case {
    Json fields;
    std::vector<int64_t> want;
  };
  // With no warehouse, the active ones are added up: only 4 in warehouse 1 and 3 in warehouse 2
  // are above zero. `includeServices` adds the service although it has no stock row, and
  // `includeOutOfStock` drops the condition for everything but the archived product. Naming the
  // inactive warehouse 3 gives nothing despite its 9 units, and the unknown warehouse 99 still
  // lets the service through.
  const Case cases[] = {
      {{{"search", nullptr}, {"warehouseId", nullptr}}, {in_stock, second}},
      {{{"search", nullptr}, {"warehouseId", nullptr}, {"includeServices", true}}, {in_stock, service, second}},
      {{{"search", nullptr}, {"warehouseId", nullptr}, {"includeOutOfStock", true}},
       {in_stock, empty, negative, inactive_only, service, lookalike, plural, second}},
      {{{"search", nullptr}, {"warehouseId", 2}}, {second}},
      {{{"search", nullptr}, {"warehouseId", 3}}, {}},
      {{{"search", nullptr}, {"warehouseId", 99}, {"includeServices", true}}, {service}},
  };
  // The lists are compared unsorted, so the name order is checked together with the contents.
  for (const Case& c : cases) EXPECT_EQ(ids_of(search(app, c.fields)), c.want) << c.fields;
  const Json all = search(app, {{"search", nullptr}, {"warehouseId", nullptr}, {"includeOutOfStock", true}});
  // Keyed by id so that each figure can be read without its place in the list. A map gives 0.0 for
  // an absent key, so the 0.0 expected of `inactive_only` relies on the third case above, which
  // shows that the product is listed.
  std::map<int64_t, double> figures;
  for (const Json& p : all) figures[p["id"]] = p["availableStock"];
  EXPECT_EQ(figures[negative], -2.0);
  EXPECT_EQ(figures[inactive_only], 0.0);
  EXPECT_EQ(figures[in_stock], 4.0);
  const Json services = search(app, {{"search", nullptr}, {"warehouseId", 3}, {"includeServices", true}});
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0]["availableStock"], 0.0);
}

// The names run against the expected order: the barcode hit starts with Y and the reference hit
// with Z, yet both must come before "A filtre", which only holds the text in its name.
TEST_F(SalesSearch, ExactBarcodeThenReferenceFirstStillUnderTheStockCondition) {
  const int64_t by_name = add_item(app, "A filtre ABC123");
  const int64_t by_reference = add_item(app, "Z disque", "reference", "'abc123'");
  const int64_t by_barcode = add_item(app, "Y plaquette", "barcode", "'ABC123'");
  // Shares its barcode with `by_barcode` but gets no stock, so an exact hit alone must not bring
  // it into the list.
  const int64_t no_stock = add_item(app, "X sans stock", "barcode", "'ABC123'");
  const int64_t tagged = add_item(app, "B joint", "tags", "'lot abc1234'");
  for (int64_t id : {by_name, by_reference, by_barcode, tagged}) stock(app, 1, id, 1);
  // The text is trimmed and matched without regard to ASCII case, so " abc123 " equals the barcode
  // 'ABC123'. After the barcode and the reference hits, the others follow by name: "A filtre",
  // then "B joint", found through its tags.
  EXPECT_EQ(ids_of(search(app, {{"search", " abc123 "}, {"warehouseId", nullptr}})),
            (std::vector<int64_t>{by_barcode, by_reference, by_name, tagged}));
  // Two products now have the exact barcode, and the name decides between them: "X sans stock"
  // comes before "Y plaquette".
  EXPECT_EQ(ids_of(search(app, {{"search", "ABC123"}, {"warehouseId", nullptr}, {"includeOutOfStock", true}})),
            (std::vector<int64_t>{no_stock, by_barcode, by_reference, by_name, tagged}));
}

// "m8" finds both spellings, but "écrou" and "ÉCROU" find one product each, since É and é are
// different characters when only ASCII case is folded.
TEST_F(SalesSearch, SearchCaseWildcardsAndVariantSkus) {
  const int64_t upper = add_item(app, "ÉCROU M8");
  const int64_t lower = add_item(app, "écrou m8");
  const int64_t brand = add_item(app, "Pièce", "brand_name", "'Bosch'");
  const int64_t category = add_item(app, "Autre", "category_name", "'Freinage 50%'");
  const int64_t with_variant = add_item(app, "Pneu");
  for (int64_t id : {upper, lower, brand, category, with_variant}) stock(app, 1, id, 1);
  exec_sql(app, fmt::format("INSERT INTO item_variants (item_id, sku, active) VALUES ({0}, 'PN-205', 1), "
                            "({0}, 'PN-old', 0)",
                            with_variant));
  struct Case {
    Json search;
    std::vector<int64_t> want;
  };
  // The wildcards of LIKE are left active: in "fr_inage" the underscore stands for the e of
  // "Freinage". A variant's SKU finds its product only while the variant is active, so "pn-old"
  // finds nothing. A text of spaces is trimmed to nothing and filters nothing.
  const Case cases[] = {
      {"m8", {upper, lower}},   {"écrou", {lower}},  {"ÉCROU", {upper}},
      {"bosch", {brand}},       {"50%", {category}}, {"fr_inage", {category}},
      {"pn-2", {with_variant}}, {"pn-old", {}},      {"   ", {upper, lower, brand, category, with_variant}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> got = ids_of(search(app, {{"search", c.search}, {"warehouseId", nullptr}}));
    // The expected ids are written in order of creation, which is ascending, so the result is
    // sorted first and name order plays no part here.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.search;
  }
  const Json found = search(app, {{"search", "PN-205"}, {"warehouseId", nullptr}});
  ASSERT_EQ(found.size(), 1u);
  // The product has two variants in the table, and only the active one is handed out.
  EXPECT_EQ(found[0]["variants"].size(), 1u);
}

// For a product with variants the figure shown comes from the variants, not from its own stock
// rows. The quantities are chosen so that a wrong warehouse, an inactive variant or a missing
// floor would change the totals.
TEST_F(SalesSearch, VariantsInSkuOrderWithTheFlooredSum) {
  exec_sql(app, "INSERT INTO warehouses (id, code, name, status) VALUES (3, 'C', 'C', 'inactive')");
  const int64_t with_variants = add_item(app, "A varié");
  stock(app, 1, with_variants, 2);
  const int64_t zero_variants = add_item(app, "B variantes vides");
  // Its own 7 units satisfy the stock condition, so it is listed without `includeOutOfStock`,
  // although the figure shown is its variant's 0.
  stock(app, 1, zero_variants, 7);
  const int64_t plain = add_item(app, "C simple");
  // Warehouses 1 and 2 give -2 + 5 = 3. The 50 units in inactive warehouse 3 are left out.
  stock(app, 1, plain, -2);
  stock(app, 3, plain, 50);
  exec_sql(app, "INSERT INTO warehouses (id, code, name) VALUES (2, 'B', 'B')");
  stock(app, 2, plain, 5);
  // Doubled braces are how fmt writes a literal brace. Variant 11 holds -2 + 1 = -1, variant 12
  // holds 5 as its 100 are in the inactive warehouse, and variant 13 is inactive, so its 9 do not
  // count.
  exec_sql(
      app,
      fmt::format("INSERT INTO item_variants (id, item_id, sku, attributes_json, designation, unit_price_ht, tax_rate, "
                  "active) VALUES (11, {0}, 'b-low', 'not json', NULL, 5, 19, 1), (12, {0}, 'A-up', '[1,2]', 'Grand', "
                  "7.5, 9, 1), (13, {0}, 'Z-off', '{{}}', 'Off', 1, 1, 0), (14, {1}, 'E', '{{\"b\":1,\"a\":2}}', NULL, "
                  "0, 0, 1); INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity) VALUES (1, 11, -2), "
                  "(2, 11, 1), (1, 12, 5), (3, 12, 100), (1, 13, 9), (1, 14, 0)",
                  with_variants, zero_variants));
  const Json list = search(app, {{"search", nullptr}, {"warehouseId", nullptr}});
  ASSERT_EQ(ids_of(list), (std::vector<int64_t>{with_variants, zero_variants, plain}));
  // Comparing the dumped text also fixes the key order and the decimal form of the numbers.
  // Variant 12 comes before 11 because the SKU decides, not the id. Attributes that are not JSON
  // become an empty object, while an array is kept as it is.
  EXPECT_EQ(
      dump_json(list[0]["variants"]),
      R"([{"id":12,"sku":"A-up","attributes":[1,2],"designation":"Grand","unitPriceHt":7.5,"taxRate":9.0,"availableStock":5.0},)"
      R"({"id":11,"sku":"b-low","attributes":{},"designation":null,"unitPriceHt":5.0,"taxRate":19.0,"availableStock":-1.0}])");
  EXPECT_EQ(list[0]["availableStock"], 5.0);  // -1 counts as 0
  EXPECT_EQ(list[0]["hasVariants"], true);
  EXPECT_EQ(list[1]["availableStock"], 0.0);
  // The keys come back sorted, not in the order stored.
  EXPECT_EQ(dump_json(list[1]["variants"][0]["attributes"]), R"({"a":2,"b":1})");
  EXPECT_EQ(list[2]["availableStock"], 3.0);
  EXPECT_EQ(list[2]["hasVariants"], false);
  // One warehouse only.
  const Json in_two = search(app, {{"search", nullptr}, {"warehouseId", 2}, {"includeOutOfStock", true}});
  EXPECT_EQ(in_two[0]["availableStock"], 1.0);
  EXPECT_EQ(in_two[2]["availableStock"], 5.0);
}

TEST_F(SalesSearch, PagingRecordsDecodingAndGate) {
  exec_sql(app,
           "INSERT INTO tax_rates (id, rate, label, tax_type, brackets_json) VALUES "
           "(90, 3, 'Q', 'quantity', '[{\"minQuantity\":1,\"maxQuantity\":5,\"value\":2}]')");
  // 120 products are more than the largest page of 100, and the zero-padded numbers make name
  // order follow the loop. Only P000 has the special tax.
  for (int i = 0; i < 120; ++i) {
    const int64_t id = add_item(app, fmt::format("P{:03}", i), "special_tax_id", i == 0 ? "90" : "NULL");
    stock(app, 1, id, 1);
  }
  struct Case {
    Json limit, offset;
    size_t rows;
    std::string first;
  };
  // A missing limit means 30 rows, and a given one is brought into 1 to 100: 0 and -4 become 1,
  // 500 becomes 100. A negative offset counts as 0, and an offset of 115 leaves 5 of the 120 rows.
  const Case cases[] = {{nullptr, nullptr, 30, "P000"},
                        {0, nullptr, 1, "P000"},
                        {-4, -9, 1, "P000"},
                        {500, nullptr, 100, "P000"},
                        {10, 115, 5, "P115"}};
  for (const Case& c : cases) {
    Json f = {{"search", nullptr}, {"warehouseId", nullptr}};
    // A null in the table means the field is left out. Sending it as null would be refused, as the
    // refusals below show.
    if (!c.limit.is_null()) f["limit"] = c.limit;
    if (!c.offset.is_null()) f["offset"] = c.offset;
    const Json page = search(app, f);
    ASSERT_EQ(page.size(), c.rows) << f;
    EXPECT_EQ(page[0]["designation"], c.first) << f;
  }
  const Json first = search(app, {{"search", "P000"}, {"warehouseId", nullptr}})[0];
  std::vector<std::string> keys;
  for (auto k = first.begin(); k != first.end(); ++k) keys.push_back(k.key());
  // The order of the keys is part of the check, so a field moved in the record fails here as well
  // as one renamed.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "designation", "reference", "barcode", "unitPriceHt", "unit", "taxRate",
                                      "specialTaxId", "specialTaxRate", "specialTaxType", "specialTaxBrackets",
                                      "availableStock", "brandName", "categoryName", "hasVariants", "variants"}));
  EXPECT_EQ(dump_json(first["specialTaxBrackets"]), R"([{"minQuantity":1.0,"maxQuantity":5.0,"value":2.0}])");
  EXPECT_EQ(first["specialTaxType"], "quantity");

  const std::string prefix = "invalid args `query` for command `list_invoice_products`: ";
  // Null is accepted for the search and the warehouse but not for a switch or a number. A query
  // may also be an array read by position: its first two elements are required, the other four
  // have defaults, and a seventh is refused.
  const std::pair<Json, std::string> refusals[] = {
      {Json{{"search", nullptr}, {"warehouseId", nullptr}, {"includeServices", nullptr}},
       "invalid type: null, expected a boolean"},
      {Json{{"search", nullptr}, {"warehouseId", nullptr}, {"limit", nullptr}}, "invalid type: null, expected i64"},
      {Json{{"search", nullptr}, {"warehouseId", nullptr}, {"offset", 1.5}},
       "invalid type: floating point `1.5`, expected i64"},
      {Json::array({nullptr}), "invalid length 1, expected struct InvoiceProductQuery with 6 elements"},
      {Json::array({nullptr, nullptr, false, false, 1, 0, 1}), "invalid length 7, expected fewer elements in array"},
      {Json(3), "invalid type: integer `3`, expected struct InvoiceProductQuery"},
  };
  for (const auto& [q, reason] : refusals)
    EXPECT_EQ(app.error("list_invoice_products", {{"query", q}}), prefix + reason) << q;
  // Two elements are enough, and "P00" matches P000 to P009, hence 10 rows.
  EXPECT_EQ(app.ok("list_invoice_products", {{"query", Json::array({"P00", nullptr})}}).size(), 10u);
  // The query that has just succeeded is now refused: the right to view products does not open
  // this command, which needs `invoices.view`. This comes last because the calls after it run as
  // the subaccount.
  test::sign_in_subaccount(app, R"(["products.view"])");
  EXPECT_EQ(app.error("list_invoice_products", {{"query", Json::array({"P00", nullptr})}}),
            test::denied("invoices.view"));
}

// With a search text, a short one or none the command runs cheaper statements; on a generated shop
// they must give the rows the product statement gives, in the same order, with the same stock.
TEST(SalesSearchShop, SearchedStatementAgreesWithTheProductStatement) {
  test::FreshApp fresh;
  test::TestApp& app = fresh.app;
  {
    // The connection is held only within this block and is given back before the commands below
    // run.
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    auto filled = test::fill_catalog_shop(**conn, 2000);
    ASSERT_TRUE(filled) << filled.error();
    // Stock, variants and switches of every kind: an inactive warehouse, negative stock, services.
    ASSERT_TRUE(
        (*conn)->exec("UPDATE warehouses SET status='inactive' WHERE id=3; "
                      "UPDATE item_variants SET active=0 WHERE id % 4 = 0; "
                      "UPDATE variant_stock_items SET quantity=-quantity WHERE id % 5 = 0;"));
    // Names that tie under the order's case folding (their ids then decide), archived and deleted
    // products among them, and stock rows of the tied names in every warehouse.
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO items (designation, reference, unit_price_ht) SELECT CASE x % 3 WHEN 0 THEN 'AAA égal' "
        "WHEN 1 THEN 'aaa égal' ELSE 'Aaa ÉGAL' END, 'TIE-' || x, x FROM (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
        "SELECT x + 1 FROM n WHERE x < 40) SELECT x FROM n); "
        "UPDATE items SET archived_at='2026-01-01' WHERE reference LIKE 'TIE-%' AND id % 7 = 0; "
        "UPDATE items SET deleted_at='2026-01-01' WHERE reference LIKE 'TIE-%' AND id % 11 = 0; "
        "INSERT INTO stock_items (warehouse_id, item_id, quantity) SELECT 1 + id % 3, id, (id % 4) - 1 FROM items "
        "WHERE reference LIKE 'TIE-%';"));
  }
  const std::vector<Json> queries = {
      {{"search", "filtre"}, {"warehouseId", 1}, {"includeServices", true}, {"limit", 30}},
      {{"search", "6130000000420"}, {"warehouseId", nullptr}},
      {{"search", "K020"}, {"warehouseId", nullptr}, {"limit", 100}},
      {{"search", "sku-000040"}, {"warehouseId", 2}, {"limit", 100}},
      {{"search", "ref-0001"}, {"warehouseId", nullptr}, {"includeOutOfStock", true}, {"limit", 100}, {"offset", 3}},
      {{"search", "écrou"}, {"warehouseId", 3}, {"includeServices", true}, {"limit", 100}},
      {{"search", "MARQUE 1_"}, {"warehouseId", nullptr}, {"limit", 100}},
      {{"search", "promo"}, {"warehouseId", 2}, {"includeOutOfStock", true}, {"limit", 100}, {"offset", 50}},
      // The empty box (no search, an empty or a blank text) and the short texts, first and deep pages.
      {{"warehouseId", nullptr}},
      {{"search", ""}, {"warehouseId", nullptr}, {"includeOutOfStock", true}, {"limit", 100}},
      {{"search", "   "}, {"warehouseId", 3}, {"includeServices", true}, {"limit", 100}, {"offset", 20}},
      {{"search", nullptr}, {"warehouseId", 2}, {"limit", 100}, {"offset", 900}},
      {{"warehouseId", nullptr}, {"includeOutOfStock", true}, {"includeServices", true}, {"limit", 100},
       {"offset", 1950}},
      {{"search", "a"}, {"warehouseId", nullptr}, {"includeOutOfStock", true}, {"limit", 100}},
      {{"search", "é"}, {"warehouseId", 1}, {"limit", 100}, {"offset", 10}},
      {{"search", "P0"}, {"warehouseId", nullptr}, {"includeOutOfStock", true}, {"limit", 100}, {"offset", 300}},
      {{"search", "zq"}, {"warehouseId", nullptr}, {"includeOutOfStock", true}},
  };
  size_t rows = 0;
  for (const Json& q : queries) {
    const Json listed = app.ok("list_invoice_products", {{"query", q}});
    // Decoding the same JSON gives the reference statement the same defaults as the command for
    // the fields a query leaves out.
    const InvoiceProductQuery query = decode<InvoiceProductQuery>(q).value();
    std::optional<std::string> term;
    // A missing, empty or blank search leaves both `term` and `pattern` null, which the statement
    // takes as no search. Otherwise "filtre" gives the term "filtre" for the exact hits and the
    // pattern "%filtre%" for the rest.
    if (query.search && !text::trim(*query.search).empty()) term = std::string(text::trim(*query.search));
    std::optional<std::string> pattern;
    if (term) pattern = fmt::format("%{}%", *term);
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    auto st = (*conn)->prepare(kInvoiceProductSql);
    ASSERT_TRUE(st) << st.error();
    // The values go in by position, so this order must follow the statement's parameters. Limit
    // and offset are brought into range here because the bare statement gets them as they are,
    // whereas the command does this itself.
    ASSERT_TRUE(st->bind(query.warehouse_id, pattern, query.include_out_of_stock, query.include_services, term,
                         std::clamp<int64_t>(query.limit, 1, 100), std::max<int64_t>(query.offset, 0)));
    std::vector<int64_t> want;
    std::vector<double> stock;
    while (st->step().value()) {
      want.push_back(st->row().get<int64_t>(0).value());
      // Column 11 is the product's stock, counted from 0, and column 0 its id. Moving a column in
      // the statement means changing these numbers.
      stock.push_back(st->row().get<double>(11).value());
    }
    EXPECT_EQ(ids_of(listed), want) << q;
    // A mismatch above does not stop the test, so the loop is bounded by both lengths.
    for (size_t i = 0; i < want.size() && i < listed.size(); ++i) {
      // Products with variants are skipped: the command shows the floored sum of their variants,
      // which is not the figure in the statement's row.
      if (!listed[i]["hasVariants"].get<bool>()) {
        EXPECT_EQ(listed[i]["availableStock"], stock[i]) << q;
      }
    }
    rows += want.size();
  }
  // Two empty lists agree as well, so this makes sure that the queries really brought back rows to
  // compare.
  EXPECT_GT(rows, 150u);
}

}  // namespace
}  // namespace orv
