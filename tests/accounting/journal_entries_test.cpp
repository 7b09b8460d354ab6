// Manual journal entries through the command table: the checks of a new entry in their order,
// drafts and their posting, reading and listing, and the reversal by counter-entry.
#include <gtest/gtest.h>

#include "accounting_test_util.h"
#include "core/clock.h"

namespace orv {
namespace {

using test::denied;

// Drives the journal entry commands by name through the app's command table and checks both their
// JSON answers and the rows they leave in the database. Entries are built from signed line
// amounts, stored as drafts or posted, then read, listed or reversed by the id the store step
// returned. SQL statements put the database into states a test needs, such as an inactive account
// or a source on an entry, and read columns the answers leave out. Refusals are compared by their
// exact text, often followed by a count of entries and lines to show that nothing was written.
class JournalEntriesTest : public test::AccountingTest {};

TEST_F(JournalEntriesTest, ADraftIsStoredAsGivenAndReadBackWithItsLinesInOrder) {
  // The sign of an amount picks the side: 0.1 and 0.2 come back as debits, -0.3 as a credit of
  // 0.3. The second line has no label, so that null is covered too.
  Json lines = Json::array({line("512000", 0.1, "Banque"), line("411000", 0.2), line("700000", -0.3, "Vente")});
  // The party fields do not appear in the JSON answer, so the SQL check further down reads them.
  // The unknown key must be dropped without an error.
  lines[1]["partyType"] = "client";
  lines[1]["partyId"] = 4;
  lines[1]["unknown"] = "ignored";
  Json input = entry("2024-05-01", "", lines);
  input["reference"] = "REF 1";
  const int64_t id = draft(input);

  Json e = app.ok("get_journal_entry", {{"id", id}});
  // Just the first line id is read; the expected text derives the others as +1 and +2, which holds
  // because the lines are inserted in input order.
  const int64_t first_line = e["lines"][0]["id"].get<int64_t>();
  // Comparing the dumped text pins key order and number format as well as values. The debits are
  // summed as doubles without rounding, so 0.1 + 0.2 gives 0.30000000000000004 against a credit of
  // 0.3, and the entry is still accepted. An empty description stays an empty string, while an
  // absent label is null.
  EXPECT_EQ(
      dump_json(e),
      fmt::format(R"({{"id":{},"journalId":5,"journalCode":"OD","journalName":"Opérations diverses",)"
                  R"("entryDate":"2024-05-01","reference":"REF 1","description":"","sourceType":null,)"
                  R"("sourceId":null,"status":"draft","totalDebit":0.30000000000000004,"totalCredit":0.3,)"
                  R"("lines":[{{"id":{},"accountId":{},"accountCode":"512000","accountName":"Banque",)"
                  R"("label":"Banque","debit":0.1,"credit":0.0}},{{"id":{},"accountId":{},"accountCode":"411000",)"
                  R"("accountName":"Clients","label":null,"debit":0.2,"credit":0.0}},{{"id":{},"accountId":{},)"
                  R"("accountCode":"700000","accountName":"Ventes de produits et services","label":"Vente",)"
                  R"("debit":0.0,"credit":0.3}}]}})",
                  id, first_line, account("512000"), first_line + 1, account("411000"), first_line + 2,
                  account("700000")));
  // COALESCE turns NULL into a dash, so a missing party shows apart from a stored one.
  EXPECT_EQ(
      test::sql_rows(app, fmt::format("SELECT COALESCE(label, '-'), COALESCE(party_type, '-'), "
                                      "COALESCE(party_id, '-') FROM journal_lines WHERE entry_id = {} ORDER BY id",
                                      id)),
      (std::vector<std::string>{"Banque|-|-", "-|client|4", "Vente|-|-"}));
  EXPECT_EQ(
      test::sql_text(app, fmt::format("SELECT COALESCE(posted_at, 'none') FROM journal_entries WHERE id = {}", id)),
      "none");
}

TEST_F(JournalEntriesTest, TheChecksOfANewEntryInTheirOrderWriteNothing) {
  // Prepares two accounts that exist but cannot take a line: one inactive, one a group. Both must
  // give the same text as an unknown id.
  test::exec_sql(app, "UPDATE accounts SET is_active = 0 WHERE code = '530000'");
  test::exec_sql(app,
                 "INSERT INTO accounts (code, name, account_type, is_group) VALUES ('5', 'Financier', 'asset', 1)");
  // These lines are written out by hand because a single signed amount cannot fill both sides or
  // give a negative debit.
  const Json zero = {{"accountId", account("512000")}, {"debit", 0}, {"credit", 0}};
  const Json both = {{"accountId", account("512000")}, {"debit", 50}, {"credit", 50}};
  const Json negative = {{"accountId", account("512000")}, {"debit", -10}, {"credit", 0}};
  // Carries two faults, an unknown account and no amount, so the text returned tells which check
  // ran first.
  const Json unknown_zero = {{"accountId", 999}, {"debit", 0}, {"credit", 0}};
  struct Case {
    Json lines;
    std::string text;
  };
  const std::string two = "Une écriture doit contenir au moins deux lignes.";
  const std::string sign = "Chaque ligne doit contenir un débit ou un crédit positif.";
  const std::string account_text = "Compte comptable invalide ou non imputable.";
  const std::string unbalanced = "L'écriture n'est pas équilibrée.";
  // The cases follow the checks: number of lines, then sign and account line by line, then
  // balance. Several carry a later fault as well: the single line of 10 is also unbalanced, yet
  // the line count is what gets reported. The balance cases narrow the gap from 0.01 to 0.004 to
  // 0.000002, which is still over the tolerance.
  const std::vector<Case> cases = {
      {Json::array(), two},
      {Json::array({line("512000", 10)}), two},
      {Json::array({zero, line("700000", -10)}), sign},
      {Json::array({line("700000", -50), both}), sign},
      {Json::array({negative, line("700000", 10)}), sign},
      {Json::array({line("530000", 10), zero}), account_text},  // the first line's account comes first
      {Json::array({unknown_zero, line("530000", 10)}), sign},  // a line's sign before its account
      {Json::array({line("5", 10), line("700000", -10)}), account_text},
      {Json::array({line("512000", 10), {{"accountId", 999}, {"debit", 0}, {"credit", 10}}}), account_text},
      {Json::array({line("512000", 10), line("700000", -10.01)}), unbalanced},
      {Json::array({line("512000", 10), line("700000", -10.004)}), unbalanced},
      {Json::array({line("512000", 10), line("700000", -10.000002)}), unbalanced},
      // Beyond the bound on amounts: the line is refused before its sum could overflow.
      {Json::array({line("512000", 10), line("700000", -1e308), line("411000", -1e308)}), sign},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_journal_entry", {{"input", entry("2024-01-01", "x", c.lines)}}), c.text)
        << dump_json(c.lines);
  }
  // The lines are valid and balanced, so the entry passes those checks and the refusal comes from
  // the database's foreign key on the journal.
  Json bad_journal = entry("2024-01-01", "x", Json::array({line("512000", 1), line("700000", -1)}));
  bad_journal["journalId"] = 99;
  EXPECT_EQ(app.error("create_journal_entry", {{"input", bad_journal}}), "FOREIGN KEY constraint failed");
  // One count after the refusals covers them together: a row left by any of them would show here.
  // The status list is empty, hence the trailing space.
  EXPECT_EQ(books(), "0 entries, 0 lines, statuses ");

  // A gap of at most a millionth (what adding doubles leaves) is kept as it is; an inactive
  // journal is accepted.
  test::exec_sql(app, "UPDATE accounting_journals SET is_active = 0 WHERE code = 'PA'");
  // The gap here is 0.0000005, half the tolerance. The totals read back below still differ, so the
  // credit is neither rounded nor evened out.
  const int64_t id =
      draft(entry("2024-01-01", "x", Json::array({line("512000", 10), line("700000", -10.0000005)}), "PA"));
  Json e = app.ok("get_journal_entry", {{"id", id}});
  EXPECT_EQ(e["totalDebit"], 10.0);
  EXPECT_EQ(e["totalCredit"], 10.0000005);
  EXPECT_EQ(e["journalCode"], "PA");
}

TEST_F(JournalEntriesTest, EntryCommandsAnswerTheGateBeforeAnyCheck) {
  // The arguments are faulty on purpose: an entry without lines and an id that does not exist.
  // Getting the permission text instead of those errors proves that the gate comes first.
  test::sign_in_subaccount(app, R"(["accounting.view"])");
  EXPECT_EQ(app.error("create_journal_entry", {{"input", entry("2024-01-01", "x", Json::array())}}),
            denied("accounting.create"));
  EXPECT_EQ(app.error("post_journal_entry", {{"id", 999}}), denied("accounting.create"));
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", 999}}), denied("accounting.create"));
  // The rights are now swapped, which shows that the right to create does not include the right to
  // view.
  test::sign_in_subaccount(app, R"(["accounting.create"])");
  EXPECT_EQ(app.error("get_journal_entry", {{"id", 999}}), denied("accounting.view"));
  EXPECT_EQ(app.error("list_journal_entries"), denied("accounting.view"));
  EXPECT_EQ(app.error("list_ledger"), denied("accounting.view"));
  EXPECT_EQ(app.error("get_trial_balance"), denied("accounting.view"));
}

TEST_F(JournalEntriesTest, TheInputRecordsAreDecodedStrictly) {
  const std::string prefix = "invalid args `input` for command `create_journal_entry`: ";
  // Both reference and description are absent, but the error names description alone: reference is
  // optional.
  EXPECT_EQ(
      app.error("create_journal_entry", {{"input", {{"journalId", 1}, {"entryDate", "d"}, {"lines", Json::array()}}}}),
      prefix + "missing field `description`");
  EXPECT_EQ(
      app.error("create_journal_entry", {{"input", entry("d", "x", Json::array({{{"accountId", 1}, {"credit", 1}}}))}}),
      prefix + "missing field `debit`");
  // An array is read by position and its length is checked first, so four elements fail on length
  // before the null or the text in them is looked at.
  EXPECT_EQ(app.error("create_journal_entry", {{"input", Json::array({1, "d", nullptr, "x"})}}),
            prefix + "invalid length 4, expected struct JournalEntryInput with 5 elements");
  EXPECT_EQ(app.error("create_journal_entry",
                      {{"input", entry("d", "x", Json::array({Json::array({1, nullptr, 1.0, 0.0, nullptr})}))}}),
            prefix + "invalid length 5, expected struct JournalLineInput with 6 elements");
  // The array forms carry every field, optional ones as null.
  const int64_t id = draft(Json::array({journal("OD"), "2024-02-02", nullptr, "Tableau",
                                        Json::array({Json::array({account("512000"), nullptr, 5, 0, nullptr, nullptr}),
                                                     Json::array({account("101000"), "Apport", 0, 5, "x", 1})})}));
  EXPECT_EQ(app.ok("get_journal_entry", {{"id", id}})["lines"][1]["label"], "Apport");
}

TEST_F(JournalEntriesTest, PostingMovesADraftOnceEvenOnANowInactiveAccount) {
  const int64_t id = draft(entry("2024-01-01", "x", Json::array({line("512000", 10), line("101000", -10)})));
  // The account is closed after the draft was stored. Creation would now refuse it, but posting
  // does not check the accounts again.
  test::exec_sql(app, "UPDATE accounts SET is_active = 0 WHERE code = '512000'");
  EXPECT_EQ(app.ok("post_journal_entry", {{"id", id}}), nullptr);
  EXPECT_EQ(
      test::sql_rows(app, fmt::format("SELECT status, posted_at IS NOT NULL FROM journal_entries WHERE id = {}", id)),
      std::vector<std::string>{"posted|1"});
  EXPECT_EQ(app.error("post_journal_entry", {{"id", id}}), "Cette écriture n'est plus modifiable.");
  EXPECT_EQ(app.error("post_journal_entry", {{"id", 999}}), "Query returned no rows");
  EXPECT_EQ(app.error("get_journal_entry", {{"id", 999}}), "Query returned no rows");
  // Setting the status by SQL reaches the reversed state without a counter-entry. Posting refuses
  // it with the same text as an entry already posted.
  test::exec_sql(app, fmt::format("UPDATE journal_entries SET status = 'reversed' WHERE id = {}", id));
  EXPECT_EQ(app.error("post_journal_entry", {{"id", id}}), "Cette écriture n'est plus modifiable.");
}

TEST_F(JournalEntriesTest, TheListHoldsEveryStatusLatestDateFirstThenHighestId) {
  const Json lines = Json::array({line("512000", 10), line("101000", -10)});
  const int64_t a = draft(entry("2024-05-01", "a", lines));
  const int64_t b = posted(entry("2024-05-02", "b", lines));
  const int64_t c = posted(entry("2024-05-01", "c", lines));
  const int64_t counter = app.ok("reverse_journal_entry", {{"id", c}}).get<int64_t>();
  // The counter-entry is dated the day of the run and would lead the list. Moving it before the
  // others fixes its place at the end, although it has the highest id; a and c share a date, so c
  // comes first by id.
  test::exec_sql(app, fmt::format("UPDATE journal_entries SET entry_date = '2024-04-30' WHERE id = {}", counter));
  std::vector<std::string> listed;
  for (const Json& e : app.ok("list_journal_entries")) {
    listed.push_back(
        fmt::format("{}:{}:{}", e["id"].get<int64_t>(), e["status"].get<std::string>(), e["lines"].size()));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{fmt::format("{}:posted:2", b), fmt::format("{}:reversed:2", c),
                                              fmt::format("{}:draft:2", a), fmt::format("{}:posted:2", counter)}));
  // Each listed entry is the same record get_journal_entry answers.
  EXPECT_EQ(app.ok("list_journal_entries")[1], app.ok("get_journal_entry", {{"id", c}}));
}

TEST_F(JournalEntriesTest, AReversalWritesTheMirrorEntryTodayAndEndsTheOriginal) {
  Json lines =
      Json::array({line("411000", 100, "Client Amrani"), line("700000", -84.03, "Ventes"), line("445700", -15.97)});
  lines[0]["partyType"] = "client";
  lines[0]["partyId"] = 3;
  Json input = entry("2024-01-15", "Facture 12", lines, "VE");
  const int64_t id = posted(input);
  // Gives the original a source, so that the null source on the counter-entry below shows it was
  // not copied.
  test::exec_sql(app,
                 fmt::format("UPDATE journal_entries SET source_type = 'invoice', source_id = 12 WHERE id = {}", id));

  const int64_t counter = app.ok("reverse_journal_entry", {{"id", id}}).get<int64_t>();
  Json c = app.ok("get_journal_entry", {{"id", counter}});
  EXPECT_EQ(c["journalCode"], "VE");
  EXPECT_EQ(c["entryDate"], local_date_today());
  EXPECT_EQ(c["reference"], fmt::format("Contrepassation #{}", id));
  EXPECT_EQ(c["description"], "Contrepassation : Facture 12");
  EXPECT_EQ(c["sourceType"], nullptr);
  EXPECT_EQ(c["sourceId"], nullptr);
  EXPECT_EQ(c["status"], "posted");
  // The expected value is the same sum of doubles rather than 100.0, since the two need not be
  // equal to the last bit.
  EXPECT_EQ(c["totalDebit"], 84.03 + 15.97);
  EXPECT_EQ(c["totalCredit"], 100.0);
  std::vector<std::string> mirrored;
  // Each line keeps its account, label and position while debit and credit change places: 411000
  // goes from a debit of 100 to a credit of 100.
  for (const Json& l : c["lines"]) {
    mirrored.push_back(fmt::format("{}|{}|{}|{}", l["accountCode"].get<std::string>(), dump_json(l["label"]),
                                   l["debit"].get<double>(), l["credit"].get<double>()));
  }
  EXPECT_EQ(mirrored, (std::vector<std::string>{"411000|\"Client Amrani\"|0|100", "700000|\"Ventes\"|84.03|0",
                                                "445700|null|15.97|0"}));
  // Parties are not carried over, although the original's first line names client 3.
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT COUNT(*) FROM journal_lines WHERE entry_id = {} AND "
                                            "(party_type IS NOT NULL OR party_id IS NOT NULL)",
                                            counter)),
            std::vector<std::string>{"0"});
  Json original = app.ok("get_journal_entry", {{"id", id}});
  EXPECT_EQ(original["status"], "reversed");
  EXPECT_EQ(original["entryDate"], "2024-01-15");
  // The link is stored on the counter-entry and points back to the original.
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT reverses_entry_id FROM journal_entries WHERE id = {}", counter)),
            id);

  // Only a posted entry: not the reversed one, not a draft; the counter-entry itself can be.
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", id}}),
            "Seule une écriture comptabilisée peut être contrepassée.");
  const int64_t a_draft = draft(input);
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", a_draft}}),
            "Seule une écriture comptabilisée peut être contrepassée.");
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", 999}}), "Query returned no rows");
  // Reversing the counter-entry swaps the sides back, so 411000 is again debited 100, and the
  // reference names the counter-entry, not the first entry.
  const int64_t third = app.ok("reverse_journal_entry", {{"id", counter}}).get<int64_t>();
  Json t = app.ok("get_journal_entry", {{"id", third}});
  EXPECT_EQ(t["lines"][0]["debit"], 100.0);
  EXPECT_EQ(t["reference"], fmt::format("Contrepassation #{}", counter));
}

