// The product record and the full list: the 47 keys in their order, the special tax and its
// tiers, stock in active warehouses only, the price lists, the JSON columns that never fail, the
// strict reads that fail the whole list, the live-only rule and the NOCASE order.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "catalog_test_util.h"

namespace orv {
namespace {

using test::add_item;
using test::exec_sql;
using ItemsList = test::CatalogTest;

// It has a suite name of its own because googletest does not allow TEST and TEST_F in one suite,
// and ItemsList is a fixture. With no products the answer is an empty array, neither null nor an
// error.
TEST(ItemsListFresh, EmptyDatabaseListsNothing) {
  test::TestApp app;
  EXPECT_EQ(dump_json(app.ok("list_items")), "[]");
}

// One product with most optional parts filled in, so that a single answer shows the key order, the
// joined tax, the stock sum and the price lists together. Columns left out of the insert show
// which keys read null and which have a default.
TEST_F(ItemsList, RecordHasTheKeysInOrderWithTaxStockAndPrices) {
  exec_sql(app,
           "INSERT INTO tax_rates (id, rate, label, tax_type, brackets_json) VALUES "
           "(50, 2.5, 'Taxe pneus', 'quantity', '[{\"minQuantity\":1,\"value\":5}]')");
  exec_sql(app, "INSERT INTO warehouses (id, code, name, status) VALUES (2, 'B', 'Dépôt B', 'inactive')");
  // The columns and their values are two parallel lists, so they must stay in the same order. The
  // marketplace text has b before a and z before y on purpose: only then does the check further
  // down show that its keys get sorted at both levels.
  const int64_t id = add_item(app, "Filtre à huile",
                              "reference, unit_price_ht, unit, tax_rate, special_tax_id, related_category_ids, "
                              "marketplace_json, year_from, stock_maximum",
                              "'FH-1', 1200.5, 'u', 19, 50, '[3,7]', '{\"b\":1,\"a\":{\"z\":1,\"y\":2}}', 2010, 40");
  // The same product has stock in both warehouses. Adding them without looking at the warehouse
  // status would give 8 instead of 5.
  exec_sql(app, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, {0}, 5), (2, {0}, 3)",
                            id));
  // "gros" goes in first and "promo" second, so insertion order alone would list "gros" first. The
  // expected "promo" on top shows that the default flag outranks the id.
  exec_sql(app, fmt::format("INSERT INTO item_prices (item_id, label, amount, currency_code, is_default) VALUES "
                            "({0}, 'gros', 1000, 'DZD', 0), ({0}, 'promo', 900, 'EUR', 7)",
                            id));
  const Json list = app.ok("list_items");
  ASSERT_EQ(list.size(), 1u);
  const Json& it = list[0];
  // The keys are gathered in iteration order and compared as a vector, so a key that is added,
  // missing, renamed or merely moved fails the test. A new field in the record needs its place in
  // this list too.
  std::vector<std::string> keys;
  for (auto k = it.begin(); k != it.end(); ++k) keys.push_back(k.key());
  const std::vector<std::string> expected = {"id",
                                             "reference",
                                             "designation",
                                             "description",
                                             "unitPriceHt",
                                             "unit",
                                             "taxRate",
                                             "specialTaxId",
                                             "specialTaxLabel",
                                             "specialTaxRate",
                                             "specialTaxType",
                                             "specialTaxBrackets",
                                             "prices",
                                             "createdAt",
                                             "trackingMode",
                                             "stockMinimum",
                                             "stockMaximum",
                                             "stockUnit",
                                             "defaultLocation",
                                             "purchaseCost",
                                             "categoryName",
                                             "categoryId",
                                             "relatedCategoryIds",
                                             "brandName",
                                             "brandId",
                                             "partBrandId",
                                             "vehicleMakeId",
                                             "vehicleModel",
                                             "vehicleModelId",
                                             "vehicleEngineId",
                                             "fuelTypeId",
                                             "yearFrom",
                                             "yearTo",
                                             "vehicleFuel",
                                             "vehicleEngine",
                                             "vehicleDisplacement",
                                             "weight",
                                             "minQty",
                                             "barcode",
                                             "tags",
                                             "discount",
                                             "discountType",
                                             "remotePublicStock",
                                             "partCatalogItemId",
                                             "sellerPartNameId",
                                             "localStock",
                                             "marketplace"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(it["reference"], "FH-1");
  // A column without a value still has its key in the record, with null as the value.
  EXPECT_EQ(it["description"], nullptr);
  EXPECT_EQ(it["unitPriceHt"], 1200.5);
  EXPECT_EQ(it["specialTaxLabel"], "Taxe pneus");
  EXPECT_EQ(it["specialTaxRate"], 2.5);
  EXPECT_EQ(it["specialTaxType"], "quantity");
  // Brackets are rebuilt rather than copied from the column: the stored whole numbers 1 and 5 come
  // out as 1.0 and 5.0, and the absent maxQuantity is written as null.
  EXPECT_EQ(dump_json(it["specialTaxBrackets"]), R"([{"minQuantity":1.0,"maxQuantity":null,"value":5.0}])");
  EXPECT_EQ(dump_json(it["relatedCategoryIds"]), "[3,7]");
  // The record and the brackets keep a fixed, non-alphabetical key order, while the free-form
  // marketplace object comes out sorted by key, inner objects included.
  EXPECT_EQ(dump_json(it["marketplace"]), R"({"a":{"y":2,"z":1},"b":1})");
  EXPECT_EQ(it["localStock"], 5.0);  // the inactive warehouse's 3 do not count
  EXPECT_EQ(it["yearFrom"], 2010);
  EXPECT_EQ(it["stockMaximum"], 40.0);
  // This and the next two were not given in the insert; they come out as defaults instead of null.
  EXPECT_EQ(it["trackingMode"], "none");
  EXPECT_EQ(it["minQty"], 1.0);
  EXPECT_EQ(it["discountType"], "flat");
  // The start-up price "par défaut" does not exist for a product inserted afterwards; the two
  // defaults (flag 7 counts as set) come first, each group by id.
  ASSERT_EQ(it["prices"].size(), 2u);
  EXPECT_EQ(it["prices"][0]["label"], "promo");
  EXPECT_EQ(it["prices"][0]["isDefault"], true);
  EXPECT_EQ(it["prices"][1]["label"], "gros");
  EXPECT_EQ(it["prices"][1]["isDefault"], false);
  // Comparing the whole text also pins the key order of a price and the amount written as 1000.0.
  // The price id is taken from the answer because the test does not choose it; doubled braces are
  // how fmt writes a literal one.
  EXPECT_EQ(
      dump_json(it["prices"][1]),
      fmt::format(R"({{"id":{},"itemId":{},"label":"gros","amount":1000.0,"currencyCode":"DZD","isDefault":false}})",
                  it["prices"][1]["id"].get<int64_t>(), id));
}

// Covers two ways of having no tax data: no special_tax_id at all, and an id that matches no tax
// row.
TEST_F(ItemsList, ProductsGetTheirStartupDefaultPriceAndNoTaxReadsNull) {
  const int64_t id = add_item(app, "Bougie", "unit_price_ht", "350");
  const int64_t orphan = add_item(app, "Courroie");
  exec_sql(app, fmt::format("PRAGMA foreign_keys=OFF; UPDATE items SET special_tax_id=999 WHERE id={}; "
                            "PRAGMA foreign_keys=ON;",
                            orphan));
  // A restart gives each product its "par défaut" price.
  test::TestApp restarted(fresh_.dir.path());
  const Json list = restarted.ok("list_items");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["specialTaxId"], nullptr);
  // The dangling id is reported as stored and the product stays in the list; only the values that
  // come from the tax row are missing.
  EXPECT_EQ(list[1]["specialTaxId"], 999);
  for (const Json& it : list) {
    EXPECT_EQ(it["specialTaxLabel"], nullptr);
    EXPECT_EQ(it["specialTaxRate"], nullptr);
    EXPECT_EQ(it["specialTaxType"], nullptr);
    // Without a tax the brackets are an empty array, not null like the other three tax fields.
    EXPECT_EQ(it["specialTaxBrackets"], Json::array());
    ASSERT_EQ(it["prices"].size(), 1u);
    EXPECT_EQ(it["prices"][0]["label"], "par défaut");
    EXPECT_EQ(it["prices"][0]["currencyCode"], "DZD");
    EXPECT_EQ(it["prices"][0]["isDefault"], true);
  }
  // The start-up price takes its amount from unit_price_ht, here 350.
  EXPECT_EQ(list[0]["prices"][0]["amount"], 350.0);
}

