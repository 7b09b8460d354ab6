// The counter sale through the command table: everything a cash and a card sale write, the
// refusals that leave every table and stock quantity as it was, the amounts, and the shop's local
// date on the number, the stock exit and the entry of a sale made after midnight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/codec.h"
#include "core/money.h"
#include "db/connection.h"
#include "parties/parties_test_util.h"
#include "pos/counter_sale.h"

namespace orv {
namespace {

using ::testing::StartsWith;

TEST(PosSaleFigures, RoundedPerLineAndTotalledFromTheRoundedParts) {
  struct Case {
    const char* what;
    std::vector<PricedPosLine> lines;
    std::vector<std::array<double, 3>> line_figures;  // total excluding tax, VAT, total including tax
    double subtotal, vat, total;
  };
  const std::vector<Case> cases = {
      {"two lines", {{2, 10, 19}, {1, 0.333, 0}}, {{20, 3.8, 23.8}, {0.33, 0, 0.33}}, 20.33, 3.8, 24.13},
      {"three half cents",
       {{1, 0.005, 0}, {1, 0.005, 0}, {1, 0.005, 0}},
       {{0.01, 0, 0.01}, {0.01, 0, 0.01}, {0.01, 0, 0.01}},
       0.03,
       0,
       0.03},
      // The VAT of each line is rounded: 0.02 twice, where the VAT of the subtotal would be 0.03.
      {"VAT per line", {{1, 0.03, 50}, {1, 0.03, 50}}, {{0.03, 0.02, 0.05}, {0.03, 0.02, 0.05}}, 0.06, 0.04, 0.1},
      {"a fractional quantity", {{1.5, 33.33, 19}}, {{50, 9.5, 59.5}}, 50, 9.5, 59.5},
  };
  for (const Case& c : cases) {
    const PosSaleFigures f = compute_pos_sale_figures(c.lines);
    ASSERT_EQ(f.lines.size(), c.line_figures.size()) << c.what;
    for (size_t i = 0; i < f.lines.size(); ++i) {
      EXPECT_EQ(f.lines[i].total_ht, c.line_figures[i][0]) << c.what << " line " << i;
      EXPECT_EQ(f.lines[i].vat, c.line_figures[i][1]) << c.what << " line " << i;
      EXPECT_EQ(f.lines[i].total_ttc, c.line_figures[i][2]) << c.what << " line " << i;
    }
    EXPECT_EQ(f.subtotal_ht, c.subtotal) << c.what;
    EXPECT_EQ(f.tax_total, c.vat) << c.what;
    EXPECT_EQ(f.total_ttc, c.total) << c.what;
  }
}

TEST(QuantityText, ShortestDecimalWithoutTrailingZero) {
  EXPECT_EQ(quantity_text(5), "5");
  EXPECT_EQ(quantity_text(2.5), "2.5");
  EXPECT_EQ(quantity_text(0), "0");
  EXPECT_EQ(quantity_text(0.1), "0.1");
  EXPECT_EQ(quantity_text(4.9999995), "4.9999995");
  EXPECT_EQ(quantity_text(1e21), "1000000000000000000000");
}

class CounterSaleTest : public ::testing::Test {
 protected:
  test::FreshApp fresh_;
  test::TestApp& app = fresh_.app;
  int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  int64_t client = app.ok("create_client", {{"input", {{"contactName", "Comptoir"}}}}).get<int64_t>();
  int64_t session = app.ok("open_cashier_session",
                           {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
                        .get<int64_t>();
  int64_t filter = 0, pads = 0, plug = 0, variant = 0;

  void SetUp() override {
    // The till sells with VAT under the real regime; the IFU rule has a test of its own.
    test::exec_sql(
        app,
        "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
        "INSERT INTO items (designation, reference) VALUES ('Filtre à huile', 'FH-1'), "
        "('Plaquettes', 'PL'), ('Bougie', NULL);"
        "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, 1, 5), (1, 2, 100), (1, 3, 10);"
        "INSERT INTO item_variants (item_id, sku, unit_price_ht, tax_rate, active) "
        "VALUES (2, 'PL-AV', 120, 19, 1);"
        "INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity) VALUES (1, 1, 4);");
    filter = 1;
    pads = 2;
    plug = 3;
    variant = 1;
  }

  static Json line(int64_t item, double quantity, double price, double rate, const Json& variant_id = nullptr,
                   const Json& sku = nullptr) {
    return {{"itemId", item},       {"variantId", variant_id}, {"sku", sku},
            {"quantity", quantity}, {"unitPriceHt", price},    {"taxRate", rate}};
  }
  Json sale_args(const Json& lines, std::string_view method, const Json& received = nullptr) {
    return {
        {"input",
         {{"sessionId", session},
          {"cashierUserId", cashier},
          {"clientId", client},
          {"lines", lines},
          {"payment",
           {{"paymentMethod", method}, {"amountReceived", received}, {"reference", nullptr}, {"notes", nullptr}}}}}};
  }
  // Every table the sale writes, and every stock quantity.
  std::vector<std::string> state() {
    std::vector<std::string> out;
    for (const char* table : {"pos_sales", "pos_sale_lines", "pos_payments", "stock_movements", "stock_movement_lines",
                              "cash_movements", "journal_entries", "journal_lines", "sync_queue"}) {
      out.push_back(fmt::format("{}={}", table, test::sql_int(app, fmt::format("SELECT COUNT(*) FROM {}", table))));
    }
    for (const std::string& row : test::sql_rows(app, "SELECT item_id, quantity FROM stock_items ORDER BY id")) {
      out.push_back("stock " + row);
    }
    for (const std::string& row : test::sql_rows(app, "SELECT variant_id, quantity FROM variant_stock_items")) {
      out.push_back("variant stock " + row);
    }
    return out;
  }
  std::string today_local() { return test::sql_text(app, "SELECT strftime('%Y%m%d', 'now', 'localtime')"); }
};

TEST_F(CounterSaleTest, ACashSaleWritesEverythingOnce) {
  const int64_t queued_before = test::sql_int(app, "SELECT COUNT(*) FROM sync_queue");
  const Json sale =
      app.ok("complete_pos_sale",
             sale_args(Json::array({line(filter, 2, 10, 19, nullptr, " "), line(plug, 1, 0.333, 0)}), "cash", 30));
  const std::string number = "POS-" + today_local() + "-000001";
  Json shown = sale;
  shown.erase("createdAt");
  EXPECT_EQ(dump_json(shown), fmt::format(R"({{"id":1,"saleNumber":"{}","sessionId":{},"clientId":{},)"
                                          R"("status":"completed","subtotalHt":20.33,"taxTotal":3.8,)"
                                          R"("totalTtc":24.13,"paymentStatus":"paid","paymentMethod":"cash"}})",
                                          number, session, client));
  EXPECT_EQ(test::sql_rows(app, "SELECT cashier_user_id, warehouse_id, stock_applied FROM pos_sales"),
            std::vector<std::string>{fmt::format("{}|1|1", cashier)});
  // A blank cart SKU gives way to the product's reference; a product without one stores none.
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT item_id, variant_id, designation, sku, quantity, unit_price_ht, tax_rate, "
                           "line_total_ht, line_total_ttc FROM pos_sale_lines ORDER BY id"),
            (std::vector<std::string>{"1|<null>|Filtre à huile|FH-1|2|10|19|20|23.8",
                                      "3|<null>|Bougie|<null>|1|0.333|0|0.33|0.33"}));
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT session_id, payment_method, amount, amount_received, change_amount = 30 - "
                           "24.13, status FROM pos_payments"),
            std::vector<std::string>{fmt::format("{}|cash|24.13|30|1|posted", session)});
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT reference, movement_type, warehouse_id, length(movement_date), status, "
                           "source_type, source_id, notes, user_id, validated_at IS NOT NULL FROM stock_movements"),
            std::vector<std::string>{fmt::format(
                "POS-{}|exit|1|10|validated|pos_sale|1|Sortie de stock par vente POS|{}|1", number, cashier)});
  EXPECT_EQ(test::sql_rows(app, "SELECT item_id, variant_id, sku, quantity, unit_cost FROM stock_movement_lines"),
            (std::vector<std::string>{"1|<null>|FH-1|2|0", "3|<null>|<null>|1|0"}));
  EXPECT_EQ(test::sql_rows(app, "SELECT item_id, quantity FROM stock_items ORDER BY id"),
            (std::vector<std::string>{"1|3", "2|100", "3|9"}));
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT movement_type, payment_method, amount, reference, reason FROM cash_movements "
                           "WHERE movement_type = 'sale'"),
            std::vector<std::string>{fmt::format("sale|cash|24.13|{}|Vente POS", number)});
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT j.code, e.entry_date = date('now', 'localtime'), e.reference, e.description, e.source_type, "
                           "e.source_id, e.status, e.total_debit, e.total_credit, e.posted_at IS NOT NULL "
                           "FROM journal_entries e JOIN accounting_journals j ON j.id = e.journal_id"),
            std::vector<std::string>{fmt::format("VE|1|{}|Vente POS|pos_sale|1|posted|24.13|24.13|1", number)});
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT a.code, l.label, l.debit, l.credit, l.party_type, l.party_id "
                           "FROM journal_lines l JOIN accounts a ON a.id = l.account_id ORDER BY l.id"),
            (std::vector<std::string>{"530000|Encaissement vente POS|24.13|0|<null>|<null>",
                                      "700000|Vente POS hors taxe|0|20.33|<null>|<null>",
                                      "445700|TVA collectée POS|0|3.8|<null>|<null>"}));
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT entity_type, local_id, operation, length(sync_id) FROM sync_queue "
                           "WHERE entity_type IN ('pos_sale', 'stock_movement') ORDER BY id"),
            (std::vector<std::string>{"stock_movement|1|upsert|32", "pos_sale|1|upsert|32"}));
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM sync_queue"), queued_before + 2);

  // The session's expected cash counts the sale's total.
  EXPECT_EQ(
      app.ok("close_cashier_session",
             {{"input", {{"sessionId", session}, {"cashierUserId", cashier}, {"countedCash", 24.13}}}})["expectedCash"],
      24.13);
  EXPECT_EQ(app.ok("list_pos_sales", {{"sessionId", session}}), Json::array({sale}));
}

