// Payments of invoices and expenses: the bank or cash journal entry, the paid record's status,
// the cancellation and its counter-entry, the refusals in order and the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sales/payments.h"
#include "sales_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_rows;
using test::sql_text;

// The tests send payment commands through the app and read the resulting rows back by SQL or
// through the list commands. SetUp leaves a sent invoice of 1190.00 and an unpaid expense of 500,
// and pay() builds an input that is valid for the invoice, which a test then alters. record()
// sends an input and returns the payment's id, while app.error() gives the text of a refusal. The
// fixed clock matters throughout, because payment dates are checked against it and counter-entries
// are dated by it.
class PaymentsTest : public test::SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    // The id of the bank account, which pay() uses as the treasury account unless a test replaces
    // it.
    bank = count("SELECT id FROM accounts WHERE code = '512000'");
    // One unit at 1000 with 19 % tax makes 1190, the amount from which the tests work out what is
    // left to pay.
    invoice = create(input("invoice", "sent", Json::array({line("Révision", 1, 1000, 19)})));
    // The ids are fixed so that tests can name them: 7 can be paid, 9 is a draft that serves for a
    // refusal. No currency is given, and the payment checks treat expense 7 as being in DZD.
    exec_sql(app,
             "INSERT INTO expenses (id, designation, category, expense_date, status, amount_ttc)"
             " VALUES (7, 'Loyer', 'loyer', '2026-03-01', 'unpaid', 500),"
             " (9, 'Électricité', 'energie', '2026-03-02', 'draft', 120)");
  }
  // The default date lies between the invoice's day, 5 March, and the clock's day, 2 April, so it
  // passes both date checks. The method is a cheque, which goes with the bank account held in
  // bank.
  Json pay(std::string_view type, int64_t id, double amount, std::string_view date = "2026-03-10") const {
    return {{"documentType", type},      {"documentId", id},      {"paymentDate", date},
            {"amount", amount},          {"currencyCode", "DZD"}, {"treasuryAccountId", bank},
            {"paymentMethod", "cheque"}, {"reference", "CHQ-1"},  {"notes", "Acompte"}};
  }
  // An entry of the journal, its date and status, and its lines account:debit:credit.
  std::vector<std::string> payment_entries() {
    // Counter-entries are picked up by reverses_entry_id, whatever their source_type. COALESCE is
    // needed because one NULL would turn the whole concatenated text into NULL. Rows come in order
    // of entry id, so a counter-entry follows the entry it reverses.
    return sql_rows(app,
                    "SELECT j.code || '|' || e.entry_date || '|' || e.status || '|' || COALESCE(e.reverses_entry_id, "
                    "'-') || '|' || (SELECT group_concat(a.code || ':' || l.debit || ':' || l.credit, ' ') FROM "
                    "journal_lines l JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = e.id) FROM "
                    "journal_entries e JOIN accounting_journals j ON j.id = e.journal_id WHERE e.source_type = "
                    "'payment' OR e.reverses_entry_id IS NOT NULL ORDER BY e.id");
  }

  // Today is 2026-04-02 for every test of payments: the invoice is of 2026-03-05.
  test::ClockAt clock{2026, 4, 2};
  // A reply that is not an integer gives -1 instead of throwing on the conversion.
  int64_t record(const Json& in) {
    Json id = app.ok("create_payment", {{"input", in}});
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }
  // Reads the fixture's invoice only; tests that create other documents query their status
  // themselves.
  std::string doc_status() { return sql_text(app, fmt::format("SELECT status FROM documents WHERE id = {}", invoice)); }
  // Shows status, date and method of expense 7, with '-' for a date or method that is still NULL.
  std::string expense() {
    return sql_text(app,
                    "SELECT status || '|' || COALESCE(payment_date, '-') || '|' ||"
                    " COALESCE(payment_method, '-') FROM expenses WHERE id = 7");
  }
  // Two equal footprints mean that no payment or journal entry was added and that the invoice and
  // expense 7 kept their status. Take the first one after the test's own preparations, as these
  // may add entries too.
  std::string footprint() {
    return fmt::format("{}|{}|{}|{}", count("SELECT COUNT(*) FROM payments"),
                       count("SELECT COUNT(*) FROM journal_entries"), doc_status(), expense());
  }

  int64_t bank = 0;
  int64_t invoice = 0;
};

// Only "paid" follows from the payments: an overdue invoice that a payment does not settle stays
// overdue, when a payment is recorded and when one is cancelled.
TEST_F(PaymentsTest, AnOverdueInvoiceStaysOverdueUntilItIsSettled) {
  test::ClockAt clock{2026, 4, 2};
  app.ok("set_document_status", {{"id", invoice}, {"status", "overdue"}, {"issueDate", nullptr}});
  const auto status = [&] { return sql_text(app, fmt::format("SELECT status FROM documents WHERE id = {}", invoice)); };
  const int64_t first = record(pay("invoice", invoice, 100));
  EXPECT_EQ(status(), "overdue");
  const int64_t second = record(pay("invoice", invoice, 200));
  // Cancelling the 200 leaves 100 paid out of 1190, so the status was not touched by either step.
  app.ok("delete_payment", {{"id", second}});
  EXPECT_EQ(status(), "overdue");
  // 1190 - 100 = 1090 is exactly what is left once the payment of 200 is cancelled.
  const int64_t rest = record(pay("invoice", invoice, 1090));
  EXPECT_EQ(status(), "paid");
  // Paid no longer, it is owed again as a sent invoice.
  app.ok("delete_payment", {{"id", rest}});
  // The payment of 100 is still there, but the invoice is no longer settled. It becomes sent and
  // not overdue, although it was overdue before it was paid.
  EXPECT_EQ(status(), "sent");
  app.ok("delete_payment", {{"id", first}});
  EXPECT_EQ(status(), "sent");
}

