// Amounts, prices, rates, quantities and counts of cash are finite and at most 1e12 either way:
// every command that takes one refuses a value beyond, with its field's own text, before anything
// is written, and takes 1e12 itself. What the program works out from stored figures (stock on
// hand, totals, payslips) is refused when it is not finite, and rows written before the bound
// that hold an infinite figure are read back as null without failing a list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "parties/parties_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_int;

// As a double, 1e12 is far below 2^53, where whole numbers stop being exact, so `kLimit + 1` is
// exactly 1000000000001 and tests the first whole amount past the bound rather than rounding back
// onto it.
constexpr double kLimit = 1e12;

// A shop on its own copy of a fresh database: a product with stock, a client, an open till and
// an invoice of exactly the limit, so that each command can take the limit itself.
struct Shop {
  // The order of the steps matters: `document()` reads `client`, so the client must exist before
  // the invoice is built. No till session is opened here, because the "opening cash" case opens
  // one itself with the value under test.
  Shop() {
    // Written straight to the tables, past the commands and their bounds: the stock of 4e12 is
    // itself above what one command may carry. It covers a sale of 1e12 units, and the price of 1
    // at a zero tax rate adds nothing on top.
    exec_sql(app,
             "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
             "INSERT INTO items (id, designation, unit, unit_price_ht, tax_rate) VALUES (900, 'Filtre', 'u', 1, 0);"
             "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, 900, 4e12);");
    client = app.ok("create_client", {{"input", {{"contactName", "Comptoir"}}}}).get<int64_t>();
    cashier = app.ok("get_pos_cashier_user").get<int64_t>();
    second_warehouse =
        app.ok("create_warehouse", {{"input", {{"code", "W2"}, {"name", "Dépôt"}, {"isDefault", false}}}})
            .get<int64_t>();
    // 1e6 × 1e6 at a zero rate is exactly 1e12, so the invoice sits on the limit without passing
    // it and a payment of 1e12 is no more than it owes. It is created as "sent" so that it can
    // take that payment.
    invoice =
        app.ok("create_document", {{"input", document("invoice", "sent", document_line(1e6, 1e6))}}).get<int64_t>();
    // Accounts are looked up by code, so the tests do not depend on the ids the fresh database
    // gave them.
    cash_account = sql_int(app, "SELECT id FROM accounts WHERE code = '530000'");
    sales_account = sql_int(app, "SELECT id FROM accounts WHERE code = '700000'");
    bank_account = sql_int(app, "SELECT id FROM accounts WHERE code = '512000'");
    journal = sql_int(app, "SELECT MIN(id) FROM accounting_journals");
  }

