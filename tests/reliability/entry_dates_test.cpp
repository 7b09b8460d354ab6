// A date that becomes an entry's date (or a stock movement's) is a real calendar day written
// YYYY-MM-DD: every command that takes one refuses any other text with its argument's key before
// anything is written, so no entry sits outside every dated ledger.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "parties/parties_test_util.h"
#include "support/document_form.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_int;

// The leap days cover the century rule: 2000 divides by 400 and has a 29 February, while 1900, in
// the refused list below, divides by 100 only and has none.
TEST(CalendarDates, OnlyRealDaysWrittenYearMonthDay) {
  for (const char* day : {"2026-03-10", "2024-02-29", "2000-02-29", "2026-12-31", "2026-01-01", "2026-04-30"}) {
    EXPECT_TRUE(is_calendar_date(day)) << day;
  }
  // Two kinds of refusal are mixed here: well-formed texts that name no real day, such as
  // 2026-04-31, and real days in another form, such as 2026-3-10 or one with a space or a time
  // added.
  for (const char* text : {"10/03/26", "2026-02-29", "1900-02-29", "2026-02-30", "2026-04-31", "2026-13-01",
                           "2026-00-10", "2026-03-00", "2026-3-10", "2026-03-1", "26-03-10", "2026/03/10",
                           "2026-03-10 ", " 2026-03-10", "2026-03-10 10:00:00", "2026-0a-10", "", "aaaa-bb-cc"}) {
    EXPECT_FALSE(is_calendar_date(text)) << text;
  }
  // The message ends with the key passed in, which is how each command below names its own
  // argument.
  EXPECT_EQ(check_calendar_date("2026-02-30", "issueDate").error(), "Date invalide : issueDate");
  // A period is a year and a month from 01 to 12; a full date is refused as well, so the two forms
  // can't be swapped.
  for (const char* period : {"2026-01", "2026-12"}) EXPECT_TRUE(is_calendar_period(period)) << period;
  for (const char* text : {"2026-13", "2026-00", "2026-1", "202601", "2026-01-01", "2026/01", "abcd-01"}) {
    EXPECT_FALSE(is_calendar_period(text)) << text;
  }
}

// Each Shop owns a fresh application and the records the commands refer to, so the date is the
// only argument that changes between a refused call and an accepted one.
struct Shop {
  Shop() {
    // Item 900 and its 100 units in warehouse 1 are what the movement, transfer, count and
    // delivery cases use. Each moves one unit, so stock is never the reason for a refusal.
    exec_sql(app,
             "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
             "INSERT INTO items (id, designation, unit, unit_price_ht, tax_rate) VALUES (900, 'Filtre', 'u', 10, 0);"
             "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, 900, 100);");
    client = app.ok("create_client", {{"input", {{"contactName", "Comptoir"}}}}).get<int64_t>();
    second_warehouse =
        app.ok("create_warehouse", {{"input", {{"code", "W2"}, {"name", "Dépôt"}, {"isDefault", false}}}})
            .get<int64_t>();
    // Dated before the days the cases write, which an invoice issued later may not precede.
    invoice = app.ok("create_document", {{"input", document("2024-02-01")}}).get<int64_t>();
    // The issued invoice above is the one that gets paid and this draft the one that gets updated,
    // so each case finds its document in the state it needs.
    Json draft_input = document("2024-02-01");
    draft_input["status"] = "draft";
    draft = app.ok("create_document", {{"input", draft_input}}).get<int64_t>();
    expense = app.ok("create_expense", {{"input", expense_input("2024-02-01")}}).get<int64_t>();
    // A posted expense keeps the date of its entry: the date of a draft is the one that changes.
    Json draft_expense_input = expense_input("2024-02-01");
    draft_expense_input["status"] = "draft";
    draft_expense = app.ok("create_expense", {{"input", draft_expense_input}}).get<int64_t>();
    bank_account = sql_int(app, "SELECT id FROM accounts WHERE code = '512000'");
    cash_account = sql_int(app, "SELECT id FROM accounts WHERE code = '530000'");
    // Any account in class 1 that is not a group will do: it only serves as the other side of the
    // manual entry.
    capital_account = sql_int(app, "SELECT id FROM accounts WHERE code LIKE '1%' AND is_group = 0 LIMIT 1");
    journal = sql_int(app, "SELECT MIN(id) FROM accounting_journals");
  }

  // The status is 'sent', so creating this document issues it at once; callers that want a draft
  // overwrite the field.
  Json document(std::string_view date) const {
    return test::document_form("invoice", "sent", date, client, Json::array({test::form_line("Révision", 1, 100, 0)}));
  }
  static Json expense_input(std::string_view date) {
    return {{"designation", "Loyer"}, {"category", "charges"}, {"expenseDate", date},
            {"status", "unpaid"},     {"amountHt", 500},       {"taxRate", 0}};
  }
  // Serves both invoices and expenses, told apart by the type. The amount of 10 stays well under
  // the expense's 500, so it can't be refused as too much.
  Json payment(std::string_view type, int64_t id, std::string_view date) const {
    return {{"documentType", type},     {"documentId", id},
            {"paymentDate", date},      {"amount", 10},
            {"currencyCode", "DZD"},    {"treasuryAccountId", bank_account},
            {"paymentMethod", "cheque"}};
  }
  static Json movement(std::string_view type, std::string_view date) {
    return {{"movementType", type},
            {"warehouseId", 1},
            {"movementDate", date},
            {"lines", Json::array({{{"itemId", 900}, {"quantity", 1}}})}};
  }

