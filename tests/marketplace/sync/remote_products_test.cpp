// Catalogue products written into the local product tables: every column, the default price,
// the compatibilities, the variants, the mapping and the report; nothing queued back; an item
// whose own change waits is skipped or put in conflict; a database failure undoes the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "marketplace/sync/pulled_test_util.h"
#include "marketplace/sync/remote_products.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// Every column the products write, in one text.
constexpr std::string_view kItemColumns =
    "SELECT reference, designation, description, unit_price_ht, unit, tax_rate, purchase_cost, category_name, "
    "category_id, related_category_ids, brand_name, brand_id, part_brand_id, vehicle_make_id, discount, "
    "discount_type, weight, min_qty, barcode, tags, vehicle_model_id, vehicle_model, vehicle_engine_id, "
    "fuel_type_id, year_from, year_to, vehicle_fuel, vehicle_engine, vehicle_displacement, part_catalog_item_id, "
    "seller_part_name_id, remote_public_stock, published, remote_version, remote_updated_at, marketplace_json, "
    "last_synced_at IS NOT NULL FROM items WHERE id={}";

// Several values are here to lose: category_name against category.name, brand_name against
// part_brand_name, and the outer published against the flag in the marketplace object. The
// marketplace keys are out of order to show the sorting, and the last compatibility is not an
// object.
const Json kFullProduct = {
    {"id", 501},
    {"name", "Plaquettes avant"},
    {"slug", "PLQ-501"},
    {"description", "Jeu de 4"},
    {"unit_price", 2500.5},
    {"purchase_price", 1800},
    {"current_stock", 12},
    {"unit", "jeu"},
    {"category_id", 7},
    {"category", {{"name", "Freinage"}}},
    {"category_name", "ignorée"},
    {"related_category_ids", {9, 3}},
    {"brand_id", 4},
    {"brand_name", "jamais lue"},
    {"part_brand_id", 11},
    {"part_brand_name", "Bosch"},
    {"discount", 5},
    {"discount_type", "percent"},
    {"weight", 1.25},
    {"min_qty", 2},
    {"barcode", "6131234567890"},
    {"tags", "frein,avant"},
    {"part_catalog_item_id", 88},
    {"seller_part_name_id", 3},
    {"remote_version", 4},
    {"updated_at", "2024-05-01T10:00:00Z"},
    {"marketplace", {{"publication", {{"published", 1}}}, {"z", 1}, {"a", {{"y", 2}, {"b", 1}}}}},
    {"published", false},
    {"vehicle_compatibilities",
     {{{"id", 70},
       {"vehicle_make_id", 1},
       {"vehicle_model_id", 2},
       {"vehicle_model", "Clio 4"},
       {"vehicle_engine_id", 3},
       {"fuel_type_id", 4},
       {"year_from", 2012},
       {"year_to", 2019},
       {"fuel", "Diesel"},
       {"engine", "1.5 dCi"},
       {"displacement", "1461"},
       {"notes", "sauf ABS"},
       {"remote_version", 2},
       {"updated_at", "2024-04-01"},
       {"seller_vehicle_engine_suggestion_id", 6}},
      {{"id", 71}, {"fuel_type_id", 4}},
      "pas un objet"}},
};

class RemoteProductsTest : public test::PulledTest {
 protected:
  // Runs the applier on the locked connection and hands its result back unchecked; the report is
  // the tests' main view of what was done.
  Result<SyncReport> apply(const Json& products) {
    return on_conn([&](db::Connection& c) { return apply_remote_products(c, products); });
  }
  // A failure is noted but does not stop the test, which then goes on with an empty report.
  SyncReport apply_ok(const Json& products) {
    auto r = apply(products);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(SyncReport{});
  }
  // Items are mapped by the bare server id, such as 501, without the source prefix that client
  // mappings carry.
  int64_t item_of(std::string_view remote_id) {
    return count(
        fmt::format("SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id='{}'", remote_id));
  }
  std::string item_row(int64_t id) {
    const auto r = rows(fmt::format(kItemColumns, id));
    return r.empty() ? "<none>" : r[0];
  }
  // A local item synchronised once (version 4, stamp S), mapped to server id 600.
  int64_t known_item() {
    // Tax rate, tracking mode and minimum stock get values that no product sends, so an update
    // that touched them would show. Version 4 and stamp S are what the server's copy is compared
    // with when a local change waits.
    sql("INSERT INTO items(designation, tax_rate, tracking_mode, stock_minimum, remote_version, remote_updated_at) "
        "VALUES('Local', 19, 'lot', 3, 4, 'S')");
    const int64_t id = count("SELECT MAX(id) FROM items");
    // The insert queues the item. The closing DELETE makes it look already sent; otherwise a
    // waiting change would stop each update below.
    sql(
        fmt::format("INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', {}, '600');"
                    "DELETE FROM sync_queue",
                    id));
    return id;
  }
  // Stands for a local change in the given state. Each entry gets a random sync_id, so one item
  // can have several.
  void queue_item(int64_t id, std::string_view operation, std::string_view status) {
    sql(
        fmt::format("INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) "
                    "VALUES('item', {}, '{}', 'x', '{}', lower(hex(randomblob(16))))",
                    id, operation, status));
  }
};