// A restored database carries its sales counter past the sales of the file it replaced, whose
// numbers were printed on the tickets: the next sale takes the id after the counter, and its
// number with it, never the number after the largest sale the restored file holds.
TEST_F(CounterSaleTest, TheNumberFollowsTheSalesCounterNotTheLastSaleHeld) {
  app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 1, 0)}), "cash", 10));
  test::exec_sql(app, "UPDATE sqlite_sequence SET seq=7 WHERE name='pos_sales'");
  const Json sale = app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 1, 0)}), "cash", 10));
  EXPECT_EQ(sale["id"], 8);
  EXPECT_EQ(sale["saleNumber"], "POS-" + today_local() + "-000008");
}

// A number the file already holds (a sale numbered by another rule, here today's 000002 on the
// first sale) is passed over for the next free one: the sale is made, not refused on the number.
TEST_F(CounterSaleTest, ASaleMeetingAStoredNumberTakesTheNextFreeOne) {
  app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 1, 0)}), "cash", 10));
  test::exec_sql(app, "UPDATE pos_sales SET sale_number = 'POS-" + today_local() + "-000002' WHERE id = 1");
  const Json sale = app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 1, 0)}), "cash", 10));
  EXPECT_EQ(sale["saleNumber"], "POS-" + today_local() + "-000003");
}

