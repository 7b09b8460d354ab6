// The hot commands on a generated shop of real size, each called through the command table as the
// front end calls it (the answer's JSON text included), as the main seller, beside the bare SQLite
// work it needs on the same connection. Run alone with --benchmark_filter='^BM_Shop_';
// ORVANTA_SHOP_SCALE makes a smaller shop.
//
// The shop is generated once (cached under the build folder) and copied into a temporary folder
// for the run, so that the sales and invoices written here never reach the cached one.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/command_table.h"
#include "app/startup.h"
#include "bench/shop/shop_generator.h"
#include "catalog/item_page_sql.h"
#include "catalog/sales_search.h"
#include "core/text.h"
#include "core/app_state.h"
#include "core/clock.h"
#include "db/db_state.h"
#include "schema/open.h"
#include "schema/search_indexes.h"
#include "maintenance/dashboard.h"
#include "pos/pos_sales.h"
#include "sales/document_reader.h"
#include "shop_pairs.h"
#include "stock/stock_levels.h"
#include "support/app_fixture.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using bench::BareStatement;
using bench::Pairing;
using bench::RowSink;
using bench::Side;

// ---- the shop

shop::ShopOptions shop_options() { return shop::ShopOptions{.scale = shop::scale_from_env()}; }

struct BenchShop {
  test::TempDir dir;
  AppState app;
  sqlite3* handle = nullptr;

  BenchShop() {
    const fs::path source = shop::cached_shop(shop_options());
    for (const auto& entry : fs::directory_iterator(source)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    setup_app(app, dir.path());
    if (!app.db) throw std::runtime_error("the shop's database did not open");
    // The main seller: a marketplace seller signed in, no sub-account.
    run_script(
        "INSERT INTO sync_state (key, value) VALUES ('seller_id', '1') ON CONFLICT(key) DO NOTHING;"
        "UPDATE sync_state SET value = '' WHERE key IN ('subaccount_id', 'subaccount_username', 'subaccount_name',"
        " 'subaccount_role');"
        "UPDATE sync_state SET value = '[]' WHERE key = 'subaccount_permissions';");
    auto conn = app.db->lock();
    handle = (*conn)->handle();
  }

  void run_script(const std::string& sql) {
    auto conn = app.db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    if (auto r = (*conn)->exec(sql); !r) throw std::runtime_error(r.error() + " in " + sql.substr(0, 200));
  }

  int64_t value(std::string_view sql) {
    auto conn = app.db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    auto v = (*conn)->query_value<int64_t>(sql);
    if (!v) throw std::runtime_error(v.error() + " in " + std::string(sql));
    return *v;
  }

  std::vector<int64_t> ids(std::string_view sql) {
    auto conn = app.db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    auto rows = (*conn)->query_all(sql, [](const db::Row& r) { return r.get<int64_t>(0); });
    if (!rows) throw std::runtime_error(rows.error() + " in " + std::string(sql));
    return std::move(*rows);
  }

  Json ok(std::string_view name, const Json& args) {
    Json answer = run_call(app, name, &args);
    if (!answer.contains("ok")) throw std::runtime_error(std::string(name) + ": " + dump_json(answer));
    return answer["ok"];
  }
};

BenchShop& bench_shop() {
  static BenchShop shop;
  return shop;
}

// Runs `body` with the shop; a shop that cannot be had is the benchmark's error.
template <class F>
void with_shop(benchmark::State& state, F&& body) {
  try {
    body(bench_shop());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {
    }
  }
}

// The command side of a pair: `args` is rebuilt by `next` (untimed) when given.
Side command_side(BenchShop& s, std::string name, std::shared_ptr<Json> args, std::function<void()> next = {}) {
  return Side{std::move(next), [&s, name = std::move(name), args] { return run_call_text(s.app, name, args.get()); }};
}

// The baseline side: `work` runs under the database lock, as the command's body does.
Side baseline_side(BenchShop& s, std::function<std::string()> work, std::function<void()> next = {}) {
  return Side{std::move(next), [&s, work = std::move(work)] {
                auto conn = s.app.db->lock();
                if (!conn) return conn.error();
                return work();
              }};
}

// A statement (and its size hint) read to the end, bound with `bind`.
Side bare_reads(
    BenchShop& s,
    std::vector<std::pair<std::shared_ptr<BareStatement>, std::function<void(BareStatement&)>>> statements) {
  return baseline_side(s, [statements = std::move(statements)] {
    RowSink sink;
    for (const auto& [st, bind] : statements) {
      bind(*st);
      if (std::string error = st->read_all(sink); !error.empty()) return error;
    }
    benchmark::DoNotOptimize(sink);
    return std::string();
  });
}

void register_shop(const char* name, void (*fn)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// ---- generation

// The generation that wrote the cached shop, timed then: a repetition writes no shop of its own.
// A cache of an earlier version of this program, which kept no figures, is generated again once
// per run in a folder of its own.
void BM_Shop_Generate(benchmark::State& state) {
  static std::optional<shop::ShopCounts> measured;
  try {
    if (!measured) measured = shop::cached_shop_counts(shop::cached_shop(shop_options()));
    if (!measured) {
      test::TempDir dir;
      measured = shop::generate_shop(dir.path() / "shop", shop_options());
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {
    }
    return;
  }
  const shop::ShopCounts& counts = *measured;
  for (auto _ : state) state.SetIterationTime(counts.generate_ms / 1000.0);
  state.counters["command_ms"] = counts.generate_ms;
  state.counters["items"] = static_cast<double>(counts.items);
  state.counters["variants"] = static_cast<double>(counts.variants);
  state.counters["clients"] = static_cast<double>(counts.clients);
  state.counters["suppliers"] = static_cast<double>(counts.suppliers);
  state.counters["warehouses"] = static_cast<double>(counts.warehouses);
  state.counters["stock_rows"] = static_cast<double>(counts.stock_rows);
  state.counters["documents"] = static_cast<double>(counts.documents);
  state.counters["document_lines"] = static_cast<double>(counts.document_lines);
  state.counters["journal_lines"] = static_cast<double>(counts.journal_lines);
  state.counters["pos_sales"] = static_cast<double>(counts.pos_sales);
}

// ---- start-up and backup

void BM_Shop_Startup(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    const fs::path folder = s.dir.path();
    const std::string file = (folder / "orvanta.db").string();
    Side command{{}, [folder] {
                   auto db = db::open_database(folder);
                   if (!db) return std::string("{\"error\":") + dump_json(Json(db.error())) + "}";
                   db->reset();  // closing is part of a run's start-up cost as the next start sees it
                   return std::string("{\"ok\":null}");
                 }};
    Side baseline{
        {}, [file] {
          sqlite3* db = nullptr;
          if (sqlite3_open_v2(file.c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                              nullptr) != SQLITE_OK) {
            std::string error = sqlite3_errmsg(db);
            sqlite3_close(db);
            return error;
          }
          sqlite3_extended_result_codes(db, 1);
          sqlite3_busy_timeout(db, 5000);
          std::string error = bench::bare_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
          if (error.empty()) {
            RowSink sink;
            BareStatement master(db, "SELECT * FROM sqlite_master");
            error = master.read_all(sink);
          }
          sqlite3_close(db);
          return error;
        }};
    bench::measure_pairs(state, Pairing{.pairs = 5}, command, baseline);
  });
}

void BM_Shop_Backup(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    // A folder per backup (the file is named to the second), the previous one removed untimed.
    auto out = std::make_shared<std::unique_ptr<test::TempDir>>();
    auto args = std::make_shared<Json>();
    auto next_command = [out, args] {
      out->reset();
      *out = std::make_unique<test::TempDir>();
      *args = Json{{"directory", (*out)->path().string()}};
    };
    auto bare_out = std::make_shared<std::unique_ptr<test::TempDir>>();
    auto statement = std::make_shared<std::unique_ptr<BareStatement>>();
    auto next_baseline = [bare_out] {
      bare_out->reset();
      *bare_out = std::make_unique<test::TempDir>();
    };
    Side baseline = baseline_side(
        s,
        [&s, bare_out] {
          BareStatement vacuum(s.handle, "VACUUM INTO ?1");
          vacuum.bind(((*bare_out)->path() / "copie.db").string());
          return vacuum.run();
        },
        next_baseline);
    bench::measure_pairs(state, Pairing{.pairs = 5}, command_side(s, "backup_database", args, next_command), baseline);
    out->reset();
    bare_out->reset();
  });
}

