// A shop's year across an upgrade, as the accountant checks it at the end: November worked by an
// earlier version, which numbered drafts with the invoice series when they were written; the
// program started on that file in December; a day typed in the future; invoices and an expense
// paid as the screens pay them (one payment of what remains due, cash to the till, the rest to the
// bank); products whose purchase cost was never keyed. The books balance, the receivables are
// what the payments left, and November's VAT reads as it was closed.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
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
using test::sql_text;

Json invoice_input(std::string_view status, std::string_view date, int64_t item, double quantity, double price,
                   double rate) {
  return test::document_form("invoice", status, date, 1,
                             Json::array({test::form_line("Pièce", quantity, price, rate, item)}));
}

// What the invoice list's "Marquer payée" and the expense form's "Payée" send: the treasury
// account the method calls for, read from the chart, and one payment of what the record's
// payments leave due.
void pay_as_the_screens_do(test::TestApp& app, std::string_view type, int64_t id, double total, std::string_view method,
                           std::string_view date) {
  const std::string code = method == "cash" ? "530000" : "512000";
  int64_t account = 0;
  for (const Json& a : app.ok("list_accounts", {{"includeInactive", false}})) {
    if (a["code"] == code) account = a["id"].get<int64_t>();
  }
  ASSERT_NE(account, 0) << code;
  int64_t due_cents = std::llround(total * 100);
  for (const Json& p : app.ok("list_payments", {{"documentType", type}, {"documentId", id}})) {
    if (p["status"] == "posted") due_cents -= std::llround(p["amount"].get<double>() * 100);
  }
  app.ok("create_payment", {{"input",
                             {{"documentType", type},
                              {"documentId", id},
                              {"paymentDate", date},
                              {"amount", static_cast<double>(due_cents) / 100},
                              {"currencyCode", "DZD"},
                              {"treasuryAccountId", account},
                              {"paymentMethod", method},
                              {"reference", nullptr},
                              {"notes", nullptr}}}});
}

// Debit less credit of an account over every entry that counts, in cents.
int64_t balance_cents(test::TestApp& app, std::string_view code) {
  for (const Json& row : app.ok("get_trial_balance")) {
    if (row["accountCode"] == code) {
      return std::llround((row["totalDebit"].get<double>() - row["totalCredit"].get<double>()) * 100);
    }
  }
  return 0;
}

// The VAT lines of a month as the ledger prints them: date, account, debit, credit.
std::vector<std::string> vat_lines(test::TestApp& app, std::string_view from, std::string_view to) {
  std::vector<std::string> out;
  for (const Json& line : app.ok("list_ledger", {{"fromDate", from}, {"toDate", to}})) {
    const std::string code = line["accountCode"];
    if (code == "445600" || code == "445700") {
      out.push_back(fmt::format("{} {} {} {}", line["entryDate"].get<std::string>(), code, line["debit"].get<double>(),
                                line["credit"].get<double>()));
    }
  }
  return out;
}

int64_t created(test::TestApp& app, const Json& in) {
  return app.ok("create_document", {{"input", in}}).get<int64_t>();
}

