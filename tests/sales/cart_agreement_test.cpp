// One cart, four roads: issued as an invoice, printed, sold at the till and booked as expenses.
// Everywhere HT and the VAT add up to the TTC to the cent, the print's VAT rows are the stored
// VAT, every entry posts the stored figures, and the till asks what the invoice asks.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/money.h"
#include "sales_test_util.h"

namespace orv {
namespace {

using test::sql_rows;
using test::sql_text;

struct CartLine {
  double quantity, price, rate;
};

struct Cart {
  std::vector<CartLine> lines;
  double ht, tax, ttc;  // worked out by hand, half away from zero on the written decimal
};

// Three-decimal prices, 0.333 quantities, rates 0, 9, 19 and 100, and 1.005.
const std::vector<Cart> kCarts = {
    {{{4, 54.404, 9}, {1, 1.005, 0}, {0.333, 12.345, 19}, {2, 12345.67, 19}}, 24914.08, 4711.72, 29625.80},
    {{{0.333, 0.333, 100}, {3, 0.335, 9}, {1, 99.999, 19}, {0.333, 2.999, 0}}, 102.12, 19.20, 121.32},
    {{{1, 0.125, 100}, {7, 1.115, 9}, {0.333, 1000.005, 19}, {1, 0.004, 100}}, 340.94, 64.10, 405.04},
};

int64_t cents(double amount) { return std::llround(amount * 100); }

class CartAgreementTest : public test::SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    bank = count("SELECT id FROM accounts WHERE code = '512000'");
    cashier = app.ok("get_pos_cashier_user").get<int64_t>();
    session =
        app.ok("open_cashier_session",
               {{"input", {{"cashierUserId", cashier}, {"warehouseId", main_warehouse()}, {"openingCash", 0}}}})["id"]
            .get<int64_t>();
  }

  // The entry of a source as (account code, debit cents, credit cents), one per account.
  std::map<std::string, std::pair<int64_t, int64_t>> entry(std::string_view source_type, int64_t source_id) {
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    for (const std::string& row :
         sql_rows(app, fmt::format("SELECT a.code, ROUND(SUM(l.debit) * 100), ROUND(SUM(l.credit) * 100)"
                                   " FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id"
                                   " JOIN accounts a ON a.id = l.account_id"
                                   " WHERE e.source_type = '{}' AND e.source_id = {} GROUP BY a.code",
                                   source_type, source_id))) {
      const size_t a = row.find('|');
      const size_t b = row.find('|', a + 1);
      out[row.substr(0, a)] = {std::stoll(row.substr(a + 1, b - a - 1)), std::stoll(row.substr(b + 1))};
    }
    return out;
  }

  int64_t bank = 0, cashier = 0, session = 0;
};