TEST_F(JournalEntriesTest, ARefusedReversalLeavesTheEntryPostedAndWritesNothing) {
  const int64_t id = posted(entry("2024-01-15", "x", Json::array({line("512000", 10), line("101000", -10)})));
  // Unlike posting, a reversal checks the accounts again, because it writes new lines on them. An
  // account turned into a group after posting blocks it.
  test::exec_sql(app, "UPDATE accounts SET is_group = 1 WHERE code = '101000'");
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", id}}), "Compte comptable invalide ou non imputable.");
  EXPECT_EQ(books(), "1 entries, 2 lines, statuses posted");

  // A failure after the counter-entry is written takes it back with its lines.
  test::exec_sql(app, "UPDATE accounts SET is_group = 0 WHERE code = '101000'");
  // The account is usable again, so the reversal gets past that check. The trigger fires just when
  // a status becomes reversed, which makes the last step fail with the trigger's own text.
  test::exec_sql(app,
                 "CREATE TRIGGER refuse_reversal BEFORE UPDATE OF status ON journal_entries "
                 "WHEN NEW.status = 'reversed' BEGIN SELECT RAISE(ABORT, 'statut refusé'); END");
  EXPECT_EQ(app.error("reverse_journal_entry", {{"id", id}}), "statut refusé");
  EXPECT_EQ(books(), "1 entries, 2 lines, statuses posted");
  // The rollback must also close the transaction, or the connection would stay inside it for the
  // commands that follow.
  EXPECT_FALSE((*app.state().db->lock())->in_transaction());
}

}  // namespace
}  // namespace orv