TEST_F(PaymentsTest, PartialPaymentsThenPaidThenCancelled) {
  const int64_t first = record(pay("invoice", invoice, 1000));
  EXPECT_EQ(doc_status(), "sent");
  // 1190 - 1000 leaves 190.00, so one cent more is refused.
  EXPECT_EQ(app.error("create_payment", {{"input", pay("invoice", invoice, 190.01)}}),
            "Le paiement dépasse le reste dû (190.00).");
  // This amount is below the 190.00 due; it is refused for its third decimal and not rounded to
  // 190.00.
  EXPECT_EQ(app.error("create_payment", {{"input", pay("invoice", invoice, 189.996)}}),
            "Le montant du paiement s'exprime en centimes : deux décimales au plus.");
  const int64_t second = record(pay("invoice", invoice, 190));
  EXPECT_EQ(doc_status(), "paid");
  // A paid invoice is not refused for its status: the check on the amount due answers, with 0.00
  // left.
  EXPECT_EQ(app.error("create_payment", {{"input", pay("invoice", invoice, 0.01)}}),
            "Le paiement dépasse le reste dû (0.00).");

  const int64_t entries_before = count("SELECT COUNT(*) FROM journal_entries");
  // With the 190 gone, 1000 of 1190 remains paid, hence sent again.
  app.ok("delete_payment", {{"id", second}});
  EXPECT_EQ(doc_status(), "sent");
  // The original stays; one counter-entry is added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), entries_before + 1);
  // The cancelled payment keeps its link to the entry it posted, so the join still finds that
  // entry, now marked reversed.
  EXPECT_EQ(
      sql_text(app, fmt::format("SELECT e.status FROM journal_entries e JOIN payments p ON p.journal_entry_id = e.id"
                                " WHERE p.id = {}",
                                second)),
      "reversed");
  // A payment already cancelled, an unknown id and, below, a payment without its journal entry all
  // get the same refusal.
  EXPECT_EQ(app.error("delete_payment", {{"id", second}}), "Paiement comptabilisé introuvable ou déjà annulé.");
  EXPECT_EQ(app.error("delete_payment", {{"id", 999}}), "Paiement comptabilisé introuvable ou déjà annulé.");
  // Without the link there is no entry to reverse, so even a posted payment cannot be cancelled.
  exec_sql(app, fmt::format("UPDATE payments SET journal_entry_id = NULL WHERE id = {}", first));
  EXPECT_EQ(app.error("delete_payment", {{"id", first}}), "Paiement comptabilisé introuvable ou déjà annulé.");
}

TEST_F(PaymentsTest, EachPaymentPostsOneBankEntry) {
  const int64_t id = record(pay("invoice", invoice, 400));
  Json no_notes = pay("expense", 7, 120);
  // A missing key and an explicit null are both accepted for the optional fields; the entry and
  // its lines then hold NULL, read here as '-'.
  no_notes.erase("notes");
  no_notes["reference"] = nullptr;
  record(no_notes);
  // source_id is the id of the invoice or expense, not of the payment. To go from a payment to its
  // entry, use payments.journal_entry_id.
  EXPECT_THAT(sql_rows(app,
                       "SELECT j.code, e.entry_date, COALESCE(e.reference, '-'), e.description, e.source_type,"
                       " e.source_id, e.status, e.total_debit, e.total_credit, e.posted_at IS NOT NULL"
                       " FROM journal_entries e JOIN accounting_journals j ON j.id = e.journal_id"
                       " WHERE e.source_type = 'payment' ORDER BY e.id"),
              ::testing::ElementsAre(
                  fmt::format("BQ|2026-03-10|CHQ-1|Paiement invoice #{0}|payment|{0}|posted|400|400|1", invoice),
                  "BQ|2026-03-10|-|Paiement expense #7|payment|7|posted|120|120|1"));
  // Money received debits the bank and credits 411000; an expense paid debits 401000 and credits
  // the bank. The notes become the label of both lines, the reference stays on the entry, and
  // neither line names a party.
  EXPECT_THAT(
      sql_rows(app,
               "SELECT a.code, COALESCE(l.label, '-'), l.debit, l.credit, COALESCE(l.party_type, l.party_id, '-')"
               " FROM journal_lines l JOIN accounts a ON a.id = l.account_id JOIN journal_entries e"
               " ON e.id = l.entry_id WHERE e.source_type = 'payment' ORDER BY l.id"),
      ::testing::ElementsAre("512000|Acompte|400|0|-", "411000|Acompte|0|400|-", "401000|-|120|0|-",
                             "512000|-|0|120|-"));
  // Checks the link itself: the payment must point to the entry that carries its invoice's
  // description.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM payments p JOIN journal_entries e ON e.id = p.journal_entry_id"
                              " WHERE p.id = {} AND e.description = 'Paiement invoice #{}'",
                              id, invoice)),
            1);
}

