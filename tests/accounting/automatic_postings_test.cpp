// Every entry the program writes itself, through the commands that write it, with amounts below
// the cent: the entries balance within 1e-6 (their last line takes the difference), a line that
// rounds to 0.00 is left out.
#include <gtest/gtest.h>

#include <functional>

#include "accounting_test_util.h"
#include "core/clock.h"
#include "db/db_state.h"
#include "support/books_check.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_int;
using test::sql_rows;

// Runs each command that makes the program write an accounting entry, with amounts chosen to fall
// below the cent, and checks the books after each one. The fixture adds a client, two items and
// their stock, and its builders give the JSON for documents, expenses and payments. The main test
// goes through a table of paths on a single database: it counts the entries of one source type,
// runs the path, expects one more entry and no fault. A second test covers the invoice whose
// amounts round to nothing.
class AutomaticPostingsTest : public test::AccountingTest {
 protected:
  // The builders and cases below use these ids directly: client 5, items 1 and 2, warehouse 1. The
  // stock of 1000 is far more than the cases take out.
  void SetUp() override {
    exec_sql(app,
             "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
             "INSERT INTO clients (id, contact_name) VALUES (5, 'Atelier Saïdi');"
             "INSERT INTO items (id, designation, unit_price_ht, tax_rate, unit) VALUES "
             "(1, 'Joint', 0.125, 19, 'u'), (2, 'Rondelle', 0.004, 100, 'u');"
             "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, 1, 1000), (1, 2, 1000);");
  }

  // If the connection cannot be had, a non-empty list is returned, so a comparison with "no
  // faults" fails as well. The connection is held only within this call, and the next command can
  // take it again.
  std::vector<std::string> faults() {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn) << conn.error();
    return conn ? test::books_faults(**conn) : std::vector<std::string>{"no connection"};
  }
  int64_t entries_of(std::string_view source_type) {
    return sql_int(app, fmt::format("SELECT COUNT(*) FROM journal_entries WHERE source_type = '{}'", source_type));
  }

  // Line totals are sent as 0 although entries with amounts are expected, so the program has to
  // work them out from quantity, price and rate. Passing std::nullopt leaves itemId out.
  static Json doc_line(double quantity, double price, double rate, std::optional<int64_t> item = 1) {
    Json l = {{"position", -1},  {"designation", "Joint"}, {"quantity", quantity}, {"unitPriceHt", price},
              {"taxRate", rate}, {"lineTotalHt", 0},       {"lineTotalTtc", 0}};
    if (item) l["itemId"] = *item;
    return l;
  }
  // The fixed issue date lies one day before the date in payment(), so a payment never precedes
  // its document unless a case changes the dates.
  static Json document(std::string_view type, std::string_view status, Json lines) {
    return {{"docType", type},    {"clientId", 5},    {"currencyCode", "DZD"}, {"issueDate", "2026-03-05"},
            {"dueDate", nullptr}, {"status", status}, {"notes", nullptr},      {"lines", std::move(lines)}};
  }
  int64_t create_document(std::string_view type, std::string_view status, Json lines) {
    return app.ok("create_document", {{"input", document(type, status, std::move(lines))}}).get<int64_t>();
  }
  static Json expense(double ht, double rate, std::string_view status) {
    return {{"designation", "Visserie"}, {"category", "purchase"}, {"expenseDate", "2026-03-05"},
            {"status", status},          {"amountHt", ht},         {"taxRate", rate}};
  }
  // Not static like the other builders, because account() looks up the treasury account in the
  // database.
  Json payment(std::string_view type, int64_t id, double amount) {
    return {{"documentType", type},    {"documentId", id},      {"paymentDate", "2026-03-06"},
            {"amount", amount},        {"currencyCode", "DZD"}, {"treasuryAccountId", account("512000")},
            {"paymentMethod", "cheque"}, {"reference", nullptr}, {"notes", nullptr}};
  }
};