// A till sale's entry leaves the books with nothing else: reversed by hand, the sale would stay
// completed, its goods out and its cash expected in the drawer, while the books hold none of it.
TEST_F(CounterSaleTest, ASalesEntryIsNotReversedByHand) {
  const Json sale = app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 10, 0)}), "cash"));
  const int64_t entry = test::sql_int(
      app, fmt::format("SELECT id FROM journal_entries WHERE source_type = 'pos_sale' AND source_id = {}",
                       sale["id"].get<int64_t>()));
  const std::vector<std::string> before = state();
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", entry}}),
            fmt::format("Cette écriture provient de la vente en caisse {} : elle ne se contrepasse pas à la main.",
                        sale["saleNumber"].get<std::string>()));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(test::sql_text(app, fmt::format("SELECT status FROM journal_entries WHERE id = {}", entry)), "posted");
}

// A computer added beside the shop's first one numbers its sales with its series mark after the
// prefix; a sale issued before the mark was set keeps its number.
TEST_F(CounterSaleTest, AnAddedComputersSalesCarryItsSeriesMark) {
  app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 1, 0)}), "cash", 10));
  test::exec_sql(app, "INSERT INTO app_settings(key, value) VALUES('numbering_series', 'C')");
  const Json sale = app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 1, 0)}), "cash", 10));
  EXPECT_EQ(sale["saleNumber"], "POS-C-" + today_local() + "-000002");
  EXPECT_EQ(test::sql_text(app, "SELECT sale_number FROM pos_sales WHERE id = 1"), "POS-" + today_local() + "-000001");
  EXPECT_EQ(app.ok("get_numbering_series")["examplePos"], "POS-C-" + today_local() + "-000003");
}