// The month the money came in is not rewritten: the payment's entry stays where it is and the
// cancellation is a counter-entry of its own day, in the same journal, that names it.
TEST_F(PaymentsTest, TheBooksShowThePaymentAndItsCounterEntryOfTheDayOfCancellation) {
  const int64_t id = record(pay("invoice", invoice, 250));
  // Moving the clock between payment and cancellation puts the two entries in different months,
  // which makes their dates tell them apart.
  clock.move_to(2026, 12, 20);
  app.ok("delete_payment", {{"id", id}});
  std::vector<std::string> bank_entries;
  for (const Json& e : app.ok("list_journal_entries")) {
    // The invoice's own sale entry is in the list too, so only the bank journal is kept.
    if (e["journalCode"] != "BQ") continue;
    std::string text =
        fmt::format("{}|{}|{}|{}|{}", e["entryDate"].get<std::string>(), e["reference"].get<std::string>(),
                    e["description"].get<std::string>(), e["status"].get<std::string>(), e["totalDebit"].get<double>());
    for (const Json& l : e["lines"]) {
      text += fmt::format(" {}:{}:{}:{}", l["accountCode"].get<std::string>(), l["label"].get<std::string>(),
                          l["debit"].get<double>(), l["credit"].get<double>());
    }
    bank_entries.push_back(text);
  }
  // The counter-entry quotes the id of the entry it reverses, read here from the payment after its
  // cancellation.
  const int64_t original = count(fmt::format("SELECT journal_entry_id FROM payments WHERE id = {}", id));
  // The list gives the latest date first. The counter-entry keeps accounts and labels and swaps
  // the sides of each line: 512000 goes from debit 250 to credit 250, 411000 the other way. The
  // original differs only in its status, reversed.
  EXPECT_THAT(bank_entries,
              ::testing::ElementsAre(
                  fmt::format("2026-12-20|Contrepassation #{0}|Contrepassation : Paiement invoice #{1}|posted|250"
                              " 512000:Acompte:0:250 411000:Acompte:250:0",
                              original, invoice),
                  fmt::format("2026-03-10|CHQ-1|Paiement invoice #{0}|reversed|250 512000:Acompte:250:0"
                              " 411000:Acompte:0:250",
                              invoice)));
  // March's bank still shows the money in, December its return; together nothing remains.
  const Json march = app.ok("list_ledger", {{"accountId", bank}, {"fromDate", "2026-03-01"}, {"toDate", "2026-03-31"}});
  ASSERT_EQ(march.size(), 1u);
  EXPECT_EQ(march[0]["debit"], 250.0);
  const Json all = app.ok("list_ledger", {{"accountId", bank}});
  ASSERT_EQ(all.size(), 2u);
  // The ledger runs from the oldest line to the latest, so the second line is the return and its
  // running balance is 250 - 250 = 0.
  EXPECT_EQ(all[1]["entryDate"], "2026-12-20");
  EXPECT_EQ(all[1]["balance"], 0.0);
}

// Cash goes through the till's account in the cash journal; a transfer, a cheque or a card
// through a bank account in the bank journal, and the cancellation follows its journal.
TEST_F(PaymentsTest, CashGoesToTheCashJournalAndTheOtherMethodsToTheBank) {
  const int64_t till = count("SELECT id FROM accounts WHERE code = '530000'");
  // Method and account have to change together: cash is accepted on a till account only, and pay()
  // fills in the bank.
  Json cash = pay("invoice", invoice, 100);
  cash["paymentMethod"] = "cash";
  cash["treasuryAccountId"] = till;
  const int64_t in_cash = record(cash);
  Json card = pay("expense", 7, 50);
  card["paymentMethod"] = "card";
  record(card);
  Json transfer = pay("invoice", invoice, 10.5);
  transfer["paymentMethod"] = "bank_transfer";
  record(transfer);
  app.ok("delete_payment", {{"id", in_cash}});
  // Read after the cancellation, the link still gives the original entry, whose id the
  // counter-entry must carry in reverses_entry_id.
  const int64_t first = count(fmt::format("SELECT journal_entry_id FROM payments WHERE id = {}", in_cash));
  // The counter-entry comes last because it was written last. It stays in the cash journal and is
  // dated 2026-04-02, the clock's day, not the payment's.
  EXPECT_THAT(payment_entries(),
              ::testing::ElementsAre("CA|2026-03-10|reversed|-|530000:100.0:0.0 411000:0.0:100.0",
                                     "BQ|2026-03-10|posted|-|401000:50.0:0.0 512000:0.0:50.0",
                                     "BQ|2026-03-10|posted|-|512000:10.5:0.0 411000:0.0:10.5",
                                     fmt::format("CA|2026-04-02|posted|{}|530000:0.0:100.0 411000:100.0:0.0", first)));
  // Only the transfer of 10.50 still counts towards 1190.
  EXPECT_EQ(doc_status(), "sent");
}

TEST_F(PaymentsTest, ExpensesTakeTheirDateAndMethodAndStayStampedOnCancellation) {
  Json first = pay("expense", 7, 200, "2026-03-11");
  first["paymentMethod"] = "cheque";
  const int64_t id = record(first);
  // 200 of 500 does not settle the expense, yet its date and method are already stamped.
  EXPECT_EQ(expense(), "unpaid|2026-03-11|cheque");
  record(pay("expense", 7, 300, "2026-03-12"));
  // 200 + 300 reaches 500, so the expense is paid, and the later payment's date replaces the first
  // one.
  EXPECT_EQ(expense(), "paid|2026-03-12|cheque");
  app.ok("delete_payment", {{"id", id}});
  // The 300 left no longer settles it. The status is worked out again, while the stamp of 12 March
  // is kept as it is.
  EXPECT_EQ(expense(), "unpaid|2026-03-12|cheque");
  // In the trash it takes no payment, yet its payments are still worked out when cancelled.
  exec_sql(app, "UPDATE expenses SET deleted_at = datetime('now') WHERE id = 7");
  EXPECT_EQ(app.error("create_payment", {{"input", pay("expense", 7, 1)}}),
            "Document de paiement introuvable : Query returned no rows");
  // The payment of 200 is cancelled, so the highest posted id is that of the 300.
  const int64_t last = count("SELECT MAX(id) FROM payments WHERE status = 'posted'");
  app.ok("delete_payment", {{"id", last}});
  EXPECT_EQ(expense(), "unpaid|2026-03-12|cheque");
}

