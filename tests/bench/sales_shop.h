// A generated shop for the sales benchmarks: products, two active warehouses holding their stock,
// clients, quotes and invoices with lines, delivery notes and payments, written by SQL in bulk
// (the outbox kept quiet while filling, as an import would).
#pragma once

#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv::bench {

// Runs one or more statements on the locked connection, which is held only until this function
// returns. Any failure throws and so ends the benchmark program.
inline void run(test::TestApp& app, const std::string& sql) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  // The bulk statements are long, so the message quotes only their first 200 characters.
  if (auto r = (*conn)->exec(sql); !r) throw std::runtime_error(r.error() + " in " + sql.substr(0, 200));
}

// Reads a single integer, for ids the benchmarks cannot know beforehand, such as the default
// warehouse or the lowest client id.
inline int64_t value(test::TestApp& app, const std::string& sql) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  auto v = (*conn)->query_value<int64_t>(sql);
  if (!v) throw std::runtime_error(v.error() + " in " + sql);
  return *v;
}

// Callers set these with designated initializers, which C++ accepts only in the order of
// declaration, so moving a field breaks them. Keep invoices no higher than documents.
struct ShopSize {
  int products = 100000;
  int documents = 50000;
  int invoices = 40000;  // of the documents; the rest are quotes
  // Dealt out over the documents in turn: 200000 lines on 50000 documents make 4 each.
  int lines = 200000;
  int notes = 0;
  int note_lines = 0;
  int payments = 0;
};

// Products 1..n in stock in both warehouses (the seeded default one and "W2"), 200 clients.
inline void fill_shop(test::TestApp& app, const ShopSize& size) {
  // The order matters: W2 and the products must exist before the stock statement, which pairs
  // every warehouse with every product. Each recursive seq counts from 1 up to its limit and gives
  // one row per number. Product 3 costs 103 and is taxed 9; product 4 costs 104 and is taxed 19.
  run(app,
      fmt::format("UPDATE sync_runtime SET value = '1' WHERE key = 'suppress_outbox';"
                  "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
                  "INSERT INTO warehouses (code, name, is_default) VALUES ('W2', 'Dépôt 2', 0);"
                  "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 200)"
                  " INSERT INTO clients (contact_name, company_name, address, phone) SELECT 'Client ' || x,"
                  " 'SARL Auto ' || x, 'Rue ' || x || ', Alger', '0555 ' || x FROM seq;"
                  "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0})"
                  " INSERT INTO items (id, reference, designation, unit_price_ht, tax_rate, purchase_cost)"
                  " SELECT x, 'REF-' || x, 'Pièce auto n° ' || x, 100 + x % 900, CASE x % 3 WHEN 0 THEN 9 ELSE 19 END,"
                  " 60 FROM seq;"
                  "INSERT INTO stock_items (warehouse_id, item_id, quantity) SELECT w.id, i.id, 1000000"
                  " FROM warehouses w, items i;",
                  size.products));
  run(app, fmt::format(
               "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0})"
               " INSERT INTO documents (id, doc_type, number, client_id, issue_date, status, subtotal_ht, tax_total,"
               " total_ttc, notes, stock_applied)"
               " SELECT x, CASE WHEN x <= {1} THEN 'invoice' ELSE 'quote' END,"
               " CASE WHEN x <= {1} THEN 'FAC' ELSE 'DEV' END || printf('%06d', x),"
               " (SELECT MIN(id) FROM clients) + x % 200, date('2024-01-01', '+' || (x % 700) || ' days'),"
               " CASE WHEN x <= {1} THEN 'sent' ELSE 'accepted' END, 1000, 190, 1190000,"
               " CASE WHEN x % 4 = 0 THEN 'Commande Miravex MX-' || x END, 1 FROM seq;"
               "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {2})"
               " INSERT INTO document_lines (document_id, item_id, position, designation, quantity, unit_price_ht,"
               " tax_rate, line_total_ht, line_total_ttc)"
               " SELECT 1 + x % {0}, 1 + (x * 7) % {3}, x / {0}, 'Pièce auto n° ' || x, 2, 250, 19, 500, 595 FROM seq;"
               "UPDATE document_counters SET next_seq = {0} + 1 WHERE doc_type IN ('invoice', 'quote');",
               size.documents, size.invoices, size.lines, size.products));
  // A seq gives its first row even for a limit of 0, so without this test a shop meant to have no
  // notes would get one.
  if (size.notes > 0) {
    run(app, fmt::format(
                 "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0})"
                 " INSERT INTO delivery_notes (id, number, client_id, issue_date, status, notes)"
                 " SELECT x, 'BL' || printf('%06d', x), (SELECT MIN(id) FROM clients) + x % 200,"
                 " date('2024-01-01', '+' || (x % 700) || ' days'), 'delivered', CASE WHEN x % 3 = 0 THEN 'Urgent' END"
                 " FROM seq;"
                 "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {1})"
                 " INSERT INTO delivery_note_lines (delivery_note_id, item_id, position, designation, quantity)"
                 " SELECT 1 + x % {0}, 1 + (x * 13) % {2}, x / {0}, 'Pièce auto n° ' || x, 1 FROM seq;"
                 "UPDATE document_counters SET next_seq = {0} + 1 WHERE doc_type = 'delivery';",
                 size.notes, size.note_lines, size.products));
  }
  // The same guard as for the notes. The payments go to ids 1 to invoices only, because the higher
  // ids are quotes.
  if (size.payments > 0) {
    run(app, fmt::format("WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0})"
                         " INSERT INTO payments (document_type, document_id, payment_date, amount, treasury_account_id,"
                         " journal_entry_id, payment_method, reference)"
                         " SELECT 'invoice', 1 + x % {1}, date('2024-01-01', '+' || (x % 700) || ' days'), 10,"
                         " (SELECT id FROM accounts WHERE code = '512000'), NULL, 'cash', 'REG-' || x FROM seq;",
                         size.payments, size.invoices));
  }
  // The outbox must be on again before anything is timed, so that the measured commands do their
  // usual work. ANALYZE then gives SQLite's planner figures on the filled tables.
  run(app, "UPDATE sync_runtime SET value = '0' WHERE key = 'suppress_outbox'; ANALYZE;");
}