// ---- the product list

constexpr int64_t kPageSize = 50;

// The list as the product screen first asks for it: its default scope (the products on the
// marketplace) by stock, largest first.
Json screen_query(int64_t page, std::optional<std::string> search) {
  return Json{{"page", page},      {"pageSize", kPageSize},   {"search", search ? *search : ""},
              {"sortBy", "stock"}, {"sortDirection", "desc"}, {"scope", "marketplace"}};
}

// The command's statements bare: the count over the filter, the page's ids, each row by id, each
// row's prices.
// `goal_ms`, when given, is printed beside the figure.
void measure_item_page(benchmark::State& state, BenchShop& s, const Json& query,
                       std::optional<double> goal_ms = std::nullopt) {
  const ItemPageSql sql = build_item_page_sql(decode<ItemPageQuery>(query).value());
  auto ids_st = std::make_shared<BareStatement>(s.handle, sql.page_ids_sql());
  auto count_st = std::make_shared<BareStatement>(s.handle, sql.kept_count_sql());
  auto row_st = std::make_shared<BareStatement>(s.handle, item_row_by_id_sql());
  auto prices_st = std::make_shared<BareStatement>(
      s.handle,
      "SELECT id, item_id, label, amount, currency_code, is_default FROM item_prices WHERE item_id = ?1 "
      "ORDER BY is_default DESC, id");
  const std::vector<std::string> params = sql.page_params();
  Side baseline = baseline_side(s, [=] {
    std::vector<int64_t> ids;
    RowSink sink;
    count_st->bind_texts(sql.params);
    std::string error = count_st->read_all(sink);
    if (error.empty()) {
      ids_st->bind_texts(params);
      error = ids_st->read_all(sink, &ids);
    }
    for (const int64_t id : ids) {
      if (!error.empty()) break;
      row_st->bind(id);
      error = row_st->read_all(sink);
    }
    for (const int64_t id : ids) {
      if (!error.empty()) break;
      prices_st->bind(id);
      error = prices_st->read_all(sink);
    }
    benchmark::DoNotOptimize(sink);
    return error;
  });
  auto args = std::make_shared<Json>(Json{{"query", query}});
  const Side command = command_side(s, "list_items_paginated", args);
  bench::measure_pairs(state, Pairing{.pairs = 30}, command, baseline);
  // The same command called again and again, as the keystrokes of a search follow one another:
  // between the pairs, the bare statements' reads of every product leave the connection's cache
  // without the pages of the command's last answer.
  std::vector<double> alone;
  for (int i = 0; i < 15; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(command.run());
    alone.push_back(bench::elapsed_ms(start));
  }
  state.counters["alone_ms"] = bench::median(alone);
  if (goal_ms) state.counters["goal_ms"] = *goal_ms;
}

// The generated catalogue's maker whose products are about 1 % of them.
const std::string kOnePercentTerm(shop::kSearchTerm);
// A text that no product holds.
const std::string kNoMatchTerm = "zzq-aucun";

void BM_Shop_ItemsFirstPage(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) { measure_item_page(state, s, screen_query(1, std::nullopt), 20); });
}

void BM_Shop_ItemsDeepPage(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) { measure_item_page(state, s, screen_query(1000, std::nullopt), 50); });
}

void BM_Shop_ItemsSearch(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) { measure_item_page(state, s, screen_query(1, kOnePercentTerm), 50); });
}

// The products screen's search at a keystroke, beside the statements that counted and sorted every
// product of the scope (the page's own before its candidates came from the indexes): a word that
// tens of thousands of products hold, texts that match nothing (three letters, two, a reference),
// and two letters. Goal: 50 ms.
void BM_Shop_ItemsSearchWord(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) { measure_item_page(state, s, screen_query(1, "filtre"), 50); });
}
void BM_Shop_ItemsSearchNoMatch(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) { measure_item_page(state, s, screen_query(1, "kzq"), 50); });
}
void BM_Shop_ItemsSearchTwoLetters(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) { measure_item_page(state, s, screen_query(1, "zq"), 50); });
}
void BM_Shop_ItemsSearchReference(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) { measure_item_page(state, s, screen_query(1, "KRV-00001"), 50); });
}

// ---- the counter's search

int64_t main_warehouse(BenchShop& s) {
  return s.value("SELECT id FROM warehouses WHERE status = 'active' ORDER BY is_default DESC, id LIMIT 1");
}

// The bare side is the command's own statements for the text: the trigram candidates, then the few
// listed and sorted (or, past the threshold, the exact hits and the names walked), then each
// product's variants.
void BM_Shop_SaleSearch(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    const int64_t warehouse = main_warehouse(s);
    const std::string term = kOnePercentTerm;
    const std::string pattern = fmt::format("%{}%", term);
    const std::string match = db::trigram_query(term).value();
    const InvoiceProductStatements& sql = invoice_product_statements();
    auto candidates = std::make_shared<BareStatement>(
        s.handle, fmt::format("{} LIMIT {}", sql.candidates, db::kSortedSaleCandidates + 1));
    auto listed = std::make_shared<BareStatement>(s.handle, sql.listed);
    auto exact = std::make_shared<BareStatement>(s.handle, sql.exact_hits);
    auto walked = std::make_shared<BareStatement>(s.handle, sql.walked);
    auto variants = std::make_shared<BareStatement>(s.handle, kInvoiceProductVariantSql);
    Side baseline = baseline_side(s, [=] {
      RowSink sink;
      std::vector<int64_t> found;
      candidates->bind(match, pattern);
      std::string error = candidates->read_all(sink, &found);
      std::vector<int64_t> ids;
      if (error.empty() && static_cast<int64_t>(found.size()) <= db::kSortedSaleCandidates) {
        std::string list = "[";
        for (const int64_t id : found) list += (list.size() > 1 ? "," : "") + std::to_string(id);
        list += "]";
        listed->bind(warehouse, pattern, false, true, term, 30, 0, list);
        error = listed->read_all(sink, &ids);
      } else if (error.empty()) {
        exact->bind(warehouse, pattern, false, true, term, 30, 0);
        error = exact->read_all(sink, &ids);
        if (error.empty() && ids.size() < 30) {
          walked->bind(warehouse, pattern, false, true, term, 30 - static_cast<int64_t>(ids.size()), 0, match);
          error = walked->read_all(sink, &ids);
        }
      }
      for (const int64_t id : ids) {
        if (!error.empty()) break;
        variants->bind(warehouse, id);
        error = variants->read_all(sink);
      }
      benchmark::DoNotOptimize(sink);
      return error;
    });
    auto args = std::make_shared<Json>(Json{{"query",
                                             {{"search", term},
                                              {"warehouseId", warehouse},
                                              {"includeOutOfStock", false},
                                              {"includeServices", true},
                                              {"limit", 30},
                                              {"offset", 0}}}});
    bench::measure_pairs(state, Pairing{.pairs = 30}, command_side(s, "list_invoice_products", args), baseline);
  });
}