TEST_F(PaymentsTest, RefusalsInOrderWriteNothing) {
  const int64_t draft = create(input("invoice", "draft", Json::array({line("x", 1, 10, 0)})));
  const int64_t quote = create(input("quote", "sent", Json::array({line("x", 1, 10, 0)})));
  const int64_t group = count("SELECT id FROM accounts WHERE code = '530000'");
  // Turning 530000 into a group account gives the refusal of group accounts something to work on;
  // 531000 is added as the till that can still be used.
  exec_sql(app, fmt::format("UPDATE accounts SET is_group = 1 WHERE id = {}", group));
  exec_sql(app, "INSERT INTO accounts (code, name, account_type, is_group) VALUES ('531000', 'Caisse 2', 'asset', 0)");
  const int64_t till = count("SELECT id FROM accounts WHERE code = '531000'");
  const int64_t euros = create(input("invoice", "sent", Json::array({line("x", 1, 10, 0)})));
  // The currency is changed directly in the row, so this invoice differs from the others by that
  // alone.
  exec_sql(app, fmt::format("UPDATE documents SET currency_code = 'EUR' WHERE id = {}", euros));
  const int64_t receivable = count("SELECT id FROM accounts WHERE code = '411000'");
  const int64_t suppliers = count("SELECT id FROM accounts WHERE code = '401000'");
  const int64_t sales = count("SELECT id FROM accounts WHERE code = '700000'");
  const std::string class5 = "Le compte de trésorerie doit être un compte de classe 5.";
  // Starts from a valid payment of 10 and applies one change, so a refusal can only come from the
  // fields that the case alters.
  auto with = [&](auto change) {
    Json in = pay("invoice", invoice, 10);
    change(in);
    return in;
  };
  struct Case {
    Json in;
    std::string text;
  };
  // Several cases hold two faults at once; the expected text is that of the check which comes
  // first. Moving a check in the command therefore breaks a case here even if each check still
  // works alone.
  const Case cases[] = {
      {with([](Json& j) {
         // The type is compared with its case, and before the amount of 0 is looked at.
         j["documentType"] = "Invoice";
         j["amount"] = 0;
       }),
       "Type de paiement invalide."},
      {with([](Json& j) { j["paymentDate"] = " \u00a0"; }), "Date et montant du paiement obligatoires."},
      {with([](Json& j) {
         // 30 February is not a date, and this is reported before the third decimal of the amount.
         j["paymentDate"] = "2026-02-30";
         j["amount"] = 10.001;
       }),
       "Date invalide : paymentDate"},
      // Not received yet, a payment would stand in the books of a month still to come.
      {with([](Json& j) {
         // One day after the clock's day is already too late, and the date is judged before the
         // decimals.
         j["paymentDate"] = "2026-04-03";
         j["amount"] = 10.001;
       }),
       "La date du paiement ne peut pas être postérieure à aujourd'hui."},
      {with([](Json& j) { j["paymentDate"] = "2031-01-01"; }),
       "La date du paiement ne peut pas être postérieure à aujourd'hui."},
      // A fraction of a cent would stay on 411000 for good.
      {with([](Json& j) {
         // The decimals are checked before the unknown method.
         j["amount"] = 33.333;
         j["paymentMethod"] = "x";
       }),
       "Le montant du paiement s'exprime en centimes : deux décimales au plus."},
      {with([](Json& j) { j["amount"] = 0.001; }),
       "Le montant du paiement s'exprime en centimes : deux décimales au plus."},
      {with([](Json& j) { j["amount"] = 0; }), "Date et montant du paiement obligatoires."},
      {with([](Json& j) {
         // A negative amount gets the same text as a zero one, again before the method is checked.
         j["amount"] = -5;
         j["paymentMethod"] = "x";
       }),
       "Date et montant du paiement obligatoires."},
      {with([](Json& j) {
         // Methods are compared with their case, and before the document is looked up.
         j["paymentMethod"] = "Cash";
         j["documentId"] = 999;
       }),
       "Mode de paiement invalide."},
      {with([](Json& j) { j["documentId"] = 999; }), "Document de paiement introuvable : Query returned no rows"},
      // A quote is no invoice: it holds no receivable.
      {with([&](Json& j) { j["documentId"] = quote; }), "Document de paiement introuvable : Query returned no rows"},
      {with([&](Json& j) {
         // The draft's status is reported before the amount, which is far above its total.
         j["documentId"] = draft;
         j["amount"] = 1e9;
       }),
       "Le document n'est pas dans un état permettant un paiement."},
      // A draft expense has no purchase entry yet: paid, it would put the supplier account in debit.
      {with([](Json& j) {
         j["documentType"] = "expense";
         j["documentId"] = 9;
       }),
       "Le document n'est pas dans un état permettant un paiement."},
      {with([](Json& j) {
         // The day before the invoice's own. The date is compared before the currency, which is
         // wrong here as well.
         j["paymentDate"] = "2026-03-04";
         j["currencyCode"] = "EUR";
       }),
       "La date du paiement ne peut pas précéder celle du document (05/03/2026)."},
      {with([](Json& j) {
         // The same rule holds for an expense: number 7 is dated 1 March, so the last day of
         // February is too early.
         j["documentType"] = "expense";
         j["documentId"] = 7;
         j["paymentDate"] = "2026-02-28";
       }),
       "La date du paiement ne peut pas précéder celle du document (01/03/2026)."},
      // Euros do not add up with dinars, and a dinar payment does not settle a euro invoice.
      {with([](Json& j) {
         // The currency is checked before the amount due, because amounts in two currencies cannot
         // be compared.
         j["currencyCode"] = "EUR";
         j["amount"] = 1e6;
       }),
       "Le paiement se fait dans la devise du document (DZD)."},
      {with([&](Json& j) { j["documentId"] = euros; }), "Le paiement se fait dans la devise du document (EUR)."},
      {with([](Json& j) {
         j["documentType"] = "expense";
         j["documentId"] = 7;
         j["currencyCode"] = "EUR";
       }),
       "Le paiement se fait dans la devise du document (DZD)."},
      {with([](Json& j) {
         // One cent above the full 1190.00, reported before the unknown account is looked up.
         j["amount"] = 1190.01;
         j["treasuryAccountId"] = 999;
       }),
       "Le paiement dépasse le reste dû (1190.00)."},
      {with([](Json& j) { j["treasuryAccountId"] = 999; }), "Le compte de trésorerie est invalide."},
      {with([&](Json& j) { j["treasuryAccountId"] = group; }), "Le compte de trésorerie est invalide."},
      // Only a bank or a till receives money: through the receivable itself the invoice would read
      // paid with nothing cashed.
      {with([&](Json& j) { j["treasuryAccountId"] = receivable; }), class5},
      {with([&](Json& j) { j["treasuryAccountId"] = sales; }), class5},
      {with([&](Json& j) {
         // An expense follows the same rule: paying it through the supplier account is refused.
         j["documentType"] = "expense";
         j["documentId"] = 7;
         j["treasuryAccountId"] = suppliers;
       }),
       class5},
      // Cash goes into a till (53), the other ways into a bank (51).
      {with([](Json& j) { j["paymentMethod"] = "cash"; }), "Un paiement en espèces se porte sur un compte de caisse (53)."},
      {with([&](Json& j) { j["treasuryAccountId"] = till; }),
       "Un paiement par virement, chèque ou carte se porte sur un compte bancaire (51)."},
      {with([&](Json& j) {
         // A card follows the rule of the bank, like the cheque of the case before.
         j["paymentMethod"] = "card";
         j["treasuryAccountId"] = till;
       }),
       "Un paiement par virement, chèque ou carte se porte sur un compte bancaire (51)."},
  };
  // Taken once the extra documents are created, since those are part of the starting state.
  const std::string before = footprint();
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_payment", {{"input", c.in}}), c.text) << dump_json(c.in);
  }
  EXPECT_EQ(footprint(), before);
  // Exactly the remaining due passes, on the day of the invoice and on today.
  record(pay("invoice", invoice, 1000, "2026-03-05"));
  // 1190 - 1000 = 190. The first date equals the invoice's and the second the clock's, so both
  // limits of the allowed period are themselves allowed.
  record(pay("invoice", invoice, 190, "2026-04-02"));
  EXPECT_EQ(doc_status(), "paid");

  // With no account 401000 left, the supplier side of an expense's entry cannot be found and the
  // payment fails as a whole.
  exec_sql(app, "UPDATE accounts SET code = '401999' WHERE code = '401000'");
  EXPECT_EQ(app.error("create_payment", {{"input", pay("expense", 7, 5)}}), "Query returned no rows");
  // Puts the account back and takes the bank journal away instead, so the second failure comes
  // from the journal alone.
  exec_sql(app,
           "UPDATE accounting_journals SET code = 'BX' WHERE code = 'BQ'; UPDATE accounts SET code = '401000'"
           " WHERE code = '401999'");
  EXPECT_EQ(app.error("create_payment", {{"input", pay("expense", 7, 5)}}), "Query returned no rows");
  // Only the two payments of the invoice exist: neither failed attempt left a payment without its
  // entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 2);
}