TEST_F(CounterSaleTest, ACardSaleOfAVariantAtTheVariantsPrice) {
  const Json sale = app.ok("complete_pos_sale", sale_args(Json::array({line(pads, 2, 100, 0, variant, "")}), "card"));
  EXPECT_EQ(sale["subtotalHt"], 240);
  EXPECT_EQ(sale["taxTotal"], 45.6);
  EXPECT_EQ(sale["totalTtc"], 285.6);
  EXPECT_EQ(test::sql_rows(app, "SELECT variant_id, sku, unit_price_ht, tax_rate FROM pos_sale_lines"),
            std::vector<std::string>{"1|PL-AV|120|19"});
  EXPECT_EQ(test::sql_rows(app, "SELECT quantity FROM variant_stock_items"), std::vector<std::string>{"2"});
  EXPECT_EQ(test::sql_rows(app, "SELECT quantity FROM stock_items WHERE item_id = 2"), std::vector<std::string>{"100"});
  EXPECT_EQ(test::sql_rows(app, "SELECT amount, amount_received, change_amount FROM pos_payments"),
            std::vector<std::string>{"285.6|285.6|0"});
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM cash_movements WHERE movement_type = 'sale'"), 0);
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT a.code FROM journal_lines l JOIN accounts a ON a.id = l.account_id "
                           "WHERE l.debit > 0"),
            std::vector<std::string>{"512000"});

  // Without VAT the entry has two lines.
  app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 50, 0)}), "cheque", 50));
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM journal_lines WHERE entry_id = 2"), 2);
  EXPECT_EQ(test::sql_text(app, "SELECT sale_number FROM pos_sales WHERE id = 2"), "POS-" + today_local() + "-000002");
}

// Work sold by the hour or as a whole has no stock: it is sold without a stock row, and only the
// stocked lines of the cart are checked, taken out and listed in the stock exit.
TEST_F(CounterSaleTest, AServiceIsSoldWithoutStock) {
  test::exec_sql(app,
                 "INSERT INTO items (designation, unit) VALUES ('Audit et conseil', 'forfait'), "
                 "('Main-d’œuvre', 'Heure'), ('Câble', 'heures'), ('Joint', ' h');"
                 "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, 5, 2), (1, 7, 2)");
  const Json sale =
      app.ok("complete_pos_sale",
             sale_args(Json::array({line(4, 1, 5000, 19), line(filter, 2, 10, 19), line(5, 2.5, 1000, 0)}), "cash"));
  EXPECT_EQ(sale["subtotalHt"], 7520);
  EXPECT_EQ(sale["taxTotal"], 953.8);
  EXPECT_EQ(sale["totalTtc"], 8473.8);
  EXPECT_EQ(test::sql_rows(app, "SELECT item_id, quantity, line_total_ht, line_total_ttc FROM pos_sale_lines"),
            (std::vector<std::string>{"4|1|5000|5950", "1|2|20|23.8", "5|2.5|2500|2500"}));
  EXPECT_EQ(test::sql_rows(app, "SELECT item_id, quantity FROM stock_movement_lines"), std::vector<std::string>{"1|2"});
  EXPECT_EQ(test::sql_rows(app, "SELECT item_id, quantity FROM stock_items ORDER BY id"),
            (std::vector<std::string>{"1|3", "2|100", "3|10", "5|2", "7|2"}));
  EXPECT_EQ(test::sql_rows(app, "SELECT debit, credit FROM journal_lines ORDER BY id"),
            (std::vector<std::string>{"8473.8|0", "0|7520", "0|953.8"}));
  EXPECT_EQ(test::sql_rows(app, "SELECT amount FROM pos_payments"), std::vector<std::string>{"8473.8"});

  // A cart of services alone is sold too.
  app.ok("complete_pos_sale", sale_args(Json::array({line(4, 3, 100, 0)}), "card"));
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM stock_movement_lines"), 1);

  // Any other unit is stocked, whatever it reads like.
  const std::vector<std::string> before = state();
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(6, 1, 10, 0)}), "cash")),
            "Stock insuffisant pour « Câble » (disponible : 0).");
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(7, 3, 10, 0)}), "cash")),
            "Stock insuffisant pour « Joint » (disponible : 2).");
  EXPECT_EQ(state(), before);
}