// The till and the invoice line with an empty box (at opening, after each sale, on a cleared box)
// and with one letter, beside the statement that sorted the whole catalogue for them. Goal: a
// keystroke's answer within 150 ms.
// `scanned`: the text is the barcode of the first product that has one, as a scanner types it.
void measure_sale_box(benchmark::State& state, std::optional<std::string> term, bool scanned = false) {
  with_shop(state, [&](BenchShop& s) {
    const int64_t warehouse = main_warehouse(s);
    if (scanned) {
      auto conn = s.app.db->lock();
      term = (*conn)->query_value<std::string>("SELECT barcode FROM items WHERE barcode <> '' ORDER BY id LIMIT 1").value();
    }
    std::optional<std::string> pattern;
    if (term) pattern = fmt::format("%{}%", *term);
    auto sorted = std::make_shared<BareStatement>(s.handle, kInvoiceProductSql);
    Side whole = baseline_side(s, [=] {
      RowSink sink;
      sorted->bind(warehouse, pattern, false, true, term, 30, 0);
      std::string error = sorted->read_all(sink);
      benchmark::DoNotOptimize(sink);
      return error;
    });
    Json query = {{"warehouseId", warehouse}, {"includeOutOfStock", false}, {"includeServices", true}, {"limit", 30}};
    if (term) query["search"] = *term;
    bench::measure_pairs(state, Pairing{.pairs = 20},
                         command_side(s, "list_invoice_products", std::make_shared<Json>(Json{{"query", query}})),
                         whole);
    state.counters["goal_ms"] = 150;
  });
}

void BM_Shop_SaleEmptyBox(benchmark::State& state) { measure_sale_box(state, std::nullopt); }
void BM_Shop_SaleOneLetter(benchmark::State& state) { measure_sale_box(state, "p"); }
// Two letters that match little: the names' walk goes far before its page is full.
void BM_Shop_SaleTwoLetters(benchmark::State& state) { measure_sale_box(state, "zq"); }
// A word that thousands of products hold, all of them late in the names' order.
void BM_Shop_SaleWord(benchmark::State& state) { measure_sale_box(state, "Roulement"); }
// A scanned code.
void BM_Shop_SaleCode(benchmark::State& state) { measure_sale_box(state, std::nullopt, true); }

// The header search's four reads, one after another as the window runs them, for a text: two
// letters that match little, two letters that match much, an invoice's number and a product's
// reference. command_ms is the four answers' time; each read's own time is printed beside it
// (clients_ms, items_ms, invoices_ms, quotes_ms). The screen asks nothing below two characters.
// The bare side reads the same rows by the plain statements of the four lists, with no search
// index: every client, product and document of the type tested with the commands' own test, in
// their order, cut to five (the documents' ids only).
// Goal: 150 ms for the four.
void measure_header_search(benchmark::State& state, const std::string& text) {
  with_shop(state, [&](BenchShop& s) {
    const std::vector<std::pair<std::string, Json>> asked{
        {"search_clients", {{"search", text}, {"limit", 5}}},
        {"search_items", {{"search", text}, {"limit", 5}}},
        {"search_documents", {{"docType", "invoice"}, {"search", text}, {"limit", 5}}},
        {"search_documents", {{"docType", "quote"}, {"search", text}, {"limit", 5}}}};
    auto each = std::make_shared<std::vector<std::vector<double>>>(asked.size());
    Side reads{{}, [&s, asked, each] {
                 std::string first;
                 for (size_t i = 0; i < asked.size(); ++i) {
                   const auto started = std::chrono::steady_clock::now();
                   std::string answer = run_call_text(s.app, asked[i].first, &asked[i].second);
                   (*each)[i].push_back(bench::elapsed_ms(started));
                   if (!bench::is_ok_answer(answer)) return answer;
                   if (first.empty()) first = std::move(answer);
                 }
                 return first;
               }};
    auto clients = std::make_shared<BareStatement>(
        s.handle,
        "SELECT id, company_name, contact_name, address, phone, email, nif, nis, ai, rc, notes, created_at, "
        "external_key, remote_id, remote_source, client_scope, sync_locked, merged_into_id, archived_at FROM clients "
        "NOT INDEXED WHERE is_system=0 AND archived_at IS NULL AND merged_into_id IS NULL AND NOT "
        "(COALESCE(company_name, '') = '' AND contact_name = 'Client Miravex' AND COALESCE(TRIM(email), '') = '' AND "
        "COALESCE(TRIM(phone), '') = '') AND holds_folded(?1, contact_name, company_name, nif, phone) ORDER BY "
        "contact_name COLLATE NOCASE, id LIMIT 5");
    auto items = std::make_shared<BareStatement>(
        s.handle,
        "SELECT i.id, i.reference, i.designation, i.category_id, i.category_name, COALESCE(i.tracking_mode,'none'), "
        "COALESCE(i.purchase_cost,0), i.unit_price_ht, i.unit FROM items i NOT INDEXED WHERE i.archived_at IS NULL "
        "AND i.deleted_at IS NULL AND holds_folded(?1, i.designation, i.reference) ORDER BY i.designation COLLATE "
        "NOCASE, i.id LIMIT 5");
    const char* documents_sql =
        "SELECT d.id FROM documents d NOT INDEXED LEFT JOIN clients c ON c.id = d.client_id WHERE d.doc_type = ?1 AND "
        "(instr(fold_case(d.number), ?2) > 0 OR instr(fold_case(COALESCE(c.contact_name, '')), ?2) > 0) ORDER BY "
        "d.issue_date DESC, d.id DESC LIMIT 5";
    auto invoices = std::make_shared<BareStatement>(s.handle, documents_sql);
    auto quotes = std::make_shared<BareStatement>(s.handle, documents_sql);
    const std::string folded = text::fold_case(text);
    const std::vector<std::pair<std::shared_ptr<BareStatement>, std::function<void(BareStatement&)>>> statements{
        {clients, [folded](BareStatement& st) { st.bind(folded); }},
        {items, [folded](BareStatement& st) { st.bind(folded); }},
        {invoices, [folded](BareStatement& st) { st.bind("invoice", folded); }},
        {quotes, [folded](BareStatement& st) { st.bind("quote", folded); }}};
    // The two sides give the same rows, or the figures compare nothing.
    for (size_t i = 0; i < asked.size(); ++i) {
      std::vector<int64_t> answered;
      for (const Json& row : s.ok(asked[i].first, asked[i].second)) answered.push_back(row["id"].get<int64_t>());
      std::vector<int64_t> bare_ids;
      RowSink sink;
      statements[i].second(*statements[i].first);
      if (std::string error = statements[i].first->read_all(sink, &bare_ids); !error.empty()) {
        throw std::runtime_error(error);
      }
      if (answered != bare_ids) {
        throw std::runtime_error(fmt::format("{} « {} »: {} rows, the plain statement {}", asked[i].first, text,
                                             answered.size(), bare_ids.size()));
      }
    }
    Side bare = bare_reads(s, statements);
    bench::measure_pairs(state, Pairing{.pairs = 10}, reads, bare);
    const char* names[] = {"clients_ms", "items_ms", "invoices_ms", "quotes_ms"};
    for (size_t i = 0; i < asked.size(); ++i) state.counters[names[i]] = bench::median((*each)[i]);
    state.counters["goal_ms"] = 150;
  });
}