  // Every table's row count: a refused command writes nothing anywhere.
  std::string footprint() {
    // Gives a text such as "clients=1 items=1 ", with the tables sorted by name so that two calls
    // can be compared directly. It shows rows added or removed, not values changed in place.
    std::string out;
    for (const std::string& table :
         test::sql_rows(app, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      out += fmt::format("{}={} ", table, sql_int(app, fmt::format("SELECT COUNT(*) FROM \"{}\"", table)));
    }
    return out;
  }

  // Must stay declared before app, which is a reference into it: members are initialised in order
  // of declaration. Both are ready before the constructor's body runs its commands.
  test::FreshApp fresh;
  test::TestApp& app = fresh.app;
  int64_t client = 0, second_warehouse = 0, invoice = 0, draft = 0, expense = 0, draft_expense = 0;
  int64_t bank_account = 0, cash_account = 0, capital_account = 0, journal = 0;
};

TEST(EntryDates, EveryDateThatDatesAnEntryIsARealDay) {
  // The key is the argument name expected in the error. The arguments are built by a function
  // because the ids they need exist only once a Shop has been made.
  struct Case {
    std::string command;
    std::string key;
    std::function<Json(Shop&, std::string_view)> args;
  };
  const std::vector<Case> cases = {
      {"create_document", "issueDate",
       [](Shop& s, std::string_view d) {
         return Json{{"input", s.document(d)}};
       }},
      {"update_document", "issueDate",
       [](Shop& s, std::string_view d) {
         Json in = s.document(d);
         in["status"] = "draft";
         return Json{{"id", s.draft}, {"input", in}};
       }},
      {"create_payment", "paymentDate",
       [](Shop& s, std::string_view d) {
         return Json{{"input", s.payment("invoice", s.invoice, d)}};
       }},
      {"create_payment", "paymentDate",
       [](Shop& s, std::string_view d) {
         // The second case for this command: a payment of an expense takes its date through the
         // same argument as a payment of an invoice.
         return Json{{"input", s.payment("expense", s.expense, d)}};
       }},
      {"create_expense", "expenseDate",
       [](Shop&, std::string_view d) {
         return Json{{"input", Shop::expense_input(d)}};
       }},
      {"update_expense", "expenseDate",
       [](Shop& s, std::string_view d) {
         Json in = Shop::expense_input(d);
         // Keeps the expense a draft, the state in which its date may change.
         in["status"] = "draft";
         return Json{{"id", s.draft_expense}, {"input", in}};
       }},
      {"create_journal_entry", "entryDate",
       [](Shop& s, std::string_view d) {
         // The lines balance, 5 against 5, so the entry itself gives no ground for refusal.
         return Json{{"input",
                      {{"journalId", s.journal},
                       {"entryDate", d},
                       {"description", "Apport"},
                       {"lines", Json::array({{{"accountId", s.cash_account}, {"debit", 5}, {"credit", 0}},
                                              {{"accountId", s.capital_account}, {"debit", 0}, {"credit", 5}}})}}}};
       }},
      {"create_stock_entry", "movementDate",
       [](Shop&, std::string_view d) {
         return Json{{"input", Shop::movement("entry", d)}};
       }},
      {"create_stock_exit", "movementDate",
       [](Shop&, std::string_view d) {
         return Json{{"input", Shop::movement("exit", d)}};
       }},
      {"create_stock_transfer", "transferDate",
       [](Shop& s, std::string_view d) {
         return Json{{"input",
                      {{"sourceWarehouseId", 1},
                       {"destinationWarehouseId", s.second_warehouse},
                       {"transferDate", d},
                       {"lines", Json::array({{{"itemId", 900}, {"quantity", 1}}})}}}};
       }},
      {"create_inventory_count", "countDate",
       [](Shop&, std::string_view d) {
         // Counting 99 against the 100 in stock leaves a difference of one unit, so the accepted
         // count has something to correct.
         return Json{{"input",
                      {{"warehouseId", 1},
                       {"countDate", d},
                       {"lines", Json::array({{{"itemId", 900}, {"countedQuantity", 99}}})}}}};
       }},
      {"create_delivery_note", "issueDate",
       [](Shop& s, std::string_view d) {
         return Json{
             {"input",
              {{"clientId", s.client},
               {"issueDate", d},
               {"status", "delivered"},
               {"notes", nullptr},
               {"lines",
                Json::array({{{"position", 0}, {"designation", "Filtre"}, {"itemId", 900}, {"quantity", 1}}})}}}};
       }},
  };
  for (const Case& c : cases) {
    // A new Shop for each case keeps the rows and numbers of one command from influencing the
    // next.
    Shop shop;
    // Taken after the setup and compared once after all five refusals, so a row added by any of
    // them shows.
    const std::string before = shop.footprint();
    for (const char* bad : {"10/03/26", "2026-02-29", "2026-13-01", "2026-3-10", "2026-03-10 10:00"}) {
      // Comparing the whole message proves that the refusal is about the date and names the right
      // key, for instance "Date invalide : transferDate" for a transfer.
      EXPECT_EQ(shop.app.error(c.command, c.args(shop, bad)), "Date invalide : " + c.key) << c.command << " " << bad;
    }
    EXPECT_EQ(shop.footprint(), before) << c.command;
    // A real day, a leap day included, is taken.
    const Json ok = shop.app.call(c.command, c.args(shop, "2024-02-29"));
    // This success also gives the refusals their meaning: the same arguments pass once the date is
    // real, so nothing else in them was at fault.
    EXPECT_FALSE(ok.contains("error")) << c.command << ": " << dump_json(ok);
  }
}

}  // namespace
}  // namespace orv