TEST_F(ItemsList, UnreadableJsonColumnsTakeTheirFallbacks) {
  struct Case {
    // The list is kept only if each element is an integer that fits in 64 signed bits; one bad
    // element empties it. So 1.5, "3", null and 1e2 give [], as does 9223372036854775808, one past
    // the maximum, while -9223372036854775808 is the minimum and stays.
    std::string related;      // SQL value of related_category_ids
    // Valid JSON text of whatever kind is kept, including null, 12.5 and arrays; the fallback is
    // {}. Spaces around the value are accepted but trailing text is not, a repeated key keeps its
    // last value, and 1e999 is refused because it overflows a double.
    std::string marketplace;  // SQL value of marketplace_json
    // All or nothing: a bracket without its value or its minQuantity empties the whole list, even
    // when its neighbour is good. A lone object outside an array is refused too, but a bracket may
    // be written as an array in the order minimum, maximum, value, so [[1,null,4]] is read.
    std::string brackets;     // SQL value of the tax row's brackets_json
    std::string want_related, want_marketplace, want_brackets;
  };
  // Each row mixes three independent inputs, so a fallback in one column can stand beside a good
  // value in another: in the third row the marketplace is kept while the other two fall back.
  const Case cases[] = {
      {"'[3,7]'", "'null'", "'[]'", "[3,7]", "null", "[]"},
      {"''", "'not json'", "'not json'", "[]", "{}", "[]"},
      {"'[1.5]'", "'[1,\"x\"]'", "'[{\"minQuantity\":1}]'", "[]", R"([1,"x"])", "[]"},
      {"'[\"3\"]'", "'12.5'", "'[{\"minQuantity\":1,\"value\":2},{\"value\":3}]'", "[]", "12.5", "[]"},
      {"'[1,null]'", "'{\"a\":1} x'", "'{\"minQuantity\":1,\"value\":2}'", "[]", "{}", "[]"},
      {"'[1e2]'", "'{\"k\":1,\"k\":2}'", "x'5b5b312c6e756c6c2c345d5d'", "[]", R"({"k":2})", "[]"},
      {"'[9223372036854775808]'", "'  {\"b\":[{\"d\":1,\"c\":2}]}  '", "5", "[]", R"({"b":[{"c":2,"d":1}]})", "[]"},
      {"'{\"a\":1}'", "x'5b5d'", "'[[1,null,4]]'", "[]", "{}",
       R"([{"minQuantity":1.0,"maxQuantity":null,"value":4.0}])"},
      {"'[-9223372036854775808, 0]'", "'1e999'", "'[]x'", "[-9223372036854775808,0]", "{}", "[]"},
      {"CAST(x'5bff5d' AS TEXT)", "CAST(x'22ff22' AS TEXT)", "'[]'", "[]", "{}", "[]"},
  };
  for (const Case& c : cases) {
    // Products go before the tax row, since they point to it through special_tax_id. Clearing both
    // lets each case reuse id 60 and expect exactly one product.
    exec_sql(app, "DELETE FROM items; DELETE FROM tax_rates WHERE id=60;");
    // The case value is pasted in as SQL, not as a quoted string, which is why the table carries
    // its own quotes and can also hold blobs, numbers and CAST expressions.
    exec_sql(app, fmt::format("INSERT INTO tax_rates (id, rate, label, tax_type, brackets_json) "
                              "VALUES (60, 1, 'T', 'quantity', {})",
                              c.brackets));
    exec_sql(app, fmt::format("INSERT INTO items (designation, special_tax_id, related_category_ids, "
                              "marketplace_json) VALUES ('P', 60, {}, {})",
                              c.related, c.marketplace));
    const Json list = app.ok("list_items");
    ASSERT_EQ(list.size(), 1u);
    const std::string where = c.related + " / " + c.marketplace + " / " + c.brackets;
    EXPECT_EQ(dump_json(list[0]["relatedCategoryIds"]), c.want_related) << where;
    EXPECT_EQ(dump_json(list[0]["marketplace"]), c.want_marketplace) << where;
    EXPECT_EQ(dump_json(list[0]["specialTaxBrackets"]), c.want_brackets) << where;
    // Unreadable brackets cost only the brackets; the rest of the tax is still read.
    EXPECT_EQ(list[0]["specialTaxLabel"], "T") << where;
  }
}