void BM_Shop_HeaderSearchTwoLetters(benchmark::State& state) { measure_header_search(state, "zq"); }
void BM_Shop_HeaderSearchTwoCommonLetters(benchmark::State& state) { measure_header_search(state, "ra"); }
void BM_Shop_HeaderSearchInvoiceNumber(benchmark::State& state) { measure_header_search(state, "FAC000123"); }
void BM_Shop_HeaderSearchReference(benchmark::State& state) { measure_header_search(state, "KRV-000002A"); }

// ---- the whole lists

auto unbound = [](BareStatement& st) { st.bind(); };

void BM_Shop_ListClients(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    Side baseline = bare_reads(
        s, {{std::make_shared<BareStatement>(s.handle, "SELECT COUNT(*) FROM clients"), unbound},
            {std::make_shared<BareStatement>(
                 s.handle,
                 "SELECT id, company_name, contact_name, address, phone, email, nif, nis, ai, rc, notes, created_at, "
                 "external_key, remote_id, remote_source, client_scope, sync_locked, merged_into_id, archived_at "
                 "FROM clients WHERE is_system=0 AND archived_at IS NULL AND merged_into_id IS NULL"
                 " AND NOT (COALESCE(company_name, '') = '' AND contact_name = 'Client Miravex'"
                 " AND COALESCE(TRIM(email), '') = '' AND COALESCE(TRIM(phone), '') = '')"),
             unbound}});
    bench::measure_pairs(state, Pairing{.pairs = 30, .memory = true},
                         command_side(s, "list_clients", std::make_shared<Json>(Json::object())), baseline);
  });
}

void BM_Shop_ListInvoices(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    auto invoices = [](BareStatement& st) { st.bind("invoice"); };
    Side baseline = bare_reads(s, {{std::make_shared<BareStatement>(s.handle, kDocumentsByTypeQuery), invoices},
                                   {std::make_shared<BareStatement>(s.handle, kListedDocumentLinesQuery), invoices}});
    bench::measure_pairs(state, Pairing{.pairs = 30, .memory = true},
                         command_side(s, "list_documents", std::make_shared<Json>(Json{{"docType", "invoice"}})),
                         baseline);
  });
}

// The invoices' list as the screen pages it: the first page, the page after the row before the
// middle one, the last from the end, and the middle page by its offset; beside the statement that
// read the same window by offset with every document's columns. Goal: 50 ms.
constexpr std::string_view kInvoicesByOffsetSql =
    "SELECT d.id, d.number, d.client_id, c.contact_name, d.issue_date, d.status, d.total_ttc FROM documents d "
    "LEFT JOIN clients c ON c.id = d.client_id LEFT JOIN currencies cur ON cur.code = d.currency_code "
    "LEFT JOIN document_issue_parties p ON p.document_id = d.id WHERE d.doc_type = 'invoice' "
    "ORDER BY d.issue_date DESC, d.id DESC LIMIT 50 OFFSET ?1";

void measure_invoice_page(benchmark::State& state, int depth) {
  with_shop(state, [&](BenchShop& s) {
    const int64_t total = s.value("SELECT COUNT(*) FROM documents WHERE doc_type = 'invoice'");
    const int64_t offset = depth == 0 ? 0 : depth == 2 ? ((total - 1) / 50) * 50 : (total / 2 / 50) * 50;
    Json args = {{"docType", "invoice"}, {"search", nullptr}, {"limit", 50}, {"offset", offset}};
    if (depth == 1) {
      const Json before = s.ok("list_documents_paginated", {{"docType", "invoice"}, {"limit", 1}, {"offset", offset - 1}});
      const Json& row = before["rows"][0];
      args["after"] = {{"issueDate", row["issueDate"]}, {"id", row["id"]}};
    }
    if (depth == 2) {
      args["fromEnd"] = true;
      args["limit"] = total - offset;
    }
    Side whole = bare_reads(s, {{std::make_shared<BareStatement>(s.handle, kInvoicesByOffsetSql),
                                 [offset](BareStatement& st) { st.bind(offset); }}});
    bench::measure_pairs(state, Pairing{.pairs = 10},
                         command_side(s, "list_documents_paginated", std::make_shared<Json>(args)), whole);
    state.counters["offset"] = static_cast<double>(offset);
    state.counters["goal_ms"] = 50;
  });
}
void BM_Shop_InvoicesPageFirst(benchmark::State& state) { measure_invoice_page(state, 0); }
void BM_Shop_InvoicesPageMiddle(benchmark::State& state) { measure_invoice_page(state, 1); }
void BM_Shop_InvoicesPageLast(benchmark::State& state) { measure_invoice_page(state, 2); }
void BM_Shop_InvoicesPageMiddleByOffset(benchmark::State& state) { measure_invoice_page(state, 3); }

// « Ventes de la journée » for the shop's last day of sales, beside its bare statement (a range of
// idx_pos_sales_created_at; `whole_ms` is the same statement made to walk every sale ever made, as
// it did before that index). Goal: 50 ms.
void BM_Shop_DaySales(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    std::string day;
    {
      auto conn = s.app.db->lock();
      if (!conn) throw std::runtime_error(conn.error());
      day = (*conn)->query_value<std::string>("SELECT substr(MAX(created_at), 1, 10) FROM pos_sales").value_or("");
    }
    const std::string from = day + " 00:00:00", to = day + " 23:59:59";
    auto span = [from, to](BareStatement& st) { st.bind(from, to); };
    Side bare = bare_reads(
        s, {{std::make_shared<BareStatement>(s.handle, "SELECT " ORV_POS_SALE_COLUMNS
                                                       " FROM pos_sales INDEXED BY idx_pos_sales_created_at WHERE "
                                                       "created_at >= ?1 AND created_at < ?2 ORDER BY id DESC"),
             span}});
    bench::measure_pairs(state, Pairing{.pairs = 30},
                         command_side(s, "list_pos_sales", std::make_shared<Json>(Json{{"from", from}, {"to", to}})),
                         bare);
    std::vector<double> walks;
    BareStatement walk(s.handle, "SELECT " ORV_POS_SALE_COLUMNS
                                 " FROM pos_sales NOT INDEXED WHERE created_at >= ?1 AND created_at < ?2 "
                                 "ORDER BY id DESC");
    for (int k = 0; k < 10; ++k) {
      RowSink sink;
      span(walk);
      const auto started = std::chrono::steady_clock::now();
      if (std::string error = walk.read_all(sink); !error.empty()) throw std::runtime_error(error);
      walks.push_back(bench::elapsed_ms(started));
    }
    state.counters["whole_ms"] = bench::median(walks);
    state.counters["goal_ms"] = 50;
  });
}