TEST(YearThroughAnUpgrade, TheBooksBalanceAndTheClosedMonthStaysAsItWas) {
  test::TempDir dir;
  test::ClockAt clock{2026, 11, 10};
  int64_t first = 0, old_draft = 0, older_draft = 0;
  std::vector<std::string> november_vat;
  {
    // November, by the earlier version: FAC000001 issued, then two drafts that took FAC000002 and
    // FAC000003 when they were written (the counter went on from there).
    test::TestApp app(dir.path());
    exec_sql(app,
             "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
             "INSERT INTO clients (id, contact_name) VALUES (1, 'Garage Amrani');"
             // Neither product has a purchase cost keyed; the stock rows carry what was paid.
             "INSERT INTO items (id, designation, unit, unit_price_ht, tax_rate) VALUES "
             "(1, 'Rotule', 'u', 1000, 19), (2, 'Kit', 'u', 500, 9);"
             "INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) VALUES (1, 1, 20, 600),"
             " (1, 2, 20, 340);");
    first = created(app, invoice_input("sent", "2026-11-10", 1, 2, 1000, 19));
    clock.move_to(2026, 11, 15);
    old_draft = created(app, invoice_input("draft", "2026-11-15", 1, 1, 1000, 19));
    clock.move_to(2026, 11, 20);
    older_draft = created(app, invoice_input("draft", "2026-11-20", 2, 4, 500, 9));
    exec_sql(app, fmt::format("UPDATE documents SET number = 'FAC000002' WHERE id = {};"
                              "UPDATE documents SET number = 'FAC000003' WHERE id = {};"
                              "UPDATE document_counters SET next_seq = 4 WHERE doc_type = 'invoice'",
                              old_draft, older_draft));
    pay_as_the_screens_do(app, "invoice", first, 100, "bank_transfer", "2026-11-20");
    november_vat = vat_lines(app, "2026-11-01", "2026-11-30");
    ASSERT_EQ(november_vat, (std::vector<std::string>{"2026-11-10 445700 0 380"}));
  }

  // December: the program of this release starts on that file.
  clock.move_to(2026, 12, 1);
  std::optional<test::TestApp> started;
  started.emplace(dir.path());
  test::TestApp& app = *started;
  const int64_t december = created(app, invoice_input("sent", "2026-12-01", 2, 2, 500, 9));
  EXPECT_EQ(sql_text(app, fmt::format("SELECT number FROM documents WHERE id = {}", december)), "FAC000004");

  // 31/12 typed on 05/12 is refused, and takes no number; the day itself is taken.
  clock.move_to(2026, 12, 5);
  EXPECT_EQ(app.error("create_document", {{"input", invoice_input("sent", "2026-12-31", 1, 1, 1000, 19)}}),
            "La date d'émission ne peut pas être postérieure à aujourd'hui.");
  const int64_t open_invoice = created(app, invoice_input("sent", "2026-12-05", 1, 3, 1000, 19));
  EXPECT_EQ(sql_text(app, fmt::format("SELECT number FROM documents WHERE id = {}", open_invoice)), "FAC000005");

  // 17/12: the drafts of November are issued under their numbers, on the day of issue.
  clock.move_to(2026, 12, 17);
  app.ok("set_document_status", {{"id", old_draft}, {"status", "sent"}});
  Json older = invoice_input("sent", "2026-11-20", 2, 4, 500, 9);
  EXPECT_EQ(app.error("update_document", {{"id", older_draft}, {"input", older}}),
            "La date d'émission (20/11/2026) ne peut pas précéder celle de la dernière facture émise (17/12/2026).");
  older["issueDate"] = "2026-12-17";
  app.ok("update_document", {{"id", older_draft}, {"input", older}});
  EXPECT_EQ(sql_rows(app,
                     "SELECT d.number || ' ' || d.issue_date || ' ' || e.entry_date FROM documents d JOIN "
                     "journal_entries e ON e.source_type = 'invoice' AND e.source_id = d.id ORDER BY d.number"),
            (std::vector<std::string>{"FAC000001 2026-11-10 2026-11-10", "FAC000002 2026-12-17 2026-12-17",
                                      "FAC000003 2026-12-17 2026-12-17", "FAC000004 2026-12-01 2026-12-01",
                                      "FAC000005 2026-12-05 2026-12-05"}));

  // Paid through the screens: the rest of FAC000001 in cash, FAC000002 and FAC000004 by cheque,
  // an expense by transfer; FAC000003 and FAC000005 stay open.
  pay_as_the_screens_do(app, "invoice", first, 2380, "cash", "2026-12-17");
  pay_as_the_screens_do(app, "invoice", old_draft, 1190, "cheque", "2026-12-17");
  pay_as_the_screens_do(app, "invoice", december, 1090, "cheque", "2026-12-17");
  const int64_t expense = app.ok("create_expense", {{"input",
                                                     {{"designation", "Loyer"},
                                                      {"category", "charges"},
                                                      {"expenseDate", "2026-12-17"},
                                                      {"status", "unpaid"},
                                                      {"amountHt", 10000},
                                                      {"taxRate", 19}}}})
                              .get<int64_t>();
  pay_as_the_screens_do(app, "expense", expense, 11900, "bank_transfer", "2026-12-17");
  EXPECT_EQ(app.error("set_document_status", {{"id", open_invoice}, {"status", "paid"}}),
            "Enregistrez un paiement pour marquer ce document payé.");

  // The year's end.
  clock.move_to(2026, 12, 31);
  const auto check_books = [&](test::TestApp& books) {
    int64_t debit = 0, credit = 0;
    for (const Json& row : books.ok("get_trial_balance")) {
      debit += std::llround(row["totalDebit"].get<double>() * 100);
      credit += std::llround(row["totalCredit"].get<double>() * 100);
    }
    EXPECT_EQ(debit, credit);
    // What the clients still owe is what the open invoices hold: 3 570 + 2 180 = 5 750.
    EXPECT_EQ(balance_cents(books, "411000"), 357000 + 218000);
    EXPECT_EQ(balance_cents(books, "530000"), 228000);
    EXPECT_EQ(balance_cents(books, "512000"), 10000 + 119000 + 109000 - 1190000);
    EXPECT_EQ(balance_cents(books, "401000"), 0);
    EXPECT_EQ(vat_lines(books, "2026-11-01", "2026-11-30"), november_vat);
    EXPECT_EQ(sql_rows(books, "SELECT number || ' ' || status FROM documents ORDER BY number"),
              (std::vector<std::string>{"FAC000001 paid", "FAC000002 paid", "FAC000003 sent", "FAC000004 paid",
                                        "FAC000005 sent"}));
    EXPECT_EQ(sql_text(books, fmt::format("SELECT status FROM expenses WHERE id = {}", expense)), "paid");
    // December's VAT: collected at 19 % and 9 %, deductible on the rent.
    int64_t collected = 0, deductible = 0;
    for (const Json& line : books.ok("list_ledger", {{"fromDate", "2026-12-01"}, {"toDate", "2026-12-31"}})) {
      const int64_t net = std::llround((line["credit"].get<double>() - line["debit"].get<double>()) * 100);
      if (line["accountCode"] == "445700") collected += net;
      if (line["accountCode"] == "445600") deductible -= net;
    }
    EXPECT_EQ(collected, 19000 + 18000 + 9000 + 57000);
    EXPECT_EQ(deductible, 190000);
  };
  check_books(app);
  // Across a restart the books read the same.
  started.reset();
  started.emplace(dir.path());
  check_books(*started);
}

}  // namespace
}  // namespace orv