TEST_F(PaymentsTest, CancellingAPaymentLeavesACancelledOrDraftInvoiceAsItIs) {
  // An invoice cancelled under its payments is left by earlier versions only.
  const int64_t paid = record(pay("invoice", invoice, 1190));
  // Written straight into the table to get a cancelled invoice that still has a posted payment.
  exec_sql(app, fmt::format("UPDATE documents SET status = 'cancelled' WHERE id = {}", invoice));
  app.ok("delete_payment", {{"id", paid}});
  // With its payment gone the invoice would otherwise be set to sent; a cancelled one must not
  // come back to life that way.
  EXPECT_EQ(doc_status(), "cancelled");
  EXPECT_EQ(sql_text(app, fmt::format("SELECT status FROM payments WHERE id = {}", paid)), "cancelled");

  // A draft under a payment is left by earlier versions only.
  const int64_t other = create(input("invoice", "sent", Json::array({line("Vidange", 1, 100, 0)})));
  const int64_t part = record(pay("invoice", other, 50));
  // Same approach for a draft with 50 of 100 paid: the cancellation must not turn it into a sent
  // invoice.
  exec_sql(app, fmt::format("UPDATE documents SET status = 'draft' WHERE id = {}", other));
  app.ok("delete_payment", {{"id", part}});
  EXPECT_EQ(sql_text(app, fmt::format("SELECT status FROM documents WHERE id = {}", other)), "draft");
}

