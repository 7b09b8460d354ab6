// The products page read from each product's kept scope and stock figure: for every scope, filter,
// sort, direction and page it gives the total and the ids that the list's own statements give
// (written out below as the list defines them), on a small shop with archived and deleted
// products, variants, products without stock, an inactive warehouse and every marketplace mark;
// after writes by the commands and by hand, and on a file that predates the kept scope or the
// kept copies of the searched columns.
#include <gtest/gtest.h>

#include <memory>

#include "catalog/item_page_sql.h"
#include "catalog_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::ids_of;
using test::page_query;
using test::sql_int;

// ---- the reference: the count and the page as the list defines them, one statement each

struct Reference {
  int64_t total = 0;
  std::vector<int64_t> ids;
};

std::string reference_filter(const Json& q, std::vector<std::string>& params) {
  std::string filter = "i.archived_at IS NULL AND i.deleted_at IS NULL";
  const std::string scope = q.value("scope", std::string("marketplace"));
  if (scope == "local") {
    filter +=
        " AND NOT EXISTS (SELECT 1 FROM remote_mappings rm_scope WHERE rm_scope.entity_type='item' AND "
        "rm_scope.local_id=i.id AND COALESCE(rm_scope.remote_id,'') <> '')";
  } else if (scope != "all") {
    filter +=
        " AND EXISTS (SELECT 1 FROM remote_mappings rm_scope WHERE rm_scope.entity_type='item' AND "
        "rm_scope.local_id=i.id AND COALESCE(rm_scope.remote_id,'') <> '') AND "
        "COALESCE(json_extract(i.marketplace_json,'$.publication.draft'),0)=0 AND "
        "COALESCE(json_extract(i.marketplace_json,'$.wholesaleProduct'),0)=0 AND "
        "COALESCE(json_extract(i.marketplace_json,'$.auctionProduct'),0)=0";
  }
  if (q.contains("search")) {
    const std::string term = q["search"].get<std::string>();  // the cases carry no white space around
    filter +=
        " AND (i.designation LIKE ? OR COALESCE(i.reference,'') LIKE ? OR COALESCE(i.barcode,'') LIKE ? OR "
        "COALESCE(i.tags,'') LIKE ? OR COALESCE(i.brand_name,'') LIKE ? OR COALESCE(i.category_name,'') LIKE ? OR "
        "COALESCE(i.vehicle_model,'') LIKE ? OR CAST(COALESCE(i.vehicle_make_id,'') AS TEXT) LIKE ?)";
    for (int k = 0; k < 8; ++k) params.push_back("%" + term + "%");
  }
  for (const auto& [key, column] :
       {std::pair{"categoryId", "i.category_id"}, std::pair{"partBrandId", "i.part_brand_id"},
        std::pair{"vehicleMakeId", "i.vehicle_make_id"}}) {
    if (!q.contains(key)) continue;
    filter += fmt::format(" AND {} = ?", column);
    params.push_back(std::to_string(q[key].get<int64_t>()));
  }
  const std::string publication = q.value("publicationStatus", std::string());
  if (publication == "published") filter += " AND i.published = 1";
  if (publication == "unpublished") filter += " AND COALESCE(i.published,0) = 0";
  return filter;
}

std::string reference_sort(const Json& q) {
  const std::string by = q.value("sortBy", std::string());
  if (by == "tax") return "i.tax_rate";
  if (by == "unit") return "i.unit";
  if (by == "stock") {
    return "(SELECT COALESCE(SUM(ss.quantity),0) FROM stock_items ss JOIN warehouses sws ON sws.id=ss.warehouse_id "
           "WHERE ss.item_id=i.id AND sws.status='active')";
  }
  if (by == "price") return "i.unit_price_ht";
  if (by == "updated") return "i.updated_at";
  if (by == "reference") return "i.reference";
  return "i.designation";
}