void BM_Shop_GetInvoice(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    const int64_t id = s.value(fmt::format("SELECT id FROM documents WHERE doc_type = 'invoice' AND number = '{}'",
                                           shop::kTenLineInvoiceNumber));
    if (s.value(fmt::format("SELECT COUNT(*) FROM document_lines WHERE document_id = {}", id)) != 10) {
      throw std::runtime_error("the ten-line invoice has another number of lines");
    }
    auto by_id = [id](BareStatement& st) { st.bind(id); };
    Side baseline = bare_reads(s, {{std::make_shared<BareStatement>(s.handle, kDocumentByIdQuery), by_id},
                                   {std::make_shared<BareStatement>(s.handle, kDocumentLinesQuery), by_id}});
    bench::measure_pairs(state, Pairing{.pairs = 200},
                         command_side(s, "get_document", std::make_shared<Json>(Json{{"id", id}})), baseline);
  });
}

void BM_Shop_StockLevels(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    Side baseline =
        bare_reads(s, {{std::make_shared<BareStatement>(s.handle, "SELECT COUNT(*) FROM stock_items"), unbound},
                       {std::make_shared<BareStatement>(s.handle, kStockLevelsSql),
                        [](BareStatement& st) { st.bind(nullptr, nullptr); }}});
    bench::measure_pairs(
        state, Pairing{.pairs = 30, .memory = true},
        command_side(s, "get_stock", std::make_shared<Json>(Json{{"warehouseId", nullptr}, {"search", nullptr}})),
        baseline);
  });
}

// The stock page (50 rows) as the screen reads it at its first, middle and last page: the first
// page, the page after the row before the middle one, the page from the end; beside the statement
// that sorted every stock row for the same window. Depth 3: the first page of the 1 % search;
// depth 4: the first page of a search that matches nothing; depth 6: the first page of a word that
// tens of thousands of products hold, most of them late in the names' order.
// Goal: 50 ms.
void measure_stock_page(benchmark::State& state, int depth) {
  with_shop(state, [&](BenchShop& s) {
    const Json search = depth == 3   ? Json(kOnePercentTerm)
                        : depth == 4 ? Json(kNoMatchTerm)
                        : depth == 6 ? Json("filtre")
                                     : Json(nullptr);
    const int64_t total = s.ok("get_stock_summary", {{"warehouseId", nullptr}, {"search", search}})["total"];
    const int64_t offset = depth == 1 ? (total / 2 / 50) * 50 : depth == 2 || depth == 5 ? ((total - 1) / 50) * 50 : 0;
    Json args = {{"warehouseId", nullptr}, {"search", search}, {"limit", 50}, {"offset", offset}};
    if (depth == 0 || depth >= 3) args["indicators"] = false;
    if (depth == 2) {
      args["fromEnd"] = true;
      args["limit"] = total - offset;
    }
    if (depth == 1) {
      const Json before = s.ok("get_stock_page", {{"limit", 1}, {"offset", offset - 1}, {"indicators", false}});
      const Json& row = before["rows"][0];
      args["after"] = {
          {"designation", row["designation"]}, {"itemId", row["itemId"]}, {"warehouseId", row["warehouseId"]}};
    }
    auto sorted = std::make_shared<BareStatement>(s.handle, kStockPageSql);
    const std::optional<std::string> text = search.is_null() ? std::optional<std::string>() : search.get<std::string>();
    Side whole = bare_reads(s, {{sorted, [offset, text](BareStatement& st) {
                                   if (text) {
                                     st.bind(nullptr, *text, 50, offset);
                                   } else {
                                     st.bind(nullptr, nullptr, 50, offset);
                                   }
                                 }}});
    bench::measure_pairs(state, Pairing{.pairs = 10}, command_side(s, "get_stock_page", std::make_shared<Json>(args)),
                         whole);
    state.counters["offset"] = static_cast<double>(offset);
    state.counters["scale"] = shop_options().scale;
    state.counters["goal_ms"] = 50;
  });
}
void BM_Shop_StockPageFirst(benchmark::State& state) { measure_stock_page(state, 0); }
void BM_Shop_StockPageMiddle(benchmark::State& state) { measure_stock_page(state, 1); }
void BM_Shop_StockPageLast(benchmark::State& state) { measure_stock_page(state, 2); }
void BM_Shop_StockPageSearch(benchmark::State& state) { measure_stock_page(state, 3); }
void BM_Shop_StockPageNoMatch(benchmark::State& state) { measure_stock_page(state, 4); }
void BM_Shop_StockPageCommonWord(benchmark::State& state) { measure_stock_page(state, 6); }

// The overview's indicators, read once per filter (and after a stock write), not at every page:
// every row, then the 1 % search. No goal of their own: they are not a page.
void measure_stock_summary(benchmark::State& state, bool searched) {
  with_shop(state, [&](BenchShop& s) {
    auto args = std::make_shared<Json>(
        Json{{"warehouseId", nullptr}, {"search", searched ? Json(kOnePercentTerm) : Json(nullptr)}});
    bench::measure_pairs(state, Pairing{.pairs = 10}, command_side(s, "get_stock_summary", args),
                         Side{{}, [] { return std::string(); }});
    state.counters["scale"] = shop_options().scale;
  });
}
void BM_Shop_StockSummary(benchmark::State& state) { measure_stock_summary(state, false); }
void BM_Shop_StockSummarySearch(benchmark::State& state) { measure_stock_summary(state, true); }

// The ledger page (50 lines) as the screen reads it at its first, middle and last page: the first
// page, the page after the line before the middle one (its place and balance from the page
// before), the last page after the place the summary gives; beside the whole ledger read and
// sorted (the full list's command). Goal: 50 ms.
void measure_ledger_page(benchmark::State& state, int depth) {
  with_shop(state, [&](BenchShop& s) {
    // Depth 3: the first page of the account with the fewest lines; 4: of an account with none; 5:
    // the last page by its offset alone.
    Json account = nullptr;
    if (depth == 3) {
      account =
          s.value("SELECT account_id FROM journal_lines GROUP BY account_id ORDER BY COUNT(*), account_id LIMIT 1");
    }
    if (depth == 4) {
      account =
          s.value("SELECT id FROM accounts WHERE id NOT IN (SELECT account_id FROM journal_lines) ORDER BY id LIMIT 1");
    }
    const Json none = {{"accountId", account}, {"fromDate", nullptr}, {"toDate", nullptr}};
    Json asked = none;
    asked["limit"] = 50;
    const Json summary = s.ok("get_ledger_summary", asked);
    const int64_t total = summary["total"].get<int64_t>();
    const int64_t offset = depth == 1 ? (total / 2 / 50) * 50 : depth == 2 || depth == 5 ? ((total - 1) / 50) * 50 : 0;
    auto args = std::make_shared<Json>(none);
    (*args)["limit"] = 50;
    (*args)["offset"] = offset;
    (*args)["count"] = false;
    if (depth == 1) {
      Json before = none;
      before["limit"] = 1;
      before["offset"] = offset - 1;
      const Json row = s.ok("list_ledger_paginated", before)["rows"][0];
      (*args)["after"] = {{"entryDate", row["entryDate"]},
                          {"entryId", row["entryId"]},
                          {"lineId", row["lineId"]},
                          {"balance", row["balance"]}};
    }
    if (depth == 2) (*args)["after"] = summary["lastPageAfter"];
    auto whole = std::make_shared<Json>(none);
    Side sorted{{}, [&s, whole] {
                  std::string answer = run_call_text(s.app, "list_ledger", whole.get());
                  return bench::is_ok_answer(answer) ? std::string() : answer;
                }};
    bench::measure_pairs(state, Pairing{.pairs = 10}, command_side(s, "list_ledger_paginated", args), sorted);
    state.counters["offset"] = static_cast<double>(offset);
    state.counters["scale"] = shop_options().scale;
    state.counters["goal_ms"] = 50;
  });
}
void BM_Shop_LedgerPageFirst(benchmark::State& state) { measure_ledger_page(state, 0); }
void BM_Shop_LedgerPageMiddle(benchmark::State& state) { measure_ledger_page(state, 1); }
void BM_Shop_LedgerPageLast(benchmark::State& state) { measure_ledger_page(state, 2); }
void BM_Shop_LedgerPageFewLines(benchmark::State& state) { measure_ledger_page(state, 3); }
void BM_Shop_LedgerPageNoLine(benchmark::State& state) { measure_ledger_page(state, 4); }
// The last page by its offset alone, as a page the screen never met is read: every line before it
// walked for the balance. Beyond the goal on a large ledger: the screens reach it after a place.
void BM_Shop_LedgerPageLastByOffset(benchmark::State& state) { measure_ledger_page(state, 5); }

