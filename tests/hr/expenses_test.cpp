// Expenses through the command table: the input check in its order, the amounts rule, the one
// entry in the purchases journal, the trash, and what each write queues for the marketplace.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include <fmt/format.h>

#include "accounting/journal_entries.h"
#include "hr/expenses.h"
#include "parties/parties_test_util.h"

namespace orv {
namespace {

using test::denied;

// Commands run by name with JSON arguments, and their effect is read back with plain SQL, so a
// test checks both what a command answers and what it wrote. Helpers that count rows make refusals
// easy to check: the same text before and after means no row was added or removed.
class ExpensesTest : public ::testing::Test {
 protected:
  // Declared before app, because members are built in the order of their declaration and the
  // reference below binds to a part of this one.
  test::FreshApp fresh_;
  test::TestApp& app = fresh_.app;

  // The default input carries 19 % VAT, which the "ifu" regime refuses, so the tests start from
  // "real" and switch where they need the other regime.
  void SetUp() override { test::exec_sql(app, "UPDATE company SET fiscal_regime = 'real' WHERE id = 1"); }

  // Valid as it stands: 1000 at 19 % gives 190 of tax and 1190 in total. There is no payment date,
  // so passing "paid" alone is refused for the missing date.
  static Json input(double ht = 1000, double rate = 19, std::string_view status = "unpaid") {
    return {{"designation", "Plaquettes de frein"},
            {"supplierId", 7},
            {"category", "purchase"},
            {"expenseDate", "2024-03-10"},
            {"status", status},
            {"amountHt", ht},
            {"taxRate", rate}};
  }
  // A cash payment of the expense.
  Json cash_payment(int64_t id, double amount, std::string_view date) {
    // The treasury account is looked up by its code, so the tests don't depend on the row id that
    // the chart of accounts gave it.
    return {{"documentType", "expense"},
            {"documentId", id},
            {"paymentDate", date},
            {"amount", amount},
            {"currencyCode", "DZD"},
            {"treasuryAccountId", test::sql_int(app, "SELECT id FROM accounts WHERE code = '530000'")},
            {"paymentMethod", "cash"}};
  }
  int64_t create(const Json& in) {
    // A result that is not an integer becomes -1 and the test carries on, so later lookups by that
    // id fail as well.
    Json id = app.ok("create_expense", {{"input", in}});
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }
  // Expenses, outbox rows and entries: what a refused save must leave as it was.
  std::string footprint() {
    // These are row counts and nothing more: trashed expenses are counted too, and a value changed
    // inside an existing row goes unseen. Tests of refused updates therefore also compare the
    // row's own text.
    return fmt::format("{} expenses, {} queued, {} entries", test::sql_int(app, "SELECT COUNT(*) FROM expenses"),
                       test::sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'expense'"),
                       test::sql_int(app, "SELECT COUNT(*) FROM journal_entries"));
  }
  // The expense's entries, one text per line: "entry|journal|date|reference|description|status|code|label|D|C|party".
  std::vector<std::string> entry_lines(int64_t expense_id) {
    // Sorting by entry and then by line puts a later entry's lines after those of an earlier one,
    // so tests can index them. The entry id comes first in each text, up to the first bar. A
    // reversing entry is not found here: it is linked through reverses_entry_id, and after a
    // reversal the count stays at three lines.
    return test::sql_rows(
        app, fmt::format("SELECT e.id, j.code, e.entry_date, e.reference, e.description, e.status, a.code, l.label, "
                         "l.debit, l.credit, COALESCE(l.party_type, '-') || ':' || COALESCE(l.party_id, '-') "
                         "FROM journal_entries e JOIN accounting_journals j ON j.id = e.journal_id "
                         "JOIN journal_lines l ON l.entry_id = e.id JOIN accounts a ON a.id = l.account_id "
                         "WHERE e.source_type = 'expense' AND e.source_id = {} ORDER BY e.id, l.id",
                         expense_id));
  }
  // Counts the upserts queued for one expense. Trashing and restoring queue an upsert too, so the
  // number grows by one with each write that really changed the row.
  int64_t queued(int64_t id) {
    return test::sql_int(app, fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'expense' AND "
                                          "operation = 'upsert' AND local_id = {}",
                                          id));
  }
};

// The calculation is a free function of amount, rate and regime, so this test needs no application
// or database.
TEST(ExpenseAmountsTest, TheAmountsRule) {
  // stored_rate is kept apart from rate because the regime can replace the rate: 19 sent under
  // "ifu" comes back as 0.
  struct Case {
    double ht, rate;
    std::string regime;
    double stored_rate, tax, ttc;
  };
  // Tax is rounded to cents before it is added: 1234.56 at 19 % is 234.5664, so 234.57, and the
  // total is 1469.13. For 0.02 the tax of 0.0038 rounds to nothing and the total stays 0.02.
  const std::vector<Case> cases = {
      {1000, 19, "real", 19, 190, 1190}, {1234.56, 19, "real", 19, 234.57, 1469.13}, {0.02, 19, "real", 19, 0, 0.02},
      {0.5, 9, "real", 9, 0.05, 0.55},  // 0.045 in cents: half away from zero
      {10.05, 0, "real", 0, 0, 10.05},   {250.25, 100, "real", 100, 250.25, 500.5},  {0, 19, "real", 19, 0, 0},
      {1000, 19, "ifu", 0, 0, 1000},     {1000, 19, "IFU", 19, 190, 1190},  // only the exact word counts
      {0.125, 0, "real", 0, 0, 0.13},
  };
  for (const Case& c : cases) {
    const ExpenseAmounts a = compute_expense_amounts(c.ht, c.rate, c.regime);
    // Exact equality is meant: the rounded results must be the very doubles the literals stand
    // for, with no stray digits left from the sum.
    EXPECT_EQ(a.tax_rate, c.stored_rate) << c.ht << " " << c.rate << " " << c.regime;
    EXPECT_EQ(a.tax_amount, c.tax) << c.ht << " " << c.rate << " " << c.regime;
    EXPECT_EQ(a.amount_ttc, c.ttc) << c.ht << " " << c.rate << " " << c.regime;
  }
  // The HT stored and posted is in cents too, the documents' rule for one line: paid in full, an
  // expense of 99.999 leaves nothing owed.
  for (const auto& [ht, rate, stored_ht, tax, ttc] : std::vector<std::array<double, 5>>{
           {99.999, 0, 100, 0, 100}, {1.005, 19, 1.01, 0.19, 1.2}, {8.345, 9, 8.35, 0.75, 9.1}}) {
    // The net is rounded first: 8.345 becomes 8.35, its 9 % is 0.7515, so 0.75, and the total is
    // 9.10. The double nearest to 1.005 lies slightly below it, so multiplying by 100 and rounding
    // without any correction would give 1.00 instead of the expected 1.01.
    const ExpenseAmounts a = compute_expense_amounts(ht, rate, "real");
    EXPECT_DOUBLE_EQ(a.amount_ht, stored_ht) << ht;
    EXPECT_DOUBLE_EQ(a.tax_amount, tax) << ht;
    EXPECT_DOUBLE_EQ(a.amount_ttc, ttc) << ht;
  }
}

TEST_F(ExpensesTest, ANewExpenseIsStoredAsSentWithItsAmountsAndOneEntry) {
  Json in = input(1000, 19);
  // Blanks on both sides, one of them a no-break space: the stored designation loses them, while
  // the label of the journal line keeps the text as it was sent.
  in["designation"] = "  Plaquettes de frein\u00a0";
  // An empty reference must come back as an empty string and not as null, unlike the optional
  // fields left out of the input.
  in["reference"] = "";
  in["expenseDate"] = "2024-03-10";
  in["paymentMethod"] = "cash";
  // A key the record doesn't know is ignored: it raises no error and does not appear in what is
  // read back.
  in["unknown"] = 1;
  const int64_t id = create(in);
  Json e = app.ok("get_expense", {{"id", id}});
  // The seventeen fields spelled out below plus the two timestamps, which are removed before the
  // comparison because their values depend on the clock.
  EXPECT_EQ(e.size(), 19u);
  EXPECT_EQ(e["createdAt"], e["updatedAt"]);
  e.erase("createdAt");
  e.erase("updatedAt");
  // Comparing the dumped text also fixes the order of the keys and the form of the numbers, such
  // as 1000.0 for a whole amount.
  EXPECT_EQ(dump_json(e),
            fmt::format(R"({{"id":{},"designation":"Plaquettes de frein","reference":"","supplier":null,)"
                        R"("supplierId":7,"category":"purchase","expenseDate":"2024-03-10","dueDate":null,)"
                        R"("paymentDate":null,"paymentMethod":"cash","status":"unpaid","amountHt":1000.0,)"
                        R"("taxRate":19.0,"taxAmount":190.0,"amountTtc":1190.0,"notes":null,"deletedAt":null}})",
                        id));
  const std::vector<std::string> lines = entry_lines(id);
  ASSERT_EQ(lines.size(), 3u);
  // The entry id is taken from the first line and expected on the other two, which proves that the
  // three lines belong to one entry.
  const std::string head =
      lines[0].substr(0, lines[0].find('|')) + fmt::format("|AC|2024-03-10|DEP-{}|Dépense fournisseur|posted|", id);
  // The entry balances: debits of 1000 and 190 against a credit of 1190. The supplier is named on
  // the debt line alone; the charge and VAT lines carry no party.
  EXPECT_EQ(lines, (std::vector<std::string>{head + "600000|  Plaquettes de frein\u00a0|1000|0|-:-",
                                             head + "445600|TVA déductible|190|0|-:-",
                                             head + "401000|Dette fournisseur|0|1190|supplier:7"}));
  EXPECT_EQ(queued(id), 1);
}

TEST_F(ExpensesTest, TheInputCheckInItsOrderWritesNothing) {
  struct Case {
    // Fields written over the valid input. Where two are wrong at once, the expected text shows
    // which of them is checked first.
    std::vector<std::pair<std::string, Json>> changes;
    std::string text;
  };
  // Read downwards, the paired faults fix the order: designation, category, status, expense date,
  // amount, rate. Category and status must match exactly, so " taxes" and "Paid" are refused,
  // while a designation or an expense date made of Unicode spaces counts as empty.
  const std::vector<Case> cases = {
      {{{"designation", " \u2003\n"}, {"category", "x"}}, "La désignation est obligatoire."},
      {{{"category", "Purchase"}, {"status", "x"}}, "Catégorie de dépense invalide."},
      {{{"category", " taxes"}}, "Catégorie de dépense invalide."},
      {{{"status", "Paid"}, {"expenseDate", ""}}, "État de dépense invalide."},
      {{{"expenseDate", "\u00a0 "}, {"amountHt", -1}}, "La date de dépense est obligatoire."},
      {{{"amountHt", -0.01}, {"taxRate", 101}}, "Le montant HT doit être positif."},
      {{{"amountHt", std::numeric_limits<double>::infinity()}}, "Le montant HT doit être positif."},
      {{{"taxRate", 100.5}}, "Le taux de TVA doit être compris entre 0 et 100 %."},
      {{{"taxRate", -1}}, "Le taux de TVA doit être compris entre 0 et 100 %."},
      {{{"status", "paid"}}, "La date de paiement est obligatoire pour une dépense payée."},
      {{{"status", "paid"}, {"paymentDate", ""}}, "La date de paiement est obligatoire pour une dépense payée."},
      // A bill not yet received is no charge of the books.
      {{{"expenseDate", "2099-01-01"}}, "La date de dépense ne peut pas être postérieure à aujourd'hui."},
      // Paid follows from a payment: an expense is saved unpaid, then paid.
      {{{"status", "paid"}, {"paymentDate", "2024-03-10"}}, "Enregistrez un paiement pour marquer ce document payé."},
  };
  // Updates need an existing expense to aim at. It is created before the footprint is taken, so
  // the comparison at the end covers the refused calls alone.
  const int64_t live = create(input());
  const std::string before = footprint();
  for (const Case& c : cases) {
    Json in = input();
    for (const auto& [key, value] : c.changes) in[key] = value;
    // Creation and update must answer alike, so each case goes through both commands with the same
    // input.
    EXPECT_EQ(app.error("create_expense", {{"input", in}}), c.text) << dump_json(in);
    EXPECT_EQ(app.error("update_expense", {{"id", live}, {"input", in}}), c.text) << dump_json(in);
  }
  // Under "ifu" any rate but 0 is refused; a payment date of spaces is a date.
  test::exec_sql(app, "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  EXPECT_EQ(app.error("create_expense", {{"input", input(1000, 19)}}), "La TVA doit être à 0 % sous le régime IFU.");
  // The rate is 0 here so that the regime's own check passes and the refusal comes from the
  // payment rule. A single space passes as a payment date, where an empty string is reported as
  // missing.
  Json paid = input(1000, 0, "paid");
  paid["paymentDate"] = " ";
  EXPECT_EQ(app.error("create_expense", {{"input", paid}}), "Enregistrez un paiement pour marquer ce document payé.");
  EXPECT_EQ(footprint(), before);
  // With rate 0 the same regime accepts the expense, so the refusals above came from the values
  // and not from the regime as such.
  EXPECT_GT(create(input(1000, 0)), live);

  // The gate comes before the checks; a missing company, before them too.
  test::sign_in_subaccount(app, R"(["expenses.view"])");
  // Each field is blank, unknown or zero, yet the answer is the missing permission, so nothing
  // about the input is told to an account that may not create.
  EXPECT_EQ(app.error("create_expense", {{"input",
                                          {{"designation", ""},
                                           {"category", "x"},
                                           {"expenseDate", ""},
                                           {"status", "x"},
                                           {"amountHt", 0},
                                           {"taxRate", 0}}}}),
            denied("expenses.create"));
  EXPECT_EQ(app.error("update_expense", {{"id", live}, {"input", input()}}), denied("expenses.edit"));
  // Trashing and restoring have no permission of their own: both ask for the edit permission.
  EXPECT_EQ(app.error("delete_expense", {{"id", live}}), denied("expenses.edit"));
  EXPECT_EQ(app.error("restore_expense", {{"id", live}}), denied("expenses.edit"));
  // The right to create does not bring the right to read: both the list and the single expense
  // stay closed.
  test::sign_in_subaccount(app, R"(["expenses.create"])");
  EXPECT_EQ(app.error("list_expenses", {{"includeDeleted", false}}), denied("expenses.view"));
  EXPECT_EQ(app.error("get_expense", {{"id", live}}), denied("expenses.view"));
  // The account still holds the create permission, so the call passes the gate and stops where the
  // fiscal regime is read from the company row.
  test::exec_sql(app, "DELETE FROM company");
  EXPECT_EQ(app.error("create_expense", {{"input", input()}}), "Lecture du régime fiscal : Query returned no rows");
}

TEST_F(ExpensesTest, TheInputRecordIsDecodedStrictly) {
  const std::string prefix = "invalid args `input` for command `create_expense`: ";
  // The record may also come as an array, its fields told apart by position alone. This one is an
  // element short: twelve are refused, thirteen are accepted once a null is added, and fourteen
  // are refused again.
  Json array = Json::array(
      {"Loyer", nullptr, nullptr, nullptr, "charges", "2024-01-01", nullptr, nullptr, nullptr, "draft", 100, 0});
  EXPECT_EQ(app.error("create_expense", {{"input", array}}),
            prefix + "invalid length 12, expected struct ExpenseInput with 13 elements");
  array.push_back(nullptr);
  const int64_t id = create(array);
  array.push_back(nullptr);
  EXPECT_EQ(app.error("create_expense", {{"input", array}}),
            prefix + "invalid length 14, expected fewer elements in array");
  Json in = input();
  // An id with a fraction is an error and is not cut down to 7.
  in["supplierId"] = 7.5;
  EXPECT_EQ(app.error("create_expense", {{"input", in}}), prefix + "invalid type: floating point `7.5`, expected i64");
  // The faulty supplier id is taken out first, otherwise its type error could hide the missing
  // status that the next call looks for.
  in.erase("supplierId");
  in.erase("status");
  EXPECT_EQ(app.error("create_expense", {{"input", in}}), prefix + "missing field `status`");
  EXPECT_EQ(app.error("list_expenses"),
            "invalid args `includeDeleted` for command `list_expenses`: command list_expenses missing required key "
            "includeDeleted");
  // An id that matches no row is a refusal when reading. Trashing or restoring the same unknown id
  // succeeds and does nothing.
  EXPECT_EQ(app.error("get_expense", {{"id", 999}}), "Dépense introuvable : Query returned no rows");
  EXPECT_EQ(app.ok("get_expense", {{"id", id}})["designation"], "Loyer");
}

TEST_F(ExpensesTest, TheEntryFollowsTheCategoryTheRegimeAndTheSupplier) {
  Json taxes = input(1000, 19);
  taxes["category"] = "taxes";
  // Without a supplier id the debt line still has the party type "supplier" with an empty id,
  // which entry_lines shows as "supplier:-".
  taxes.erase("supplierId");
  const int64_t t = create(taxes);
  const std::vector<std::string> tl = entry_lines(t);
  ASSERT_EQ(tl.size(), 3u);
  EXPECT_NE(tl[0].find("|635000|"), std::string::npos) << tl[0];
  EXPECT_NE(tl[2].find("|401000|Dette fournisseur|0|1190|supplier:-"), std::string::npos) << tl[2];

  // Under "ifu": two lines, without looking at 445600.
  test::exec_sql(app, "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  // With the VAT account switched off, a creation that looked it up would fail with "Query
  // returned no rows". Success shows that the lookup is skipped when no VAT line is to be written.
  test::exec_sql(app, "UPDATE accounts SET is_active = 0 WHERE code = '445600'");
  const int64_t ifu = create(input(500, 0));
  const std::vector<std::string> il = entry_lines(ifu);
  ASSERT_EQ(il.size(), 2u);
  EXPECT_NE(il[0].find("|600000|Plaquettes de frein|500|0|"), std::string::npos) << il[0];
  EXPECT_NE(il[1].find("|401000|Dette fournisseur|0|500|supplier:7"), std::string::npos) << il[1];
  EXPECT_EQ(test::sql_text(app, fmt::format("SELECT tax_rate || '/' || tax_amount FROM expenses WHERE id = {}", ifu)),
            "0.0/0.0");
}

TEST_F(ExpensesTest, ADraftPostsNothingAndLooksUpNoAccount) {
  // The three accounts and the journal that posting needs are switched off together, so a draft
  // that touched one of them would be refused.
  test::exec_sql(app, "UPDATE accounts SET is_active = 0 WHERE code IN ('600000', '401000', '445600')");
  test::exec_sql(app, "UPDATE accounting_journals SET is_active = 0 WHERE code = 'AC'");
  // An amount of zero is accepted in a draft, though an unpaid expense of zero is refused when its
  // entry is written.
  const int64_t id = create(input(0, 19, "draft"));
  EXPECT_EQ(footprint(), "1 expenses, 1 queued, 0 entries");
  EXPECT_EQ(app.ok("update_expense", {{"id", id}, {"input", input(10, 19, "draft")}}), nullptr);
  // Saving the draft again adds a second row to the outbox, because each saved write queues its
  // own upsert.
  EXPECT_EQ(footprint(), "1 expenses, 2 queued, 0 entries");
}

// A creation whose posting is refused leaves nothing: no expense, no outbox row, no entry.
TEST_F(ExpensesTest, ARefusedPostingUndoesTheCreationAndTheRetryStoresOneExpense) {
  struct Case {
    std::string setup;
    Json input;
    std::string text;
  };
  // The first four cases break one lookup each, and a group account is as unusable as an inactive
  // one. The last needs no setup: zero passes the input check, which refuses negative amounts, and
  // fails later because its lines would have neither a debit nor a credit.
  const std::vector<Case> cases = {
      {"UPDATE accounts SET is_active = 0 WHERE code = '600000'", input(), "Query returned no rows"},
      {"UPDATE accounts SET is_group = 1 WHERE code = '401000'", input(), "Query returned no rows"},
      {"UPDATE accounts SET is_active = 0 WHERE code = '445600'", input(), "Query returned no rows"},
      {"UPDATE accounting_journals SET is_active = 0 WHERE code = 'AC'", input(),
       "Journal AC introuvable : Query returned no rows"},
      {"", input(0, 19), "Chaque ligne doit contenir un débit ou un crédit positif."},
  };
  const std::string restore =
      "UPDATE accounts SET is_active = 1, is_group = 0; UPDATE accounting_journals SET is_active = 1";
  for (const Case& c : cases) {
    if (!c.setup.empty()) test::exec_sql(app, c.setup);
    EXPECT_EQ(app.error("create_expense", {{"input", c.input}}), c.text) << c.setup;
    EXPECT_EQ(footprint(), "0 expenses, 0 queued, 0 entries") << c.setup;
    // Puts the accounts and the journal back before the next case, so that each refusal has one
    // cause. The statement covers the whole tables and does not remember their earlier flags.
    test::exec_sql(app, restore);
  }
  // A refused save must also close its transaction. Left open, it would take in the writes that
  // follow.
  EXPECT_FALSE((*app.state().db->lock())->in_transaction());
  const int64_t id = create(input());
  EXPECT_EQ(footprint(), "1 expenses, 1 queued, 1 entries");
  EXPECT_EQ(entry_lines(id).size(), 3u);
  // A net of 0.125 is stored and posted as 0.13: the debt is what a payment in full settles.
  const int64_t fraction = create(input(0.125, 0));
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT debit, credit FROM journal_lines WHERE entry_id = (SELECT id FROM "
                                            "journal_entries WHERE source_type = 'expense' AND source_id = {})",
                                            fraction)),
            (std::vector<std::string>{"0.13|0", "0|0.13"}));
}

// An update whose posting is refused keeps nothing of the new values either: the expense, its
// entry and the outbox stay as they were, and the same save goes through once the posting can.
TEST_F(ExpensesTest, ARefusedPostingUndoesTheUpdateAndTheRetryPostsIt) {
  // A draft has no entry yet, so saving it as unpaid is the update that posts for the first time,
  // and thus the one a refused posting can undo.
  const int64_t draft = create(input(100, 19, "draft"));
  // updated_at is part of the text, so even an update that put the old amounts back but touched
  // the row would be noticed.
  const std::string row_query = fmt::format(
      "SELECT status || '/' || amount_ht || '/' || tax_amount || '/' || amount_ttc || '/' || updated_at "
      "FROM expenses WHERE id = {}",
      draft);
  const std::string row_before = test::sql_text(app, row_query);
  const std::string footprint_before = footprint();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPDATE accounts SET is_active = 0 WHERE code = '401000'", "Query returned no rows"},
      {"UPDATE accounting_journals SET is_active = 0 WHERE code = 'AC'",
       "Journal AC introuvable : Query returned no rows"},
  };
  for (const auto& [setup, text] : cases) {
    test::exec_sql(app, setup);
    EXPECT_EQ(app.error("update_expense", {{"id", draft}, {"input", input(200, 19)}}), text) << setup;
    EXPECT_EQ(test::sql_text(app, row_query), row_before) << setup;
    EXPECT_EQ(footprint(), footprint_before) << setup;
    EXPECT_TRUE(entry_lines(draft).empty()) << setup;
    test::exec_sql(app,
                   "UPDATE accounts SET is_active = 1, is_group = 0; UPDATE accounting_journals SET is_active = 1");
  }
  EXPECT_FALSE((*app.state().db->lock())->in_transaction());
  app.ok("update_expense", {{"id", draft}, {"input", input(200, 19)}});
  EXPECT_EQ(test::sql_text(app, fmt::format("SELECT status || '/' || amount_ht FROM expenses WHERE id = {}", draft)),
            "unpaid/200.0");
  EXPECT_EQ(entry_lines(draft).size(), 3u);
  EXPECT_EQ(queued(draft), 2);  // the creation and the one update that was saved
}

