// The product payload from rows of the real schema.
#include "outbox_fixture.h"

namespace orv {
namespace {

// Checks the product payload in three ways: whole strings for a full and a nearly empty row,
// single members for the two columns that hold JSON, and error texts for damaged rows. The JSON
// columns are lenient, and content of the wrong shape falls back to an empty value, while an
// ordinary column of the wrong type fails the whole payload. Most tests insert one product and
// then update it in place, so a step may depend on what the steps before it left behind.
class ItemPayloadTest : public test::OutboxFixture {
 protected:
  // The payload's member `key` as compact text, or the failure's text.
  static std::string member(int64_t id, const char* key) {
    // Goes to build_outbox_payload directly because one member has to be picked from the result
    // before it is turned into text. The failure is handled first, as there is no object to index
    // then.
    auto p = build_outbox_payload(conn(), "item", id, "upsert");
    if (!p) return "error: " + p.error();
    return (*p)[key].dump();
  }
};

// The nine ids run from 4 to 12 without a repeat, so two swapped columns would show. The stored
// JSON has its keys out of order to prove that they are sorted at every depth, while arrays keep
// their order and duplicates. An empty reference stays "" and does not become null. The
// publication's archived flag stays false although archived_at and deleted_at are set.
TEST_F(ItemPayloadTest, EveryColumnUnderItsKey) {
  exec(R"(
    INSERT INTO items (id, reference, designation, description, unit_price_ht, unit, tax_rate, purchase_cost,
        category_name, category_id, related_category_ids, brand_name, brand_id, part_brand_id, vehicle_make_id,
        vehicle_model, vehicle_model_id, vehicle_engine_id, fuel_type_id, year_from, year_to, vehicle_fuel,
        vehicle_engine, vehicle_displacement, weight, min_qty, barcode, tags, discount, discount_type,
        part_catalog_item_id, seller_part_name_id, marketplace_json, published, archived_at, deleted_at)
      VALUES (1, '', 'Filtre à huile', 'Pour moteur 1.6', 1500, 'u', 19, 900.5, 'Filtres', 12, '[3,7,3]', 'Bosch', 4,
        5, 6, 'Clio', 7, 8, 9, 2010, 2018, 'Diesel', '1.5 dCi', '1461', 0.25, 1, '6130', 'huile,filtre', 5, 'percent',
        10, 11, '{"zeta":1,"publication":{"approved":true,"draft":true,"extra":1},"alpha":{"b":2,"a":[{"y":1,"x":2}]}}',
        1, '2026-01-01', '2026-01-02');
  )");
  EXPECT_EQ(payload("item", 1),
            R"({"barcode":"6130","brandId":4,"brandName":"Bosch","categoryId":12,"categoryName":"Filtres",)"
            R"("description":"Pour moteur 1.6","designation":"Filtre à huile","discount":5.0,"discountType":"percent",)"
            R"("fuelTypeId":9,"marketplace":{"alpha":{"a":[{"x":2,"y":1}],"b":2},)"
            R"("publication":{"approved":true,"archived":false,"draft":false,"published":true},"zeta":1},)"
            R"("minQty":1.0,"partBrandId":5,"partCatalogItemId":10,"purchaseCost":900.5,"reference":"",)"
            R"("relatedCategoryIds":[3,7,3],"sellerPartNameId":11,"tags":"huile,filtre","taxRate":19.0,"unit":"u",)"
            R"("unitPriceHt":1500.0,"vehicleDisplacement":"1461","vehicleEngine":"1.5 dCi","vehicleEngineId":8,)"
            R"("vehicleFuel":"Diesel","vehicleMakeId":6,"vehicleModel":"Clio","vehicleModelId":7,"weight":0.25,)"
            R"("yearFrom":2010,"yearTo":2018})");
}

// Shows what the schema's defaults send: unit "u", a minimum quantity of 1.0, a flat discount of
// 0.0. A product without marketplace data still gets a publication object, here as a draft, since
// it is not published.
TEST_F(ItemPayloadTest, AProductWithOnlyItsDesignation) {
  exec("INSERT INTO items (id, designation) VALUES (2, 'Bougie')");
  EXPECT_EQ(payload("item", 2),
            R"({"barcode":null,"brandId":null,"brandName":null,"categoryId":null,"categoryName":null,)"
            R"("description":null,"designation":"Bougie","discount":0.0,"discountType":"flat","fuelTypeId":null,)"
            R"("marketplace":{"publication":{"approved":false,"archived":false,"draft":true,"published":false}},)"
            R"("minQty":1.0,"partBrandId":null,"partCatalogItemId":null,"purchaseCost":0.0,"reference":null,)"
            R"("relatedCategoryIds":[],"sellerPartNameId":null,"tags":null,"taxRate":0.0,"unit":"u",)"
            R"("unitPriceHt":0.0,"vehicleDisplacement":null,"vehicleEngine":null,"vehicleEngineId":null,)"
            R"("vehicleFuel":null,"vehicleMakeId":null,"vehicleModel":null,"vehicleModelId":null,"weight":0.0,)"
            R"("yearFrom":null,"yearTo":null})");
}

TEST_F(ItemPayloadTest, StoredMarketplaceDataAndThePublicationFlags) {
  // The flags of a published product with no valid approval, which is what most of the rejected
  // inputs below must produce.
  const std::string off = R"({"approved":false,"archived":false,"draft":false,"published":true})";
  const struct {
    const char* stored;  // an SQL expression
    // Null stands for a marketplace object that holds nothing but the publication flags in off.
    const char* expected;
  } kCases[] = {
      {"'{}'", R"({"publication":{"approved":false,"archived":false,"draft":false,"published":true}})"},
      {"' {\"a\" : [1, {\"d\":1,\"c\":2}]}\r\n\t'",
       R"({"a":[1,{"c":2,"d":1}],"publication":{"approved":false,"archived":false,"draft":false,"published":true}})"},
      {"'{\"k\":1,\"k\":2}'",
       R"({"k":2,"publication":{"approved":false,"archived":false,"draft":false,"published":true}})"},
      // Whatever is not one JSON object reads as the empty one.
      {"'pas du json'", nullptr},
      {"'[1]'", nullptr},
      {"'null'", nullptr},
      {"'\"{}\"'", nullptr},
      {"'{} x'", nullptr},
      {"'{}{}'", nullptr},
      {"x'7b7d'", nullptr},
      {"CAST(x'efbbbf7b7d' AS TEXT)", nullptr},
      {"CAST(x'7b2261223a22ff227d' AS TEXT)", nullptr},
      // Only a stored boolean approves; the stored draft and other members of publication are not sent.
      {"'{\"publication\":{\"approved\":true,\"draft\":true,\"published\":false,\"by\":\"x\"}}'",
       R"({"publication":{"approved":true,"archived":false,"draft":false,"published":true}})"},
      {"'{\"publication\":{\"approved\":1}}'", nullptr},
      {"'{\"publication\":{\"approved\":\"true\"}}'", nullptr},
      {"'{\"publication\":{\"approved\":null}}'", nullptr},
      {"'{\"publication\":[true]}'", nullptr},
      {"'{\"publication\":\"approved\"}'", nullptr},
      {"'{\"approved\":true}'",
       R"({"approved":true,"publication":{"approved":false,"archived":false,"draft":false,"published":true}})"},
  };
  exec("INSERT INTO items (id, designation, published) VALUES (3, 'P', 1)");
  for (const auto& c : kCases) {
    exec(std::string("UPDATE items SET marketplace_json = ") + c.stored + " WHERE id = 3");
    // The member is compared whole, so a leftover key from rejected input would fail the check as
    // well as a wrong flag.
    EXPECT_EQ(member(3, "marketplace"), c.expected ? c.expected : R"({"publication":)" + off + "}") << c.stored;
  }
  // Approval comes from the stored JSON and the other two flags from the published column, so a
  // product can be approved and a draft at once.
  exec("UPDATE items SET published = 0, marketplace_json = '{\"publication\":{\"approved\":true}}' WHERE id = 3");
  EXPECT_EQ(member(3, "marketplace"),
            R"({"publication":{"approved":true,"archived":false,"draft":true,"published":false}})");
  // A value other than 0 or 1 still counts as published: -4 gives the same flags as 1.
  exec("UPDATE items SET published = -4 WHERE id = 3");
  EXPECT_EQ(member(3, "marketplace"),
            R"({"publication":{"approved":true,"archived":false,"draft":false,"published":true}})");
}

// The list is taken whole or not at all: '[1,null]' sends [], not [1]. Anything unusable gives an
// empty array and no error, so one bad list does not stop the product from being sent.
TEST_F(ItemPayloadTest, RelatedCategoriesOnlyFromAnArrayOfIntegers) {
  // The limits are those of a signed 64-bit integer: 9223372036854775807 is kept, and one more
  // empties the list. 3.0 and 1e2 are whole numbers but written as reals, so they are refused too.
  // Spaces around the values do no harm, but text after the closing bracket does.
  const std::pair<const char*, const char*> kCases[] = {
      {"'[3,7]'", "[3,7]"},
      {"'[-2]'", "[-2]"},
      {"' [ 4 , 4 ]\n'", "[4,4]"},
      {"'[9223372036854775807,-9223372036854775808]'", "[9223372036854775807,-9223372036854775808]"},
      {"'[]'", "[]"},
      {"''", "[]"},
      {"'[1.5]'", "[]"},
      {"'[3.0]'", "[]"},
      {"'[1e2]'", "[]"},
      {"'3'", "[]"},
      {"'[1] x'", "[]"},
      {"'[\"1\"]'", "[]"},
      {"'[[1]]'", "[]"},
      {"'[1,null]'", "[]"},
      {"'{\"a\":1}'", "[]"},
      {"'[9223372036854775808]'", "[]"},
      {"'[-9223372036854775809]'", "[]"},
      {"x'5b315d'", "[]"},
  };
  exec("INSERT INTO items (id, designation) VALUES (4, 'P')");
  for (const auto& [stored, sent] : kCases) {
    // The case is pasted in as an SQL expression, quotes included, which lets the same list store
    // both text and blobs.
    exec(std::string("UPDATE items SET related_category_ids = ") + stored + " WHERE id = 4");
    EXPECT_EQ(member(4, "relatedCategoryIds"), sent) << stored;
  }
}

// The order of the reads decides which of several faults is reported, so the steps build on each
// other and must stay in this order. After published is mended, unit_price_ht at index 3 is
// reported; once designation is broken as well, its index 1 comes first although the price is
// still bad.
TEST_F(ItemPayloadTest, TheFirstBadColumnInReadOrderIsReported) {
  // Starts with two faults at once. The report names published at index 32 and not the price at
  // index 3, which shows that the publication state is read ahead of the rest.
  exec("INSERT INTO items (id, designation, unit_price_ht, published) VALUES (5, 'P', 'mille', 'oui')");
  const std::pair<const char*, const char*> kSteps[] = {
      // The publication state is read before the columns.
      {"", "error: Invalid column type Text at index: 32, name: published"},
      {"UPDATE items SET published = 1.5 WHERE id = 5",
       "error: Invalid column type Real at index: 32, name: published"},
      {"UPDATE items SET published = 1 WHERE id = 5",
       "error: Invalid column type Text at index: 3, name: unit_price_ht"},
      {"UPDATE items SET designation = x'50' WHERE id = 5",
       "error: Invalid column type Blob at index: 1, name: designation"},
      {"UPDATE items SET designation = 'P', unit_price_ht = 1, category_id = 2.5 WHERE id = 5",
       "error: Invalid column type Real at index: 8, name: category_id"},
      {"UPDATE items SET category_id = NULL, year_to = 'bientôt' WHERE id = 5",
       "error: Invalid column type Text at index: 19, name: year_to"},
      {"UPDATE items SET year_to = NULL, discount_type = x'00' WHERE id = 5",
       "error: Invalid column type Blob at index: 28, name: discount_type"},
      {"DELETE FROM items WHERE id = 5", "error: Query returned no rows"},
  };
  for (const auto& [change, expected] : kSteps) {
    // The first step has no SQL, so it checks the row just as it was inserted.
    if (*change) exec(change);
    EXPECT_EQ(payload("item", 5), expected) << change;
  }
}

TEST_F(ItemPayloadTest, BadlyEncodedTextFailsRatherThanTravel) {
  // The cast stores the bytes as text without checking them, and the byte ff never occurs in valid
  // UTF-8. The column therefore passes the type check and only fails on its encoding, with a
  // message that gives the index but no name.
  exec("INSERT INTO items (id, designation, tags) VALUES (6, 'P', CAST(x'61ff' AS TEXT))");
  EXPECT_EQ(payload("item", 6), "error: Invalid UTF-8 text at index: 26");
}

}  // namespace
}  // namespace orv