// The JSON lines of an n-line document of products first..first+n-1, 2 units each.
inline Json product_lines(int first, int n) {
  // Positions count from 0, and the products must exist in the shop: first + n - 1 may not go
  // beyond its product count.
  Json lines = Json::array();
  for (int i = 0; i < n; ++i) {
    lines.push_back({{"itemId", first + i},
                     {"position", i},
                     {"designation", fmt::format("Pièce auto n° {}", first + i)},
                     {"quantity", 2},
                     {"unitPriceHt", 250},
                     {"taxRate", 19},
                     {"lineTotalHt", 0},
                     {"lineTotalTtc", 0}});
  }
  return lines;
}

// Uses the lowest client id, looked up at each call, so build the input outside the timed loop.
// The lines are taken by value and moved into the result.
inline Json document_input(test::TestApp& app, std::string_view type, std::string_view status, Json lines) {
  return {{"docType", type},       {"clientId", value(app, "SELECT MIN(id) FROM clients")},
          {"currencyCode", "DZD"}, {"issueDate", "2026-03-05"},
          {"dueDate", nullptr},    {"status", status},
          {"notes", nullptr},      {"lines", std::move(lines)}};
}

// The whole road: the command table to the JSON text a front door sends. A refusal stops the run.
inline std::string call(test::TestApp& app, std::string_view name, const Json& args) {
  std::string text = run_call_text(app.state(), name, &args);
  // Looks only at the start of the text, so a long answer is not parsed inside the timed loop.
  if (text.starts_with("{\"error\"")) throw std::runtime_error(text);
  return text;
}

// The id a creating command answered ({"ok":id}).
inline int64_t answered_id(const std::string& answer) { return std::stoll(answer.substr(6)); }

// Times a list command and reports the size of its answer.
inline void measure_list(benchmark::State& state, test::TestApp& app, std::string_view name, const Json& args) {
  // Keeps the size of the last round's answer, which is then reported as answer_bytes beside the
  // time. It is read after the loop, when the timing is over.
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = call(app, name, args);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// A shop filled once and kept for the program's life (each benchmark file keeps its own).
inline test::TestApp* new_shop(const ShopSize& size) {
  // Nothing deletes this object: the callers keep the pointer in a static, and its destructor does
  // not run at exit.
  auto* app = new test::TestApp();
  fill_shop(*app, size);
  return app;
}

}  // namespace orv::bench