TEST_F(CounterSaleTest, EveryRefusalLeavesEverythingAsItWas) {
  test::exec_sql(app,
                 "INSERT INTO items (designation) VALUES ('Ancien'); UPDATE items SET archived_at = "
                 "datetime('now') WHERE id = 4; INSERT INTO stock_items (warehouse_id, item_id, quantity) "
                 "VALUES (1, 4, 10)");
  const std::vector<std::string> before = state();
  struct Case {
    Json lines;
    const char* method;
    Json received;
    std::string error;  // a prefix for the database's own texts
  };
  const std::vector<Case> cases = {
      {Json::array(), "espèces", nullptr, "Ajoutez au moins un produit au panier."},
      {Json::array({line(filter, 1, 10, 19)}), "Cash", nullptr, "Mode de paiement POS invalide."},
      {Json::array({line(filter, 1, 10, 19), line(filter, 0, 10, 19)}), "cash", nullptr, "Ligne POS invalide."},
      {Json::array({line(pads, 1, -1, 0, variant)}), "cash", nullptr, "Ligne POS invalide."},
      {Json::array({line(999, 1, 10, 19)}), "cash", nullptr, "Produit POS introuvable : Query returned no rows"},
      {Json::array({line(4, 1, 10, 19)}), "cash", nullptr, "Produit POS introuvable : Query returned no rows"},
      {Json::array({line(pads, 1, 10, 19)}), "cash", nullptr, "Sélectionnez une variante pour « Plaquettes »."},
      {Json::array({line(filter, 1, 10, 19, variant)}), "cash", nullptr,
       "La variante sélectionnée est introuvable ou inactive pour « Filtre à huile »."},
      {Json::array({line(pads, 1, 10, 19, variant, "pl-av")}), "cash", nullptr,
       "Le SKU de la variante sélectionnée est incohérent pour « Plaquettes »."},
      {Json::array({line(filter, 6, 10, 19)}), "cash", nullptr,
       "Stock insuffisant pour « Filtre à huile » (disponible : 5)."},
      {Json::array({line(plug, 1, 1, 0), line(filter, 3, 10, 19), line(filter, 3, 10, 19)}), "cash", nullptr,
       "Stock insuffisant pour « Filtre à huile »."},
      {Json::array({line(pads, 3, 10, 19, variant), line(pads, 3, 10, 19, variant)}), "cash", nullptr,
       "Stock insuffisant pour la variante PL-AV."},
      {Json::array({line(filter, 1, 10, 19)}), "card", 11.91, "Le paiement doit correspondre exactement au total."},
      {Json::array({line(filter, 1, 10, 19)}), "cash", 11.89, "Le montant reçu est insuffisant."},
      {Json::array({line(filter, 1, 0, 19)}), "cash", nullptr, "Le total de la vente doit être supérieur à zéro."},
      {Json::array({line(filter, 1, 0.004, 100)}), "card", nullptr, "Le total de la vente doit être supérieur à zéro."},
      {Json::array({line(filter, 1, 10, 1e6)}), "cash", nullptr, "Le taux TVA doit être compris entre 0 et 100 %."},
      {Json::array({line(filter, 1, 10, 100.5)}), "cash", nullptr, "Le taux TVA doit être compris entre 0 et 100 %."},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(app.error("complete_pos_sale", sale_args(c.lines, c.method, c.received)), StartsWith(c.error))
        << dump_json(c.lines);
    EXPECT_EQ(state(), before) << dump_json(c.lines);
  }

  // A missing or inactive account refuses the sale at the end, VAT account included for a sale
  // without VAT.
  test::exec_sql(app, "UPDATE accounts SET is_active = 0 WHERE code = '445700'");
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(plug, 1, 10, 0)}), "cash")),
            "Compte de TVA introuvable : Query returned no rows");
  test::exec_sql(app,
                 "UPDATE accounts SET is_active = 1 WHERE code = '445700'; "
                 "UPDATE accounting_journals SET is_active = 0 WHERE code = 'VE'");
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(plug, 1, 10, 0)}), "card")),
            "Journal des ventes introuvable : Query returned no rows");
  EXPECT_EQ(state(), before);
  test::exec_sql(app, "UPDATE accounting_journals SET is_active = 1 WHERE code = 'VE'");

  // The next sale takes the number the refused ones would have had.
  EXPECT_EQ(app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 10, 0)}), "cash"))["saleNumber"],
            "POS-" + today_local() + "-000001");
}

