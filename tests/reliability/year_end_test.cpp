// A year closed on 31/12 stays as it was closed: what the shop does from 01/01 on (a payment of
// December cancelled, an invoice of December cancelled, a December quote and a December delivery
// note billed, new invoices, cash paid in) is written in the new year, and the closed year's ledgers and VAT read the
// same as on the evening of 31/12.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "parties/parties_test_util.h"
#include "support/document_form.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_int;
using test::sql_rows;

class YearEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_sql(app,
             "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
             "INSERT INTO clients (id, contact_name) VALUES (1, 'Garage Amrani');"
             "INSERT INTO items (id, designation, unit, unit_price_ht, tax_rate, purchase_cost) VALUES "
             "(1, 'Filtre à huile', 'u', 450, 19, 200), (2, 'Huile 5W30', 'l', 1.115, 9, 1);"
             "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, 1, 50), (1, 2, 100);");
    bank = sql_int(app, "SELECT id FROM accounts WHERE code = '512000'");
    till = sql_int(app, "SELECT id FROM accounts WHERE code = '530000'");
  }

  Json document(std::string_view type, std::string_view date, double quantity, int64_t item, double price,
                double rate) const {
    return test::document_form(type, "sent", date, 1,
                               Json::array({test::form_line("Pièce", quantity, price, rate, item)}));
  }
  int64_t issue(const Json& in) { return app.ok("create_document", {{"input", in}}).get<int64_t>(); }
  int64_t pay(int64_t invoice, double amount, std::string_view date, std::string_view method, int64_t account) {
    return app
        .ok("create_payment", {{"input",
                                {{"documentType", "invoice"},
                                 {"documentId", invoice},
                                 {"paymentDate", date},
                                 {"amount", amount},
                                 {"currencyCode", "DZD"},
                                 {"treasuryAccountId", account},
                                 {"paymentMethod", method},
                                 {"reference", nullptr},
                                 {"notes", nullptr}}}})
        .get<int64_t>();
  }
  // The year's ledger, every account, as the accountant prints it.
  std::string ledger(std::string_view from, std::string_view to) {
    return dump_json(app.ok("list_ledger", {{"fromDate", from}, {"toDate", to}}));
  }
  // The VAT lines of the period, collected (445700) and deductible (445600): date, account, debit,
  // credit, in the ledger's order.
  std::vector<std::string> vat(std::string_view from, std::string_view to) {
    std::vector<std::string> out;
    for (const Json& line : app.ok("list_ledger", {{"fromDate", from}, {"toDate", to}})) {
      const std::string code = line["accountCode"];
      if (code == "445600" || code == "445700") {
        out.push_back(fmt::format("{} {} {} {}", line["entryDate"].get<std::string>(), code,
                                  line["debit"].get<double>(), line["credit"].get<double>()));
      }
    }
    return out;
  }
  // Collected less deductible VAT of the period, in cents.
  int64_t vat_due(std::string_view from, std::string_view to) {
    double due = 0;
    for (const Json& line : app.ok("list_ledger", {{"fromDate", from}, {"toDate", to}})) {
      const std::string code = line["accountCode"];
      if (code == "445600" || code == "445700") due += line["credit"].get<double>() - line["debit"].get<double>();
    }
    return std::llround(due * 100);
  }

  test::ClockAt clock{2026, 12, 20};
  test::FreshApp fresh;
  test::TestApp& app = fresh.app;
  int64_t bank = 0, till = 0;
};

