// complete_pos_sale of a 10-line cash cart through the command table, commit included, on a shop
// of 100,000 products each with stock in the session's warehouse, 20,000 clients and 50,000
// earlier sales with their lines, payments, movements, entries and outbox rows. The customer
// waits at the till for this one.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// The shop's rows, kept as a template: {session} and {cashier} must be replaced by real ids before
// SQLite sees the text. Statement order matters, because lines, payments, movements and entries
// are selected from the sales inserted above them, and computed ids such as 1 + i % 20000 count on
// fresh tables numbered from 1. The outbox flag is 1 during the fill, which writes its own queue
// rows as 'sent', and returns to 0 so that the measured sales run with it off. A stock of
// 1,000,000 per product keeps repeated sales from emptying a shelf.
constexpr std::string_view kShop = R"sql(
UPDATE sync_runtime SET value = '1' WHERE key = 'suppress_outbox';
UPDATE company SET fiscal_regime = 'real' WHERE id = 1;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO items (designation, reference, unit_price_ht, tax_rate) SELECT 'Pièce ' || i, 'REF-' || i, 100 + i % 900, 19 FROM n;
INSERT INTO stock_items (warehouse_id, item_id, quantity) SELECT 1, id, 1000000 FROM items;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO clients (contact_name, external_key, remote_source) SELECT 'Client ' || i, 'desktop-client-' || i, 'desktop' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)
INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id, status, subtotal_ht, tax_total,
                       total_ttc, payment_status, stock_applied)
  SELECT printf('POS-20250101-%06d', i), {session}, {cashier}, 1, 1 + i % 20000, 'completed', 200, 38, 238, 'paid', 1 FROM n;
INSERT INTO pos_sale_lines (sale_id, item_id, designation, sku, quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc)
  SELECT id, 1 + id % 100000, 'Pièce', 'REF', 2, 100, 19, 200, 238 FROM pos_sales;
INSERT INTO pos_payments (sale_id, session_id, payment_method, amount, amount_received) SELECT id, session_id, 'cash', 238, 238 FROM pos_sales;
INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, source_type, source_id)
  SELECT 'POS-' || sale_number, 'exit', 1, created_at, 'validated', 'pos_sale', id FROM pos_sales;
INSERT INTO stock_movement_lines (movement_id, item_id, sku, quantity, unit_cost) SELECT id, 1 + id % 100000, 'REF', 2, 100 FROM stock_movements;
INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, amount, reference, reason)
  SELECT session_id, cashier_user_id, 'sale', total_ttc, sale_number, 'Vente POS' FROM pos_sales;
INSERT INTO journal_entries (journal_id, entry_date, reference, description, source_type, source_id, status, total_debit, total_credit)
  SELECT (SELECT id FROM accounting_journals WHERE code = 'VE'), '2025-01-01', sale_number, 'Vente POS', 'pos_sale', id, 'posted', 238, 238 FROM pos_sales;
INSERT INTO journal_lines (entry_id, account_id, label, debit, credit)
  SELECT id, (SELECT id FROM accounts WHERE code = '530000'), 'Encaissement vente POS', 238, 0 FROM journal_entries;
INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, sync_id, status)
  SELECT 'pos_sale', id, 'upsert', created_at, lower(hex(randomblob(16))), 'sent' FROM pos_sales;
COMMIT;
UPDATE sync_runtime SET value = '0' WHERE key = 'suppress_outbox';
)sql";

// Turns any answer without an "ok" member into an exception carrying the whole answer as text, so
// a failed set-up step stops the fill instead of passing a null id on to the next one.
Json call_ok(test::TestApp& app, std::string_view name, const Json& args) {
  Json answer = run_call(app.state(), name, &args);
  if (!answer.contains("ok")) throw std::runtime_error(dump_json(answer));
  return answer["ok"];
}

// The shop, filled once for every repetition of the benchmark: the sales of one repetition stay
// for the next, as a day's sales do.
struct CounterShop {
  test::TestApp app;
  int64_t cashier = 0;
  int64_t session = 0;

  // The order is fixed: the session needs the cashier's id, and the script needs both ids for its
  // earlier sales.
  CounterShop() {
    cashier = call_ok(app, "get_pos_cashier_user", Json::object()).get<int64_t>();
    session = call_ok(app, "open_cashier_session",
                      {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
                  .get<int64_t>();
    auto conn = app.state().db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    std::string script(kShop);
    // Each search starts again from the beginning and ends when the key is gone, which is certain
    // because the digits put in contain no key. With session 3 and cashier 7, "{session},
    // {cashier}, 1" becomes "3, 7, 1".
    for (auto [key, value] :
         {std::pair{std::string("{session}"), session}, std::pair{std::string("{cashier}"), cashier}}) {
      for (size_t at = script.find(key); at != std::string::npos; at = script.find(key)) {
        script.replace(at, key.size(), std::to_string(value));
      }
    }
    if (auto r = (*conn)->exec(script); !r) throw std::runtime_error(r.error());
  }
};

void BM_CompletePosSale10Lines(benchmark::State& state) {
  // The library may enter this function several times, for trial runs and for repetitions. Being
  // static, the shop is filled on the first entry only, before the timed loop starts.
  static CounterShop shop;
  test::TestApp& app = shop.app;
  const int64_t cashier = shop.cashier;
  const int64_t session = shop.session;
  // Static for the same reason as the shop: a later entry goes on with new carts instead of
  // selling the first ones again.
  static int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Json lines = Json::array();
    for (int i = 0; i < 10; ++i) {
      // The ten products of a cart are distinct, since i * 9973 reaches at most 89,757, below the
      // 100,000 products. Round 0 takes items 1, 9974, 19947 and so on; round 1 starts at 7920, so
      // successive carts touch distant rows.
      const int64_t item = 1 + (round * 7919 + i * 9973) % 100000;
      lines.push_back({{"itemId", item},
                       {"variantId", nullptr},
                       {"sku", nullptr},
                       {"quantity", 1 + i % 3},
                       {"unitPriceHt", 150.5 + i},
                       {"taxRate", 19}});
    }
    // Advanced before the client is chosen, so the first sale goes to client 2; the remainder
    // keeps the id within 1 to 20,000.
    ++round;
    // The cash received must cover the cart. Its 19 units come to 2,946.50 before tax and about
    // 3,506.34 with 19 % added, far below 100,000.
    const Json args = {{"input",
                        {{"sessionId", session},
                         {"cashierUserId", cashier},
                         {"clientId", 1 + round % 20000},
                         {"lines", lines},
                         {"payment", {{"paymentMethod", "cash"}, {"amountReceived", 100000}}}}}};
    state.ResumeTiming();
    std::string text = run_call_text(app.state(), "complete_pos_sale", &args);
    // A refused sale could return early and pass for a fast one, so an answer of another shape
    // marks the run as failed.
    if (!text.starts_with("{\"ok\":")) state.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
}
// The three repetitions share one growing shop, and only their aggregates are printed, not the
// single runs.
BENCHMARK(BM_CompletePosSale10Lines)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace orv