Reference reference(test::TestApp& app, const Json& q) {
  std::vector<std::string> params;
  const std::string filter = reference_filter(q, params);
  Reference out;
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn);
  auto count = (*conn)->prepare(fmt::format("SELECT COUNT(*) FROM items i WHERE {}", filter));
  EXPECT_TRUE(count) << count.error();
  EXPECT_TRUE(count->bind_texts(params));
  EXPECT_TRUE(count->step().value());
  out.total = count->row().get<int64_t>(0).value();
  const int64_t size = q["pageSize"].get<int64_t>();
  params.push_back(std::to_string(size));
  params.push_back(std::to_string((q["page"].get<int64_t>() - 1) * size));
  auto page = (*conn)->prepare(
      fmt::format("SELECT i.id FROM items i LEFT JOIN tax_rates tr ON tr.id=i.special_tax_id WHERE {} ORDER BY {} "
                  "COLLATE NOCASE {}, i.id ASC LIMIT ? OFFSET ?",
                  filter, reference_sort(q), q.value("sortDirection", std::string()) == "desc" ? "DESC" : "ASC"));
  EXPECT_TRUE(page) << page.error();
  EXPECT_TRUE(page->bind_texts(params));
  while (page->step().value()) out.ids.push_back(page->row().get<int64_t>(0).value());
  return out;
}

// ---- the shop

// Beside the generated catalogue (variants, two warehouses, drafts and wholesale products, half
// of it mapped): archived and deleted products, auction products and marks set to false, a mapping
// without a remote id, products without stock rows, stock in an inactive warehouse, references
// missing and designations shared.
constexpr std::string_view kShopExtras = R"sql(
UPDATE items SET archived_at = datetime('now') WHERE id % 17 = 0;
UPDATE items SET deleted_at = datetime('now') WHERE id % 19 = 0;
UPDATE items SET marketplace_json = '{"auctionProduct":1}' WHERE id % 22 = 0;
UPDATE items SET marketplace_json = '{"publication":{"draft":false},"wholesaleProduct":0}' WHERE id % 26 = 0;
UPDATE items SET reference = NULL WHERE id % 9 = 0;
UPDATE items SET designation = 'Même pièce' WHERE id % 23 = 0;
INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('item', 7, '');
INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('client', 3, 'c-3'), ('client', 5, 'c-5');
DELETE FROM stock_items WHERE item_id % 13 = 0;
UPDATE warehouses SET status = 'inactive' WHERE id = 3;
INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) SELECT 3, id, 1000, 0 FROM items WHERE id % 6 = 1;
)sql";

struct Fields {
  const char* name;
  Json value;
};

void expect_every_page_agrees(test::TestApp& app, const std::string& when) {
  const std::vector<Fields> scopes = {{"all", {{"scope", "all"}}},
                                      {"local", {{"scope", "local"}}},
                                      {"marketplace", {{"scope", "marketplace"}}},
                                      {"ALL", {{"scope", "ALL"}}}};
  const std::vector<Fields> filters = {
      {"none", Json::object()},
      {"search", {{"search", "K01"}}},
      {"category", {{"categoryId", 7}}},
      {"brand and make", {{"partBrandId", 3}, {"vehicleMakeId", 3}}},
      {"published", {{"publicationStatus", "published"}}},
      {"search, category, unpublished", {{"search", "e"}, {"categoryId", 12}, {"publicationStatus", "unpublished"}}},
      // Texts the writes below put in and take out of every searched column.
      {"word", {{"search", "zzq"}}},
      {"word, brand, published", {{"search", "ZZQ"}, {"partBrandId", 3}, {"publicationStatus", "published"}}},
      {"word with a wildcard, make", {{"search", "z_q"}, {"vehicleMakeId", 3}}},
  };
  const std::vector<const char*> sorts = {"designation", "tax", "unit", "stock", "price", "updated", "reference", "x"};
  const std::vector<Json> pages = {{{"page", 1}, {"pageSize", 10}}, {{"page", 4}, {"pageSize", 25}}};
  size_t rows = 0;
  for (const Fields& scope : scopes) {
    for (const Fields& filter : filters) {
      for (const char* sort : sorts) {
        for (const char* direction : {"asc", "desc"}) {
          for (const Json& paging : pages) {
            Json q = {{"sortBy", sort}, {"sortDirection", direction}};
            for (const Json* part : {&scope.value, &filter.value, &paging}) {
              for (auto it = part->begin(); it != part->end(); ++it) q[it.key()] = it.value();
            }
            const Reference want = reference(app, q);
            const Json page = app.ok("list_items_paginated", Json{{"query", q}});
            const std::string label = fmt::format("{}: {} / {} / {} {} / {}", when, scope.name, filter.name, sort,
                                                  direction, dump_json(paging));
            EXPECT_EQ(page["total"], want.total) << label;
            EXPECT_EQ(ids_of(page["items"]), want.ids) << label;
            rows += want.ids.size();
          }
        }
      }
    }
  }
  EXPECT_GT(rows, 2000u) << when;  // most pages hold products
}