TEST_F(RemoteProductsTest, ANewProductFillsEveryColumnItsPriceCompatibilitiesAndMapping) {
  const SyncReport report = apply_ok(Json::array({kFullProduct}));
  // The product gives three compatibilities, and all three are counted, even the one that is no
  // object. Both real ones name a fuel type, which makes 2, and only the first names an engine,
  // which makes 1.
  EXPECT_EQ(dump_json(Codec<SyncReport>::encode(report)),
            R"({"received":1,"inserted":1,"updated":0,"skipped":0,"conflicts":0,"errors":[],)"
            R"("relations":{"primaryCategoriesApplied":1,"relatedCategoriesApplied":1,"partBrandsApplied":1,)"
            R"("compatibilitiesApplied":3,"fuelTypesApplied":2,"enginesApplied":1,"pricesApplied":1},"warnings":[]})");
  const int64_t id = item_of("501");
  // The item's own vehicle columns, from make 1 to displacement 1461, come from the first
  // compatibility. Bosch is the part brand's name, stored beside brand id 4 and part brand id 11.
  // The public stock is the 12 of current_stock, and published is 1 because the marketplace flag
  // wins.
  EXPECT_EQ(item_row(id),
            "PLQ-501|Plaquettes avant|Jeu de 4|2500.5|jeu|0|1800|Freinage|7|[9,3]|Bosch|4|11|1|5|percent|1.25|2|"
            "6131234567890|frein,avant|2|Clio 4|3|4|2012|2019|Diesel|1.5 dCi|1461|88|3|12|1|4|2024-05-01T10:00:00Z|"
            R"({"a":{"b":1,"y":2},"publication":{"published":1},"z":1}|1)");
  EXPECT_THAT(
      rows(fmt::format("SELECT label, amount, currency_code, is_default FROM item_prices WHERE item_id={}", id)),
      ElementsAre("par défaut|2500.5|DZD|1"));
  // The element that is no object still takes a row, with each of these columns empty.
  EXPECT_THAT(rows(fmt::format("SELECT remote_id, vehicle_make_id, vehicle_model_id, vehicle_engine_id, "
                               "seller_vehicle_engine_suggestion_id, fuel_type_id, year_from, year_to, notes, "
                               "remote_version, remote_updated_at FROM item_vehicle_compatibilities WHERE item_id={} "
                               "ORDER BY id",
                               id)),
              ElementsAre("70|1|2|3|6|4|2012|2019|sauf ABS|2|2024-04-01",
                          "71|<null>|<null>|<null>|<null>|4|<null>|<null>|<null>|<null>|<null>",
                          "<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>"));
  // Written with the outbox off, and the switch is back on afterwards.
  EXPECT_THAT(queue_of("item"), IsEmpty());
  EXPECT_EQ(text("SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");
}

TEST_F(RemoteProductsTest, DefaultsOfABareProductAndTheEngineWarning) {
  // Only a whole number is an id for a product: 5.5, the text "503" and a missing id are each
  // skipped with an error. The customers' merge, by contrast, accepts text.
  const SyncReport report = apply_ok(Json::array(
      {{{"id", 502}, {"brand_id", 5}, {"published", true}}, {{"id", 5.5}}, {{"id", "503"}}, {{"name", "sans id"}}}));
  EXPECT_EQ(report.received, 4u);
  EXPECT_EQ(report.inserted, 1u);
  EXPECT_EQ(report.skipped, 3u);
  EXPECT_THAT(report.errors,
              ElementsAre("Produit distant sans id", "Produit distant sans id", "Produit distant sans id"));
  // The list is not empty, yet no product in it names an engine.
  EXPECT_THAT(report.warnings, Optional(ElementsAre("Aucun moteur officiel reçu du référentiel serveur")));
  // No part brand is given, so brand_id 5 fills both brand columns and counts as an applied part
  // brand.
  EXPECT_EQ(report.relations->part_brands_applied, 1u);
  EXPECT_EQ(item_row(item_of("502")),
            "|Produit Miravex|<null>|0|u|0|0|<null>|<null>|[]|<null>|5|5|<null>|0|flat|0|1|<null>|<null>|<null>|<null>|"
            "<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|0|1|<null>|<null>|{}|1");
  // An empty list makes no remark.
  EXPECT_THAT(apply_ok(Json::array()).warnings, Optional(IsEmpty()));
  // An object in place of the list is a success with nothing received.
  EXPECT_EQ(apply_ok(Json::object()).received, 0u);
}

TEST_F(RemoteProductsTest, AKnownItemIsUpdatedAndKeepsItsTaxAndStockSettings) {
  const int64_t id = known_item();
  // Two of the three prices are marked default, so the update can show which rows it changes. The
  // doubled braces are how fmt writes a single one, and {0} repeats the id.
  sql(
      fmt::format("INSERT INTO item_prices(item_id, label, amount, is_default) VALUES({0}, 'par défaut', 1, 1), "
                  "({0}, 'promo', 2, 1), ({0}, 'gros', 3, 0);"
                  "INSERT INTO item_vehicle_compatibilities(item_id, remote_id) VALUES({0}, '1');"
                  "INSERT INTO item_variants(item_id, sku, active) VALUES({0}, 'V-1', 1);"
                  "UPDATE items SET marketplace_json='{{\"old\":1}}', published=1, vehicle_model='Ancien' WHERE id={0};"
                  "DELETE FROM sync_queue",
                  id));
  // Sent and conflict entries are no waiting change.
  queue_item(id, "upsert", "sent");
  queue_item(id, "upsert", "conflict");
  // The same product comes twice in one list. Both passes count as updates, and the second one
  // works on what the first one wrote.
  const SyncReport report = apply_ok(Json::array(
      {{{"id", 600}, {"name", "Mis à jour"}, {"unit_price", 99}, {"vehicle_compatibilities", Json::array()}},
       {{"id", 600}, {"name", "Deuxième passage"}, {"unit_price", 100}}}));
  EXPECT_EQ(report.updated, 2u);
  EXPECT_EQ(report.inserted, 0u);
  EXPECT_EQ(report.relations->prices_applied, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
  // The settings 19, lot and 3 survive. Fields the product leaves out are reset and not kept: the
  // vehicle model and the version become NULL, the marketplace text {} and published 0. Real
  // columns print as 19.0 when joined as text.
  EXPECT_EQ(text(fmt::format("SELECT designation||'|'||tax_rate||'|'||tracking_mode||'|'||stock_minimum||'|'||"
                             "COALESCE(vehicle_model,'<null>')||'|'||marketplace_json||'|'||published||'|'||"
                             "COALESCE(remote_version,'<null>') FROM items WHERE id={}",
                             id)),
            "Deuxième passage|19.0|lot|3.0|<null>|{}|0|<null>");
  // Both default prices take the last amount, 100, whatever their label; the one not marked
  // default stays at 3.
  EXPECT_THAT(rows(fmt::format("SELECT label, amount FROM item_prices WHERE item_id={} ORDER BY id", id)),
              ElementsAre("par défaut|100", "promo|100", "gros|3"));
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM item_vehicle_compatibilities WHERE item_id={}", id)), 0);
  // Without a `variants` array the variants stay as they are.
  EXPECT_EQ(count(fmt::format("SELECT active FROM item_variants WHERE item_id={}", id)), 1);
}

TEST_F(RemoteProductsTest, MarketplaceVariantsDriveTheItemsVariants) {
  const int64_t id = known_item();
  sql(fmt::format("INSERT INTO item_variants(item_id, sku, active) VALUES({0}, 'OLD', 1)", id));
  // The variants are read inside the marketplace object, not at the top of the product.
  apply_ok(Json::array({{{"id", 600}, {"marketplace", {{"variants", {{{"sku", "NEW-1"}, {"price", 10}}}}}}}}));
  // The variant missing from the list is switched off and not deleted, so its row remains.
  EXPECT_THAT(
      rows(fmt::format("SELECT sku, active, unit_price_ht FROM item_variants WHERE item_id={} ORDER BY sku", id)),
      ElementsAre("NEW-1|1|10", "OLD|0|0"));
}

TEST_F(RemoteProductsTest, AWaitingLocalChangeIsSkippedWhenTheServerHasNotMovedElseOneConflict) {
  const int64_t id = known_item();
  // A failed entry still holds an unsent change, so it protects the item as a pending one does.
  queue_item(id, "upsert", "failed");
  // A picture of all listed columns, compared again after the pulls to show that none of them
  // touched the item.
  const std::string before = item_row(id);

  // Version 4 and stamp S equal those stored, so the server has nothing newer: the different name
  // is skipped without a conflict.
  SyncReport same =
      apply_ok(Json::array({{{"id", 600}, {"remote_version", 4}, {"updated_at", "S"}, {"name", "Serveur"}}}));
  EXPECT_EQ(same.skipped, 1u);
  EXPECT_EQ(same.conflicts, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_conflicts"), 0);

  // The version is still 4, but stamp S2 differs from the stored S, which is enough to count as
  // moved.
  const Json moved = {{"id", 600}, {"updated_at", "S2"}, {"name", "Serveur"}, {"remote_version", 4}};
  // The second pull reports the conflict again but adds no row. A product in conflict is counted
  // as skipped as well, and its price is not applied.
  for (int pull = 0; pull < 2; ++pull) {
    SyncReport r = apply_ok(Json::array({moved}));
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(r.conflicts, 1u);
    EXPECT_EQ(r.relations->prices_applied, 0u);
  }
  EXPECT_EQ(text("SELECT server_json FROM sync_conflicts"),
            R"({"id":600,"name":"Serveur","remote_version":4,"updated_at":"S2"})");
  // An older server version leaves the open conflict's server side; a newer one, or one whose
  // version cannot be told, replaces it. One conflict row all along.
  apply_ok(Json::array({{{"id", 600}, {"remote_version", 3}, {"name", "Ancien"}}}));
  EXPECT_EQ(text("SELECT server_json FROM sync_conflicts"),
            R"({"id":600,"name":"Serveur","remote_version":4,"updated_at":"S2"})");
  // Without a version the two copies cannot be ranked, so the open conflict takes this one even
  // though its stamp is the old S.
  apply_ok(Json::array({{{"id", 600}, {"updated_at", "S"}}}));
  EXPECT_THAT(rows("SELECT entity_type, local_id, status FROM sync_conflicts"),
              ElementsAre(fmt::format("item|{}|open", id)));
  EXPECT_EQ(text("SELECT server_json FROM sync_conflicts"), R"({"id":600,"updated_at":"S"})");
  // The local side is a copy of the item's own columns, including the name the waiting change
  // wants to keep.
  EXPECT_NE(text("SELECT local_json FROM sync_conflicts").find(R"("designation":"Local")"), std::string::npos);
  EXPECT_EQ(item_row(id), before);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM item_prices WHERE item_id={}", id)), 0);

  // Once the change is sent and the conflict decided the server's copy is written; until then
  // the open conflict counts as a waiting change.
  sql("UPDATE sync_queue SET status='sent'");
  // No outbox entry waits any more, yet the item is not updated: the conflict row is still open
  // and blocks it alone.
  EXPECT_EQ(apply_ok(Json::array({moved})).updated, 0u);
  sql("UPDATE sync_conflicts SET status='local'");
  EXPECT_EQ(apply_ok(Json::array({moved})).updated, 1u);
  EXPECT_EQ(text(fmt::format("SELECT designation||'|'||remote_updated_at FROM items WHERE id={}", id)), "Serveur|S2");
}

TEST_F(RemoteProductsTest, AProductDeletedHereMeetsTheServersVersionAsAConflictWhileItsDeletionWaits) {
  const int64_t id = known_item();
  // The deletion leaves the mapping in place, so server id 600 still leads to an item that no
  // longer exists.
  sql(fmt::format("DELETE FROM items WHERE id={}", id));  // queues the deletion
  EXPECT_THAT(queue_of("item"), ElementsAre(fmt::format("{}|delete|pending", id)));

  // Product 700 is unrelated and comes first; it must be written whatever happens to 600.
  const Json page = Json::array({{{"id", 700}, {"name", "Autre"}}, {{"id", 600}, {"name", "Revenu"}}});
  // The server's version of the product deleted here is a conflict with that deletion; the rest of
  // the list goes through.
  const SyncReport blocked = apply_ok(page);
  EXPECT_THAT(blocked.errors, ElementsAre());
  EXPECT_EQ(blocked.conflicts, 1u);
  // There is no item left to copy, so the local side only says that the operation is a deletion.
  EXPECT_EQ(text("SELECT local_json || ' ' || server_json FROM sync_conflicts WHERE status='open'"),
            R"({"operation":"delete"} {"id":600,"name":"Revenu"})");
  // The single item is product 700; the deleted one has not come back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM remote_mappings WHERE remote_id='700'"), 1);
  EXPECT_EQ(text("SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");

  // Settled otherwise (the deletion refused and the conflict closed), the stale mapping is dropped
  // and the product made again.
  sql("UPDATE sync_queue SET status='conflict'; UPDATE sync_conflicts SET status='server'");
  // The same page again: 700 is known by now and is updated, while 600 is inserted as new.
  const SyncReport r = apply_ok(page);
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(r.updated, 1u);
  const int64_t again = item_of("600");
  EXPECT_NE(again, id);
  EXPECT_EQ(text(fmt::format("SELECT designation FROM items WHERE id={}", again)), "Revenu");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM item_prices WHERE item_id={} AND is_default=1", again)), 1);
  // Nothing points to the old id any more, so the server id leads to the new item alone.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM remote_mappings WHERE entity_type='item' AND local_id={}", id)), 0);
}

TEST_F(RemoteProductsTest, AProductTheDatabaseRefusesIsUndoneAndNamedAndTheRestApplied) {
  // Product 802 lists the same compatibility id twice, which breaks the unique pair of item and
  // remote id. By then its item exists, so undoing the product has to reach back over more than
  // the failing row.
  const SyncReport r =
      apply_ok(Json::array({{{"id", 801}}, {{"id", 802}, {"vehicle_compatibilities", {{{"id", 5}}, {{"id", 5}}}}}}));
  EXPECT_THAT(r.errors, ElementsAre("Produit 802 : UNIQUE constraint failed: item_vehicle_compatibilities.item_id, "
                                    "item_vehicle_compatibilities.remote_id"));
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(r.skipped, 1u);
  // One item and one mapping remain, those of 801: the failure undoes its own product only and not
  // the list.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM remote_mappings"), 1);
  // The switch has to be off again after a refusal too; left on, later local changes would no
  // longer be queued.
  EXPECT_EQ(text("SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");
}

TEST_F(RemoteProductsTest, PublicationComesFromTheMarketplaceObjectWhenItHoldsAFlag) {
  struct Case {
    Json product;
    int64_t published;
  };
  // The inner flag wins both ways, as a boolean or as 0. The text "oui" is no flag, so the outer
  // value decides, and 2 counts as true. With a null marketplace the outer value decides too, but
  // the text "true" does not count.
  const Case cases[] = {
      {{{"marketplace", {{"publication", {{"published", true}}}}}, {"published", false}}, 1},
      {{{"marketplace", {{"publication", {{"published", 0}}}}}, {"published", true}}, 0},
      {{{"marketplace", {{"publication", {{"published", "oui"}}}}}, {"published", 2}}, 1},
      {{{"marketplace", nullptr}, {"published", "true"}}, 0},
  };
  // Raised before use, so the four cases get the ids 901 to 904, and each one is inserted as a new
  // product.
  int64_t id = 900;
  for (const Case& c : cases) {
    Json p = c.product;
    p["id"] = ++id;
    SCOPED_TRACE(dump_json(p));
    apply_ok(Json::array({p}));
    EXPECT_EQ(count(fmt::format("SELECT published FROM items WHERE id={}", item_of(std::to_string(id)))), c.published);
  }
  // A present null marketplace is stored as the text null.
  EXPECT_EQ(text(fmt::format("SELECT marketplace_json FROM items WHERE id={}", item_of("904"))), "null");
}

}  // namespace
}  // namespace orv