// The ledger's number of lines and the place before its last page, read once per filter: one walk
// of every line's place and amounts. No goal of its own: it is not a page.
void BM_Shop_LedgerSummary(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    auto args =
        std::make_shared<Json>(Json{{"accountId", nullptr}, {"fromDate", nullptr}, {"toDate", nullptr}, {"limit", 50}});
    bench::measure_pairs(state, Pairing{.pairs = 10}, command_side(s, "get_ledger_summary", args),
                         Side{{}, [] { return std::string(); }});
    state.counters["scale"] = shop_options().scale;
  });
}

// ---- the books and the dashboard

void BM_Shop_TrialBalance(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
#define ORV_BENCH_COUNTED_ENTRY                                                                 \
  "(e.status = 'posted' OR (e.status = 'reversed' AND EXISTS (SELECT 1 FROM journal_entries c " \
  "WHERE c.reverses_entry_id = e.id)))"
    Side baseline = bare_reads(
        s, {{std::make_shared<BareStatement>(
                 s.handle,
                 "SELECT a.id, a.code, a.name, COALESCE(SUM(CASE WHEN " ORV_BENCH_COUNTED_ENTRY
                 " THEN l.debit ELSE 0 END), 0), COALESCE(SUM(CASE WHEN " ORV_BENCH_COUNTED_ENTRY
                 " THEN l.credit ELSE 0 END), 0) FROM accounts a LEFT JOIN journal_lines l ON l.account_id = a.id "
                 "LEFT JOIN journal_entries e ON e.id = l.entry_id GROUP BY a.id ORDER BY a.code"),
             unbound}});
#undef ORV_BENCH_COUNTED_ENTRY
    bench::measure_pairs(state, Pairing{.pairs = 30},
                         command_side(s, "get_trial_balance", std::make_shared<Json>(Json::object())), baseline);
  });
}

// The dashboard's own statements: each month's issued invoices and completed counter sales, the
// dates no month's range holds, then the three counts. Goal: 50 ms.
void BM_Shop_Dashboard(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    const std::string today = local_date_today();
    const std::string year = today.substr(0, 4);
    std::vector<std::pair<std::shared_ptr<BareStatement>, std::function<void(BareStatement&)>>> statements;
    auto invoices = std::make_shared<BareStatement>(s.handle, std::string(kDashboardInvoiceMonthSql));
    auto sales = std::make_shared<BareStatement>(s.handle, std::string(kDashboardSaleMonthSql));
    for (int m = 1; m <= 12; ++m) {
      const std::string month = fmt::format("{}-{:02d}", year, m);
      std::string past = month;
      past.back() = static_cast<char>(past.back() + 1);
      statements.emplace_back(invoices, [month, past](BareStatement& st) { st.bind(month, past); });
      statements.emplace_back(sales, [month](BareStatement& st) { st.bind(month + "-01"); });
    }
    statements.emplace_back(std::make_shared<BareStatement>(s.handle, std::string(kDashboardOtherDatesSql)),
                            [year, today](BareStatement& st) { st.bind(year, today.substr(0, 7)); });
    for (const std::string_view sql :
         {std::string_view("SELECT COUNT(*) FROM documents WHERE doc_type='invoice'"),
          std::string_view("SELECT COUNT(*) FROM documents WHERE doc_type='invoice' AND status IN ('sent','overdue')"),
          kDashboardClientCountSql}) {
      statements.emplace_back(std::make_shared<BareStatement>(s.handle, std::string(sql)), unbound);
    }
    if (s.value("SELECT COUNT(*) FROM pos_sales WHERE status = 'completed'") == 0) {
      throw std::runtime_error("the shop has no counter sale for the dashboard to count");
    }
    bench::measure_pairs(state, Pairing{.pairs = 30},
                         command_side(s, "get_dashboard_stats", std::make_shared<Json>(Json::object())),
                         bare_reads(s, std::move(statements)));
    state.counters["goal_ms"] = 50;
  });
}

// ---- the writes

struct Product {
  int64_t id;
  std::string designation;
  double price;
};

// Live products without variants, `n` of them spread over the catalogue.
std::vector<Product> plain_products(BenchShop& s, std::string_view extra_condition, int n) {
  auto conn = s.app.db->lock();
  auto rows = (*conn)->query_all(
      fmt::format("SELECT i.id, i.designation, i.unit_price_ht FROM items i WHERE i.archived_at IS NULL AND "
                  "i.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM item_variants v WHERE v.item_id = i.id) {} "
                  "ORDER BY (i.id * 7919) % 100003 LIMIT {}",
                  extra_condition, n),
      [](const db::Row& r) -> Result<Product> {
        return Product{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1)), TRY(r.get<double>(2))};
      });
  if (!rows) throw std::runtime_error(rows.error());
  if (rows->empty()) throw std::runtime_error("no product to sell");
  return std::move(*rows);
}

// The `n` products of round `r`: every round takes the next ones, round after round.
std::vector<const Product*> cart(const std::vector<Product>& products, size_t r, size_t n) {
  std::vector<const Product*> picked;
  for (size_t i = 0; i < n; ++i) picked.push_back(&products[(r * n + i) % products.size()]);
  return picked;
}

