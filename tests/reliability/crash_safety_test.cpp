// The program is killed (SIGKILL) at random moments while it records a shop's day: counter sales,
// invoices saved and issued, stock entries validated, new clients and expenses. After every
// restart on the same folder, every write whose answer came back is there whole, nothing
// half-written exists, and stock levels still equal what the recorded movements say.
//
// ORVANTA_CRASH_SEED replays a run (the seed is printed); ORVANTA_CRASH_KILLS sets the number of kills.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/connection.h"
#include "support/app_fixture.h"
#include "support/random_runs.h"
#include "support/serve_process.h"

namespace orv::test {
namespace {

// The price is the item's unit_price_ht, which one_write sends back as unitPriceHt, so sales and
// invoices carry the shop's own price.
struct Product {
  int64_t id = 0;
  double price = 0;
};

// Filled once by prepare_shop and passed as const afterwards. Its ids hold across restarts because
// every restart opens the same folder.
struct Shop {
  int64_t cashier = 0;
  int64_t warehouse = 0;
  int64_t client = 0;
  int64_t session = 0;
  std::vector<Product> products;
  std::map<int64_t, double> stock_baseline;  // by product: on hand minus what the records explain
  // The demonstration rows are written directly, not by the commands under test: the checks of
  // whole documents and expenses start after them.
  int64_t last_demo_document = 0;
  // Both limits are the highest id at the end of the preparation, 0 for an empty table, and the
  // checks compare with a strict >. With 12 here, the first expense checked for its entry is 13.
  int64_t last_demo_expense = 0;
};

// What came back before a kill: these rows must be there after every restart.
struct Acknowledged {
  // An id is added only once its answer came back. A write cut off by the kill is in none of these
  // lists: its rows may exist or not, and either is accepted as long as they are whole.
  std::map<int64_t, size_t> sales;     // id → lines
  // An invoice stays here after it is issued, so its line count is checked in both states.
  std::map<int64_t, size_t> invoices;  // id → lines (saved as drafts)
  std::vector<int64_t> issued_invoices;
  std::vector<int64_t> movements;
  std::vector<int64_t> validated_movements;
  std::vector<int64_t> clients;
  std::vector<int64_t> expenses;
  // Counts refused writes too, since an error is also an answer. It is only printed in the
  // summary.
  size_t answers = 0;
};

// A failing query marks the test as failed but does not stop it. The -1 is a value no COUNT can
// give, so expect_count reports the check as well.
int64_t scalar(db::Connection& conn, const std::string& sql) {
  auto v = conn.query_value<int64_t>(sql);
  EXPECT_TRUE(v) << v.error() << "\n" << sql;
  return v.value_or(-1);
}

double real_scalar(db::Connection& conn, const std::string& sql) {
  auto v = conn.query_value<double>(sql);
  EXPECT_TRUE(v) << v.error() << "\n" << sql;
  return v.value_or(-1e300);
}

// On hand, by product, minus what the records explain: validated movements (signed by their
// direction), an issued invoice's stock exit among them. A constant of the shop while the books
// agree.
std::map<int64_t, double> unexplained_stock(db::Connection& conn, const std::vector<Product>& products) {
  // Example: 20 on hand and no movement gives 20. A validated entry of 4 makes it 24 - 4, and a
  // sale of 1 after it 23 - 3: still 20.
  std::map<int64_t, double> out;
  for (const Product& p : products) {
    const std::string id = std::to_string(p.id);
    // Neither this sum nor the one below filters on the warehouse, so both sides cover the same
    // stock. COALESCE turns a product without rows into 0 instead of NULL.
    const double on_hand =
        real_scalar(conn, "SELECT COALESCE(SUM(quantity), 0) FROM stock_items WHERE item_id = " + id);
    // Any type missing from the list counts as incoming, so a new outgoing type must be added
    // here. An exit of 3 from 10 gives 7 + 3 = 10; counted as incoming it would give 7 - 3 = 4 and
    // look like a lost record.
    const double moved = real_scalar(
        conn,
        "SELECT COALESCE(SUM(CASE WHEN m.movement_type IN ('exit','delivery','transfer_out','return_supplier',"
        "'inventory_negative','adjustment_negative') THEN -l.quantity ELSE l.quantity END), 0) "
        "FROM stock_movement_lines l JOIN stock_movements m ON m.id = l.movement_id "
        "WHERE m.status = 'validated' AND l.item_id = " +
            id);
    out[p.id] = on_hand - moved;
  }
  return out;
}

// Gathers every mismatch instead of stopping at the first, so one kill's report shows all that it
// broke; an empty result means the books agree. It reads the file through its own connection while
// the restarted program runs. If the file can't be opened, that is the only problem returned, as
// nothing else can be checked.
std::vector<std::string> problems_in(const std::filesystem::path& db_file, const Shop& shop, const Acknowledged& ack) {
  std::vector<std::string> found;
  auto opened = db::Connection::open(db_file);
  if (!opened) return {"open: " + opened.error()};
  db::Connection& conn = *opened;
  // These endings are glued onto queries, so a query that uses one must already have a WHERE and
  // must name documents d, or expenses x.
  const std::string new_document = " AND d.id > " + std::to_string(shop.last_demo_document);
  const std::string new_expense = " AND x.id > " + std::to_string(shop.last_demo_expense);
  // Mismatches go into found rather than straight to the test framework, so that the caller can
  // add the kill's number and the seed to each.
  auto expect_count = [&](const std::string& what, const std::string& sql, int64_t want) {
    const int64_t got = scalar(conn, sql);
    if (got != want) found.push_back(fmt::format("{}: {} instead of {}", what, got, want));
  };

  auto integrity = conn.query_value<std::string>("PRAGMA integrity_check");
  if (!integrity || *integrity != "ok") found.push_back("integrity_check: " + integrity.value_or(integrity.error()));
  expect_count("foreign key violations", "SELECT COUNT(*) FROM pragma_foreign_key_check", 0);

  // Nothing half-written, whoever wrote it.
  expect_count("sales without lines",
               "SELECT COUNT(*) FROM pos_sales s WHERE NOT EXISTS (SELECT 1 FROM pos_sale_lines WHERE sale_id = s.id)",
               0);
  // A sale is spread over several tables, so each of its parts has its own check. They run over
  // all sales, including one whose answer the kill cut off.
  expect_count("sales without payment",
               "SELECT COUNT(*) FROM pos_sales s WHERE NOT EXISTS (SELECT 1 FROM pos_payments WHERE sale_id = s.id)",
               0);
  // A movement that exists but is not validated counts as missing: a finished sale must already
  // have taken its stock.
  expect_count("sales without their stock exit",
               "SELECT COUNT(*) FROM pos_sales s WHERE NOT EXISTS (SELECT 1 FROM stock_movements m WHERE "
               "m.source_type = 'pos_sale' AND m.source_id = s.id AND m.status = 'validated')",
               0);
  expect_count("sales without their entry",
               "SELECT COUNT(*) FROM pos_sales s WHERE NOT EXISTS (SELECT 1 FROM journal_entries e WHERE "
               "e.source_type = 'pos_sale' AND e.source_id = s.id)",
               0);
  // The tolerance absorbs floating-point noise in the sums while still catching a cent: 100.00
  // against 99.99 differs by 0.01, above 0.005.
  expect_count(
      "unbalanced entries",
      "SELECT COUNT(*) FROM journal_entries e WHERE e.status = 'posted' AND (SELECT ABS(COALESCE(SUM(debit), 0) "
      "- COALESCE(SUM(credit), 0)) FROM journal_lines WHERE entry_id = e.id) > 0.005",
      0);
  // An entry without lines sums to 0 on both sides and so passes the balance check above; only
  // this one finds it.
  expect_count("posted entries without lines",
               "SELECT COUNT(*) FROM journal_entries e WHERE e.status = 'posted' AND NOT EXISTS "
               "(SELECT 1 FROM journal_lines WHERE entry_id = e.id)",
               0);
  // Every status other than draft counts as issued here, so an invoice that moves on from 'sent'
  // is still checked.
  expect_count(
      "issued invoices whose stock was not taken",
      "SELECT COUNT(*) FROM documents d WHERE d.doc_type = 'invoice' AND d.status <> 'draft' AND d.stock_applied = 0" +
          new_document,
      0);
  expect_count("issued invoices without their entry",
               "SELECT COUNT(*) FROM documents d WHERE d.doc_type = 'invoice' AND d.status <> 'draft' AND NOT EXISTS "
               "(SELECT 1 FROM journal_entries e WHERE e.source_type = 'invoice' AND e.source_id = d.id)" +
                   new_document,
               0);
  // There is no filter on doc_type: a document of any kind created after the preparation needs at
  // least one line.
  expect_count(
      "invoices without lines",
      "SELECT COUNT(*) FROM documents d WHERE NOT EXISTS (SELECT 1 FROM document_lines WHERE document_id = d.id)" +
          new_document,
      0);
  // Expenses marked as deleted are left out, so only live ones must have an entry.
  expect_count(
      "expenses without their entry",
      "SELECT COUNT(*) FROM expenses x WHERE x.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM journal_entries e "
      "WHERE e.source_type = 'expense' AND e.source_id = x.id)" +
          new_expense,
      0);
  // Counts the numbers that repeat, not the rows: A, A, B gives 1. The demonstration documents are
  // included, so a number taken again from one of them is found too.
  expect_count("document numbers used twice",
               "SELECT COUNT(*) FROM (SELECT number FROM documents GROUP BY number HAVING COUNT(*) > 1)", 0);
  expect_count("sale numbers used twice",
               "SELECT COUNT(*) FROM (SELECT sale_number FROM pos_sales GROUP BY sale_number HAVING COUNT(*) > 1)", 0);

  // Everything acknowledged is there, whole.
  for (const auto& [id, lines] : ack.sales) {
    const std::string s = std::to_string(id);
    expect_count("sale " + s, "SELECT COUNT(*) FROM pos_sales WHERE status = 'completed' AND id = " + s, 1);
    // The exact count catches lines written twice as well as lines lost.
    expect_count("lines of sale " + s, "SELECT COUNT(*) FROM pos_sale_lines WHERE sale_id = " + s,
                 static_cast<int64_t>(lines));
    // One exit line is expected per sale line, even when both lines of a sale name the same
    // product.
    expect_count("stock exit lines of sale " + s,
                 "SELECT COUNT(*) FROM stock_movement_lines l JOIN stock_movements m ON m.id = l.movement_id WHERE "
                 "m.source_type = 'pos_sale' AND m.source_id = " +
                     s,
                 static_cast<int64_t>(lines));
    // Exactly one row: 0 means the sale was saved without being queued, 2 that it was queued
    // twice.
    expect_count("outbox row of sale " + s,
                 "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'pos_sale' AND local_id = " + s, 1);
  }
  for (const auto& [id, lines] : ack.invoices) {
    const std::string s = std::to_string(id);
    // The status is left open, because the kill may land while the invoice is being issued: draft
    // and sent are both possible for an id that is only in this map.
    expect_count("lines of invoice " + s, "SELECT COUNT(*) FROM document_lines WHERE document_id = " + s,
                 static_cast<int64_t>(lines));
  }
  for (int64_t id : ack.issued_invoices) {
    // Both marks are asked for in one row, so an invoice that is sent but has not taken its stock
    // gives 0 and is reported.
    expect_count(
        "issued invoice " + std::to_string(id),
        "SELECT COUNT(*) FROM documents WHERE status = 'sent' AND stock_applied = 1 AND id = " + std::to_string(id), 1);
  }
  for (int64_t id : ack.movements) {
    // Only the row's existence is required. Its validation is a second command, which may have
    // been cut off or may have finished without its answer arriving.
    expect_count("movement " + std::to_string(id),
                 "SELECT COUNT(*) FROM stock_movements WHERE id = " + std::to_string(id), 1);
  }
  for (int64_t id : ack.validated_movements) {
    expect_count("validated movement " + std::to_string(id),
                 "SELECT COUNT(*) FROM stock_movements WHERE status = 'validated' AND id = " + std::to_string(id), 1);
  }
  for (int64_t id : ack.clients) {
    expect_count("client " + std::to_string(id), "SELECT COUNT(*) FROM clients WHERE id = " + std::to_string(id), 1);
    expect_count("outbox row of client " + std::to_string(id),
                 "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'client' AND local_id = " + std::to_string(id),
                 1);
  }
  for (int64_t id : ack.expenses) {
    // The expense's journal entry needs no check here, as the one on all expenses above covers it.
    expect_count("expense " + std::to_string(id), "SELECT COUNT(*) FROM expenses WHERE id = " + std::to_string(id), 1);
  }

  // Finds a quantity changed without its movement, or a movement validated without its quantity,
  // even when each row looks right by itself.
  const auto stock = unexplained_stock(conn, shop.products);
  for (const auto& [item, value] : stock) {
    // at() would throw on an unknown product, but both maps are built from shop.products and so
    // have the same keys.
    const double want = shop.stock_baseline.at(item);
    // The margin is for floating-point sums only; the smallest quantity one_write moves is 1.
    if (std::abs(value - want) > 1e-6) {
      found.push_back(fmt::format("stock of product {} moved without a record: {} instead of {}", item, value, want));
    }
  }
  return found;
}

// Commands answer either with the bare id or with an object that holds it. Anything else, a
// refusal included, gives 0, which callers take as nothing to remember.
int64_t id_of(const Json& answer) {
  if (!answer.contains("ok")) return 0;
  const Json& ok = answer["ok"];
  if (ok.is_number_integer()) return ok.get<int64_t>();
  if (ok.is_object() && ok.contains("id")) return ok["id"].get<int64_t>();
  return 0;
}

// Only "no reply" ends a round. Any other error is a refusal by a program that is still alive, and
// the day goes on. Setting ORVANTA_CRASH_TRACE, to whatever value, prints each error answer.
bool gone(const Json& answer) {
  if (std::getenv("ORVANTA_CRASH_TRACE") && answer.contains("error"))
    std::printf("answer: %s\n", dump_json(answer).c_str());
  return answer.value("error", "") == "no reply";
}

// The cashier and the warehouse are looked up first because opening the session needs both. The
// baseline and the two limits are read last, once the demonstration rows are in.
Shop prepare_shop(ServeProcess& serve, const std::filesystem::path& db_file) {
  Shop shop;
  for (const char* seed : {"seed_demo_data", "seed_demo_stock"}) {
    Json seeded = serve.call(seed, Json::object());
    EXPECT_TRUE(seeded.contains("ok")) << seed << ": " << dump_json(seeded);
  }
  shop.cashier = id_of(serve.call("get_pos_cashier_user", Json::object()));
  Json warehouses = serve.call("list_pos_warehouses", Json::object());
  shop.warehouse = warehouses["ok"].at(0)["id"].get<int64_t>();
  Json clients = serve.call("list_clients", Json::object());
  shop.client = clients["ok"].at(0)["id"].get<int64_t>();
  shop.session = id_of(
      serve.call("open_cashier_session",
                 {{"input", {{"cashierUserId", shop.cashier}, {"warehouseId", shop.warehouse}, {"openingCash", 0}}}}));

  auto conn = db::Connection::open(db_file);
  EXPECT_TRUE(conn) << conn.error();
  // Items with variants are left out because one_write sends a null variantId, and units of time
  // or service because the run needs goods with stock. COALESCE keeps items without a unit: NULL
  // NOT IN (...) is not true and would drop them.
  auto products = conn->query_all(
      "SELECT i.id, i.unit_price_ht FROM items i JOIN stock_items s ON s.item_id = i.id AND s.warehouse_id = ?1 "
      "WHERE NOT EXISTS (SELECT 1 FROM item_variants v WHERE v.item_id = i.id) AND s.quantity >= 1 "
      "AND lower(COALESCE(i.unit, '')) NOT IN ('h', 'jour', 'heure', 'service', 'forfait') ORDER BY i.id LIMIT 4",
      [](const db::Row& r) -> Result<Product> {
        return Product{TRY(r.get<int64_t>(0)), TRY(r.get<double>(1))};
      },
      shop.warehouse);
  EXPECT_TRUE(products) << products.error();
  // A failed query leaves an empty list, and the test stops on its size before one_write can draw
  // from it.
  shop.products = products.value_or(std::vector<Product>{});
  // Computed by the same function as the later checks, so demonstration stock that no movement
  // explains becomes part of the baseline instead of being reported.
  shop.stock_baseline = unexplained_stock(*conn, shop.products);
  shop.last_demo_document = scalar(*conn, "SELECT COALESCE(MAX(id), 0) FROM documents");
  shop.last_demo_expense = scalar(*conn, "SELECT COALESCE(MAX(id), 0) FROM expenses");
  return shop;
}

// One write of the day, chosen at random; false once the program stopped answering.
bool one_write(ServeProcess& serve, const Shop& shop, std::mt19937_64& rng, Acknowledged& ack, int n) {
  // Gives an index from 0 to count - 1. The count must not be 0: the subtraction would wrap around
  // to the largest size_t.
  auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(rng); };
  const size_t lines = 1 + pick(2);
  // Five equally likely writes, 0 to 4; the 4 falls to default, the expense.
  switch (pick(5)) {
    case 0: {
      Json sale_lines = Json::array();
      for (size_t i = 0; i < lines; ++i) {
        const Product& p = shop.products[pick(shop.products.size())];
        sale_lines.push_back({{"itemId", p.id},
                              {"variantId", nullptr},
                              {"sku", ""},
                              {"quantity", 1},
                              {"unitPriceHt", p.price},
                              {"taxRate", 0}});
      }
      Json answer = serve.call(
          "complete_pos_sale",
          {{"input",
            {{"sessionId", shop.session},
             {"cashierUserId", shop.cashier},
             {"clientId", shop.client},
             {"lines", sale_lines},
             {"payment",
              {{"paymentMethod", "card"}, {"amountReceived", nullptr}, {"reference", nullptr}, {"notes", nullptr}}}}}});
      if (gone(answer)) return false;
      // A refused sale gives 0 and is not remembered, but it still counts as an answered write.
      if (int64_t id = id_of(answer)) ack.sales[id] = lines;
      break;
    }
    case 1: {
      Json doc_lines = Json::array();
      for (size_t i = 0; i < lines; ++i) {
        const Product& p = shop.products[pick(shop.products.size())];
        doc_lines.push_back({{"itemId", p.id},
                             {"position", -1},
                             {"designation", fmt::format("Pièce {}", p.id)},
                             {"quantity", 1},
                             {"unitPriceHt", p.price},
                             {"taxRate", 0},
                             {"lineTotalHt", 0},
                             {"lineTotalTtc", 0}});
      }
      Json created = serve.call("create_document", {{"input",
                                                     {{"docType", "invoice"},
                                                      {"clientId", shop.client},
                                                      {"currencyCode", "DZD"},
                                                      {"issueDate", "2026-12-16"},
                                                      {"dueDate", nullptr},
                                                      {"status", "draft"},
                                                      {"notes", nullptr},
                                                      {"lines", doc_lines}}}});
      if (gone(created)) return false;
      const int64_t id = id_of(created);
      if (id == 0) break;
      // Remembered before the issue is asked for: if the kill lands during that second command,
      // the saved invoice must still be there with its lines.
      ack.invoices[id] = lines;
      Json issued = serve.call("set_document_status", {{"id", id}, {"status", "sent"}});
      if (gone(issued)) return false;
      if (issued.contains("ok")) ack.issued_invoices.push_back(id);
      break;
    }
    case 2: {
      Json entry_lines = Json::array();
      for (size_t i = 0; i < lines; ++i) {
        const Product& p = shop.products[pick(shop.products.size())];
        // An entry brings in 4 per line while a sale or an invoice takes 1, and the three are
        // equally likely, so stock tends to grow and sales rarely run short.
        entry_lines.push_back({{"itemId", p.id},
                               {"variantId", nullptr},
                               {"sku", nullptr},
                               {"quantity", 4},
                               {"lotNumber", nullptr},
                               {"serialNumber", nullptr},
                               {"unitCost", 50}});
      }
      Json created = serve.call("create_stock_entry", {{"input",
                                                        {{"reference", nullptr},
                                                         {"movementType", "entry"},
                                                         {"warehouseId", shop.warehouse},
                                                         {"movementDate", "2026-12-16"},
                                                         {"notes", nullptr},
                                                         {"lines", entry_lines}}}});
      if (gone(created)) return false;
      const int64_t id = id_of(created);
      if (id == 0) break;
      // As with invoices, the saved movement is remembered before its validation is asked for.
      ack.movements.push_back(id);
      Json validated = serve.call("validate_stock_movement", {{"id", id}});
      if (gone(validated)) return false;
      if (validated.contains("ok")) ack.validated_movements.push_back(id);
      break;
    }
    case 3: {
      Json answer = serve.call("create_client", {{"input", {{"contactName", fmt::format("Client {}", n)}}}});
      if (gone(answer)) return false;
      if (int64_t id = id_of(answer)) ack.clients.push_back(id);
      break;
    }
    default: {
      Json answer = serve.call("create_expense", {{"input",
                                                   {{"designation", fmt::format("Carburant {}", n)},
                                                    {"category", "purchase"},
                                                    {"expenseDate", "2026-12-16"},
                                                    {"status", "unpaid"},
                                                    {"amountHt", 1000},
                                                    {"taxRate", 0}}}});
      if (gone(answer)) return false;
      if (int64_t id = id_of(answer)) ack.expenses.push_back(id);
      break;
    }
  }
  ++ack.answers;
  return true;
}

TEST(CrashSafety, KilledAtRandomMomentsTheShopLosesNothingAcknowledgedAndKeepsNothingHalfWritten) {
  // One generator feeds every choice. A replayed seed starts with the same draws, but where the
  // kill lands depends on the machine's timing, and the number of writes made before it shifts the
  // draws that follow.
  const uint64_t seed = announced_seed("crash-safety", "ORVANTA_CRASH_SEED");
  std::mt19937_64 rng(seed);
  TempDir dir;
  const auto db_file = dir.path() / "orvanta.db";

  Shop shop;
  {
    // The inner scope destroys this process object before the first round starts a program on the
    // same folder.
    ServeProcess serve(dir.path());
    ASSERT_TRUE(serve.running()) << serve.why();
    shop = prepare_shop(serve, db_file);
  }
  ASSERT_GE(shop.products.size(), 2u) << "the demonstration stock has no product to sell";
  ASSERT_GT(shop.session, 0);

  Acknowledged ack;
  const int kills = static_cast<int>(env_number("ORVANTA_CRASH_KILLS", 100));
  int n = 0;
  for (int round = 0; round < kills; ++round) {
    ServeProcess serve(dir.path());
    ASSERT_TRUE(serve.running()) << serve.why() << ": restart " << round << " failed (seed " << seed << ")";
    // Checked after the restart, so the program has already reopened what the kill left. Round 0
    // comes before any kill: a problem there was left by the preparation.
    const auto problems = problems_in(db_file, shop, ack);
    for (const std::string& p : problems) ADD_FAILURE() << "after kill " << round << " (seed " << seed << "): " << p;
    // The damage stays in the file, so later rounds would only report it again.
    if (!problems.empty()) return;

    // The kill window is counted in answered writes, not in time: the program answers a random
    // number of writes, then is killed a moment into the next ones, so that a slow or busy machine
    // records as much of the day as a fast one and the kill still lands inside a write as often as
    // between two.
    const int answered_before = std::uniform_int_distribution<int>(0, 10)(rng);
    // Drawn here and not in the killer thread, so that the generator is used by one thread only.
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3'000)(rng));
    bool alive = true;
    for (int i = 0; i < answered_before && alive; ++i) alive = one_write(serve, shop, rng, ack, n++);
    // The thread gets copies of the pid and the delay and shares nothing with the writes going on
    // beside it.
    const pid_t pid = serve.pid();
    std::thread killer([pid, delay] {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    });
    // Ends when a call gets no reply, which the killer brings about. Writes answered during the
    // delay are remembered like the others.
    while (alive && one_write(serve, shop, rng, ack, n++)) {
    }
    // A std::thread that is still joinable when destroyed terminates the test program. Joining
    // first also means its signal has been sent before serve is told to stop.
    killer.join();
    serve.kill_hard();
  }
  // Each round checks the kill before it, so the last kill needs one more restart and check of its
  // own.
  ServeProcess last(dir.path());
  ASSERT_TRUE(last.running()) << last.why();
  for (const std::string& p : problems_in(db_file, shop, ack)) ADD_FAILURE() << "after the last kill: " << p;
  std::printf("%d kills, %zu writes answered, %zu sales, %zu issued invoices, %zu validated entries\n", kills,
              ack.answers, ack.sales.size(), ack.issued_invoices.size(), ack.validated_movements.size());
  // The day must really have been recorded, or the checks above proved nothing.
  EXPECT_GE(ack.sales.size(), 3u);
  // A very small ORVANTA_CRASH_KILLS can miss these minimums: one kill allows 0 to 10 answered
  // writes plus the few that fit into the delay.
  EXPECT_GE(ack.issued_invoices.size(), 3u);
  EXPECT_GE(ack.validated_movements.size(), 3u);
}

}  // namespace
}  // namespace orv::test