TEST_F(ExpensesTest, WhileItsEntryStandsItsAmountRateDateCategoryAndDraftAreRefused) {
  const int64_t id = create(input(1000, 19));
  const std::vector<std::string> first = entry_lines(id);
  // Status, amounts and designation in one text, used first to show that refusals left them alone
  // and then to follow the edits that are allowed.
  const std::string row_query = fmt::format(
      "SELECT status || '/' || amount_ht || '/' || tax_rate || '/' || amount_ttc || '/' || designation "
      "FROM expenses WHERE id = {}",
      id);
  const std::string row_before = test::sql_text(app, row_query);
  const std::string footprint_before = footprint();
  const std::string posted = "Cette dépense est comptabilisée : son montant et son taux ne peuvent plus être modifiés.";
  // Each input differs from the posted expense in amount, rate or status. One cent is enough, as
  // 1000.01 shows, and going back to draft gets the same refusal as a changed amount.
  for (const Json& in :
       {input(2000, 19), input(1000, 9), input(1000.01, 19), input(1000, 19, "draft"), input(3000, 9, "draft")}) {
    EXPECT_EQ(app.error("update_expense", {{"id", id}, {"input", in}}), posted) << dump_json(in);
  }
  // Under the IFU regime the rate saved would be 0: that too changes the rate.
  test::exec_sql(app, "UPDATE company SET fiscal_regime = 'ifu' WHERE id = 1");
  EXPECT_EQ(app.error("update_expense", {{"id", id}, {"input", input(1000, 0)}}), posted);
  // Set back before the next saves, which send 19 % and would otherwise be refused because of the
  // regime.
  test::exec_sql(app, "UPDATE company SET fiscal_regime = 'real' WHERE id = 1");
  EXPECT_EQ(test::sql_text(app, row_query), row_before);
  EXPECT_EQ(footprint(), footprint_before);
  EXPECT_EQ(entry_lines(id), first);

  // Its date and its category are those of its entry too: the month of its VAT, the charge account.
  const std::string dated = "Cette dépense est comptabilisée : sa date et sa catégorie ne peuvent plus être modifiées.";
  for (const auto& [key, value] : {std::pair{"expenseDate", "2024-04-01"}, std::pair{"category", "taxes"},
                                   std::pair{"category", "transport"}}) {
    // Amount and rate stay as posted, so the refusal can come from the date or the category alone.
    Json in = input(1000, 19);
    in[key] = value;
    EXPECT_EQ(app.error("update_expense", {{"id", id}, {"input", in}}), dated) << dump_json(in);
  }
  EXPECT_EQ(footprint(), footprint_before);
  EXPECT_EQ(entry_lines(id), first);

  // Anything else may change; the entry stays as it is. Paid comes of a payment only.
  Json edited = input(1000, 19);
  edited["designation"] = "Plaquettes avant";
  edited["notes"] = "livrées";
  // The entry is compared again further down and still carries the first designation as its label:
  // editing the text of an expense does not rewrite its journal line.
  app.ok("update_expense", {{"id", id}, {"input", edited}});
  EXPECT_EQ(test::sql_text(app, row_query), "unpaid/1000.0/19.0/1190.0/Plaquettes avant");
  edited["status"] = "paid";
  edited["paymentDate"] = "2024-03-12";
  EXPECT_EQ(app.error("update_expense", {{"id", id}, {"input", edited}}),
            "Enregistrez un paiement pour marquer ce document payé.");
  // Stored paid by an earlier version, it stays paid through its edits.
  test::exec_sql(app, fmt::format("UPDATE expenses SET status = 'paid', payment_date = '2024-03-12' WHERE id = {}", id));
  app.ok("update_expense", {{"id", id}, {"input", edited}});
  EXPECT_EQ(test::sql_text(app, row_query), "paid/1000.0/19.0/1190.0/Plaquettes avant");
  EXPECT_EQ(entry_lines(id), first);
  // Going from paid back to unpaid is accepted and leaves the entry untouched.
  app.ok("update_expense", {{"id", id}, {"input", input(1000, 19)}});
  EXPECT_EQ(entry_lines(id), first);

  // A draft has no entry: its amount and rate are free until it is posted.
  const int64_t draft = create(input(100, 19, "draft"));
  app.ok("update_expense", {{"id", draft}, {"input", input(150, 9, "draft")}});
  // This save posts the draft, at 200 and 9 %. From then on its amount is locked, and the 250 sent
  // next is refused.
  app.ok("update_expense", {{"id", draft}, {"input", input(200, 9)}});
  EXPECT_EQ(app.error("update_expense", {{"id", draft}, {"input", input(250, 9)}}), posted);
}