TEST_F(AutomaticPostingsTest, EveryPostingPathBalancesWithAmountsBelowTheCent) {
  const int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  // Only the counter sale needs the session. It is opened before the table so that its id can be
  // captured, on the warehouse stocked in SetUp.
  const int64_t session =
      app.ok("open_cashier_session",
             {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
          .get<int64_t>();
  // The functions capture local variables by reference, so they may only run within this test,
  // while session and the fixture are alive.
  struct Case {
    const char* path;
    const char* source_type;
    std::function<void()> run;
  };
  // The cases share one database and run in this order, each on top of the entries left by those
  // before it. Moving a case can change the dates it has to respect.
  const std::vector<Case> cases = {
      {"invoice typed as sent", "invoice",
       [&] {
         // Two lines at different rates: 3 x 0.125 = 0.375 at 19 % and 0.333 at 9 %, neither of
         // them a whole number of cents.
         create_document("invoice", "sent", Json::array({doc_line(3, 0.125, 19), doc_line(1, 0.333, 9)}));
       }},
      {"invoice issued by its update", "invoice",
       [&] {
         // The draft and its update together must add exactly one entry, so the draft itself may
         // not post. The entry has to follow the new line, 7 x 0.145 = 1.015, not the 0.5 of the
         // draft.
         const int64_t id = create_document("invoice", "draft", Json::array({doc_line(1, 0.5, 19)}));
         app.ok("update_document",
                {{"id", id}, {"input", document("invoice", "sent", Json::array({doc_line(7, 0.145, 19)}))}});
       }},
      {"invoice issued by its status", "invoice",
       [&] {
         // Here the lines stay as they are and only the status changes, which is a separate
         // command from the update above.
         const int64_t id = create_document("invoice", "draft", Json::array({doc_line(1, 0.145, 7)}));
         app.ok("set_document_status", {{"id", id}, {"status", "sent"}});
       }},
      {"quote converted", "invoice",
       [&] {
         // A quote posts nothing even when sent: the one entry expected comes from its conversion.
         const int64_t quote = create_document("quote", "sent", Json::array({doc_line(1, 0.145, 19)}));
         app.ok("convert_quote_to_invoice", {{"quoteId", quote}});
       }},
      {"delivery note converted", "invoice",
       [&] {
         // The note's line has an item and a quantity but neither price nor rate. Of the three
         // calls, only the conversion to an invoice is expected to add an invoice entry.
         const int64_t note =
             app.ok("create_delivery_note",
                    {{"input",
                      {{"clientId", 5},
                       {"issueDate", "2026-03-05"},
                       {"status", "draft"},
                       {"notes", nullptr},
                       {"lines",
                        Json::array({{{"position", 0}, {"designation", "Joint"}, {"quantity", 3}, {"itemId", 1}}})}}}})
                 .get<int64_t>();
         app.ok("set_delivery_note_status", {{"id", note}, {"status", "delivered"}});
         app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", note}});
       }},
      // Totals as the marketplace sends them, never brought to cents: 0.145 + 0.0275 = 0.1725.
      {"marketplace invoice issued again", "invoice",
       [&] {
         // Inserted by SQL with the status "sent", so the document exists without an entry. The
         // change to "overdue" then has to write the one that is absent.
         exec_sql(app,
                  "INSERT INTO documents (doc_type, number, client_id, currency_code, issue_date, status, subtotal_ht, "
                  "tax_total, total_ttc, notes) VALUES ('invoice', 'MX-FAC-77', 5, 'DZD', '2026-03-05', 'sent', "
                  "0.145, 0.0275, 0.1725, 'Commande Miravex 77')");
         app.ok("set_document_status",
                {{"id", sql_int(app, "SELECT id FROM documents WHERE number = 'MX-FAC-77'")}, {"status", "overdue"}});
       }},
      {"counter sale", "pos_sale",
       [&] {
         // Uses its own source type, pos_sale. The sale comes to 3 x 0.125 = 0.375 before VAT,
         // again between two cents.
         app.ok("complete_pos_sale", {{"input",
                                       {{"sessionId", session},
                                        {"cashierUserId", cashier},
                                        {"clientId", 5},
                                        {"lines", Json::array({{{"itemId", 1},
                                                                {"variantId", nullptr},
                                                                {"sku", nullptr},
                                                                {"quantity", 3},
                                                                {"unitPriceHt", 0.125},
                                                                {"taxRate", 19}}})},
                                        {"payment",
                                         {{"paymentMethod", "cash"},
                                          {"amountReceived", nullptr},
                                          {"reference", nullptr},
                                          {"notes", nullptr}}}}}});
       }},
      // 0.125 at 19 %: 0.02 of VAT, 0.14 in all (0.145 rounds down in double precision).
      {"expense saved unpaid", "expense",
       [&] {
         app.ok("create_expense", {{"input", expense(0.125, 19, "unpaid")}});
       }},
      {"expense posted by its update", "expense",
       [&] {
         // The draft adds no entry. The update both raises the amount to 0.335 and makes the
         // expense unpaid, and the single entry is expected from that step.
         const int64_t id = app.ok("create_expense", {{"input", expense(0.125, 19, "draft")}}).get<int64_t>();
         app.ok("update_expense", {{"id", id}, {"input", expense(0.335, 19, "unpaid")}});
       }},
      // A payment is in cents (a fraction of a cent is refused): the smallest one there is.
      {"invoice payment", "payment",
       [&] {
         // Issued after the conversions of today, the invoice is dated today too.
         Json in = document("invoice", "sent", Json::array({doc_line(1, 10, 19)}));
         in["issueDate"] = local_date_today();
         // Issuing the invoice writes an entry too, but of type "invoice"; this case counts only
         // the entries of type "payment".
         const int64_t id = app.ok("create_document", {{"input", in}}).get<int64_t>();
         Json paid = payment("invoice", id, 0.01);
         paid["paymentDate"] = local_date_today();
         app.ok("create_payment", {{"input", paid}});
       }},
      {"expense payment", "payment",
       [&] {
         // The expense keeps its fixed date of 5 March and the payment is dated the 6th, so no
         // date needs changing here.
         const int64_t id = app.ok("create_expense", {{"input", expense(10.125, 19, "unpaid")}}).get<int64_t>();
         app.ok("create_payment", {{"input", payment("expense", id, 0.01)}});
       }},
  };
  for (const Case& c : cases) {
    // Counted afresh for each case, because several paths share a source type and earlier ones
    // have already added entries.
    const int64_t before = entries_of(c.source_type);
    c.run();
    EXPECT_EQ(entries_of(c.source_type), before + 1) << c.path;
    // Checks the whole books, not just the new entry. A fault stays in the database and fails the
    // later cases too, so the first path reported is the one to look at.
    EXPECT_EQ(faults(), std::vector<std::string>{}) << c.path;
  }
  // The expense's entry: the charge in cents and its VAT, the debt what they come to.
  EXPECT_EQ(sql_rows(app,
                     "SELECT a.code, l.debit, l.credit FROM journal_lines l JOIN accounts a ON a.id = l.account_id "
                     "WHERE l.entry_id = (SELECT MIN(id) FROM journal_entries WHERE source_type = 'expense') "
                     "ORDER BY l.id"),
            (std::vector<std::string>{"600000|0.13|0", "445600|0.02|0", "401000|0|0.15"}));
}

// A net of 0.004 is 0.00 in cents, and so is its VAT: the invoice is issued with nothing to post.
TEST_F(AutomaticPostingsTest, AnInvoiceWhoseNetRoundsToNothingIsIssuedWithoutAnEntry) {
  // One unit of item 2 at 0.004 with 100 % VAT: net and VAT are both 0.004 and both round to 0.00.
  const int64_t id = create_document("invoice", "sent", Json::array({doc_line(1, 0.004, 100, 2)}));
  // The invoice is issued like any other: its status is "sent" and stock_applied is 1, so the
  // goods leave the stock even though the totals are 0.
  EXPECT_EQ(sql_rows(app, fmt::format("SELECT status, subtotal_ht, tax_total, total_ttc, stock_applied FROM documents "
                                      "WHERE id = {}",
                                      id)),
            std::vector<std::string>{"sent|0|0|0|1"});
  // Looks for lines through the entry's source, so that only those written for this invoice would
  // appear.
  EXPECT_EQ(sql_rows(app, fmt::format("SELECT a.code, l.debit, l.credit FROM journal_lines l JOIN accounts a ON "
                                      "a.id = l.account_id JOIN journal_entries e ON e.id = l.entry_id "
                                      "WHERE e.source_type = 'invoice' AND e.source_id = {} ORDER BY l.id",
                                      id)),
            std::vector<std::string>{});
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orv