// Issued, an invoice never goes back to draft (its number, stock exit and entry stay), with or
// without payments; its other statuses follow as before. Paid comes from payments alone.
TEST_F(PaymentsTest, AnIssuedInvoiceNeverGoesBackToDraftNorReadsPaidWithoutItsPayment) {
  const std::string back = "Une facture émise ne peut pas revenir en brouillon.";
  const std::string by_payment = "Enregistrez un paiement pour marquer ce document payé.";
  // The two refusals are tried without payments, with a partial one and after its cancellation, as
  // none of these may open the way back to draft.
  EXPECT_EQ(app.error("set_document_status", {{"id", invoice}, {"status", "draft"}}), back);
  EXPECT_EQ(app.error("set_document_status", {{"id", invoice}, {"status", "paid"}}), by_payment);
  EXPECT_EQ(doc_status(), "sent");
  app.ok("set_document_status", {{"id", invoice}, {"status", "overdue"}});
  const int64_t first = record(pay("invoice", invoice, 500));
  EXPECT_EQ(app.error("set_document_status", {{"id", invoice}, {"status", "draft"}}), back);
  // 500 of 1190 does not settle the invoice, so the status paid is still refused.
  EXPECT_EQ(app.error("set_document_status", {{"id", invoice}, {"status", "paid"}}), by_payment);
  app.ok("delete_payment", {{"id", first}});
  EXPECT_EQ(app.error("set_document_status", {{"id", invoice}, {"status", "draft"}}), back);
  // Between sent and overdue the status may be set by hand, in both directions.
  app.ok("set_document_status", {{"id", invoice}, {"status", "sent"}});
  EXPECT_EQ(doc_status(), "sent");
  // The receivable stays as issued, once: no second entry or exit came of the status changes.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM journal_entries WHERE source_type = 'invoice' AND source_id = {}",
                              invoice)),
            1);
  // Stored by an earlier version as draft after its issue, it is not set to draft again either.
  exec_sql(app, fmt::format("UPDATE documents SET status = 'draft' WHERE id = {}", invoice));
  EXPECT_EQ(app.error("set_document_status", {{"id", invoice}, {"status", "draft"}}), back);
  // The payment that settles it makes it paid.
  app.ok("set_document_status", {{"id", invoice}, {"status", "sent"}});
  // The 500 was cancelled, so the full 1190 is due again and one payment settles it.
  record(pay("invoice", invoice, 1190));
  EXPECT_EQ(doc_status(), "paid");
}

// Cash taken at the delivery, or a deposit on the quote, is booked on its own day: a payment of
// an invoice made from a note or a quote may be dated from that note's or quote's day.
TEST_F(PaymentsTest, AnInvoiceMadeFromANoteOrAQuoteIsPaidFromTheirDay) {
  const int64_t item = add_product("Filtre", 1000, 19);
  // Five in stock is more than the two single units that the quote's invoice and the delivery note
  // ask for.
  set_stock(main_warehouse(), item, 5);
  Json q = input("quote", "accepted", Json::array({line("Filtre", 1, 1000, 19, item)}));
  // The quote's day and the note's, 20 and 25 March, differ from each other and from the clock's
  // day, so each expected date can come from one source only.
  q["issueDate"] = "2026-03-20";
  const int64_t from_quote = app.ok("convert_quote_to_invoice", {{"quoteId", create(q)}}).get<int64_t>();
  const int64_t note = app.ok("create_delivery_note",
                              {{"input",
                                {{"clientId", client},
                                 {"issueDate", "2026-03-25"},
                                 {"status", "delivered"},
                                 {"notes", nullptr},
                                 {"lines", Json::array({{{"position", 0},
                                                         {"designation", "Filtre"},
                                                         {"quantity", 1},
                                                         {"itemId", item}}})}}}})
                           .get<int64_t>();
  const int64_t from_note = app.ok("convert_delivery_note_to_invoice", {{"deliveryNoteId", note}}).get<int64_t>();
  for (const int64_t id : {from_quote, from_note}) {
    // Both invoices are dated by the clock, 2 April. Judged by their own date, the March payments
    // below would be refused.
    EXPECT_EQ(sql_text(app, fmt::format("SELECT issue_date FROM documents WHERE id = {}", id)), "2026-04-02");
  }
  // For each invoice, the day before first_day must be refused and first_day itself accepted.
  // shown is first_day as the message prints it, so the text names the day of the note or quote
  // and not the invoice's.
  const struct {
    int64_t invoice;
    std::string first_day, day_before, shown;
  } cases[] = {{from_quote, "2026-03-20", "2026-03-19", "20/03/2026"},
               {from_note, "2026-03-25", "2026-03-24", "25/03/2026"},
               // An invoice typed as such is paid from its own day.
               {invoice, "2026-03-05", "2026-03-04", "05/03/2026"}};
  for (const auto& c : cases) {
    EXPECT_EQ(app.error("create_payment", {{"input", pay("invoice", c.invoice, 10, c.day_before)}}),
              fmt::format("La date du paiement ne peut pas précéder celle du document ({}).", c.shown));
    record(pay("invoice", c.invoice, 10, c.first_day));
  }
  // The entries carry the payment dates, in the order in which the payments were recorded.
  EXPECT_EQ(sql_rows(app, "SELECT entry_date FROM journal_entries WHERE source_type = 'payment' ORDER BY id"),
            (std::vector<std::string>{"2026-03-20", "2026-03-25", "2026-03-05"}));
}