// JSON has no way to write an infinity, so both signs become null. The finite number in the same
// row is kept, and the list does not fail.
TEST_F(ItemsList, NonFiniteNumbersAreWrittenAsNull) {
  // SQLite reads the literal 9e999 as an infinite REAL.
  const int64_t id = add_item(app, "Infini", "unit_price_ht, stock_maximum, remote_public_stock", "9e999, -9e999, 1");
  const Json list = app.ok("list_items");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["unitPriceHt"], nullptr);
  EXPECT_EQ(list[0]["stockMaximum"], nullptr);
  EXPECT_EQ(list[0]["remotePublicStock"], 1.0);
}

// Unlike the JSON columns, plain columns have no fallback: one value of the wrong storage class
// fails the whole answer, although a sound product sits beside it.
TEST_F(ItemsList, WrongStorageClassFailsTheWholeListAndThePage) {
  struct Case {
    // text is the part of the message both commands share; each puts its own prefix before it.
    std::string column, value, text;
  };
  // The index is the column's zero-based place in the query and the name is its text there, so
  // inserting a column earlier in the query shifts these numbers. COALESCE only replaces NULL: the
  // text 'x' passes through it and still fails, under the name of the whole expression.
  const Case cases[] = {
      {"unit_price_ht", "'abc'", "Invalid column type Text at index: 4, name: unit_price_ht"},
      // An INTEGER column keeps 3.0 or '3' as the integer 3; these stay what they are.
      {"category_id", "3.5", "Invalid column type Real at index: 20, name: category_id"},
      {"category_id", "'trois'", "Invalid column type Text at index: 20, name: category_id"},
      {"year_to", "x'01'", "Invalid column type Blob at index: 31, name: year_to"},
      {"weight", "'heavy'", "Invalid column type Text at index: 35, name: weight"},
      {"reference", "x'3432'", "Invalid column type Blob at index: 1, name: reference"},
      {"stock_minimum", "'x'", "Invalid column type Text at index: 14, name: COALESCE(i.stock_minimum,0)"},
  };
  add_item(app, "Sain");
  for (const Case& c : cases) {
    // Removes the broken row of the previous case; left in place, it could be the one reported.
    exec_sql(app, "DELETE FROM items WHERE designation <> 'Sain'");
    exec_sql(app, fmt::format("INSERT INTO items (designation, {}) VALUES ('Cassé', {})", c.column, c.value));
    EXPECT_EQ(app.error("list_items"), "Lecture lignes : " + c.text) << c.column;
    EXPECT_EQ(app.error("list_items_paginated", test::page_query(Json::object())), "Lecture produits : " + c.text)
        << c.column;
  }
}

