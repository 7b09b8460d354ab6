// The product searches that ask the trigram index for their candidates give the rows and the order
// of today's read of the whole table: a table of texts on a few products (the candidates listed
// and sorted) and on many (the names walked in order, the exact sales hits read apart), the index
// kept right by the commands and by plain SQL from a connection of another program, and a random
// catalogue of short texts searched for random texts (ORVANTA_SEARCH_SEED replays a seed).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/item_page_sql.h"
#include "catalog/sales_search.h"
#include "catalog_test_util.h"
#include "core/text.h"
#include "schema/search_indexes.h"
#include "support/foreign_sql.h"
#include "support/random_runs.h"
#include "support/scan_watch.h"

namespace orv {
namespace {

using test::add_item;
using test::exec_sql;
using test::foreign_sql;
using test::ids_of;
using test::sql_ids;

// The product choices as they were read before the index: every product tested.
constexpr std::string_view kWholeChoicesSql =
    "SELECT id FROM items WHERE archived_at IS NULL AND deleted_at IS NULL AND (instr(fold_case(designation), ?1) > 0 "
    "OR instr(fold_case(COALESCE(reference,'')), ?1) > 0) ORDER BY designation COLLATE NOCASE, id LIMIT ?2";

std::vector<int64_t> whole_choices(test::TestApp& app, std::string_view term, int64_t limit) {
  return sql_ids(app, kWholeChoicesSql, text::fold_case(text::trim(term)), limit);
}

// Today's sales statement (the one the benchmarks run bare), read in full.
std::vector<int64_t> whole_sales(test::TestApp& app, std::string_view term, bool all, int64_t limit, int64_t offset) {
  const std::string trimmed(text::trim(term));
  return sql_ids(app, kSearchedInvoiceProductSql, nullptr, fmt::format("%{}%", trimmed), all, all, trimmed, limit,
                 offset);
}

std::vector<int64_t> sales(test::TestApp& app, std::string_view term, bool all, int64_t limit, int64_t offset) {
  return ids_of(app.ok("list_invoice_products", {{"query",
                                                  {{"search", term},
                                                   {"includeOutOfStock", all},
                                                   {"includeServices", all},
                                                   {"limit", limit},
                                                   {"offset", offset}}}}));
}

std::vector<int64_t> choices(test::TestApp& app, std::string_view term, int64_t limit = 100) {
  return ids_of(app.ok("search_items", {{"search", term}, {"limit", limit}}));
}

size_t code_points(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The products page as the screen asks it, its total and ids.
std::pair<int64_t, std::vector<int64_t>> item_page(test::TestApp& app, const Json& query) {
  const Json page = app.ok("list_items_paginated", {{"query", query}});
  return {page["total"].get<int64_t>(), ids_of(page["items"])};
}

// The same from the page's defining statements: the count and the whole filtered set sorted.
std::pair<int64_t, std::vector<int64_t>> whole_item_page(test::TestApp& app, const Json& query) {
  const ItemPageSql sql = build_item_page_sql(decode<ItemPageQuery>(query).value());
  auto conn = app.state().db->lock();
  if (!conn) return {-1, {}};
  auto count = (*conn)->prepare(sql.count_sql());
  if (!count || !count->bind_texts(sql.params) || !count->step().value_or(false)) return {-1, {}};
  const int64_t total = count->row().get<int64_t>(0).value_or(-1);
  std::vector<int64_t> ids;
  auto page = (*conn)->prepare(sql.reference_ids_sql());
  if (!page || !page->bind_texts(sql.page_params())) return {-1, {}};
  while (page->step().value_or(false)) ids.push_back(page->row().get<int64_t>(0).value_or(-1));
  return {total, ids};
}

// Every text of the table, for both searches, against the whole read.
void expect_whole_reads(test::TestApp& app, const std::vector<std::string>& terms) {
  for (const std::string& term : terms) {
    EXPECT_EQ(choices(app, term), whole_choices(app, term, 100)) << "search_items " << term;
    for (const bool all : {false, true}) {
      EXPECT_EQ(sales(app, term, all, 100, 0), whole_sales(app, term, all, 100, 0))
          << "list_invoice_products " << term << " all=" << all;
    }
  }
}

const std::vector<std::string> kTerms = {
    "étrier",        "ÉTRIER",  " Étrier ", "etr",     "ETR-100", "6130000000017", "lumeta",  "Freinage",
    "strasse",       "STRASSE", "straße",   "filtre",  "FILTRE",  "ltre",          "فلتر",    "زيت",
    "zzqx",          "fr",      "ét",       "50%",     "_to",     "joint_",        "xyz-17",  "pn-xyz",
    "r d",           "ier\"",   "(ét",      "AND",     "{designation}: x", "*",    "ab",      "pneu",
    std::string("étr\0ier", 8),
};

class ProductSearchIndex : public test::CatalogTest {
 protected:
  void SetUp() override {
    const int64_t caliper = add_item(app, "Étrier de frein gauche", "reference, barcode, brand_name, category_name, tags",
                                     "'ETR-100', '6130000000017', 'Lumeta', 'Freinage', 'frein,étrier'");
    add_item(app, "ÉTRIER DROIT", "reference", "'etr-101'");
    add_item(app, "étrier arrière");
    add_item(app, "Filtre Straße", "reference", "'STR-1'");  // ß is ss under full case folding
    add_item(app, "FILTRE STRASSE");
    add_item(app, "\uFB01ltre à air");  // the ligature ﬁ is fi
    add_item(app, "فلتر زيت", "reference", "'AR-1'");
    add_item(app, "Remise 50% pneu");
    add_item(app, "Joint_torique");
    add_item(app, "Pneu 17 pouces", "barcode", "'ETR-100'");  // another's reference as its barcode
    add_item(app, "Étrier archivé", "archived_at", "'2026-01-01'");
    add_item(app, "Étrier supprimé", "deleted_at", "'2026-01-01'");
    const int64_t tyre = add_item(app, "Jante", "unit", "'forfait'");
    exec_sql(app, fmt::format("INSERT INTO item_variants (item_id, sku) VALUES ({}, 'PN-XYZ-17')", tyre));
    exec_sql(app, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, {}, 3)", caliper));
  }
};

TEST_F(ProductSearchIndex, TheRowsAndOrderOfTheWholeReadForEveryText) {
  expect_whole_reads(app, kTerms);
  // What the folding makes of the texts, beyond ASCII: both spellings of "straße" find both
  // products, the ligature is found by its letters, archived and deleted products never.
  using ::testing::SizeIs;
  EXPECT_THAT(choices(app, "strasse"), SizeIs(2));
  EXPECT_THAT(choices(app, "straße"), SizeIs(2));
  EXPECT_THAT(choices(app, "filtre à"), SizeIs(1));
  EXPECT_THAT(choices(app, "étrier"), SizeIs(3));
}

// The products page's search, among 600 more products of a vehicle model and a make: every text
// of the table (LIKE's wildcards, Arabic, accents, two characters) gives the rows, order and count
// of the page's statements, in each scope and order; a text with a run of two characters or more
// between the wildcards (and no NUL, which FTS5 cannot read) reads its candidates from the indexes
// and walks no table.
TEST_F(ProductSearchIndex, TheProductsPageSearchReadsItsCandidatesFromTheIndexes) {
  exec_sql(app,
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 600) "
           "INSERT INTO items (designation, reference, vehicle_model, vehicle_make_id) SELECT 'Pièce ' || x, "
           "'PC-' || x, CASE x % 3 WHEN 0 THEN 'Clio 2' WHEN 1 THEN 'Partner' ELSE NULL END, x % 7 FROM n");
  std::vector<std::string> terms = kTerms;
  for (const char* more : {"clio", "CLIO 2", "tner", "Pa", "%lio", "rt_er", "Pièce 59", "6", "PC-6%", "c%o"}) {
    terms.push_back(more);
  }
  for (const std::string& term : terms) {
    for (const char* scope : {"all", "local"}) {
      for (const char* sort : {"designation", "stock"}) {
        const Json query{{"page", 1}, {"pageSize", 25}, {"search", term}, {"scope", scope}, {"sortBy", sort},
                         {"sortDirection", "desc"}};
        std::pair<int64_t, std::vector<int64_t>> page;
        const test::FullScans scans = test::full_scans_of(*app.state().db, [&] { page = item_page(app, query); });
        EXPECT_EQ(page, whole_item_page(app, query)) << query;
        if (code_points(db::longest_like_run(text::trim(term))) >= 2 && term.find('\0') == std::string::npos) {
          EXPECT_LT(scans.most, 100) << query << " " << scans.statement;
        }
      }
    }
  }
}

// The candidates of a search sorted by stock, name or reference are each read from one row of the
// products' kept figures, by its integer key: the products themselves are not read, whatever
// the scope, the filters and the text (with or without LIKE's wildcards).
TEST_F(ProductSearchIndex, TheCandidatesOfTheUsualSortsAreOneLookUpOfTheirKeptRow) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn);
  for (const char* sort : {"stock", "designation", "reference", "unknown"}) {
    for (const char* scope : {"all", "local", "marketplace"}) {
      for (const Json& more : {Json{{"search", "filtre"}},
                               Json{{"search", "fil%re"}, {"categoryId", 3}, {"publicationStatus", "published"}},
                               Json{{"search", "zq"}, {"partBrandId", 2}, {"vehicleMakeId", 5},
                                    {"publicationStatus", "unpublished"}}}) {
        Json query = {{"page", 1}, {"pageSize", 25}, {"scope", scope}, {"sortBy", sort}, {"sortDirection", "desc"}};
        query.update(more);
        const ItemPageSql sql = build_item_page_sql(decode<ItemPageQuery>(query).value());
        const std::string plan = test::query_plan(**conn, sql.candidate_keys_sql());
        EXPECT_NE(plan.find("SEARCH st USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << query << plan;
        EXPECT_EQ(plan.find(" i "), std::string::npos) << query << plan;
        EXPECT_EQ(plan.find("SCAN st"), std::string::npos) << query << plan;
      }
    }
  }
}

TEST_F(ProductSearchIndex, ManyCandidatesWalkTheNamesAndKeepTheExactHitsFirst) {
  // More products hold "bougie" than the sales search sorts itself; every third one is in stock.
  exec_sql(app,
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10300) "
           "INSERT INTO items (designation, reference) SELECT 'Bougie ' || printf('%05d', (x * 7919) % 10300), "
           "'BG-' || x FROM n");
  exec_sql(app, "INSERT INTO stock_items (warehouse_id, item_id, quantity) SELECT 1, id, 1 FROM items WHERE id % 3 = 0");
  const int64_t by_reference = add_item(app, "Zz bougie par référence", "reference", "'BOUGIE'");
  const int64_t by_barcode = add_item(app, "Zz bougie par code", "barcode", "'bougie'");
  add_item(app, "Bougie archivée", "archived_at", "'2026-01-01'");
  exec_sql(app, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, {0}, 1), (1, {1}, 1)",
                            by_reference, by_barcode));
  ASSERT_GT(test::sql_int(app, "SELECT COUNT(*) FROM item_search WHERE item_search MATCH '\"bougie\"'"),
            db::kSortedSaleCandidates);

  expect_whole_reads(app, {"bougie", "BOUGIE 00", "bougie 0", "gie 12", "étrier", "bg-22"});
  // The exact hits first, then the others by name, whatever the window.
  for (const bool all : {false, true}) {
    const auto first = sales(app, "bougie", all, 3, 0);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], by_barcode);
    EXPECT_EQ(first[1], by_reference);
    for (const auto& [limit, offset] : {std::pair{3, 1}, {3, 2}, {2, 3}, {30, 0}, {100, 700}, {50, 10280}}) {
      EXPECT_EQ(sales(app, "bougie", all, limit, offset), whole_sales(app, "bougie", all, limit, offset))
          << limit << "@" << offset << " all=" << all;
    }
  }
  EXPECT_EQ(choices(app, "bougie", 100), whole_choices(app, "bougie", 100));
  EXPECT_EQ(choices(app, "ougie 229", 5), whole_choices(app, "ougie 229", 5));
}