// An invoice's entry and a payment's leave the books with the invoice's or the payment's own
// cancellation: reversed by hand, the invoice would stay sent or the payment posted.
TEST_F(PaymentsTest, AnInvoicesOrAPaymentsEntryIsReversedOnlyByItsOwnCancellation) {
  const int64_t paid = record(pay("invoice", invoice, 100));
  const int64_t expense_paid = record(pay("expense", 7, 50));
  // count() returns the single integer of a query, so it serves here to read an id.
  const auto entry_of = [&](std::string_view where) {
    return count(fmt::format("SELECT id FROM journal_entries WHERE {}", where));
  };
  // The sale's entry has the source type 'invoice', so the payment's entry for the same invoice is
  // not matched.
  const int64_t sale = entry_of(fmt::format("source_type = 'invoice' AND source_id = {}", invoice));
  const int64_t received = entry_of(fmt::format("id = (SELECT journal_entry_id FROM payments WHERE id = {})", paid));
  const int64_t paid_out =
      entry_of(fmt::format("id = (SELECT journal_entry_id FROM payments WHERE id = {})", expense_paid));
  const std::string before = footprint();
  // The message names the record to cancel instead: the invoice by its number, the expense as DEP-
  // followed by its id.
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", sale}}),
            "Cette écriture provient de la facture FAC000001 : annulez la facture pour la contrepasser.");
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", received}}),
            "Cette écriture provient d'un paiement de la facture FAC000001 : annulez le paiement pour la contrepasser.");
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", paid_out}}),
            "Cette écriture provient d'un paiement de la dépense DEP-7 : annulez le paiement pour la contrepasser.");
  // The footprint counts journal entries, so it would show a counter-entry written before the
  // refusal.
  EXPECT_EQ(footprint(), before);

  // Their own cancellations reverse them.
  app.ok("delete_payment", {{"id", paid}});
  app.ok("cancel_document", {{"id", invoice}, {"reason", "Erreur"}});
  EXPECT_EQ(sql_text(app, fmt::format("SELECT status FROM journal_entries WHERE id = {}", sale)), "reversed");
  EXPECT_EQ(sql_text(app, fmt::format("SELECT status FROM journal_entries WHERE id = {}", received)), "reversed");
  // An entry whose payment an earlier version left without its record may still be reversed.
  exec_sql(app, fmt::format("DELETE FROM payments WHERE id = {}", expense_paid));
  // The command returns the id of the new counter-entry, which is higher than that of the entry it
  // reverses.
  EXPECT_GT(app.ok("reverse_journal_entry", {{"id", paid_out}}).get<int64_t>(), paid_out);
}

// The payment of an invoice or expense that no longer exists (deleted by an earlier version) is
// still cancelled like any other: its entry is reversed and nothing else is asked.
TEST_F(PaymentsTest, APaymentOfAVanishedRecordIsStillCancelled) {
  const int64_t of_invoice = record(pay("invoice", invoice, 300));
  const int64_t of_expense = record(pay("expense", 7, 200));
  // The payments stay while the records they refer to are removed, so working out the status again
  // finds no row and must not fail for it.
  exec_sql(app, fmt::format("DELETE FROM documents WHERE id = {}; DELETE FROM expenses WHERE id = 7", invoice));
  for (const int64_t id : {of_invoice, of_expense}) {
    app.ok("delete_payment", {{"id", id}});
    EXPECT_EQ(sql_text(app, fmt::format("SELECT p.status || '|' || e.status FROM payments p JOIN journal_entries e"
                                        " ON e.id = p.journal_entry_id WHERE p.id = {}",
                                        id)),
              "cancelled|reversed");
    // The usual refusal of a second cancellation holds here as well.
    EXPECT_EQ(app.error("delete_payment", {{"id", id}}), "Paiement comptabilisé introuvable ou déjà annulé.");
  }
  // Both payments are cancelled, and the list leaves cancelled ones out.
  EXPECT_EQ(app.ok("list_payments"), Json::array());
}

TEST_F(PaymentsTest, PermissionsComeBeforeValidationAndUpdatesAreAlwaysRefused) {
  const int64_t id = record(pay("invoice", invoice, 10));
  // This account may view but not create or edit. The input has a wrong type and a zero amount,
  // and payment 999 does not exist, yet the missing permission is what gets reported.
  test::sign_in_subaccount(app, R"(["accounting.view"])");
  EXPECT_EQ(app.error("create_payment", {{"input", pay("Invoice", 1, 0)}}), test::denied("accounting.create"));
  EXPECT_EQ(app.error("delete_payment", {{"id", 999}}), test::denied("accounting.edit"));
  test::sign_in_subaccount(app, R"([])");
  EXPECT_EQ(app.error("list_payments"), test::denied("accounting.view"));
  const std::string refusal = "Un paiement comptabilisé doit être annulé puis recréé pour préserver l'historique.";
  // Still signed in without any permission: the fixed refusal comes whatever the rights, the id or
  // the content of the input.
  EXPECT_EQ(app.error("update_payment", {{"id", id}, {"input", pay("invoice", invoice, 20)}}), refusal);
  EXPECT_EQ(app.error("update_payment", {{"id", 999}, {"input", pay("x", 0, -1)}}), refusal);
  // The arguments are decoded before that refusal, so a missing input or an id given as text is
  // reported as such.
  EXPECT_EQ(app.error("update_payment", {{"id", id}}),
            "invalid args `input` for command `update_payment`: command update_payment missing required key input");
  EXPECT_EQ(app.error("update_payment", {{"id", "1"}}),
            "invalid args `id` for command `update_payment`: invalid type: string \"1\", expected i64");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
}