// A name stored with bytes that are not UTF-8 (a file written elsewhere, or restored) is listed
// with U+FFFD in their place, as the clients list does, and the rest of the catalogue with it.
TEST_F(ItemsList, TextThatIsNotUtf8IsListedWithReplacementCharacters) {
  add_item(app, "Sain");
  const int64_t odd = add_item(app, "Provisoire");
  // The CAST matters: it stores the raw bytes as text, which SQLite does not check. A plain blob
  // literal would be refused by the strict read, as the storage class test shows for reference.
  exec_sql(app, fmt::format("UPDATE items SET designation = CAST(x'41ff42' AS TEXT), "
                            "brand_name = CAST(x'c3' AS TEXT) WHERE id = {}",
                            odd));
  // As the front end receives them: the answer's text.
  auto answer = [&](std::string_view name, const Json& args) {
    // The call goes through its text form and is parsed again, so the test sees the replacement in
    // what is really sent and also proves that the text is valid JSON.
    auto parsed = parse_json(run_call_text(app.state(), name, &args));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // lambda that returns one. After a failed parse the null returned below then fails the size
    // check.
    EXPECT_TRUE(parsed && parsed->contains("ok")) << name;
    return parsed ? (*parsed)["ok"] : Json();
  };
  const Json list = answer("list_items", Json::object());
  const Json page = answer("list_items_paginated", test::page_query(Json::object()))["items"];
  for (const Json* items : {&list, &page}) {
    ASSERT_EQ(items->size(), 2u);
    for (const Json& item : *items) {
      if (item["id"] != odd) continue;
      // The literal is split because a hex escape takes as many hex digits as follow: written
      // together, the B would be read as part of \xBD.
      EXPECT_EQ(item["designation"],
                "A\xEF\xBF\xBD"
                "B");
      EXPECT_EQ(item["brandName"], "\xEF\xBF\xBD");
    }
  }
}

