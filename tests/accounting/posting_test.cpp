// The automatic posting, called in C++ on the program's own connection as the invoice and
// expense commands call it: written once per source, anew after a reversal, all or nothing.
#include <gtest/gtest.h>

#include "accounting/posting.h"
#include "accounting_test_util.h"
#include "db/db_state.h"

namespace orv {
namespace {

class PostingTest : public test::AccountingTest {
 protected:
  std::vector<JournalLineInput> sale(double amount) {
    return {test::line_input(account("411000"), amount, 0, "Client"),
            test::line_input(account("700000"), 0, amount, "Ventes")};
  }
  Result<int64_t> post(std::string_view journal_code, std::string_view source_type, int64_t source_id,
                       std::vector<JournalLineInput> lines, std::string_view reference = "FAC-000001") {
    auto conn = app.state().db->lock();
    if (!conn) return fail(conn.error());
    return post_source_entry(**conn, journal_code, "2024-03-05", reference, "Facture client", source_type, source_id,
                             std::move(lines));
  }
  int64_t post_ok(std::string_view source_type, int64_t source_id, std::vector<JournalLineInput> lines) {
    auto id = post("VE", source_type, source_id, std::move(lines));
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }
};

TEST_F(PostingTest, ANewPostingIsOnePostedEntryCarryingItsSource) {
  const int64_t id = post_ok("invoice", 7, sale(119));
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT j.code, e.entry_date, e.reference, e.description, e.source_type, e.source_id, "
                           "e.status, e.total_debit, e.total_credit, e.posted_at IS NOT NULL "
                           "FROM journal_entries e JOIN accounting_journals j ON j.id = e.journal_id"),
            std::vector<std::string>{"VE|2024-03-05|FAC-000001|Facture client|invoice|7|posted|119|119|1"});
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT a.code, l.label, l.debit, l.credit FROM journal_lines l JOIN "
                                            "accounts a ON a.id = l.account_id WHERE l.entry_id = {} ORDER BY l.id",
                                            id)),
            (std::vector<std::string>{"411000|Client|119|0", "700000|Ventes|0|119"}));
}

TEST_F(PostingTest, AnExistingDraftOrPostedEntryOfTheSourceIsReusedWithoutLookingAtTheLines) {
  const int64_t first = post_ok("invoice", 7, sale(100));
  // Unbalanced, on an inactive account, in an unknown journal: none of it is read.
  test::exec_sql(app, "UPDATE accounts SET is_active = 0 WHERE code = '700000'");
  auto again = post("ZZ", "invoice", 7, {test::line_input(account("700000"), 5, 0)});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, first);

  // A draft of the source counts the same way.
  test::exec_sql(app, fmt::format("UPDATE journal_entries SET status = 'draft' WHERE id = {}", first));
  EXPECT_EQ(post("VE", "invoice", 7, {}).value_or(-1), first);
  EXPECT_EQ(books(), "1 entries, 2 lines, statuses draft");

  // Another source type with the same id is another source.
  test::exec_sql(app, "UPDATE accounts SET is_active = 1 WHERE code = '700000'");
  EXPECT_NE(post_ok("expense", 7, sale(10)), first);
}

TEST_F(PostingTest, AReversedEntryNoLongerCountsAndTheSourceIsPostedAnew) {
  const int64_t first = post_ok("invoice", 7, sale(100));
  const int64_t counter = app.ok("reverse_journal_entry", {{"id", first}}).get<int64_t>();
  const int64_t second = post_ok("invoice", 7, sale(120));
  EXPECT_NE(second, first);
  EXPECT_NE(second, counter);
  EXPECT_EQ(
      test::sql_rows(app,
                     "SELECT id, status, COALESCE(source_type, '-'), total_debit FROM journal_entries "
                     "ORDER BY id"),
      (std::vector<std::string>{fmt::format("{}|reversed|invoice|100", first), fmt::format("{}|posted|-|100", counter),
                                fmt::format("{}|posted|invoice|120", second)}));
  // And the new one is reused in turn.
  EXPECT_EQ(post_ok("invoice", 7, sale(1)), second);
}

TEST_F(PostingTest, RefusalsWriteNothing) {
  struct Case {
    std::string journal;
    std::vector<JournalLineInput> lines;
    std::string text;
  };
  test::exec_sql(app, "UPDATE accounting_journals SET is_active = 0 WHERE code = 'CA'");
  const std::vector<Case> cases = {
      {"XX", sale(10), "Journal XX introuvable : Query returned no rows"},
      {"CA", sale(10), "Journal CA introuvable : Query returned no rows"},
      {"ve", sale(10), "Journal ve introuvable : Query returned no rows"},
      {"VE",
       {test::line_input(account("411000"), 10, 0), test::line_input(account("700000"), 0, 10.01)},
       "L'écriture n'est pas équilibrée."},
      {"VE", {test::line_input(account("411000"), 10, 0)}, "Une écriture doit contenir au moins deux lignes."},
  };
  for (const Case& c : cases) {
    auto r = post(c.journal, "invoice", 9, c.lines);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_EQ(books(), "0 entries, 0 lines, statuses ");
}

// A source that cannot be written on the new entry takes the entry with it, whether the caller
// has a transaction open or not; the caller's own earlier writes are the caller's to keep.
TEST_F(PostingTest, AFailingSourceUpdateLeavesNoEntryInsideOrOutsideACallersTransaction) {
  test::exec_sql(app,
                 "CREATE TRIGGER refuse_source BEFORE UPDATE OF source_type ON journal_entries "
                 "BEGIN SELECT RAISE(ABORT, 'source refusée'); END");
  {
    auto r = post("VE", "invoice", 3, sale(50));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "source refusée");
  }
  EXPECT_EQ(books(), "0 entries, 0 lines, statuses ");
  {
    std::vector<JournalLineInput> lines = sale(50);
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    auto tx = db::Transaction::begin(**conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*conn)->run("UPDATE company SET name = 'Garage du Port' WHERE id = 1"));
    auto r = post_source_entry(**conn, "VE", "2024-03-05", "FAC-3", "Facture client", "invoice", 3, std::move(lines));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "source refusée");
    EXPECT_TRUE((*conn)->in_transaction());
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(books(), "0 entries, 0 lines, statuses ");
  EXPECT_EQ(test::sql_text(app, "SELECT name FROM company WHERE id = 1"), "Garage du Port");

  // Once the source can be written the same call posts normally.
  test::exec_sql(app, "DROP TRIGGER refuse_source");
  EXPECT_GT(post_ok("invoice", 3, sale(50)), 0);
  EXPECT_EQ(books(), "1 entries, 2 lines, statuses posted");
}

}  // namespace
}  // namespace orv