// The till holds its lines to the invoices' rules: a rate within 0 and 100 %, the variant's own
// included, and no VAT under IFU but a product's special tax.
TEST_F(CounterSaleTest, TheTillAppliesTheDocumentsRateRules) {
  const std::vector<std::string> before = state();
  test::exec_sql(app, "UPDATE item_variants SET tax_rate = 150 WHERE id = 1");
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(pads, 1, 100, 19, variant)}), "cash")),
            "Le taux TVA doit être compris entre 0 et 100 %.");
  test::exec_sql(app,
                 "UPDATE item_variants SET tax_rate = 19 WHERE id = 1; "
                 "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  const std::string ifu = "La TVA de base doit être à 0 % sous le régime IFU ; utilisez une taxe spéciale produit.";
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(filter, 1, 10, 19)}), "cash")), ifu);
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(pads, 1, 100, 19, variant)}), "cash")), ifu);
  EXPECT_EQ(state(), before);
  // Untaxed lines sell under IFU, a variant at its own price without its base VAT, and a product
  // that carries its special tax at that tax.
  EXPECT_EQ(app.ok("complete_pos_sale", sale_args(Json::array({line(filter, 1, 10, 0)}), "cash"))["totalTtc"], 10);
  EXPECT_EQ(app.ok("complete_pos_sale", sale_args(Json::array({line(pads, 1, 100, 0, variant)}), "cash"))["totalTtc"],
            120);
  test::exec_sql(app, "UPDATE items SET special_tax_id = (SELECT MIN(id) FROM tax_rates) WHERE id = 3");
  EXPECT_EQ(app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 10, 9)}), "cash"))["totalTtc"], 10.9);
}

// The decrement allows the check's 1e-6 of slack: the last fraction left by 1 - 0.9
// (0.09999999999999998) sells, and what the slack leaves is stored as no stock, never below zero.
TEST_F(CounterSaleTest, TheLastFractionTheCheckAcceptsIsSoldAndLeavesNoStock) {
  test::exec_sql(app,
                 "UPDATE stock_items SET quantity = 1 WHERE item_id = 1;"
                 "UPDATE variant_stock_items SET quantity = 1 WHERE variant_id = 1;"
                 "UPDATE stock_items SET quantity = 5 WHERE item_id = 3");
  app.ok("complete_pos_sale",
         sale_args(Json::array({line(filter, 0.9, 10, 19), line(pads, 0.9, 10, 19, variant)}), "cash"));
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT quantity FROM stock_items WHERE item_id = 1 UNION ALL "
                           "SELECT quantity FROM variant_stock_items WHERE variant_id = 1"),
            (std::vector<std::string>{"0.09999999999999998", "0.09999999999999998"}));
  app.ok("complete_pos_sale", sale_args(Json::array({line(filter, 0.1, 10, 19)}), "cash"));
  app.ok("complete_pos_sale", sale_args(Json::array({line(pads, 0.1, 10, 19, variant)}), "card"));
  // Half a millionth beyond what is on hand: within the slack, and the row ends at 0, not below.
  app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 5.0000005, 10, 19)}), "cash"));
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT quantity FROM stock_items WHERE item_id IN (1, 3) UNION ALL "
                           "SELECT quantity FROM variant_stock_items WHERE variant_id = 1"),
            (std::vector<std::string>{"0", "0", "0"}));
  // Beyond the slack the sale is refused, by the check.
  test::exec_sql(app, "UPDATE stock_items SET quantity = 2 WHERE item_id = 1");
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(filter, 2.000002, 10, 19)}), "cash")),
            "Stock insuffisant pour « Filtre à huile » (disponible : 2).");
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM pos_sales"), 4);
}

TEST_F(CounterSaleTest, ASaleWithoutClientGoesOnTheHiddenCounterClient) {
  // A real client that sorts before the one of the fixture must not receive the walk-in sales.
  app.ok("create_client", {{"input", {{"contactName", "Abdelkader"}}}});
  const std::vector<std::string> listed_before = test::sql_rows(app, "SELECT id FROM clients");
  Json args = sale_args(Json::array({line(filter, 1, 10, 19)}), "cash");
  args["input"]["clientId"] = nullptr;
  const int64_t first = app.ok("complete_pos_sale", args)["clientId"].get<int64_t>();
  args["input"].erase("clientId");
  const int64_t second = app.ok("complete_pos_sale", args)["clientId"].get<int64_t>();
  EXPECT_EQ(first, second);
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT is_system, external_key FROM clients WHERE id={}", first)),
            std::vector<std::string>{"1|system-counter-client"});
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM clients"), static_cast<int64_t>(listed_before.size()) + 1);
  for (const Json& shown : app.ok("list_clients")) EXPECT_NE(shown["id"].get<int64_t>(), first);
  // A chosen client still gets the sale.
  EXPECT_EQ(app.ok("complete_pos_sale", sale_args(Json::array({line(filter, 1, 10, 19)}), "cash"))["clientId"], client);
}