// Price errors carry the same prefix in both commands, unlike row errors, whose prefix depends on
// the command.
TEST_F(ItemsList, BrokenPriceRowFailsTheListWithThePriceText) {
  const int64_t id = add_item(app, "Avec prix");
  exec_sql(app, fmt::format("INSERT INTO item_prices (item_id, label, amount) VALUES ({}, 'x', 'cher')", id));
  const std::string text = "Lecture des prix : Invalid column type Text at index: 3, name: amount";
  EXPECT_EQ(app.error("list_items"), text);
  EXPECT_EQ(app.error("list_items_paginated", test::page_query(Json::object())), text);
  // A row that cannot be read is reported before any price list.
  add_item(app, "Zzz", "unit_price_ht", "'abc'");
  // "Zzz" sorts after "Avec prix", whose price is still broken, yet its error is the one reported:
  // the rows are all read before the price lists.
  EXPECT_EQ(app.error("list_items"), "Lecture lignes : Invalid column type Text at index: 4, name: unit_price_ht");
}

TEST_F(ItemsList, ArchivedAndDeletedProductsAreLeftOutUntilRestored) {
  const int64_t live = add_item(app, "Vivant");
  const int64_t archived = add_item(app, "Archivé", "archived_at", "datetime('now')");
  const int64_t deleted = add_item(app, "Supprimé", "deleted_at", "datetime('now')");
  EXPECT_EQ(test::ids_of(app.ok("list_items")), std::vector<int64_t>{live});
  EXPECT_EQ(test::ids_of(app.ok("list_items_paginated", test::page_query(Json::object()))["items"]),
            std::vector<int64_t>{live});
  // Clearing both dates is enough to bring the products back.
  exec_sql(app, "UPDATE items SET archived_at=NULL, deleted_at=NULL");
  // The live product was inserted first but is expected last, because the list is ordered by
  // designation and not by id.
  EXPECT_EQ(test::ids_of(app.ok("list_items")), (std::vector<int64_t>{archived, deleted, live}));
}

// Case folding brings "abc" before "Abd" and puts "_" ahead of the letters, where plain byte order
// would place "Abd" and "Zinc" before "_joint". Accented letters are not folded: their UTF-8 bytes
// put them after Z, with É before é.
TEST_F(ItemsList, OrderFoldsAsciiCaseOnly) {
  for (const char* d : {"écrou", "Zinc", "Écrou", "abc", "10 vis", "Abd", "2 clés", "_joint"}) add_item(app, d);
  std::vector<std::string> names;
  for (const Json& it : app.ok("list_items")) names.push_back(it["designation"]);
  EXPECT_EQ(names, (std::vector<std::string>{"10 vis", "2 clés", "_joint", "abc", "Abd", "Zinc", "Écrou", "écrou"}));
}

// The right to create products does not include the right to see them. Either the exact view
// permission or the wildcard opens both commands.
TEST_F(ItemsList, BothCommandsRefuseASubAccountWithoutTheView) {
  add_item(app, "P");
  test::sign_in_subaccount(app, R"(["products.create"])");
  EXPECT_EQ(app.error("list_items"), test::denied("products.view"));
  EXPECT_EQ(app.error("list_items_paginated", test::page_query(Json::object())), test::denied("products.view"));
  for (const char* grants : {R"(["products.view"])", R"(["*"])"}) {
    test::sign_in_subaccount(app, grants);
    // The product added at the start makes the count 1, so a granted call cannot be confused with
    // an empty answer.
    EXPECT_EQ(app.ok("list_items").size(), 1u);
    EXPECT_EQ(app.ok("list_items_paginated", test::page_query(Json::object()))["total"], 1);
  }
}

}  // namespace
}  // namespace orv