TEST_F(YearEnd, TheClosedYearsLedgersAndVatDoNotChangeAfterTheFirstOfJanuary) {
  // December: a quote, a delivered note, invoices at two rates, a part payment, an expense, a
  // till day; the quote and the note are left to bill after the year closes.
  const int64_t quote = issue(document("quote", "2026-12-20", 2, 1, 450, 19));
  clock.move_to(2026, 12, 30);
  const int64_t note =
      app.ok("create_delivery_note",
             {{"input",
               {{"clientId", 1},
                {"issueDate", "2026-12-30"},
                {"status", "delivered"},
                {"notes", nullptr},
                {"lines",
                 Json::array({{{"position", 0}, {"designation", "Filtre"}, {"itemId", 1}, {"quantity", 1}}})}}}})
          .get<int64_t>();
  clock.move_to(2026, 12, 31);
  const int64_t cancelled_later = issue(document("invoice", "2026-12-31", 3, 1, 450, 19));
  const int64_t part_paid = issue(document("invoice", "2026-12-31", 3, 2, 1.115, 9));
  const int64_t december_payment = pay(part_paid, 2, "2026-12-31", "cheque", bank);
  const int64_t expense = app.ok("create_expense", {{"input",
                                                     {{"designation", "Électricité"},
                                                      {"category", "charges"},
                                                      {"expenseDate", "2026-12-31"},
                                                      {"status", "unpaid"},
                                                      {"amountHt", 1000},
                                                      {"taxRate", 19}}}})
                              .get<int64_t>();
  const int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  const int64_t session =
      app.ok("open_cashier_session",
             {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 100}}}})["id"]
          .get<int64_t>();
  app.ok("complete_pos_sale",
         {{"input",
           {{"sessionId", session},
            {"cashierUserId", cashier},
            {"clientId", 1},
            {"lines", Json::array({{{"itemId", 2}, {"quantity", 3}, {"unitPriceHt", 1.115}, {"taxRate", 9}}})},
            {"payment", {{"paymentMethod", "cash"}}}}}});

  const std::string closed_year = ledger("2026-01-01", "2026-12-31");
  const std::vector<std::string> closed_vat = vat("2026-01-01", "2026-12-31");
  // Collected: 256.50 at 19 %, and 0.30 twice at 9 % on 3 × 1.115 = 3.345, which is 3.35 HT;
  // deductible: 190 on the expense. The quote and the note are not sales of the year.
  EXPECT_EQ(vat_due("2026-01-01", "2026-12-31"), 25710 - 19000);
  EXPECT_EQ(closed_vat.size(), 4u);

  // January: a new invoice, December's payment and December's invoice cancelled, the rest paid
  // in cash; the December expense stays in the books.
  clock.move_to(2027, 1, 1);
  issue(document("invoice", "2027-01-01", 1, 1, 100, 9));
  // December's quote and note billed on 02/01: the invoices are January's, and so are their sales.
  clock.move_to(2027, 1, 2);
  const int64_t from_quote = app.ok("convert_quote_to_invoice", {{"quoteId", quote}}).get<int64_t>();
  const int64_t from_note = app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", note}}).get<int64_t>();
  for (const int64_t invoice : {from_quote, from_note}) {
    EXPECT_EQ(test::sql_text(app, fmt::format("SELECT issue_date FROM documents WHERE id = {}", invoice)),
              "2027-01-02");
  }
  EXPECT_EQ(sql_rows(app,
                     "SELECT e.entry_date || ' ' || j.code || ' ' || a.code || ' ' || l.debit || ' ' || l.credit FROM "
                     "journal_entries e JOIN accounting_journals j ON j.id = e.journal_id JOIN journal_lines l ON "
                     "l.entry_id = e.id JOIN accounts a ON a.id = l.account_id WHERE e.entry_date = '2027-01-02' "
                     "ORDER BY e.id, l.id"),
            (std::vector<std::string>{"2027-01-02 VE 411000 1071.0 0.0", "2027-01-02 VE 700000 0.0 900.0",
                                      "2027-01-02 VE 445700 0.0 171.0", "2027-01-02 VE 411000 535.5 0.0",
                                      "2027-01-02 VE 700000 0.0 450.0", "2027-01-02 VE 445700 0.0 85.5"}));
  EXPECT_EQ(ledger("2026-01-01", "2026-12-31"), closed_year);
  clock.move_to(2027, 1, 5);
  app.ok("delete_payment", {{"id", december_payment}});
  app.ok("cancel_document", {{"id", cancelled_later}, {"reason", "Erreur de client"}});
  pay(part_paid, 3.65, "2027-01-05", "cash", till);
  // Its entry leaves the books only with the expense, through the trash.
  EXPECT_EQ(app.error("reverse_journal_entry",
                      {{"id", test::sql_int(app, fmt::format("SELECT id FROM journal_entries WHERE source_type = "
                                                             "'expense' AND source_id = {}",
                                                             expense))}}),
            fmt::format("Cette écriture provient de la dépense DEP-{} : mettez la dépense à la corbeille pour la "
                        "contrepasser.",
                        expense));

  EXPECT_EQ(ledger("2026-01-01", "2026-12-31"), closed_year);
  EXPECT_EQ(vat("2026-01-01", "2026-12-31"), closed_vat);
  // The undoing is January's: the bank gives the cheque back, the sales and the VAT of the
  // cancelled invoice are taken back, the cash comes in through the cash journal.
  EXPECT_EQ(sql_rows(app,
                     "SELECT e.entry_date || ' ' || j.code || ' ' || a.code || ' ' || l.debit || ' ' || l.credit FROM "
                     "journal_entries e JOIN accounting_journals j ON j.id = e.journal_id JOIN journal_lines l ON "
                     "l.entry_id = e.id JOIN accounts a ON a.id = l.account_id WHERE e.entry_date >= '2027-01-05' "
                     "ORDER BY e.id, l.id"),
            (std::vector<std::string>{"2027-01-05 BQ 512000 0.0 2.0", "2027-01-05 BQ 411000 2.0 0.0",
                                      "2027-01-05 VE 411000 0.0 1606.5", "2027-01-05 VE 700000 1350.0 0.0",
                                      "2027-01-05 VE 445700 256.5 0.0", "2027-01-05 CA 530000 3.65 0.0",
                                      "2027-01-05 CA 411000 0.0 3.65"}));
  EXPECT_EQ(vat("2027-01-01", "2027-12-31"),
            (std::vector<std::string>{"2027-01-01 445700 0 9", "2027-01-02 445700 0 171", "2027-01-02 445700 0 85.5",
                                      "2027-01-05 445700 256.5 0"}));
  EXPECT_EQ(test::sql_text(app, fmt::format("SELECT status FROM documents WHERE id = {}", part_paid)), "paid");
}

}  // namespace
}  // namespace orv
