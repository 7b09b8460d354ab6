// A database written before counter-entries named the entry they reverse: the start adds the
// link and finds the counter-entries of earlier reversals by what they were written with.
#include <gtest/gtest.h>

#include "accounting_test_util.h"

namespace orv {
namespace {

TEST(OlderDatabaseTest, TheStartLinksTheCounterEntriesOfEarlierReversals) {
  test::TempDir dir;
  {
    test::TestApp app(test::copy_of_template(dir.path()));
    // Entries as an older release left them, written in SQL: 1 reversed by 2; 3 reversed, with
    // a look-alike of another description (4) before its true counter-entry (5) and a second
    // copy after it (6); 7 reversed like a cancelled payment, nothing names it; 8 is posted and
    // an entry names it all the same (9); 10 carries a source and the text of a counter-entry of 3.
    test::exec_sql(app, R"sql(
      DROP INDEX idx_journal_entries_reverses;
      ALTER TABLE journal_entries DROP COLUMN reverses_entry_id;
      INSERT INTO journal_entries (id, journal_id, entry_date, reference, description, source_type, source_id, status) VALUES
        (1, 5, '2024-01-01', 'A-1', 'Loyer', NULL, NULL, 'reversed'),
        (2, 5, '2024-01-05', 'Contrepassation #1', 'Contrepassation : Loyer', NULL, NULL, 'posted'),
        (3, 1, '2024-01-02', 'FAC-3', 'Facture client', 'invoice', 3, 'reversed'),
        (4, 1, '2024-01-06', 'Contrepassation #3', 'Contrepassation : Autre', NULL, NULL, 'posted'),
        (5, 1, '2024-01-06', 'Contrepassation #3', 'Contrepassation : Facture client', NULL, NULL, 'reversed'),
        (6, 1, '2024-01-07', 'Contrepassation #3', 'Contrepassation : Facture client', NULL, NULL, 'posted'),
        (7, 3, '2024-01-03', 'PAY-7', 'Paiement', 'payment', 7, 'reversed'),
        (8, 5, '2024-01-04', 'B-8', 'Prêt', NULL, NULL, 'posted'),
        (9, 5, '2024-01-08', 'Contrepassation #8', 'Contrepassation : Prêt', NULL, NULL, 'posted'),
        (10, 1, '2024-01-09', 'Contrepassation #3', 'Contrepassation : Facture client', 'invoice', 3, 'posted'),
        (11, 1, '2024-01-10', 'Contrepassation #5', 'Contrepassation : Contrepassation : Facture client', NULL, NULL, 'posted');
    )sql");
  }
  auto app = std::make_unique<test::TestApp>(dir.path());
  EXPECT_EQ(test::sql_rows(*app, "SELECT id, COALESCE(reverses_entry_id, '-') FROM journal_entries ORDER BY id"),
            (std::vector<std::string>{"1|-", "2|1", "3|-", "4|-", "5|3", "6|-", "7|-", "8|-", "9|-", "10|-", "11|5"}));
  EXPECT_EQ(test::sql_int(*app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_journal_entries_reverses'"), 1);

  // A later start finds the column and changes nothing.
  test::exec_sql(*app, "UPDATE journal_entries SET reverses_entry_id = NULL WHERE id = 11");
  app.reset();
  test::TestApp again(dir.path());
  EXPECT_EQ(test::sql_text(again, "SELECT COALESCE(reverses_entry_id, '-') FROM journal_entries WHERE id = 11"), "-");
}

}  // namespace
}  // namespace orv