TEST_F(CounterSaleTest, ChecksBeforeTheGateThenTheSessionAndTheClient) {
  test::sign_in_subaccount(app, R"(["pos.view"])");
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array(), "bad")), "Ajoutez au moins un produit au panier.");
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(filter, 1, 10, 19)}), "CASH")),
            "Mode de paiement POS invalide.");
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(filter, 1, 10, 19)}), "cash")),
            test::denied("pos.validate"));
  test::sign_in_subaccount(app, R"(["*"])");

  Json args = sale_args(Json::array({line(filter, 1, 10, 19)}), "cash");
  args["input"]["clientId"] = 999;
  EXPECT_EQ(app.error("complete_pos_sale", args), "Client POS introuvable.");
  args["input"]["cashierUserId"] = 999;
  EXPECT_EQ(app.error("complete_pos_sale", args), "Cette session appartient à un autre caissier.");
  args["input"]["sessionId"] = 999;
  EXPECT_EQ(app.error("complete_pos_sale", args), "Session de caisse introuvable : Query returned no rows");
  app.ok("close_cashier_session",
         {{"input", {{"sessionId", session}, {"cashierUserId", cashier}, {"countedCash", 0}}}});
  EXPECT_EQ(app.error("complete_pos_sale", sale_args(Json::array({line(filter, 1, 10, 19)}), "cash")),
            "La session de caisse n'est plus ouverte.");
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM pos_sales"), 0);
}

// Sets TZ for the life of the object and puts back what was there.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

std::time_t utc_instant(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

// A sale between midnight and one in the morning in Algiers is still the day before in UTC: its
// number, its stock exit and its entry all carry the shop's day, on New Year's night its year.
TEST_F(CounterSaleTest, ASaleAfterMidnightIsDatedTheShopsDayThroughout) {
  const ScopedTimeZone algiers("Africa/Algiers");
  struct Case {
    std::time_t instant;
    std::string day;
  };
  const std::vector<Case> cases = {
      {utc_instant(2025, 12, 31, 23, 30), "2026-01-01"},  // 00:30 on New Year's day
      {utc_instant(2026, 3, 14, 23, 59), "2026-03-15"},   // 00:59
      {utc_instant(2026, 3, 15, 22, 59), "2026-03-15"},   // 23:59 the same day
  };
  for (const Case& c : cases) {
    auto input = decode<CompletePosSaleInput>(sale_args(Json::array({line(plug, 1, 10, 19)}), "cash")["input"]);
    ASSERT_TRUE(input) << input.error();
    auto sale = complete_pos_sale_at(*app.state().db, std::move(*input), c.instant);
    ASSERT_TRUE(sale) << sale.error();
    std::string compact = c.day;
    std::erase(compact, '-');
    EXPECT_THAT(sale->sale_number, StartsWith("POS-" + compact + "-")) << c.day;
    EXPECT_EQ(test::sql_text(app, fmt::format("SELECT entry_date FROM journal_entries WHERE source_type = 'pos_sale' "
                                              "AND source_id = {}",
                                              sale->id)),
              c.day);
    EXPECT_EQ(test::sql_text(app, fmt::format("SELECT movement_date FROM stock_movements WHERE source_type = "
                                              "'pos_sale' AND source_id = {}",
                                              sale->id)),
              c.day);
  }
  // The command dates its sale now, the same way.
  const Json sale = app.ok("complete_pos_sale", sale_args(Json::array({line(plug, 1, 10, 0)}), "cash"));
  const std::string today = test::sql_text(app, "SELECT date('now', 'localtime')");
  EXPECT_EQ(test::sql_text(app, fmt::format("SELECT entry_date FROM journal_entries WHERE source_id = {}",
                                            sale["id"].get<int64_t>())),
            today);
}

// A base held by another program past the busy time-out: the sale and the new client answer the
// start's own sentence, not SQLite's, and nothing is half written.
TEST_F(CounterSaleTest, ABusyBaseIsSaidInTheStartsWords) {
  const Json sale = sale_args(Json::array({line(filter, 1, 10, 19)}), "cash", 20);
  const Json new_client = {{"input", {{"contactName", "Nouveau"}}}};
  auto other = db::Connection::open(app.data_dir() / "orvanta.db");
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->exec("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE"));
  test::exec_sql(app, "PRAGMA busy_timeout = 20");
  const auto before = state();
  constexpr std::string_view busy = "La base est occupée par un autre programme ; réessayez.";
  EXPECT_EQ(app.error("complete_pos_sale", sale), busy);
  EXPECT_EQ(app.error("create_client", new_client), busy);
  ASSERT_TRUE(other->exec("ROLLBACK"));
  EXPECT_EQ(state(), before);
  app.ok("complete_pos_sale", sale);
  app.ok("create_client", new_client);
}

