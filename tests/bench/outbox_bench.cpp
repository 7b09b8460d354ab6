// One push batch of outbox payloads on a shop-size file: 100 entries (50 products and 50 invoices
// of 20 lines each) built and written as compact text under one database lock, as the push step
// does between taking the lock and sending. The file holds 100,000 products and 50,000 documents,
// so every read is an index lookup among as many rows as a large shop has.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "db/db_state.h"
#include "marketplace/outbox/outbox_payload.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// Times building and serialising one batch of outbox payloads against a filled database. fill_shop
// writes the rows first, because the timed loop looks up ids that the fill has to create.
// BM_PushBatchPayloads lists type and id pairs once, then each iteration takes the lock, builds
// the payloads in turn and dumps them to text. The two halves share the constants and the invoice
// stride of 996, so a change to one side must be matched in the other.
constexpr int kProducts = 100000;
constexpr int kDocuments = 50000;
constexpr int kLinesPerDocument = 4;
// Counts the ordinary lines too: the fill adds 20 - 4 = 16 more per batch invoice, at positions 4
// to 19 after the usual 0 to 3. Its x = 17 lands on document 1 + 1 * 996 = 997 at position 5.
constexpr int kBatchInvoiceLines = 20;
// Can go no higher than 51 with the strides used below: i = 51 would ask for item 101950 and
// invoice 50797, both past the filled ids.
constexpr int kBatchHalf = 50;

void run(db::Connection& conn, const std::string& sql) {
  if (auto r = conn.exec(sql); !r) throw std::runtime_error(r.error() + " in " + sql);
}

void fill_shop(test::TestApp& app) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  db::Connection& c = **conn;
  // The flag changes before BEGIN and again after COMMIT, so both updates stand outside the
  // transaction that holds the inserts.
  run(c, "UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox'; BEGIN");
  run(c, "INSERT INTO clients (id, contact_name) VALUES (1, 'Comptoir')");
  // Doubled braces are fmt's escape for literal ones, so marketplace_json is stored as a plain
  // JSON object; only {0} is replaced.
  run(c,
      fmt::format(
          "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0}) "
          "INSERT INTO items (id, reference, designation, description, unit_price_ht, tax_rate, purchase_cost, "
          "category_name, category_id, related_category_ids, brand_name, brand_id, vehicle_model, year_from, "
          "barcode, tags, marketplace_json, published) "
          "SELECT x, 'REF-' || x, 'Pièce ' || x, 'Description de la pièce ' || x, 100 + x % 900, 19, 60 + x % 500, "
          "'Filtres', x % 40, '[' || (x % 40) || ',' || (x % 7) || ']', 'Marque ' || (x % 30), x % 30, "
          "'Modèle ' || (x % 90), 2000 + x % 20, '613' || x, 'filtre,huile', "
          "'{{\"photos\":[\"p' || x || '.jpg\"],\"publication\":{{\"approved\":true}},\"stock\":{{\"public\":3}}}}', "
          "x % 2 FROM seq",
          kProducts));
  run(c,
      fmt::format("WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0}) "
                  "INSERT INTO documents (id, doc_type, number, client_id, issue_date, status, subtotal_ht, tax_total, "
                  "total_ttc, notes) SELECT x, CASE WHEN x % 4 = 0 THEN 'quote' ELSE 'invoice' END, 'FAC-' || x, 1, "
                  "'2026-01-01', 'issued', 1000, 190, 1190, 'Merci' FROM seq",
                  kDocuments));
  // Integer division groups the lines: x = 5 gives document 2, position 1, item 6.
  run(c, fmt::format(
             "WITH RECURSIVE seq(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM seq WHERE x < {0} * {1} - 1) "
             "INSERT INTO document_lines (document_id, item_id, sku, position, designation, quantity, unit_price_ht, "
             "tax_rate, line_total_ht, line_total_ttc) SELECT 1 + x / {1}, 1 + x % {2}, 'SKU-' || x, x % {1}, "
             "'Pièce ' || x, 2, 250, 19, 500, 595 FROM seq",
             kDocuments, kLinesPerDocument, kProducts));
  // The batch's invoices carry 20 lines each.
  run(c, fmt::format(
             "WITH RECURSIVE seq(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM seq WHERE x < {0} * {1} - 1) "
             "INSERT INTO document_lines (document_id, item_id, sku, position, designation, quantity, unit_price_ht, "
             "tax_rate, line_total_ht, line_total_ttc) SELECT 1 + (x / {1}) * 996, 1 + x, 'SKU-B' || x, "
             "{2} + x % {1}, 'Pièce ' || x, 1, 100.5, 19, 100.5, 119.6 FROM seq",
             kBatchHalf, kBatchInvoiceLines - kLinesPerDocument, kLinesPerDocument));
  run(c, "COMMIT; UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox'");
}

struct Entry {
  const char* type;
  int64_t id;
};

void BM_PushBatchPayloads(benchmark::State& state) {
  test::TestApp app;
  fill_shop(app);
  std::vector<Entry> batch;
  for (int i = 0; i < kBatchHalf; ++i) {
    // Ids run 1, 2000, 3999 up to 97952, alternately odd and even, so half of these products have
    // published = 1.
    batch.push_back({"item", 1 + i * 1999});
    // Ids 1, 997, 1993, … are invoices (none is a multiple of 4) with their 20 lines.
    batch.push_back({"invoice", 1 + i * 996});
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto conn = app.state().db->lock();
    if (!conn) {
      state.SkipWithError(conn.error().c_str());
      return;
    }
    // Reset on each pass, so the counter reports one batch and not the sum over iterations.
    bytes = 0;
    for (const Entry& e : batch) {
      auto p = build_outbox_payload(**conn, e.type, e.id, "upsert");
      if (!p) {
        state.SkipWithError(p.error().c_str());
        return;
      }
      // An indent of -1 gives compact text, and the replace handler substitutes invalid UTF-8
      // where the default would throw.
      std::string text = p->dump(-1, ' ', false, PayloadJson::error_handler_t::replace);
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.counters["batch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PushBatchPayloads)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