TEST_F(ExpensesTest, TheEntryIsWrittenOnceAndAnewAfterItsReversal) {
  const int64_t id = create(input(1000, 19));
  const std::vector<std::string> first = entry_lines(id);
  // Saving the same values again must not post twice: the lines are equal down to the entry id.
  app.ok("update_expense", {{"id", id}, {"input", input(1000, 19)}});
  EXPECT_EQ(entry_lines(id), first);

  // The accounts are looked up even though the entry exists.
  test::exec_sql(app, "UPDATE accounts SET is_active = 0 WHERE code = '600000'");
  EXPECT_EQ(app.error("update_expense", {{"id", id}, {"input", input(1000, 19)}}), "Query returned no rows");
  test::exec_sql(app, "UPDATE accounts SET is_active = 1 WHERE code = '600000'");

  // An entry reversed by hand, as an earlier release let it be: the expense is free again.
  const int64_t entry_id = std::stoll(first[0].substr(0, first[0].find('|')));
  {
    // The reversal is called directly on the connection, because the reverse_journal_entry command
    // refuses an entry that comes from an expense. The inner block lets go of the locked
    // connection before the next command runs.
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(reverse_posted_entry(**conn, entry_id));
  }
  // It owes nothing in the books until it is saved again: it is not paid meanwhile.
  EXPECT_EQ(app.error("create_payment", {{"input", cash_payment(id, 10, "2024-03-11")}}),
            "Cette dépense n'est plus comptabilisée : enregistrez-la de nouveau avant de la payer.");
  // Amount, rate and draft status all change here, which was refused while the entry stood. Only a
  // posted entry locks them; a reversed one no longer does.
  app.ok("update_expense", {{"id", id}, {"input", input(3000, 9, "draft")}});
  EXPECT_EQ(entry_lines(id).size(), 3u);  // a draft save posts nothing
  app.ok("update_expense", {{"id", id}, {"input", input(2000, 9)}});
  const std::vector<std::string> lines = entry_lines(id);
  // Three lines of the reversed entry, then three of the new one. At 9 %, 2000 carries 180 of VAT,
  // so the debt is 2180.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[3].find("|posted|600000|Plaquettes de frein|2000|0|"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("|445600|TVA déductible|180|0|"), std::string::npos) << lines[4];
  EXPECT_NE(lines[5].find("|401000|Dette fournisseur|0|2180|supplier:7"), std::string::npos) << lines[5];
  // Posted anew, it is paid again.
  app.ok("create_payment", {{"input", cash_payment(id, 10, "2024-03-11")}});
}