// A text of two characters has no trigram of its own: its candidates are the terms that begin with
// it and the columns that end with it, so each place it can stand is tried, in every column.
TEST_F(ProductSearchIndex, ATextOfTwoCharactersIsFoundWhereverItStands) {
  using ::testing::UnorderedElementsAreArray;
  const std::vector<int64_t> holding = {
      add_item(app, "Bague qzr 12"),                                   // inside a name
      add_item(app, "Cale QZ"),                                        // at a name's end
      add_item(app, "Cale", "reference", "'qz'"),                      // the whole reference
      add_item(app, "Rondelle", "barcode", "'61300QZ'"),               // at the barcode's end
      add_item(app, "Ressort", "brand_name, category_name", "'AqZ', 'Qz'"),
      add_item(app, "Collier", "tags", "'promo,xqz'"),
  };
  const int64_t by_variant = add_item(app, "Durite");
  exec_sql(app, fmt::format("INSERT INTO item_variants (item_id, sku) VALUES ({}, 'DUR-QZ')", by_variant));
  add_item(app, "Cale archivée qz", "archived_at", "'2026-01-01'");
  add_item(app, "Q Z séparés");
  const int64_t arabic = add_item(app, "زيت محرك");
  const int64_t accented = add_item(app, "Tige ÉZ", "reference", "'éz'");

  expect_whole_reads(app, {"qz", "QZ", " Qz ", "zr", "z ", "ét", "ÉZ", "éz", "زي", "يت", "q%", "q_", "ß"});
  std::vector<int64_t> with_variant = holding;
  with_variant.push_back(by_variant);
  EXPECT_THAT(sales(app, "qz", true, 100, 0), UnorderedElementsAreArray(with_variant));
  EXPECT_THAT(choices(app, "QZ"), UnorderedElementsAreArray({holding[0], holding[1], holding[2]}));
  EXPECT_THAT(choices(app, "زي"), ::testing::AllOf(::testing::SizeIs(2), ::testing::Contains(arabic)));  // and « فلتر زيت »
  EXPECT_THAT(choices(app, "éz"), UnorderedElementsAreArray({accented}));
  // The pair is looked up, not walked: its queries are made, and a pair that begins more terms than
  // a search sorts itself walks the names instead.
  auto conn = db::Connection::open_existing(app.data_dir() / "orvanta.db");
  ASSERT_TRUE(conn) << conn.error();
  auto queries = db::item_pair_queries(*conn, "QZ");
  ASSERT_TRUE(queries) << queries.error();
  ASSERT_TRUE(queries->has_value());
  EXPECT_EQ((*queries)->ends, "\"qz|\"");
  EXPECT_EQ((*queries)->begins, "(\"qzr\")");
  EXPECT_FALSE(db::item_pair_queries(*conn, "q").value().has_value());
  EXPECT_FALSE(db::item_pair_queries(*conn, "qzr").value().has_value());
  exec_sql(app,
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2100) "
           "INSERT INTO items (designation) SELECT 'Joint ' || x FROM n");
  EXPECT_FALSE(db::item_pair_queries(*conn, "jo").value().has_value());
  expect_whole_reads(app, {"jo", "qz", "t 2"});
}