TEST_F(PaymentsTest, ListFiltersOrdersAndHidesCancelled) {
  // The dates are not in order of creation, and a and c share one, which brings out both sort
  // keys.
  const int64_t a = record(pay("invoice", invoice, 10, "2026-03-10"));
  const int64_t b = record(pay("invoice", invoice, 10, "2026-03-12"));
  const int64_t c = record(pay("invoice", invoice, 10, "2026-03-10"));
  const int64_t e = record(pay("expense", 7, 10, "2026-03-11"));
  const int64_t gone = record(pay("expense", 7, 10, "2026-03-13"));
  app.ok("delete_payment", {{"id", gone}});
  // Reduces a listing to its ids, so that the expectations show order and filtering alone.
  auto ids = [&](const Json& args) {
    std::vector<int64_t> out;
    for (const Json& p : app.ok("list_payments", args)) out.push_back(p["id"]);
    return out;
  };
  // Latest payment date first, then the higher id first within a day: b of the 12th, e of the
  // 11th, then c before a, both of the 10th. The cancelled payment of the 13th would otherwise
  // lead.
  EXPECT_THAT(ids(Json::object()), ::testing::ElementsAre(b, e, c, a));
  // A null filter means the same as an absent one.
  EXPECT_THAT(ids({{"documentType", nullptr}, {"documentId", nullptr}}), ::testing::ElementsAre(b, e, c, a));
  EXPECT_THAT(ids({{"documentType", "invoice"}}), ::testing::ElementsAre(b, c, a));
  // An id alone is matched whatever the document type; here it finds the payment of expense 7.
  EXPECT_THAT(ids({{"documentId", 7}}), ::testing::ElementsAre(e));
  // The two filters must both hold, and no invoice with id 7 has a payment.
  EXPECT_THAT(ids({{"documentType", "invoice"}, {"documentId", 7}}), ::testing::ElementsAre());
  EXPECT_EQ(
      dump_json(app.ok("list_payments", {{"documentType", "expense"}, {"documentId", 7}})),
      fmt::format(R"([{{"id":{},"documentType":"expense","documentId":7,"paymentDate":"2026-03-11","amount":10.0,)"
                  R"("currencyCode":"DZD","treasuryAccountId":{},"paymentMethod":"cheque","reference":"CHQ-1",)"
                  R"("notes":"Acompte","status":"posted"}}])",
                  e, bank));
  // A filter of the wrong type is an error and is not ignored.
  EXPECT_EQ(app.error("list_payments", {{"documentId", 1.5}}),
            "invalid args `documentId` for command `list_payments`: invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(app.error("list_payments", {{"documentType", 5}}),
            "invalid args `documentType` for command `list_payments`: invalid type: integer `5`, expected a string");
}

TEST_F(PaymentsTest, InputDecodesFromObjectsOrArraysAndTheLookupsAnswer) {
  const int64_t id =
      record(Json::array({"invoice", invoice, "2026-03-10", 100, "DZD", bank, "card", nullptr, nullptr}));
  EXPECT_GT(id, 0);
  const std::string prefix = "invalid args `input` for command `create_payment`: ";
  Json null_account = pay("invoice", invoice, 1);
  // Unlike the reference and the notes, the account is required, so null is refused while
  // decoding.
  null_account["treasuryAccountId"] = nullptr;
  EXPECT_EQ(app.error("create_payment", {{"input", null_account}}), prefix + "invalid type: null, expected i64");
  Json missing = pay("invoice", invoice, 1);
  // Two fields are missing and the message names amount, which comes before paymentMethod in the
  // field order, not the one erased first.
  missing.erase("paymentMethod");
  missing.erase("amount");
  EXPECT_EQ(app.error("create_payment", {{"input", missing}}), prefix + "missing field `amount`");
  // The positional form needs all nine elements, even where the last ones are null.
  EXPECT_EQ(app.error("create_payment", {{"input", Json::array({"invoice", invoice})}}),
            prefix + "invalid length 2, expected struct PaymentInput with 9 elements");

  // The expense is also put in the trash, to show that the lookup still finds its amount there.
  exec_sql(app, "UPDATE expenses SET amount_ttc = 450, deleted_at = 'x' WHERE id = 7");
  test::with_conn(app, [&](db::Connection& conn) {
    EXPECT_EQ(*expense_amount_ttc(conn, 7), 450.0);
    // The star unwraps the result and leaves an optional: an unknown id is a successful lookup
    // with an empty answer, not an error.
    EXPECT_FALSE(*expense_amount_ttc(conn, 8));
    EXPECT_EQ(*document_total_ttc(conn, invoice), 1190.0);
    EXPECT_FALSE(*document_total_ttc(conn, 999));
    // The 100 recorded at the start of the test. With no posted payment the total is 0.0 and not
    // empty, as the next line shows.
    EXPECT_EQ(*posted_payments_total(conn, "invoice", invoice), 100.0);
    EXPECT_EQ(*posted_payments_total(conn, "expense", 7), 0.0);
    // SQLite accepts text in this column, so a stored amount that is not a number has to be
    // handled.
    ASSERT_TRUE(conn.run("UPDATE expenses SET amount_ttc = 'beaucoup' WHERE id = 7"));
    // No star here: the lookup itself fails, unlike that of an unknown id, which succeeds with an
    // empty optional.
    EXPECT_FALSE(expense_amount_ttc(conn, 7));
  });
}

}  // namespace
}  // namespace orv