// In the trash an expense can no longer be paid: its charge, its VAT and its debt leave the books
// with it, and come back with its restore. Its entry leaves them no other way.
TEST_F(ExpensesTest, AnExpenseLeavesTheBooksWithItsTrashAndComesBackWithItsRestore) {
  // The clock is held at 20 March, ten days after the expense, so the reversal's date can be told
  // from that of the original entry.
  test::ClockAt clock{2024, 3, 20};
  // Reversed entries are summed along with posted ones because the reversal is itself a posted
  // entry: 1000 and -1000 make 0. Summing posted entries alone would leave the -1000 by itself. An
  // account whose movements cancel out still appears, with 0.
  const auto balances = [&] {
    return test::sql_rows(app,
                          "SELECT a.code, TOTAL(l.debit - l.credit) FROM journal_lines l JOIN journal_entries e ON "
                          "e.id = l.entry_id JOIN accounts a ON a.id = l.account_id WHERE e.status IN "
                          "('posted', 'reversed') GROUP BY a.code ORDER BY a.code");
  };
  const int64_t posted = create(input(1000, 19));
  const int64_t entry = test::sql_int(
      app, fmt::format("SELECT id FROM journal_entries WHERE source_type = 'expense' AND source_id = {}", posted));
  const std::string before = footprint();
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", entry}}),
            fmt::format("Cette écriture provient de la dépense DEP-{} : mettez la dépense à la corbeille pour la "
                        "contrepasser.",
                        posted));
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(balances(), (std::vector<std::string>{"401000|-1190", "445600|190", "600000|1000"}));

  EXPECT_EQ(app.ok("delete_expense", {{"id", posted}}), nullptr);
  EXPECT_TRUE(app.ok("get_expense", {{"id", posted}})["deletedAt"].is_string());
  // The second condition finds the reversing entry through the one it reverses. The original keeps
  // its date of 10 March and turns "reversed"; its counterpart takes the day of the trashing.
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT status, entry_date FROM journal_entries WHERE source_id = {} "
                                            "OR reverses_entry_id = {} ORDER BY id",
                                            posted, entry)),
            (std::vector<std::string>{"reversed|2024-03-10", "posted|2024-03-20"}));
  EXPECT_EQ(balances(), (std::vector<std::string>{"401000|0", "445600|0", "600000|0"}));
  // The same payment is tried twice: refused while the expense is in the trash, accepted once it
  // has been restored.
  const Json payment = cash_payment(posted, 50, "2024-03-20");
  EXPECT_EQ(app.error("create_payment", {{"input", payment}}),
            "Document de paiement introuvable : Query returned no rows");

  // Restored, it is in the books again as it stands, and can be paid.
  EXPECT_EQ(app.ok("restore_expense", {{"id", posted}}), nullptr);
  EXPECT_EQ(balances(), (std::vector<std::string>{"401000|-1190", "445600|190", "600000|1000"}));
  // The restore brings the charge back with exactly one standing entry; the one reversed by the
  // trash is not counted here.
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(*) FROM journal_entries WHERE source_type = 'expense' AND "
                                           "source_id = {} AND status = 'posted'",
                                           posted)),
            1);
  app.ok("create_payment", {{"input", payment}});
  // Paid, it stays out of the trash until its payments are cancelled.
  const std::string paid_before = footprint();
  EXPECT_EQ(app.error("delete_expense", {{"id", posted}}), "Annulez d'abord les paiements de cette dépense.");
  EXPECT_EQ(footprint(), paid_before);
  // There has been a single successful payment, so the highest id is the one to cancel.
  app.ok("delete_payment", {{"id", test::sql_int(app, "SELECT MAX(id) FROM payments")}});
  EXPECT_EQ(app.ok("delete_expense", {{"id", posted}}), nullptr);
  // 530000 is listed too, because the payment went through cash. Its 0 shows that cancelling the
  // payment took its own entry out of the balance.
  EXPECT_EQ(balances(), (std::vector<std::string>{"401000|0", "445600|0", "530000|0", "600000|0"}));

  // A draft is in no books: it goes and comes back with no entry.
  const int64_t draft = create(input(10, 0, "draft"));
  EXPECT_EQ(app.ok("delete_expense", {{"id", draft}}), nullptr);
  EXPECT_EQ(app.ok("restore_expense", {{"id", draft}}), nullptr);
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(*) FROM journal_entries WHERE source_type = 'expense' AND "
                                           "source_id = {}",
                                           draft)),
            0);
}