TEST(ItemsPageKept, EveryScopeFilterSortAndPageGivesTheListsOwnTotalAndRows) {
  test::FreshApp fresh;
  test::TestApp& app = fresh.app;
  test::fill_shop(app, 400, kShopExtras);
  // Every kind of product is there.
  ASSERT_GT(sql_int(app, "SELECT COUNT(*) FROM items WHERE archived_at IS NOT NULL"), 10);
  ASSERT_GT(sql_int(app, "SELECT COUNT(*) FROM item_variants"), 20);
  ASSERT_GT(sql_int(app,
                    "SELECT COUNT(*) FROM items i WHERE NOT EXISTS (SELECT 1 FROM stock_items s WHERE "
                    "s.item_id = i.id)"),
            10);
  expect_every_page_agrees(app, "as written");

  // Writes through the commands and by hand move products between scopes and stock figures.
  const int64_t queued = sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'item'");
  app.ok("bulk_archive_items", {{"ids", Json::array({2, 4, 6, 8, 10})}});
  app.ok("bulk_restore_items", {{"ids", Json::array({17, 34})}});
  app.ok("delete_item", {{"id", 26}});  // no stock row holds it back
  exec_sql(app,
           "DELETE FROM remote_mappings WHERE entity_type = 'item' AND local_id IN (14, 16, 18);"
           "UPDATE remote_mappings SET remote_id = 'r-back-' || local_id WHERE entity_type = 'item' AND remote_id = '';"
           "UPDATE remote_mappings SET local_id = 401 WHERE entity_type = 'item' AND local_id = 20;"
           "INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('item', 21, 'r-new-21');"
           "UPDATE items SET marketplace_json = '{\"publication\":{\"draft\":1}}' WHERE id IN (24, 28);"
           "UPDATE items SET marketplace_json = '{}' WHERE id % 30 = 0;"
           "UPDATE items SET deleted_at = NULL WHERE id = 38;"
           "UPDATE stock_items SET quantity = quantity * 3 - 5 WHERE item_id % 4 = 1;"
           "UPDATE warehouses SET status = 'active' WHERE id = 3;"
           "INSERT INTO items (designation, marketplace_json) VALUES ('Nouvelle pièce', '{}');"
           // Every column a search tests or filters on, written by hand: texts that come and go.
           "UPDATE items SET designation = 'Filtre zzq ' || id WHERE id % 11 = 1;"
           "UPDATE items SET reference = 'ZZQ-' || id WHERE id % 11 = 2;"
           "UPDATE items SET barcode = '999zzq' || id WHERE id % 11 = 3;"
           "UPDATE items SET tags = 'promo,zzq' WHERE id % 11 = 4;"
           "UPDATE items SET brand_name = 'Zzq Freins' WHERE id % 11 = 5;"
           "UPDATE items SET category_name = 'Freinage zZq' WHERE id % 11 = 6;"
           "UPDATE items SET vehicle_model = 'Clio zzq' WHERE id % 11 = 7;"
           "UPDATE items SET part_brand_id = 3, published = 1 WHERE id % 11 IN (1, 2, 3);"
           "UPDATE items SET vehicle_make_id = 3 WHERE id % 11 IN (4, 5, 6, 7);"
           "UPDATE items SET category_id = 7 WHERE id % 11 = 8;"
           "UPDATE items SET designation = 'Rotule', reference = 'R-' || id, tags = NULL, brand_name = NULL "
           "WHERE id % 11 IN (1, 2, 4, 5) AND id % 3 = 0;"
           "UPDATE items SET published = 0, part_brand_id = NULL WHERE id % 11 = 3 AND id % 2 = 0;"
           "INSERT INTO items (designation, reference, part_brand_id, published, vehicle_make_id, marketplace_json) "
           "VALUES ('Plaquette zzq', 'ZZQ-NEW', 3, 1, 3, '{}');");
  EXPECT_GT(sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'item'"), queued);
  EXPECT_GT(app.ok("list_items_paginated", Json{{"query", Json{{"scope", "all"}, {"search", "zzq"}, {"page", 1}, {"pageSize", 10}}}})["total"],
            50);
  expect_every_page_agrees(app, "after the writes");
}

// A file of an earlier release: the products' kept scope is made and filled at the start, in one
// unit that queues nothing, and the page agrees with the list's statements from the first call.
TEST(ItemsPageKept, AnEarlierFileGainsTheKeptScopeAtTheStartQueuingNothing) {
  test::TempDir dir;
  auto app = std::make_unique<test::TestApp>(dir.path());
  test::fill_shop(*app, 200, kShopExtras);
  exec_sql(*app,
           "DROP TRIGGER item_page_scope_counts_insert; DROP TRIGGER item_page_scope_counts_delete;"
           "DROP TRIGGER item_page_scope_counts_update; DROP TABLE item_page_scope_counts;"
           "DROP TRIGGER item_page_scope_item_insert; DROP TRIGGER item_page_scope_item_update;"
           "DROP TRIGGER item_page_scope_mapping_insert; DROP TRIGGER item_page_scope_mapping_update;"
           "DROP TRIGGER item_page_scope_mapping_delete; DROP INDEX idx_item_page_scope;"
           "DROP INDEX idx_item_page_order_asc; DROP INDEX idx_item_page_order_desc;"
           "ALTER TABLE item_stock_totals DROP COLUMN page_scope;"
           // Written by the earlier release, after its stock figure was there.
           "UPDATE items SET archived_at = datetime('now') WHERE id IN (3, 5);"
           "DELETE FROM remote_mappings WHERE entity_type = 'item' AND local_id = 40;");
  const int64_t queued = sql_int(*app, "SELECT COUNT(*) FROM sync_queue");
  // The next start of the same file.
  auto restart = [&] {
    app.reset();
    app = std::make_unique<test::TestApp>(dir.path());
  };
  // The next start after a trigger was removed by hand: it is back, the start queued nothing, and
  // every page agrees.
  auto restart_with = [&](std::string_view trigger, const std::string& when) {
    const int64_t before = sql_int(*app, "SELECT COUNT(*) FROM sync_queue");
    restart();
    EXPECT_EQ(sql_int(*app, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name = '{}'", trigger)), 1) << when;
    EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM sync_queue"), before) << when;
    expect_every_page_agrees(*app, when);
  };
  restart();
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM sync_queue"), queued);
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM item_stock_totals WHERE page_scope = 0"),
            sql_int(*app, "SELECT COUNT(*) FROM items WHERE archived_at IS NOT NULL OR deleted_at IS NOT NULL"));
  expect_every_page_agrees(*app, "after the start");

  // An index removed by hand comes back.
  exec_sql(*app, "DROP INDEX idx_item_page_order_desc");
  restart();
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_item_page_order_desc'"), 1);

  // A trigger removed by hand, then writes it would have seen: the next start writes every scope anew.
  exec_sql(*app,
           "DROP TRIGGER item_page_scope_mapping_delete;"
           "DELETE FROM remote_mappings WHERE entity_type = 'item' AND local_id IN (42, 44);");
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM sync_queue"), queued);
  restart_with("item_page_scope_mapping_delete", "after a trigger came back");

  // A file without the copies of the searched columns, then one whose update trigger was removed
  // before products were written: each start makes and fills them, queuing nothing.
  exec_sql(*app,
           "DROP TRIGGER item_page_columns_item_insert; DROP TRIGGER item_page_columns_item_update;"
           "ALTER TABLE item_stock_totals DROP COLUMN designation; ALTER TABLE item_stock_totals DROP COLUMN tags;"
           "ALTER TABLE item_stock_totals DROP COLUMN published;"
           "UPDATE items SET designation = 'Joint zzq' WHERE id % 5 = 0;"
           "INSERT INTO items (designation, marketplace_json) VALUES ('Durite zzq', '{}');");
  const int64_t queued_by_hand = sql_int(*app, "SELECT COUNT(*) FROM sync_queue");
  restart();
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM sync_queue"), queued_by_hand);
  expect_every_page_agrees(*app, "after the searched columns came");
  exec_sql(*app,
           "DROP TRIGGER item_page_columns_item_update;"
           "UPDATE items SET reference = 'ZZQ-' || id, tags = 'zzq' WHERE id % 7 = 0;"
           "UPDATE items SET designation = 'Silentbloc' WHERE designation = 'Joint zzq' AND id % 2 = 0;");
  restart_with("item_page_columns_item_update", "after the copies were made again");

  // The counts of the scopes: a file without them, then one whose trigger was removed before
  // products moved between scopes, gets them made again from the kept figures at its start.
  exec_sql(*app,
           "DROP TRIGGER item_page_scope_counts_insert; DROP TRIGGER item_page_scope_counts_delete;"
           "DROP TRIGGER item_page_scope_counts_update; DROP TABLE item_page_scope_counts;"
           "UPDATE items SET deleted_at = datetime('now') WHERE id % 8 = 3;");
  restart();
  expect_every_page_agrees(*app, "after the counts came");
  exec_sql(*app,
           "DROP TRIGGER item_page_scope_counts_update;"
           "UPDATE items SET archived_at = datetime('now') WHERE id % 8 = 1;"
           "DELETE FROM remote_mappings WHERE entity_type = 'item' AND local_id % 8 = 2;");
  restart_with("item_page_scope_counts_update", "after the counts were made again");
}

// The count of a scope with nothing else asked reads the scopes' kept counts, not an entry per
// product.
TEST(ItemsPageKept, TheCountOfAScopeAloneReadsItsKeptCount) {
  test::FreshApp fresh;
  auto conn = fresh.app.state().db->lock();
  ASSERT_TRUE(conn);
  for (const char* scope : {"all", "local", "marketplace"}) {
    for (const char* sort : {"stock", "designation", "price"}) {
      const Json query = {{"page", 1}, {"pageSize", 25}, {"scope", scope}, {"sortBy", sort}};
      const ItemPageSql sql = build_item_page_sql(decode<ItemPageQuery>(query).value());
      const std::string plan = test::query_plan(**conn, sql.kept_count_sql());
      EXPECT_NE(plan.find("item_page_scope_counts"), std::string::npos) << query << plan;
      EXPECT_EQ(plan.find("idx_item_page_scope"), std::string::npos) << query << plan;
    }
  }
}

// The page of a search is picked among its candidates by compare_sort_keys: on values of every
// storage class (integers and reals that tie or nearly do, texts that differ by case, by accents,
// after a NUL, by length, blobs), its order is SQLite's ORDER BY's, under NOCASE and BINARY, in
// both directions, the id breaking ties.
TEST(ItemsPageKept, SortKeysCompareAsSqliteOrdersThem) {
  test::FreshApp fresh;
  auto conn = fresh.app.state().db->lock();
  ASSERT_TRUE(conn);
  const std::vector<std::string> values = {
      "NULL",  "0",       "-0.0",      "3",       "3.0",        "3.5",      "-7",       "9007199254740993",
      "9007199254740992.0", "1e300", "-1e300", "9223372036854775807", "-9223372036854775808", "''",
      "'abc'", "'ABC'",   "'abd'",     "'ab'",    "'Ab'",       "'abc' || char(0) || 'x'", "'abc' || char(0) || 'y'",
      "'é'",   "'É'",     "'e'",       "'f'",     "'فلتر'",     "'Z'",      "'_'",      "'['",
      "x''",   "x'00'",   "x'ff'",     "x'6162'", "x'616263'"};
  std::string insert = "CREATE TEMP TABLE sort_keys (id INTEGER PRIMARY KEY, v); INSERT INTO sort_keys (id, v) VALUES ";
  for (size_t k = 0; k < values.size() * 3; ++k) {
    // Each value three times under ids that do not follow its place in the list.
    insert += fmt::format("{}({}, {})", k == 0 ? "" : ", ", (k * 37) % 1000 + 1, values[k % values.size()]);
  }
  ASSERT_TRUE((*conn)->exec(insert));
  for (const bool nocase : {false, true}) {
    for (const char* direction : {"ASC", "DESC"}) {
      const std::vector<int64_t> want =
          (*conn)
              ->query_all(fmt::format("SELECT id FROM sort_keys ORDER BY v{} {}, id ASC",
                                      nocase ? " COLLATE NOCASE" : "", direction),
                          [](const db::Row& r) { return r.get<int64_t>(0); })
              .value();
      std::vector<PageSortKey> keys =
          (*conn)
              ->query_all("SELECT id, v FROM sort_keys",
                          [](const db::Row& r) -> Result<PageSortKey> {
                            return read_sort_key(r, 1, TRY(r.get<int64_t>(0)));
                          })
              .value();
      const bool descending = std::string_view(direction) == "DESC";
      std::sort(keys.begin(), keys.end(), [&](const PageSortKey& a, const PageSortKey& b) {
        return sorts_before(a, b, nocase, descending);
      });
      std::vector<int64_t> got;
      for (const PageSortKey& key : keys) got.push_back(key.id);
      EXPECT_EQ(got, want) << (nocase ? "NOCASE " : "BINARY ") << direction;
    }
  }
}

}  // namespace
}  // namespace orv
