// The product form's catalogue choices on a shop-sized stored referential: 2,000 categories
// (local rows and the marketplace list), 3,000 brands and part brands, 5,000 vehicle models,
// 20,000 engines and 500 attributes with values. Each call reads and parses the stored lists
// afresh, so the figures are the whole road through the command table to the answer's text.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "marketplace/account/link_store.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// Measures two catalogue commands against lists stored as JSON text plus a table of local
// categories. fill_referential builds the lists in memory with ids that refer to each other by
// modulo, stores each under its own key, then inserts the category rows by SQL. The shared run
// function does that fill once, outside the timing, and repeats the command on the same data, so
// iterations differ only in what the command itself does. The benchmarks at the end supply just a
// command name and its arguments.
Json translations(const std::string& fr) { return Json{{"fr", fr}, {"en", fr + " (en)"}, {"sa", fr + " (sa)"}}; }

void fill_referential(test::TestApp& app) {
  DbState& db = *app.state().db;
  // Throws on a failed write, so a benchmark can't go on to time a referential with a list absent.
  auto put = [&](std::string_view key, const Json& list) {
    if (auto r = set_sync_state(db, key, dump_json(list)); !r) throw std::runtime_error(r.error());
  };
  Json categories = Json::array(), brands = Json::array(), part_brands = Json::array(), makes = Json::array();
  Json models = Json::array(), engines = Json::array(), attributes = Json::array(), suggestions = Json::array();
  // Integer division makes a tree with ten children to a parent: 20 to 29 sit under 2, while 1 to
  // 9 get parent 0.
  for (int i = 1; i <= 2000; ++i)
    categories.push_back({{"id", i},
                          {"name", fmt::format("Catégorie {}", i)},
                          {"parent_id", i / 10},
                          {"translations", translations(fmt::format("Catégorie {}", i))}});
  for (int i = 1; i <= 3000; ++i) {
    brands.push_back({{"id", i}, {"name", fmt::format("Marque {}", i)}, {"slug", fmt::format("marque-{}", i)}});
    part_brands.push_back({{"id", i}, {"name", fmt::format("Équipementier {}", i)}});
  }
  for (int i = 1; i <= 100; ++i) makes.push_back({{"id", i}, {"name", fmt::format("Constructeur {}", i)}});
  // Spreads the models evenly, 50 to a make: make 42 gets ids 41, 141, 241 and so on to 4941.
  for (int i = 1; i <= 5000; ++i)
    models.push_back({{"id", i},
                      {"vehicle_make_id", 1 + i % 100},
                      {"name", fmt::format("Modèle {}", i)},
                      {"year_from", 1990 + i % 30}});
  // Four engines fall to each model: model 41 gets engines 40, 5040, 10040 and 15040.
  for (int i = 1; i <= 20000; ++i)
    engines.push_back({{"id", i},
                       {"vehicle_model_id", 1 + i % 5000},
                       {"name", fmt::format("1.{} dCi", i % 9)},
                       {"fuel_type_id", 1 + i % 4},
                       {"power_kw", 50 + i % 150}});
  // Multiples of 7 are rejected, 142 of the 1,000; the other 858 are pending.
  for (int i = 1; i <= 1000; ++i)
    suggestions.push_back({{"id", i}, {"vehicle_model_id", 1 + i % 5000}, {"status", i % 7 ? "pending" : "rejected"}});
  for (int i = 1; i <= 500; ++i) {
    Json values = Json::array();
    for (int v = 0; v < 8; ++v)
      values.push_back({{"name", fmt::format("Valeur {}", v)}, {"translations", translations("V")}});
    // Both category ids stay within 1 to 1999, so they name stored categories: attribute 300 gets
    // 300 and 2100 % 2000 = 100.
    attributes.push_back({{"id", i},
                          {"name", fmt::format("Attribut {}", i)},
                          {"translations", translations("A")},
                          {"category_ids", {i % 2000, (i * 7) % 2000}},
                          {"values", values}});
  }
  put("catalog_categories", categories);
  put("catalog_brands", brands);
  put("catalog_part_brands", part_brands);
  put("catalog_vehicle_makes", makes);
  put("catalog_vehicle_models", models);
  put("catalog_vehicle_engines", engines);
  put("catalog_seller_vehicle_engine_suggestions", suggestions);
  put("catalog_fuel_types", Json::array({{{"id", 1}, {"name", "Diesel"}}, {{"id", 2}, {"name", "Essence"}}}));
  put("catalog_attributes", attributes);
  put("catalog_technical_units", Json::array({{{"id", 1}, {"name", "mm"}}}));
  put("catalog_technical_specifications",
      Json::array({{{"id", 1}, {"name", "Diamètre"}, {"category_ids", {1, 2}}, {"unit_id", 1}}}));
  put("catalog_warranties", Json::array({{{"id", 1}, {"title", "1 an"}, {"translations", translations("1 an")}}}));
  // Taken only once the put calls are done; those go through the DbState itself and not through
  // this connection.
  auto conn = db.lock();
  if (!conn) throw std::runtime_error(conn.error());
  // Here the roots have a NULL parent, not 0: the CASE has no ELSE, so rows 1 to 10 get NULL and
  // row 11 gets parent 1.
  auto r = (*conn)->exec(
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 2000) "
      "INSERT INTO part_catalog_categories(remote_id, slug, parent_remote_id, name_fr, name_en, name_sa, active, "
      "release_version) SELECT x, 'cat-' || x, CASE WHEN x > 10 THEN x / 10 END, 'Catégorie ' || x, "
      "'Category ' || x, NULL, 1, '2026.1' FROM seq");
  if (!r) throw std::runtime_error(r.error());
}

// Each benchmark run gets a fresh app and a fresh fill, both made before the loop starts the
// clock.
void run(benchmark::State& state, std::string_view command, const Json& args) {
  test::TestApp app;
  fill_referential(app);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), command, &args);
    // An answer without the ok prefix ends the run with its text as the message, so a quick
    // failure is never reported as a fast call.
    if (!text.starts_with("{\"ok\"")) {
      state.SkipWithError(text.c_str());
      return;
    }
    // Overwritten each time, so the counter holds the size of the last answer.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_ReferentialCatalogOptions(benchmark::State& state) { run(state, "get_catalog_options", Json{{"lang", "fr"}}); }
BENCHMARK(BM_ReferentialCatalogOptions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Of the stored lists, make 42 accounts for 50 models, 200 engines and 10 engine suggestions, so
// this call narrows a large referential to a small part of it.
void BM_ReferentialVehicleOptionsOneMake(benchmark::State& state) {
  run(state, "get_vehicle_catalog_options", Json{{"query", {{"vehicleMakeId", 42}}}});
}
BENCHMARK(BM_ReferentialVehicleOptionsOneMake)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