TEST_F(ExpensesTest, TheTrashAndTheTwoLists) {
  // Drafts are used so that no entry is written, and the count of journal entries can be checked
  // to be 0 near the end.
  Json in = input(10, 0, "draft");
  const auto dated = [&](std::string_view date) {
    Json d = in;
    d["expenseDate"] = date;
    return create(d);
  };
  // a and c share a date on purpose: the list goes from the latest date to the earliest and, on
  // the same date, from the highest id down, so c comes before a.
  const int64_t a = dated("2024-03-01");
  const int64_t b = dated("2024-03-02");
  const int64_t c = dated("2024-03-01");
  const int64_t latest = dated("2024-12-31");
  const auto ids = [&](bool trash) {
    std::vector<int64_t> out;
    for (const Json& e : app.ok("list_expenses", {{"includeDeleted", trash}})) out.push_back(e["id"]);
    return out;
  };
  EXPECT_EQ(ids(false), (std::vector<int64_t>{latest, b, c, a}));
  EXPECT_EQ(ids(true), std::vector<int64_t>{});

  // Trashing is repeatable: a second call on the same expense, or a call on an unknown id, answers
  // null like the first and queues nothing.
  EXPECT_EQ(app.ok("delete_expense", {{"id", c}}), nullptr);
  EXPECT_EQ(app.ok("delete_expense", {{"id", c}}), nullptr);
  EXPECT_EQ(app.ok("delete_expense", {{"id", 999}}), nullptr);
  EXPECT_EQ(app.ok("delete_expense", {{"id", a}}), nullptr);
  EXPECT_EQ(ids(false), (std::vector<int64_t>{latest, b}));
  EXPECT_EQ(ids(true), (std::vector<int64_t>{c, a}));
  EXPECT_EQ(queued(c), 2);  // created, trashed; the repeated call changed nothing

  // In the trash: readable, not editable.
  Json trashed = app.ok("get_expense", {{"id", c}});
  EXPECT_TRUE(trashed["deletedAt"].is_string());
  // The input is valid, so the refusal comes from the trash. The text is the same as for an id
  // that doesn't exist.
  EXPECT_EQ(app.error("update_expense", {{"id", c}, {"input", input(99, 19)}}),
            "Dépense introuvable : Query returned no rows");
  EXPECT_EQ(app.error("update_expense", {{"id", 999}, {"input", input(99, 19)}}),
            "Dépense introuvable : Query returned no rows");
  // The whole record is compared, timestamps included, so the refused update did not even touch
  // the row.
  EXPECT_EQ(app.ok("get_expense", {{"id", c}}), trashed);
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM journal_entries"), 0);

  EXPECT_EQ(app.ok("restore_expense", {{"id", c}}), nullptr);
  EXPECT_EQ(app.ok("restore_expense", {{"id", c}}), nullptr);
  // b was never in the trash, so restoring it is a call without effect, and its outbox count below
  // stays at the one row from its creation.
  EXPECT_EQ(app.ok("restore_expense", {{"id", b}}), nullptr);
  EXPECT_EQ(app.ok("restore_expense", {{"id", 999}}), nullptr);
  EXPECT_EQ(ids(false), (std::vector<int64_t>{latest, b, c}));
  // One row each for the creation, the trashing and the first restore; the repeated calls add
  // none.
  EXPECT_EQ(queued(c), 3);
  EXPECT_EQ(queued(b), 1);
  EXPECT_EQ(app.ok("get_expense", {{"id", c}})["deletedAt"], nullptr);
}

}  // namespace
}  // namespace orv