  // Must run before `pos_sale()` or any argument that reads `session`, which is 0 until then. The
  // id is kept in the member as well as returned, so a case's `prepare` can call this and its
  // `args` can pick the session up later.
  int64_t open_session() {
    session = app.ok("open_cashier_session",
                     {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
                  .get<int64_t>();
    return session;
  }
  // The two figures are separate so that a case can push one to the limit while the other stays at
  // 0, and a refusal can then be put down to the field under test.
  static Json employee(double base_salary, double fixed_allowances) {
    return {{"firstName", "Amine"},      {"lastName", "Saidi"},
            {"nas", "1234567890"},       {"hireDate", "2024-03-01"},
            {"position", "Vendeur"},     {"contractType", "cdi"},
            {"baseSalary", base_salary}, {"fixedAllowances", fixed_allowances}};
  }
  // An ordinary employee hired well before the 2026-03 period used by the payroll tests, so that a
  // refusal there comes from the adjustment or the stored salary the test sets, not from the hire.
  int64_t hire() { return app.ok("create_employee", {{"input", employee(40000, 0)}}).get<int64_t>(); }

  // The line totals are sent as 0 whatever the quantity and price. The program works them out
  // itself: a line of 1e12 × 1e12 built here is refused for its subtotal, although the totals sent
  // are zero.
  static Json document_line(double quantity, double price) {
    return Json::array({{{"position", 0},
                         {"designation", "Révision"},
                         {"quantity", quantity},
                         {"unitPriceHt", price},
                         {"taxRate", 0},
                         {"lineTotalHt", 0},
                         {"lineTotalTtc", 0}}});
  }
  Json document(std::string_view type, std::string_view status, Json lines) const {
    return {{"docType", type},    {"clientId", client}, {"currencyCode", "DZD"}, {"issueDate", "2026-03-05"},
            {"dueDate", nullptr}, {"status", status},   {"notes", nullptr},      {"lines", std::move(lines)}};
  }
  static Json stock_input(double quantity, double unit_cost) {
    return {{"movementType", "entry"},
            {"warehouseId", 1},
            {"movementDate", "2026-03-05"},
            {"lines", Json::array({{{"itemId", 900}, {"quantity", quantity}, {"unitCost", unit_cost}}})}};
  }
  // Needs an open session. Without `received` the `amountReceived` key is left out altogether,
  // rather than sent as null or 0, so the sale counts as paid without a stated amount.
  Json pos_sale(double quantity, double price, std::optional<double> received) const {
    Json payment = {{"paymentMethod", "cash"}};
    if (received) payment["amountReceived"] = *received;
    return {{"sessionId", session},
            {"cashierUserId", cashier},
            {"clientId", client},
            {"lines", Json::array({{{"itemId", 900}, {"quantity", quantity}, {"unitPriceHt", price}, {"taxRate", 0}}})},
            {"payment", payment}};
  }
  // The rate is 0 so that the total with tax equals the amount: an expense of 1e12 stays on the
  // limit instead of being carried past it by its own tax.
  static Json expense(double amount_ht) {
    return {{"designation", "Loyer"}, {"category", "charges"}, {"expenseDate", "2026-03-01"},
            {"status", "unpaid"},     {"amountHt", amount_ht}, {"taxRate", 0}};
  }
  static Json item(const Json& changes) {
    Json in = {{"designation", "Plaquettes"}, {"unitPriceHt", 100}, {"unit", "u"}, {"taxRate", 19},
               {"prices", Json::array()},     {"categoryId", 5},    {"minQty", 1}};
    // Copies each key of `changes` over the defaults, replacing or adding: `unitPriceHt` takes the
    // place of 100, while `purchaseCost` or `stockMinimum`, absent from the defaults, is added.
    // `changes` must be a JSON object, since `key()` is not available on an array.
    for (auto it = changes.begin(); it != changes.end(); ++it) in[it.key()] = it.value();
    return in;
  }
  static Json payroll_settings(double exemption) {
    return {{"effectiveFrom", "2026-04"},         {"cnasEmployeeRate", 9},        {"cnasEmployerRate", 26},
            {"irgExemptionThreshold", exemption}, {"irgSpecialThreshold", 35000}, {"irgAbatementRate", 40},
            {"irgBracketsJson", nullptr}};
  }

  // Every row of every table as text (quote() keeps reals, blobs and NULL apart): what a refused
  // command must leave as it was, whether it wrote nothing or rolled back what it wrote.
  std::string contents() {
    std::string out;
    // `sqlite_master` is read each time, so a table added to the schema is covered without
    // touching this code. SQLite's own `sqlite_sequence`, where the schema makes it exist, is
    // listed too. Sorting by name keeps two snapshots comparable as plain strings.
    for (const std::string& table :
         test::sql_rows(app, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      // Builds the select list from the table's columns: for columns `id` and `name` it gives
      // `quote("id") || '|' || quote("name")`. Without `quote()` a single NULL would make the
      // whole concatenation NULL and hide changes in the row's other columns.
      const std::string columns =
          test::sql_text(app, fmt::format("SELECT group_concat('quote(\"' || name || '\")', ' || ''|'' || ') "
                                          "FROM pragma_table_info('{}')",
                                          table));
      // The table's name goes in front of its rows, so the same values moved from one table to
      // another still make a difference. An empty table adds nothing.
      for (const std::string& row : test::sql_rows(app, fmt::format("SELECT {} FROM \"{}\"", columns, table))) {
        out += table + ':' + row + '\n';
      }
    }
    return out;
  }

  // `fresh` must stay declared before `app`: members are initialised in declaration order, and
  // `app` is a reference into `fresh`. Both are ready before the constructor's body runs its first
  // command. For the same reason a copied `Shop` would still refer to the original's application.
  test::FreshApp fresh;
  test::TestApp& app = fresh.app;
  int64_t client = 0, cashier = 0, session = 0, second_warehouse = 0, invoice = 0;
  int64_t cash_account = 0, sales_account = 0, bank_account = 0, journal = 0;
};

// One command with one figure under test. To add a case, choose arguments that are valid when the
// figure is exactly 1e12, derived totals included, and let everything else be ordinary, so that
// the refusal can only be about that figure.
struct Case {
  std::string what;  // the command and the field
  std::string command;
  // Compared whole with the command's error, for values too large and for negative ones alike, so
  // one text has to serve both.
  std::string refusal;
  // Called anew for each value and after `prepare`, because ids such as the session's are not
  // known when the list is built.
  std::function<Json(Shop&, double)> args;
  // Runs once per shop, before the first snapshot, so what it writes is part of the state a
  // refusal must preserve. The default does nothing, which lets a case leave it out.
  std::function<void(Shop&)> prepare = [](Shop&) {};
};

std::vector<Case> cases() {
  using T = Shop;
  const auto with_session = [](T& t) { t.open_session(); };
  return {
      {"stock entry quantity", "create_stock_entry", "Les quantités doivent être positives.",
       [](T&, double v) {
         return Json{{"input", T::stock_input(v, 0)}};
       }},
      {"stock exit unit cost", "create_stock_exit", "Le coût unitaire doit être un nombre positif ou nul.",
       [](T&, double v) {
         return Json{{"input", T::stock_input(1, v)}};
       }},
      {"transfer quantity", "create_stock_transfer", "Le transfert doit contenir des quantités positives.",
       [](T& t, double v) {
         return Json{{"input",
                      {{"sourceWarehouseId", 1},
                       {"destinationWarehouseId", t.second_warehouse},
                       {"transferDate", "2026-03-05"},
                       {"lines", Json::array({{{"itemId", 900}, {"quantity", v}}})}}}};
       }},
      {"counted quantity", "create_inventory_count", "Les quantités comptées doivent être positives.",
       [](T&, double v) {
         return Json{{"input",
                      {{"warehouseId", 1},
                       {"countDate", "2026-03-05"},
                       {"lines", Json::array({{{"itemId", 900}, {"countedQuantity", v}}})}}}};
       }},
      {"journal line amounts", "create_journal_entry", "Chaque ligne doit contenir un débit ou un crédit positif.",
       [](T& t, double v) {
         // The same value goes on the debit and on the credit, so the entry balances at any
         // amount. A refusal then comes from the check of the line, and 1e12 can be accepted.
         return Json{{"input",
                      {{"journalId", t.journal},
                       {"entryDate", "2026-03-05"},
                       {"description", "Apport"},
                       {"lines", Json::array({{{"accountId", t.cash_account}, {"debit", v}, {"credit", 0}},
                                              {{"accountId", t.sales_account}, {"debit", 0}, {"credit", v}}})}}}};
       }},
      {"document quantity", "create_document", "Les montants de la ligne sont trop grands ou invalides.",
       [](T& t, double v) {
         // The other factor is 1, here and in the unit price case, so the total equals the figure
         // under test and at 1e12 does not trip the separate bound on computed totals.
         return Json{{"input", t.document("quote", "draft", T::document_line(v, 1))}};
       }},
      {"document unit price", "create_document", "Le prix unitaire ne peut pas être négatif.",
       [](T& t, double v) {
         return Json{{"input", t.document("quote", "draft", T::document_line(1, v))}};
       }},
      {"delivery note quantity", "create_delivery_note", "La quantité doit être supérieure à zéro.",
       [](T& t, double v) {
         return Json{{"input",
                      {{"clientId", t.client},
                       {"issueDate", "2026-03-05"},
                       {"status", "draft"},
                       {"notes", nullptr},
                       {"lines", Json::array({{{"position", 0}, {"designation", "Huile"}, {"quantity", v}}})}}}};
       }},
      {"payment amount", "create_payment", "Date et montant du paiement obligatoires.",
       [](T& t, double v) {
         // 1e12 + 1 is also more than the invoice owes, yet the text expected is that of the
         // amount itself, so the bound has to be checked before the amount due. The cheque goes to
         // the 512000 account because the payment method and the treasury account must fit each
         // other.
         return Json{{"input",
                      {{"documentType", "invoice"},
                       {"documentId", t.invoice},
                       {"paymentDate", "2026-03-10"},
                       {"amount", v},
                       {"currencyCode", "DZD"},
                       {"treasuryAccountId", t.bank_account},
                       {"paymentMethod", "cheque"}}}};
       }},
      {"counter sale quantity", "complete_pos_sale", "Ligne POS invalide.",
       [](T& t, double v) {
         return Json{{"input", t.pos_sale(v, 1, std::nullopt)}};
       },
       with_session},
      {"counter sale unit price", "complete_pos_sale", "Ligne POS invalide.",
       [](T& t, double v) {
         return Json{{"input", t.pos_sale(1, v, std::nullopt)}};
       },
       with_session},
      {"counter sale amount received", "complete_pos_sale", "Le montant reçu est insuffisant.",
       [](T& t, double v) {
         // The sale comes to 1, so 1e308 is ample as cash received and is still expected to get
         // the "insuffisant" text: the bound shares its message with the case of too little money.
         return Json{{"input", t.pos_sale(1, 1, v)}};
       },
       with_session},
      {"cash movement amount", "create_cash_movement", "Le montant doit être positif.",
       [](T& t, double v) {
         return Json{
             {"input",
              {{"sessionId", t.session}, {"cashierUserId", t.cashier}, {"movementType", "cash_in"}, {"amount", v}}}};
       },
       with_session},
      {"opening cash", "open_cashier_session", "Le fond de caisse doit être positif ou nul.",
       [](T& t, double v) {
         return Json{{"input", {{"cashierUserId", t.cashier}, {"warehouseId", 1}, {"openingCash", v}}}};
       }},
      {"counted cash", "close_cashier_session", "Le comptage de caisse est invalide.",
       [](T& t, double v) {
         return Json{{"input",
                      {{"sessionId", t.session},
                       {"cashierUserId", t.cashier},
                       {"countedCash", v},
                       {"closingNote", "Écart vérifié"}}}};
       },
       with_session},
      {"expense amount", "create_expense", "Le montant HT doit être positif.",
       [](T&, double v) {
         return Json{{"input", T::expense(v)}};
       }},
      {"base salary", "create_employee", "Le salaire de base doit être positif.",
       [](T&, double v) {
         return Json{{"input", T::employee(v, 0)}};
       }},
      {"fixed allowances", "create_employee", "Les primes fixes doivent être positives.",
       [](T&, double v) {
         return Json{{"input", T::employee(0, v)}};
       }},
      {"payroll adjustment", "calculate_payroll", "Les ajustements de paie doivent être positifs.",
       [](T& t, double v) {
         // `prepare` does not hand on the id of the employee it hired, so it is read back here as
         // the highest one.
         const int64_t employee = sql_int(t.app, "SELECT MAX(id) FROM employees");
         return Json{{"period", "2026-03"},
                     {"adjustments", Json::array({{{"employeeId", employee},
                                                   {"variableAllowances", v},
                                                   {"taxableBenefits", 0},
                                                   {"absences", 0},
                                                   {"otherDeductions", 0}}})}};
       },
       [](T& t) { t.hire(); }},
      {"payroll exemption threshold", "create_payroll_settings", "Montant hors limites : irgExemptionThreshold",
       [](T&, double v) {
         return Json{{"input", T::payroll_settings(v)}};
       }},
      {"product price", "create_item", "Le prix et la taxe ne peuvent pas être négatifs",
       [](T&, double v) {
         return Json{{"input", T::item({{"unitPriceHt", v}})}};
       }},
      {"product price list", "create_item", "Les prix ne peuvent pas être négatifs",
       [](T&, double v) {
         return Json{
             {"input",
              T::item({{"prices",
                        Json::array(
                            {{{"label", "Gros"}, {"amount", v}, {"currencyCode", "DZD"}, {"isDefault", false}}})}})}};
       }},
      {"product purchase cost", "create_item", "Montant hors limites : purchaseCost",
       [](T&, double v) {
         return Json{{"input", T::item({{"purchaseCost", v}})}};
       }},
      {"product stock minimum", "create_item", "Montant hors limites : stockMinimum",
       [](T&, double v) {
         return Json{{"input", T::item({{"stockMinimum", v}})}};
       }},
      {"quantity tax tier", "create_tax_rate", "Les tranches de quantité sont invalides.",
       [](T&, double v) {
         // A single tier from 0 with no upper end is valid as a set of tiers, which leaves its
         // `value` as the thing to refuse.
         return Json{{"rate", 0},
                     {"label", "Taxe pneus"},
                     {"taxType", "quantity"},
                     {"brackets", Json::array({{{"minQuantity", 0}, {"maxQuantity", nullptr}, {"value", v}}})}};
       }},
  };
}

TEST(AmountLimits, BeyondTheLimitEveryCommandRefusesBeforeWritingAndTakesTheLimitItself) {
  // Each case has a shop of its own, so a session opened, stock sold or an invoice paid at the
  // limit by one case cannot change the outcome of another.
  for (const Case& c : cases()) {
    Shop t;
    c.prepare(t);
    // Refusals leave nothing behind, so the three of them and then the limit run on one shop.
    for (double v : {1e308, -1e308, kLimit + 1}) {
      // Taken again for each value: if one is wrongly accepted, the next is compared with the
      // state that acceptance left, and a single fault is not reported twice.
      const std::string before = t.contents();
      const Json answer = t.app.call(c.command, c.args(t, v));
      // The guard has to come before `answer["error"]`, because `answer` is const and reading a
      // missing key of a const JSON object is undefined. The failure is not fatal, so the
      // remaining values and cases still run.
      if (!answer.contains("error")) {
        ADD_FAILURE() << c.what << " = " << v << " was taken: " << dump_json(answer);
        continue;
      }
      EXPECT_EQ(answer["error"], c.refusal) << c.what << " = " << v;
      EXPECT_EQ(t.contents(), before) << c.what << " = " << v << ": something was written";
    }
    // Comes last because it is the call that writes. Without it, a command that refused everything
    // would pass the checks above.
    const Json answer = t.app.call(c.command, c.args(t, kLimit));
    EXPECT_TRUE(answer.contains("ok")) << c.what << " = 1e12: " << dump_json(answer);
  }
}

// Two stock entries of 1e308 once made the quantity on hand infinite, for good: no exit could
// lower it and the inventory count failed on a NOT NULL constraint.
TEST(AmountLimits, StockOnHandNeverBecomesInfinite) {
  Shop t;
  EXPECT_EQ(t.app.error("create_stock_entry", {{"input", Shop::stock_input(1e308, 0)}}),
            "Les quantités doivent être positives.");
  // The refused entry must leave the opening 4e12 untouched. The column holds a real, so it is
  // cast to be read as an integer.
  EXPECT_EQ(sql_int(t.app, "SELECT CAST(quantity AS INTEGER) FROM stock_items WHERE item_id = 900"), 4000000000000);

  // A row written before the bound: whatever would make it infinite or not a number is refused,
  // and the row, the draft and the count stay as they were.
  exec_sql(t.app, "UPDATE stock_items SET quantity = 9e999 WHERE item_id = 900");
  // SQLite reads 9e999 as infinity, since it overflows a double. Creating the exit succeeds
  // because a draft does not touch the stock; the refusal is due at validation, where infinity
  // less 5 is still infinity.
  const int64_t exit = t.app.ok("create_stock_exit", {{"input", Shop::stock_input(5, 0)}}).get<int64_t>();
  EXPECT_EQ(t.app.error("validate_stock_movement", {{"id", exit}}), "Montant hors limites : quantity");
  const Json count_input = {{"warehouseId", 1},
                            {"countDate", "2026-03-06"},
                            {"lines", Json::array({{{"itemId", 900}, {"countedQuantity", 5}}})}};
  // Same split as for the exit: the count is recorded, and its validation fails because 5 counted
  // against an infinite quantity has no finite difference.
  const int64_t count = t.app.ok("create_inventory_count", {{"input", count_input}}).get<int64_t>();
  EXPECT_EQ(t.app.error("validate_inventory_count", {{"id", count}}), "Montant hors limites : quantity");
  EXPECT_EQ(test::sql_text(t.app, "SELECT group_concat(status) FROM (SELECT status FROM stock_movements WHERE id = " +
                                      std::to_string(exit) + " UNION ALL SELECT status FROM inventory_counts)"),
            "draft,draft");
  // Movements with an `INV-` reference are looked for to show that the refused validation left no
  // correction behind.
  EXPECT_EQ(sql_int(t.app, "SELECT COUNT(*) FROM stock_movements WHERE reference LIKE 'INV-%'"), 0);
  // The comparison is made in SQL because infinity cannot be read back as an integer; infinity
  // equals itself, so 1 means the row is unchanged.
  EXPECT_EQ(sql_int(t.app, "SELECT quantity = 9e999 FROM stock_items WHERE item_id = 900"), 1);
}

// Each figure within the limit, their products and sums are not: a total no payment could settle
// is refused by name, at the till as on a document.
TEST(AmountLimits, ComputedTotalsBeyondTheLimitAreRefused) {
  Shop t;
  // 1 × 1e12 leaves the subtotal exactly on the limit, so it passes. The 19 % rate set next brings
  // the total to 1.19e12, which is why the refusal names `totalTtc` and not `subtotalHt`.
  Json taxed = Shop::document_line(1, kLimit);
  taxed[0]["taxRate"] = 19;
  const std::vector<std::pair<Json, std::string>> documents = {
      {Shop::document_line(kLimit, kLimit), "Montant hors limites : subtotalHt"},
      {taxed, "Montant hors limites : totalTtc"},
  };
  for (const auto& [lines, refusal] : documents) {
    // The documents are drafts, so the bound on totals is shown to hold as soon as a document is
    // saved, not just when it is issued.
    for (const char* type : {"quote", "invoice"}) {
      EXPECT_EQ(t.app.error("create_document", {{"input", t.document(type, "draft", lines)}}), refusal) << type;
    }
  }
  t.open_session();
  // Taken after the session is opened, so that the opening is not mistaken for something the
  // refused sale wrote.
  const std::string opened = t.contents();
  // 1e6 × 1e7 is 1e13: quantity and price are each within the bound and the stock of 4e12 covers
  // the quantity, so the computed subtotal is what remains to refuse.
  EXPECT_EQ(t.app.error("complete_pos_sale", {{"input", t.pos_sale(1e6, 1e7, std::nullopt)}}),
            "Montant hors limites : subtotalHt");
  EXPECT_EQ(t.contents(), opened);
}

// Entries, quotes and the till's sums of such amounts once became infinite.
TEST(AmountLimits, EntryQuoteAndTillSumsStayFinite) {
  Shop t;
  const Json huge_entry = {{"journalId", t.journal},
                           {"entryDate", "2026-03-05"},
                           {"description", "Apport"},
                           {"lines", Json::array({{{"accountId", t.cash_account}, {"debit", 1e308}, {"credit", 0}},
                                                  {{"accountId", t.sales_account}, {"debit", 0}, {"credit", 1e308}}})}};
  EXPECT_EQ(t.app.error("create_journal_entry", {{"input", huge_entry}}),
            "Chaque ligne doit contenir un débit ou un crédit positif.");
  // An infinite sum would come out as null, which `is_number()` rejects, so the check catches an
  // overflow without comparing amounts.
  for (const Json& row : t.app.ok("get_trial_balance")) {
    EXPECT_TRUE(row["totalDebit"].is_number() && row["totalCredit"].is_number()) << dump_json(row);
  }

  // Each price fits in a double, but the sum of the two, 2e308, is beyond its largest value of
  // about 1.8e308. The refusal expected is that of the unit price, so the lines are checked before
  // they are added up.
  Json two_lines = Shop::document_line(1, 1e308);
  two_lines.push_back(two_lines[0]);
  EXPECT_EQ(t.app.error("create_document", {{"input", t.document("quote", "draft", two_lines)}}),
            "Le prix unitaire ne peut pas être négatif.");

  t.open_session();
  EXPECT_EQ(t.app.error("complete_pos_sale", {{"input", t.pos_sale(1, 1e308, std::nullopt)}}), "Ligne POS invalide.");
  // A cash movement written before the bound makes the expected cash infinite: closing is refused
  // and the till stays open.
  exec_sql(t.app, fmt::format("INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, amount) "
                              "VALUES ({}, {}, 'cash_in', 9e999)",
                              t.session, t.cashier));
  EXPECT_EQ(
      t.app.error(
          "close_cashier_session",
          {{"input",
            {{"sessionId", t.session}, {"cashierUserId", t.cashier}, {"countedCash", 0}, {"closingNote", "Écart"}}}}),
      "Montant hors limites : expectedCash");
  EXPECT_EQ(test::sql_text(t.app, fmt::format("SELECT status FROM cashier_sessions WHERE id = {}", t.session)), "open");
}

// A salary or an expense around 1.7e306 once gave infinite tax, pay and totals, reported as a success.
TEST(AmountLimits, PayrollAndExpensesOfAbsurdAmountsAreRefused) {
  Shop t;
  EXPECT_EQ(t.app.error("create_employee", {{"input", Shop::employee(1.7e306, 0)}}),
            "Le salaire de base doit être positif.");
  EXPECT_EQ(t.app.error("create_expense", {{"input", Shop::expense(1.7e306)}}), "Le montant HT doit être positif.");

  // An employee stored before the bound: the run is refused and leaves no run or payslip.
  const int64_t id = t.hire();
  // Set directly in the table because the command would refuse it, as shown above. The value is
  // still finite; the refusal names `irg`, the first figure of the payslip found out of bounds.
  exec_sql(t.app, fmt::format("UPDATE employees SET base_salary = 1.7e306 WHERE id = {}", id));
  EXPECT_EQ(t.app.error("calculate_payroll", {{"period", "2026-03"}, {"adjustments", Json::array()}}),
            "Montant hors limites : irg");
  // The two counts are added so that one check covers both tables: 0 is possible only if neither
  // the run nor a payslip was kept.
  EXPECT_EQ(sql_int(t.app, "SELECT (SELECT COUNT(*) FROM payroll_runs) + (SELECT COUNT(*) FROM payslips)"), 0);
}

// Rows written before the bound that hold infinite figures: every reading command still answers,
// with null where the figure is.
TEST(AmountLimits, InfiniteFiguresStoredBeforeAreReadBackAsNull) {
  Shop t;
  // The records are first made by the commands with ordinary figures, so their links, statuses and
  // entries are sound, and just the figures are overwritten afterwards.
  t.open_session();
  t.app.ok("complete_pos_sale", {{"input", t.pos_sale(1, 10, std::nullopt)}});
  t.app.ok("create_expense", {{"input", Shop::expense(100)}});
  const int64_t employee = t.hire();
  t.app.ok("calculate_payroll", {{"period", "2026-03"}, {"adjustments", Json::array()}});
  const int64_t movement = t.app.ok("create_stock_entry", {{"input", Shop::stock_input(1, 2)}}).get<int64_t>();
  // Infinity passes a NOT NULL constraint, so such rows can exist. Journal lines are changed on
  // their non-zero side alone, which keeps each one a debit or a credit.
  exec_sql(t.app,
           "UPDATE stock_items SET quantity = 9e999, average_cost = 9e999 WHERE item_id = 900;"
           "UPDATE stock_movement_lines SET quantity = 9e999, unit_cost = 9e999;"
           "UPDATE items SET unit_price_ht = 9e999, purchase_cost = 9e999 WHERE id = 900;"
           "UPDATE documents SET subtotal_ht = 9e999, total_ttc = 9e999;"
           "UPDATE document_lines SET unit_price_ht = 9e999, line_total_ht = 9e999, line_total_ttc = 9e999;"
           "UPDATE journal_entries SET total_debit = 9e999, total_credit = 9e999;"
           "UPDATE journal_lines SET debit = 9e999 WHERE debit > 0;"
           "UPDATE journal_lines SET credit = 9e999 WHERE credit > 0;"
           "UPDATE pos_sales SET subtotal_ht = 9e999, total_ttc = 9e999;"
           "UPDATE expenses SET amount_ht = 9e999, amount_ttc = 9e999;"
           "UPDATE employees SET base_salary = 9e999;"
           "UPDATE payslips SET gross_salary = 9e999, net_salary = 9e999;"
           "UPDATE payroll_runs SET total_gross = 9e999, total_net = 9e999;");

  // When a command that reads any of these figures is added, it belongs in this list: an infinite
  // value must not turn its answer into an error.
  const std::vector<std::pair<std::string, Json>> reads = {
      {"get_stock", Json::object()},
      {"get_stock_movement", {{"id", movement}}},
      {"list_stock_movements", Json::object()},
      {"list_items", Json::object()},
      {"list_items_paginated", {{"query", {{"page", 1}, {"pageSize", 100}, {"scope", "all"}}}}},
      {"list_invoice_products", {{"query", {{"search", ""}, {"warehouseId", 1}}}}},
      {"list_documents", {{"docType", "invoice"}}},
      {"get_document", {{"id", t.invoice}}},
      {"list_journal_entries", Json::object()},
      {"list_ledger", Json::object()},
      {"get_trial_balance", Json::object()},
      {"list_pos_sales", {{"sessionId", t.session}}},
      {"get_open_cashier_session", {{"cashierUserId", t.cashier}}},
      {"list_expenses", {{"includeDeleted", false}}},
      {"get_employee", {{"id", employee}}},
      {"list_employees", {{"includeInactive", true}}},
      {"get_payroll_run", {{"period", "2026-03"}}},
      {"list_payslips", Json::object()},
      {"get_dashboard_stats", Json::object()},
      {"run_data_health_check", Json::object()},
  };
  for (const auto& [command, args] : reads) {
    const Json answer = t.app.call(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << dump_json(answer);
  }
  const Json stock = t.app.ok("get_stock");
  // Fatal, unlike the other checks, because the next line reads the first element and would be
  // undefined on an empty list.
  ASSERT_FALSE(stock.empty());
  EXPECT_TRUE(stock[0]["quantity"].is_null()) << dump_json(stock[0]);
  // JSON has no way to write infinity, so null stands for it. These checks make sure that the
  // figure itself comes back as null, which the "ok" answers above do not show.
  EXPECT_TRUE(t.app.ok("get_document", {{"id", t.invoice}})["totalTtc"].is_null());
  EXPECT_TRUE(t.app.ok("get_employee", {{"id", employee}})["baseSalary"].is_null());
}

}  // namespace
}  // namespace orv