// A disk that fills while the till serves (a small tmpfs as the data folder, filled by another
// file): the sale and the new client answer the start's own sentence, nothing is half written, and
// the next sale works once room is made. Needs the right to mount (root); skipped otherwise.
TEST(CounterSaleFullDisk, AFullDiskIsSaidInTheStartsWords) {
  test::TempDir mount_point;
  const std::string folder = mount_point.path().string();
  if (::geteuid() != 0 ||
      std::system(fmt::format("mount -t tmpfs -o size=48m tmpfs '{}' 2>/dev/null", folder).c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { (void)std::system(fmt::format("umount '{}'", at).c_str()); }
  } unmount{folder};
  const std::filesystem::path data = mount_point.path() / "data";
  std::filesystem::create_directories(data);
  const std::filesystem::path filler = mount_point.path() / "filler";
  {
    auto app = std::make_unique<test::TestApp>(test::copy_of_template(data));
    test::exec_sql(*app,
                   "INSERT INTO items (designation, reference) VALUES ('Filtre à huile', 'FH-1');"
                   "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, 1, 50);");
    const int64_t cashier = app->ok("get_pos_cashier_user").get<int64_t>();
    const int64_t session =
        app->ok("open_cashier_session",
                {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
            .get<int64_t>();
    const Json sale = {
        {"input",
         {{"sessionId", session},
          {"cashierUserId", cashier},
          {"clientId", nullptr},
          {"lines", Json::array({{{"itemId", 1}, {"variantId", nullptr}, {"sku", nullptr}, {"quantity", 1},
                                  {"unitPriceHt", 10}, {"taxRate", 0}}})},
          {"payment",
           {{"paymentMethod", "cash"}, {"amountReceived", 20}, {"reference", nullptr}, {"notes", nullptr}}}}}};
    const Json new_client = {{"input", {{"contactName", "Nouveau"}}}};
    app->ok("complete_pos_sale", sale);
    const int64_t sales = test::sql_int(*app, "SELECT COUNT(*) FROM pos_sales");
    const int64_t clients = test::sql_int(*app, "SELECT COUNT(*) FROM clients");
    // Every block of the disk taken by another file.
    {
      std::FILE* f = std::fopen(filler.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const std::string block(1 << 16, 'x');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
      }
      std::fclose(f);
    }
    const std::string full =
        fmt::format("Le disque du dossier de données {} est plein : libérez de la place puis relancez.", data.string());
    // Sales until the log's room left is used up: each answers either done or the sentence.
    std::string answer;
    for (int i = 0; i < 200 && answer.empty(); ++i) {
      const Json a = app->call("complete_pos_sale", sale);
      if (a.contains("error")) answer = a["error"].get<std::string>();
    }
    EXPECT_EQ(answer, full);
    EXPECT_EQ(app->error("create_client", new_client), full);
    const int64_t sales_when_full = test::sql_int(*app, "SELECT COUNT(*) FROM pos_sales");
    EXPECT_EQ(test::sql_int(*app, "SELECT COUNT(*) FROM clients"), clients);
    EXPECT_EQ(test::sql_int(*app, "SELECT COUNT(*) FROM pos_sales s WHERE NOT EXISTS (SELECT 1 FROM pos_payments p "
                                  "WHERE p.sale_id = s.id)"),
              0);
    EXPECT_GE(sales_when_full, sales);
    std::filesystem::remove(filler);
    app->ok("complete_pos_sale", sale);
    app->ok("create_client", new_client);
    EXPECT_EQ(test::sql_int(*app, "SELECT COUNT(*) FROM pos_sales"), sales_when_full + 1);
  }
}

}  // namespace
}  // namespace orv