TEST_F(ProductSearchIndex, TheIndexFollowsTheCommandsAndForeignWriters) {
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  using ::testing::SizeIs;
  Json input = {{"designation", "Radiateur moteur"}, {"reference", "RAD-9"}, {"unitPriceHt", 100}, {"unit", "u"},
                {"taxRate", 19},                     {"prices", Json::array()}, {"minQty", 1}, {"categoryId", 5}};
  const int64_t made = app.ok("create_item", {{"input", input}}).get<int64_t>();
  EXPECT_THAT(choices(app, "radiateur"), ElementsAre(made));
  input["designation"] = "Ventilateur";
  app.ok("update_item", {{"id", made}, {"input", input}});
  EXPECT_THAT(choices(app, "radiateur"), IsEmpty());
  EXPECT_THAT(choices(app, "ventilat"), ElementsAre(made));
  EXPECT_THAT(choices(app, "rad-9"), ElementsAre(made));
  app.ok("bulk_archive_items", {{"ids", {made}}});
  EXPECT_THAT(choices(app, "ventilat"), IsEmpty());
  const int64_t gone = app.ok("create_item", {{"input", input}}).get<int64_t>();
  app.ok("delete_item", {{"id", gone}});
  EXPECT_THAT(choices(app, "ventilat"), IsEmpty());

  const std::filesystem::path file = app.data_dir() / "orvanta.db";
  foreign_sql(file,
              "INSERT INTO items (designation, reference, barcode) VALUES ('Courroie Straße', 'CR-1', '999888'); "
              "UPDATE items SET designation = 'Étrier renommé' WHERE designation = 'étrier arrière'; "
              "UPDATE items SET tags = 'promo-hiver' WHERE designation = 'ÉTRIER DROIT'; "
              "DELETE FROM items WHERE designation = 'Joint_torique'; "
              "UPDATE items SET archived_at = '2026-02-01' WHERE designation = 'FILTRE STRASSE'");
  foreign_sql(file,
              "UPDATE items SET reference = 'CR-QW' WHERE reference = 'CR-1'; "
              "UPDATE items SET barcode = '4200QW' WHERE designation = 'Étrier renommé'; "
              "INSERT INTO items (designation, brand_name) VALUES ('Bague', 'qw'); "
              "DELETE FROM items WHERE designation = 'Bague'");
  expect_whole_reads(app, {"courroie", "strasse", "renommé", "arrière", "promo-hiv", "joint", "999888", "étrier",
                           "qw", "QW", "cr", "1-"});
  EXPECT_THAT(sales(app, "qw", true, 10, 0), SizeIs(2));
  EXPECT_THAT(sales(app, "promo-hiv", true, 10, 0), SizeIs(1));
  EXPECT_THAT(choices(app, "arrière"), IsEmpty());
  EXPECT_THAT(choices(app, "courroie"), SizeIs(1));
  // The index agrees with its table to the last row.
  exec_sql(app, "INSERT INTO item_search(item_search, rank) VALUES ('integrity-check', 1)");
  exec_sql(app, "INSERT INTO item_search_tails(item_search_tails, rank) VALUES ('integrity-check', 1)");
}