void BM_Shop_SaveInvoice(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    const std::vector<Product> products = plain_products(s, "", 1000);
    const int64_t client = s.value(
        "SELECT id FROM clients WHERE is_system = 0 AND archived_at IS NULL AND merged_into_id IS NULL "
        "ORDER BY id LIMIT 1");
    const bool ifu = s.value("SELECT COUNT(*) FROM company WHERE id = 1 AND fiscal_regime = 'ifu'") > 0;
    const double rate = ifu ? 0 : 19;
    auto round = std::make_shared<size_t>(0);
    auto lines_of = [products](size_t r) { return cart(products, r, 10); };
    auto args = std::make_shared<Json>();
    auto next_command = [=] {
      Json lines = Json::array();
      int position = 0;
      for (const Product* p : lines_of((*round)++)) {
        lines.push_back({{"itemId", p->id},
                         {"position", position++},
                         {"designation", p->designation},
                         {"quantity", 2},
                         {"unitPriceHt", p->price},
                         {"taxRate", rate},
                         {"lineTotalHt", 0},
                         {"lineTotalTtc", 0}});
      }
      *args = Json{{"input",
                    {{"docType", "invoice"},
                     {"clientId", client},
                     {"currencyCode", "DZD"},
                     {"issueDate", "2026-12-16"},
                     {"dueDate", nullptr},
                     {"status", "draft"},
                     {"notes", nullptr},
                     {"lines", lines}}}};
    };
    auto counter =
        std::make_shared<BareStatement>(s.handle, "SELECT next_seq FROM document_counters WHERE doc_type = ?1");
    auto bump = std::make_shared<BareStatement>(
        s.handle, "UPDATE document_counters SET next_seq = next_seq + 1 WHERE doc_type = ?1");
    auto document = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO documents (doc_type, number, client_id, currency_code, issue_date, due_date, status,"
        " subtotal_ht, tax_total, total_ttc, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    auto line = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO document_lines (document_id, item_id, variant_id, sku, position, designation, quantity,"
        " unit_price_ht, tax_rate, line_total_ht, line_total_ttc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11)");
    auto bare_round = std::make_shared<size_t>(0);
    auto picked = std::make_shared<std::vector<const Product*>>();
    Side baseline = baseline_side(
        s,
        [=, &s] {
          return bench::bare_transaction(s.handle, "BEGIN IMMEDIATE", [&]() -> std::string {
            counter->bind("invoice");
            const std::optional<int64_t> seq = counter->value();
            if (!seq) return "no counter";
            bench::BareSteps steps;
            bump->bind("invoice");
            steps.run(*bump);
            double ht = 0;
            for (const Product* p : *picked) ht += 2 * p->price;
            const double tax = ht * rate / 100;
            document->bind("invoice", fmt::format("FAC{:06}", *seq), client, "DZD", "2026-12-16", nullptr, "draft", ht,
                           tax, ht + tax, nullptr);
            steps.run(*document);
            const int64_t id = sqlite3_last_insert_rowid(s.handle);
            int64_t position = 0;
            for (const Product* p : *picked) {
              line->bind(id, p->id, nullptr, nullptr, position++, p->designation, 2.0, p->price, rate, 2 * p->price,
                         2 * p->price * (1 + rate / 100));
              steps.run(*line);
            }
            return steps.error;
          });
        },
        [=] { *picked = lines_of((*bare_round)++); });
    bench::measure_pairs(state, Pairing{.pairs = 200, .p99 = true},
                         command_side(s, "create_document", args, next_command), baseline);
  });
}

void BM_Shop_CounterSale(benchmark::State& state) {
  with_shop(state, [&](BenchShop& s) {
    const int64_t warehouse = main_warehouse(s);
    const int64_t cashier = s.ok("get_pos_cashier_user", Json::object()).get<int64_t>();
    int64_t session = 0;
    const Json open = s.ok("get_open_cashier_session", Json{{"cashierUserId", cashier}});
    if (open.is_object()) {
      session = open["id"].get<int64_t>();
    } else {
      session = s.ok("open_cashier_session",
                     {{"input", {{"cashierUserId", cashier}, {"warehouseId", warehouse}, {"openingCash", 0}}}})["id"]
                    .get<int64_t>();
    }
    const int64_t sale_warehouse =
        s.value(fmt::format("SELECT warehouse_id FROM cashier_sessions WHERE id = {}", session));
    const std::vector<Product> products = plain_products(
        s,
        fmt::format("AND EXISTS (SELECT 1 FROM stock_items si WHERE si.item_id = i.id AND si.warehouse_id = {})",
                    sale_warehouse),
        600);
    // Enough stock for every sale of the run in this copy of the shop.
    {
      std::string ids;
      for (const Product& p : products) ids += (ids.empty() ? "" : ",") + std::to_string(p.id);
      s.run_script(
          fmt::format("UPDATE stock_items SET quantity = quantity + 100000 WHERE warehouse_id = {} AND "
                      "item_id IN ({})",
                      sale_warehouse, ids));
    }
    const int64_t client = s.value(
        "SELECT id FROM clients WHERE is_system = 0 AND archived_at IS NULL AND merged_into_id IS NULL "
        "ORDER BY id LIMIT 1 OFFSET 10");
    auto round = std::make_shared<size_t>(0);
    auto lines_of = [products](size_t r) { return cart(products, r, 3); };
    auto args = std::make_shared<Json>();
    auto next_command = [=] {
      Json lines = Json::array();
      for (const Product* p : lines_of((*round)++)) {
        lines.push_back({{"itemId", p->id},
                         {"variantId", nullptr},
                         {"sku", nullptr},
                         {"quantity", 1},
                         {"unitPriceHt", p->price},
                         {"taxRate", 19}});
      }
      *args = Json{{"input",
                    {{"sessionId", session},
                     {"cashierUserId", cashier},
                     {"clientId", client},
                     {"lines", lines},
                     {"payment", {{"paymentMethod", "cash"}, {"amountReceived", 10000000}}}}}};
    };

    const int64_t journal = s.value("SELECT id FROM accounting_journals WHERE code = 'VE'");
    const int64_t cash_account = s.value("SELECT id FROM accounts WHERE code = '530000'");
    const int64_t sales_account = s.value("SELECT id FROM accounts WHERE code = '700000'");
    const int64_t vat_account = s.value("SELECT id FROM accounts WHERE code = '445700'");
    auto sale = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id, status, "
        "subtotal_ht, tax_total, total_ttc, payment_status, stock_applied) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'completed', ?6, ?7, ?8, 'paid', 1)");
    auto movement = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, source_type, "
        "source_id, notes, user_id, validated_at) VALUES (?1, 'exit', ?2, datetime('now'), 'validated', 'pos_sale', "
        "?3, 'Sortie de stock par vente POS', ?4, datetime('now'))");
    auto sale_line = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO pos_sale_lines (sale_id, item_id, variant_id, designation, sku, quantity, unit_price_ht, "
        "tax_rate, line_total_ht, line_total_ttc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    auto movement_line = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO stock_movement_lines (movement_id, item_id, variant_id, sku, quantity, unit_cost) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    auto take =
        std::make_shared<BareStatement>(s.handle,
                                        "UPDATE stock_items SET quantity = quantity - ?1, updated_at = datetime('now') "
                                        "WHERE warehouse_id = ?2 AND item_id = ?3 AND quantity >= ?1");
    auto payment = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO pos_payments (sale_id, session_id, payment_method, amount, amount_received, change_amount, "
        "reference, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    auto cash = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, payment_method, amount, "
        "reference, reason) VALUES (?1, ?2, 'sale', 'cash', ?3, ?4, 'Vente POS')");
    auto entry = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO journal_entries (journal_id, entry_date, reference, description, source_type, source_id, "
        "status, total_debit, total_credit, posted_at) VALUES (?1, date('now'), ?2, 'Vente POS', 'pos_sale', ?3, "
        "'posted', ?4, ?4, datetime('now'))");
    auto entry_line = std::make_shared<BareStatement>(
        s.handle, "INSERT INTO journal_lines (entry_id, account_id, label, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)");
    auto queue = std::make_shared<BareStatement>(
        s.handle,
        "INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, sync_id) "
        "VALUES ('pos_sale', ?1, 'upsert', datetime('now'), lower(hex(randomblob(16))))");
    // A repetition goes on from the numbers the earlier ones left in this copy of the shop.
    auto bare_round = std::make_shared<size_t>(static_cast<size_t>(
        s.value("SELECT COALESCE(MAX(CAST(substr(sale_number, 6) AS INTEGER)) + 1, 0) FROM pos_sales "
                "WHERE sale_number LIKE 'BASE-%'")));
    auto picked = std::make_shared<std::vector<const Product*>>();
    Side baseline = baseline_side(
        s,
        [=, &s] {
          return bench::bare_transaction(s.handle, "BEGIN", [&] {
            bench::BareSteps steps;
            auto step = [&](BareStatement& st) { steps.run(st); };
            double ht = 0;
            for (const Product* p : *picked) ht += p->price;
            const double tax = ht * 0.19;
            const double total = ht + tax;
            const std::string number = fmt::format("BASE-{:06}", (*bare_round));
            sale->bind(number, session, cashier, sale_warehouse, client, ht, tax, total);
            step(*sale);
            const int64_t sale_id = sqlite3_last_insert_rowid(s.handle);
            movement->bind("POS-" + number, sale_warehouse, sale_id, cashier);
            step(*movement);
            const int64_t movement_id = sqlite3_last_insert_rowid(s.handle);
            for (const Product* p : *picked) {
              sale_line->bind(sale_id, p->id, nullptr, p->designation, nullptr, 1.0, p->price, 19.0, p->price,
                              p->price * 1.19);
              step(*sale_line);
              movement_line->bind(movement_id, p->id, nullptr, nullptr, 1.0, p->price);
              step(*movement_line);
              take->bind(1.0, sale_warehouse, p->id);
              step(*take);
            }
            payment->bind(sale_id, session, "cash", total, 10000000.0, 10000000.0 - total, nullptr, nullptr);
            step(*payment);
            cash->bind(session, cashier, total, number);
            step(*cash);
            entry->bind(journal, number, sale_id, total);
            step(*entry);
            const int64_t entry_id = sqlite3_last_insert_rowid(s.handle);
            entry_line->bind(entry_id, cash_account, "Encaissement vente POS", total, 0.0);
            step(*entry_line);
            entry_line->bind(entry_id, sales_account, "Vente POS hors taxe", 0.0, ht);
            step(*entry_line);
            entry_line->bind(entry_id, vat_account, "TVA collectée POS", 0.0, tax);
            step(*entry_line);
            queue->bind(sale_id);
            step(*queue);
            return steps.error;
          });
        },
        [=] { *picked = lines_of((*bare_round)++); });
    bench::measure_pairs(state, Pairing{.pairs = 200, .p99 = true},
                         command_side(s, "complete_pos_sale", args, next_command), baseline);
    // Goal: the sale within 1.5 times its bare statements (ratio).
    state.counters["goal_ratio"] = 1.5;
  });
}