TEST_F(CartAgreementTest, InvoicePrintTillAndExpensesAgreeToTheCent) {
  for (size_t c = 0; c < kCarts.size(); ++c) {
    const Cart& cart = kCarts[c];
    SCOPED_TRACE(fmt::format("cart {}", c));
    Json doc_lines = Json::array();
    Json till_lines = Json::array();
    for (const CartLine& l : cart.lines) {
      const int64_t item = add_product(fmt::format("Article {}", doc_lines.size()), l.price, l.rate);
      set_stock(main_warehouse(), item, 20);
      doc_lines.push_back(line(fmt::format("Article {}", doc_lines.size()), l.quantity, l.price, l.rate, item));
      till_lines.push_back({{"itemId", item},
                            {"variantId", nullptr},
                            {"sku", nullptr},
                            {"quantity", l.quantity},
                            {"unitPriceHt", l.price},
                            {"taxRate", l.rate}});
    }

    // The invoice stores the cart's figures, and its HT and VAT add up to its TTC.
    const int64_t invoice = create(input("invoice", "sent", doc_lines));
    const Json doc = app.ok("get_document", {{"id", invoice}});
    EXPECT_EQ(cents(doc["subtotalHt"]), cents(cart.ht));
    EXPECT_EQ(cents(doc["taxTotal"]), cents(cart.tax));
    EXPECT_EQ(cents(doc["totalTtc"]), cents(cart.ttc));
    EXPECT_EQ(cents(doc["subtotalHt"]) + cents(doc["taxTotal"]), cents(doc["totalTtc"]));

    // The print draws its VAT rows from the lines: per rate, the cents each line adds to its HT.
    std::map<double, int64_t> rows;
    int64_t lines_ht = 0;
    for (const Json& l : doc["lines"]) {
      rows[l["taxRate"].get<double>()] += cents(l["lineTotalTtc"]) - cents(l["lineTotalHt"]);
      lines_ht += cents(l["lineTotalHt"]);
    }
    int64_t rows_total = 0;
    for (const auto& [rate, amount] : rows) rows_total += amount;
    EXPECT_EQ(rows_total, cents(doc["taxTotal"]));
    EXPECT_EQ(lines_ht, cents(doc["subtotalHt"]));
    EXPECT_EQ(lines_ht + rows_total, cents(doc["totalTtc"]));

    // Its entry posts exactly the stored figures.
    auto posted = entry("invoice", invoice);
    EXPECT_EQ(posted["411000"], std::make_pair(cents(doc["totalTtc"]), int64_t{0}));
    EXPECT_EQ(posted["700000"], std::make_pair(int64_t{0}, cents(doc["subtotalHt"])));
    EXPECT_EQ(posted["445700"], std::make_pair(int64_t{0}, cents(doc["taxTotal"])));

    // The till asks what the invoice asks, and posts what it stores.
    const Json sale = app.ok(
        "complete_pos_sale",
        {{"input",
          {{"sessionId", session},
           {"cashierUserId", cashier},
           {"clientId", client},
           {"lines", till_lines},
           {"payment",
            {{"paymentMethod", "card"}, {"amountReceived", nullptr}, {"reference", nullptr}, {"notes", nullptr}}}}}});
    EXPECT_EQ(cents(sale["subtotalHt"]), cents(doc["subtotalHt"]));
    EXPECT_EQ(cents(sale["taxTotal"]), cents(doc["taxTotal"]));
    EXPECT_EQ(cents(sale["totalTtc"]), cents(doc["totalTtc"]));
    auto sold = entry("pos_sale", sale["id"].get<int64_t>());
    EXPECT_EQ(sold["512000"], std::make_pair(cents(sale["totalTtc"]), int64_t{0}));
    EXPECT_EQ(sold["700000"], std::make_pair(int64_t{0}, cents(sale["subtotalHt"])));
    EXPECT_EQ(sold["445700"], std::make_pair(int64_t{0}, cents(sale["taxTotal"])));

    // Booked line by line as expenses and paid in full, the cart leaves nothing owed.
    int64_t expenses_ttc = 0;
    for (const CartLine& l : cart.lines) {
      // A line of nothing in cents is no expense (its entry would have no amount).
      if (round2(l.quantity * l.price) == 0) continue;
      const int64_t id = app.ok("create_expense", {{"input",
                                                    {{"designation", "Achat"},
                                                     {"supplierId", nullptr},
                                                     {"category", "purchase"},
                                                     {"expenseDate", "2026-03-05"},
                                                     {"status", "unpaid"},
                                                     {"amountHt", l.quantity * l.price},
                                                     {"taxRate", l.rate}}}})
                             .get<int64_t>();
      const Json e = app.ok("get_expense", {{"id", id}});
      EXPECT_EQ(cents(e["amountHt"]) + cents(e["taxAmount"]), cents(e["amountTtc"]));
      EXPECT_DOUBLE_EQ(e["amountHt"].get<double>(), cents(e["amountHt"]) / 100.0);
      expenses_ttc += cents(e["amountTtc"]);
      auto booked = entry("expense", id);
      EXPECT_EQ(booked["600000"], std::make_pair(cents(e["amountHt"]), int64_t{0}));
      EXPECT_EQ(booked["401000"], std::make_pair(int64_t{0}, cents(e["amountTtc"])));
      if (cents(e["taxAmount"]) > 0) {
        EXPECT_EQ(booked["445600"], std::make_pair(cents(e["taxAmount"]), int64_t{0}));
      }
      app.ok("create_payment", {{"input",
                                 {{"documentType", "expense"},
                                  {"documentId", id},
                                  {"paymentDate", "2026-03-06"},
                                  {"amount", e["amountTtc"]},
                                  {"currencyCode", "DZD"},
                                  {"treasuryAccountId", bank},
                                  {"paymentMethod", "bank_transfer"},
                                  {"reference", nullptr},
                                  {"notes", nullptr}}}});
    }
    EXPECT_EQ(expenses_ttc, cents(doc["totalTtc"]));
    // Not a thousandth of a dinar left on the suppliers' account.
    EXPECT_EQ(sql_text(app,
                       "SELECT printf('%.6f', COALESCE(SUM(l.debit - l.credit), 0)) FROM journal_lines l"
                       " JOIN accounts a ON a.id = l.account_id WHERE a.code = '401000'"),
              "0.000000");
  }
}

}  // namespace
}  // namespace orv