// A random catalogue of short texts drawn from a few characters of every kind (letters of both
// cases, accents, Arabic, the characters the index keeps apart, LIKE's wildcards, quotes, bars,
// spaces), some columns empty, some products archived, deleted, in stock or with variants; then
// random texts of one to four characters, most of them taken from the texts themselves: each
// search gives the rows and the order of the whole read, before and after another program's writes;
// the products page its rows, order and count too (its vehicle model and make searched as well).
TEST_F(ProductSearchIndex, RandomShortTextsFindTheRowsOfTheWholeReadInItsOrder) {
  const uint64_t seed = test::announced_seed("search-random", "ORVANTA_SEARCH_SEED");
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 rng(seed);
  static const std::vector<std::string> kPieces = {"a", "b", "q", "z", "A", "Q", "Z", "e", "é", "É", "ß", "\uFB01",
                                                   "ز", "ي", "1", "0", "-", " ", "|", "\"", "%", "_", "'"};
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto text_of = [&](size_t most) {
    std::string t;
    const size_t n = 1 + pick(most);
    for (size_t i = 0; i < n; ++i) t += kPieces[pick(kPieces.size())];
    return t;
  };
  auto column = [&]() -> std::optional<std::string> {
    if (chance(20)) return std::nullopt;
    return text_of(6);
  };
  std::vector<std::string> texts;
  {
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn) << conn.error();
    for (int i = 0; i < 250; ++i) {
      const std::string designation = text_of(8);
      const auto reference = column(), barcode = column(), brand = column(), category = column(), tags = column();
      for (const auto& t : {std::optional(designation), reference, barcode, brand, category, tags}) {
        if (t) texts.push_back(*t);
      }
      const auto model = column();
      if (model) texts.push_back(*model);
      // The make's id is searched as its decimal text.
      const std::optional<int64_t> make =
          chance(40) ? std::optional<int64_t>(static_cast<int64_t>(pick(130))) : std::nullopt;
      if (make) texts.push_back(std::to_string(*make));
      ASSERT_TRUE((*conn)->run("INSERT INTO items (designation, reference, barcode, brand_name, category_name, tags, "
                               "archived_at, deleted_at, vehicle_model, vehicle_make_id, unit_price_ht) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                               designation, reference, barcode, brand, category, tags,
                               chance(5) ? std::optional<std::string>("2026-01-01") : std::nullopt,
                               chance(3) ? std::optional<std::string>("2026-01-01") : std::nullopt, model, make,
                               static_cast<double>(pick(4) * 100)));
      const int64_t id = (*conn)->query_value<int64_t>("SELECT MAX(id) FROM items").value();
      if (chance(40)) {
        ASSERT_TRUE((*conn)->run("INSERT INTO remote_mappings (entity_type, local_id, remote_id, updated_at) "
                                 "VALUES ('item', ?1, 'r' || ?1, '2026-01-01')",
                                 id));
      }
      if (chance(50)) {
        ASSERT_TRUE((*conn)->run("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, ?1, ?2)", id,
                                 static_cast<double>(pick(3))));
      }
      if (chance(5)) {
        const std::string sku = text_of(5);
        texts.push_back(sku);
        ASSERT_TRUE((*conn)->run("INSERT OR IGNORE INTO item_variants (item_id, sku) VALUES (?1, ?2)", id, sku));
      }
    }
  }
  // A text of the catalogue's own, or one made up.
  auto term_of = [&] {
    if (chance(30)) return text_of(4);
    const std::string& from = texts[pick(texts.size())];
    std::vector<size_t> starts;  // where each character begins
    for (size_t at = 0; at < from.size(); ++at) {
      if ((static_cast<unsigned char>(from[at]) & 0xC0) != 0x80) starts.push_back(at);
    }
    starts.push_back(from.size());
    const size_t characters = starts.size() - 1;
    const size_t first = pick(characters);
    const size_t count = 1 + pick(std::min<size_t>(4, characters - first));
    return from.substr(starts[first], starts[first + count] - starts[first]);
  };
  auto search_round = [&](int round) {
    for (int i = 0; i < 60; ++i) {
      const std::string term = term_of();
      if (text::trim(term).empty()) continue;
      SCOPED_TRACE(fmt::format("round {}, text «{}»", round, term));
      EXPECT_EQ(choices(app, term), whole_choices(app, term, 100));
      for (const bool all : {false, true}) {
        EXPECT_EQ(sales(app, term, all, 100, 0), whole_sales(app, term, all, 100, 0)) << "all=" << all;
      }
      // The products page: a random scope, order and page (its text as typed, a term of up to
      // four characters, or one of those with LIKE's wildcards around).
      static const std::vector<std::string> kScopes = {"all", "local", "marketplace"};
      static const std::vector<std::string> kSorts = {"designation", "reference", "stock", "price", "updated"};
      const std::string typed = chance(15) ? fmt::format("{}%{}", term, text_of(3)) : term;
      const Json query{{"page", 1 + static_cast<int64_t>(pick(2))},
                       {"pageSize", 10},
                       {"search", typed},
                       {"scope", kScopes[pick(kScopes.size())]},
                       {"sortBy", kSorts[pick(kSorts.size())]},
                       {"sortDirection", chance(50) ? "asc" : "desc"}};
      EXPECT_EQ(item_page(app, query), whole_item_page(app, query)) << query;
      if (::testing::Test::HasFailure()) return;
    }
  };
  search_round(0);
  // Another program rewrites columns and deletes products, the triggers keeping the indexes.
  const std::filesystem::path file = app.data_dir() / "orvanta.db";
  static const std::vector<std::string> kColumns = {"designation", "reference",     "barcode", "brand_name",
                                                    "category_name", "tags",        "vehicle_model"};
  std::string writes;
  for (int i = 0; i < 40; ++i) {
    const std::string written = text_of(6);
    texts.push_back(written);
    std::string quoted;
    for (char c : written) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    writes += fmt::format("UPDATE items SET {} = '{}' WHERE id = (SELECT id FROM items ORDER BY id LIMIT 1 OFFSET {});",
                          kColumns[pick(kColumns.size())], quoted, pick(200));
  }
  writes += fmt::format(
      "DELETE FROM items WHERE id IN (SELECT id FROM items WHERE id NOT IN (SELECT item_id FROM stock_items) AND id NOT "
      "IN (SELECT item_id FROM item_variants) ORDER BY id LIMIT 5 OFFSET {})",
      pick(50));
  foreign_sql(file, writes);
  search_round(1);
  exec_sql(app, "INSERT INTO item_search_tails(item_search_tails, rank) VALUES ('integrity-check', 1)");
}

}  // namespace
}  // namespace orv