// Registered in this order: the generation first (it does not touch the run's copy), the writes
// last, so that the reads see the shop as it was generated.
[[maybe_unused]] const bool kRegistered = [] {
  register_shop("BM_Shop_Generate", BM_Shop_Generate);
  register_shop("BM_Shop_Startup", BM_Shop_Startup);
  register_shop("BM_Shop_ItemsFirstPage", BM_Shop_ItemsFirstPage);
  register_shop("BM_Shop_ItemsDeepPage", BM_Shop_ItemsDeepPage);
  register_shop("BM_Shop_ItemsSearch", BM_Shop_ItemsSearch);
  register_shop("BM_Shop_ItemsSearchWord", BM_Shop_ItemsSearchWord);
  register_shop("BM_Shop_ItemsSearchNoMatch", BM_Shop_ItemsSearchNoMatch);
  register_shop("BM_Shop_ItemsSearchTwoLetters", BM_Shop_ItemsSearchTwoLetters);
  register_shop("BM_Shop_ItemsSearchReference", BM_Shop_ItemsSearchReference);
  register_shop("BM_Shop_SaleSearch", BM_Shop_SaleSearch);
  register_shop("BM_Shop_SaleEmptyBox", BM_Shop_SaleEmptyBox);
  register_shop("BM_Shop_SaleOneLetter", BM_Shop_SaleOneLetter);
  register_shop("BM_Shop_SaleTwoLetters", BM_Shop_SaleTwoLetters);
  register_shop("BM_Shop_SaleWord", BM_Shop_SaleWord);
  register_shop("BM_Shop_SaleCode", BM_Shop_SaleCode);
  register_shop("BM_Shop_HeaderSearchTwoLetters", BM_Shop_HeaderSearchTwoLetters);
  register_shop("BM_Shop_HeaderSearchTwoCommonLetters", BM_Shop_HeaderSearchTwoCommonLetters);
  register_shop("BM_Shop_HeaderSearchInvoiceNumber", BM_Shop_HeaderSearchInvoiceNumber);
  register_shop("BM_Shop_HeaderSearchReference", BM_Shop_HeaderSearchReference);
  register_shop("BM_Shop_StockPageFirst", BM_Shop_StockPageFirst);
  register_shop("BM_Shop_StockPageMiddle", BM_Shop_StockPageMiddle);
  register_shop("BM_Shop_StockPageLast", BM_Shop_StockPageLast);
  register_shop("BM_Shop_StockPageSearch", BM_Shop_StockPageSearch);
  register_shop("BM_Shop_StockPageNoMatch", BM_Shop_StockPageNoMatch);
  register_shop("BM_Shop_StockPageCommonWord", BM_Shop_StockPageCommonWord);
  register_shop("BM_Shop_StockSummary", BM_Shop_StockSummary);
  register_shop("BM_Shop_StockSummarySearch", BM_Shop_StockSummarySearch);
  register_shop("BM_Shop_LedgerPageFirst", BM_Shop_LedgerPageFirst);
  register_shop("BM_Shop_LedgerPageMiddle", BM_Shop_LedgerPageMiddle);
  register_shop("BM_Shop_LedgerPageLast", BM_Shop_LedgerPageLast);
  register_shop("BM_Shop_LedgerPageFewLines", BM_Shop_LedgerPageFewLines);
  register_shop("BM_Shop_LedgerPageNoLine", BM_Shop_LedgerPageNoLine);
  register_shop("BM_Shop_LedgerPageLastByOffset", BM_Shop_LedgerPageLastByOffset);
  register_shop("BM_Shop_LedgerSummary", BM_Shop_LedgerSummary);
  register_shop("BM_Shop_ListClients", BM_Shop_ListClients);
  register_shop("BM_Shop_ListInvoices", BM_Shop_ListInvoices);
  register_shop("BM_Shop_InvoicesPageFirst", BM_Shop_InvoicesPageFirst);
  register_shop("BM_Shop_InvoicesPageMiddle", BM_Shop_InvoicesPageMiddle);
  register_shop("BM_Shop_InvoicesPageLast", BM_Shop_InvoicesPageLast);
  register_shop("BM_Shop_InvoicesPageMiddleByOffset", BM_Shop_InvoicesPageMiddleByOffset);
  register_shop("BM_Shop_DaySales", BM_Shop_DaySales);
  register_shop("BM_Shop_GetInvoice", BM_Shop_GetInvoice);
  register_shop("BM_Shop_StockLevels", BM_Shop_StockLevels);
  register_shop("BM_Shop_TrialBalance", BM_Shop_TrialBalance);
  register_shop("BM_Shop_Dashboard", BM_Shop_Dashboard);
  register_shop("BM_Shop_SaveInvoice", BM_Shop_SaveInvoice);
  register_shop("BM_Shop_CounterSale", BM_Shop_CounterSale);
  register_shop("BM_Shop_Backup", BM_Shop_Backup);
  return true;
}();

}  // namespace
}  // namespace orv
