// The books' pages: the journal entries and the ledger read a page at a time give, joined, the
// very lists read whole, the ledger's running balance included.
#include <gtest/gtest.h>

#include "accounting_test_util.h"

namespace orv {
namespace {

class PagedBooksTest : public test::AccountingTest {
 protected:
  void SetUp() override {
    // Dates out of id order, ties on one date, a draft (listed, not in the ledger) and a reversal.
    for (const auto& [date, amount] : std::vector<std::pair<std::string, double>>{
             {"2024-03-02", 100.1}, {"2024-01-15", 20.2}, {"2024-03-02", 0.3}, {"2024-02-01", 7}, {"2024-01-15", 1}}) {
      posted(entry(date, "Vente",
                   Json::array({line("512000", amount), line("700000", -amount / 2), line("445700", -amount / 2)})));
    }
    draft(entry("2024-02-20", "Brouillon", Json::array({line("512000", 5), line("700000", -5)})));
    const int64_t reversed =
        posted(entry("2024-02-10", "Annulée", Json::array({line("512000", 3), line("700000", -3)})));
    app.ok("reverse_journal_entry", {{"id", reversed}});
  }
  Json pages(std::string_view command, Json args, int64_t size) {
    Json all = Json::array();
    for (int64_t offset = 0; offset < 40; offset += size) {
      args["limit"] = size;
      args["offset"] = offset;
      const Json page = app.ok(command, args);
      for (const Json& row : page["rows"]) all.push_back(row);
    }
    return all;
  }
};

TEST_F(PagedBooksTest, JournalEntriesPagesAreTheWholeList) {
  const Json whole = app.ok("list_journal_entries");
  ASSERT_EQ(whole.size(), 8u);
  for (const int64_t size : {1, 3, 200})
    EXPECT_EQ(pages("list_journal_entries_paginated", Json::object(), size), whole);
  EXPECT_EQ(app.ok("list_journal_entries_paginated")["total"], 8);
  EXPECT_EQ(app.ok("list_journal_entries_paginated", {{"limit", 500}})["limit"], 50);
}

TEST_F(PagedBooksTest, LedgerPagesCarryTheRunningBalanceOfTheWholeList) {
  for (const Json& filter : {Json::object(), Json{{"accountId", account("512000")}},
                             Json{{"fromDate", "2024-02-01"}, {"toDate", "2024-03-01"}}}) {
    const Json whole = app.ok("list_ledger", filter);
    ASSERT_GT(whole.size(), 2u) << dump_json(filter);
    for (const int64_t size : {1, 2, 5, 200}) {
      EXPECT_EQ(pages("list_ledger_paginated", filter, size), whole) << dump_json(filter) << " by " << size;
    }
    EXPECT_EQ(app.ok("list_ledger_paginated", filter)["total"], whole.size()) << dump_json(filter);
  }
  EXPECT_NE(app.error("list_ledger_paginated", {{"fromDate", 20240101}}).find("expected a string"), std::string::npos);
}

// The page walks the entries by date and their lines in order and stops at its end: on a few
// hundred lines with ties on a date, dates out of id order, drafts and reversals, every window of
// every filter gives the lines of the whole sorted list with its running balances to the last bit.
TEST_F(PagedBooksTest, WalkedLedgerPagesAreTheWholeListAtEveryDepth) {
  test::exec_sql(app,
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 120) "
           "INSERT INTO journal_entries (journal_id, entry_date, reference, description, status) "
           "SELECT (SELECT MIN(id) FROM accounting_journals), printf('2024-%02d-%02d', 1 + (x * 7) % 12, 1 + x % 3), "
           "'R' || x, 'Lot ' || x, CASE WHEN x % 13 = 0 THEN 'draft' WHEN x % 17 = 0 THEN 'reversed' ELSE 'posted' END "
           "FROM n");
  test::exec_sql(app,
           "INSERT INTO journal_lines (entry_id, account_id, label, debit, credit) "
           "SELECT e.id, a.id, 'L', CASE WHEN a.code = '512000' THEN 0.1 * (e.id % 9) + 0.07 ELSE 0 END, "
           "CASE WHEN a.code = '512000' THEN 0 ELSE 0.05 * (e.id % 9) + 0.035 END FROM journal_entries e, accounts a "
           "WHERE e.description LIKE 'Lot %' AND a.code IN ('512000', '700000', '445700')");
  for (const Json& filter : {Json::object(), Json{{"accountId", account("700000")}},
                             Json{{"fromDate", "2024-03-01"}, {"toDate", "2024-09-02"}},
                             Json{{"accountId", account("512000")}, {"fromDate", "2024-02-02"}}}) {
    const Json whole = app.ok("list_ledger", filter);
    ASSERT_GT(whole.size(), 60u) << dump_json(filter);
    for (const int64_t size : {7, 50}) {
      for (int64_t offset = 0; offset <= static_cast<int64_t>(whole.size()) + size; offset += size) {
        Json args = filter;
        args["limit"] = size;
        args["offset"] = offset;
        const Json page = app.ok("list_ledger_paginated", args);
        Json want = Json::array();
        for (int64_t i = offset; i < offset + size && i < static_cast<int64_t>(whole.size()); ++i) {
          want.push_back(whole[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(dump_json(page["rows"]), dump_json(want)) << dump_json(args);
        EXPECT_EQ(page["total"], whole.size());
      }
    }
  }
}

}  // namespace
}  // namespace orv
