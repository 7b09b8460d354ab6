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
  // A few hundred lines with ties on a date, dates out of id order, drafts and reversals.
  void add_lots() {
    test::exec_sql(
        app,
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 120) "
        "INSERT INTO journal_entries (journal_id, entry_date, reference, description, status) "
        "SELECT (SELECT MIN(id) FROM accounting_journals), printf('2024-%02d-%02d', 1 + (x * 7) % 12, 1 + x % 3), "
        "'R' || x, 'Lot ' || x, CASE WHEN x % 13 = 0 THEN 'draft' WHEN x % 17 = 0 THEN 'reversed' ELSE 'posted' END "
        "FROM n");
    test::exec_sql(
        app,
        "INSERT INTO journal_lines (entry_id, account_id, label, debit, credit) "
        "SELECT e.id, a.id, 'L', CASE WHEN a.code = '512000' THEN 0.1 * (e.id % 9) + 0.07 ELSE 0 END, "
        "CASE WHEN a.code = '512000' THEN 0 ELSE 0.05 * (e.id % 9) + 0.035 END FROM journal_entries e, accounts a "
        "WHERE e.description LIKE 'Lot %' AND a.code IN ('512000', '700000', '445700')");
  }
  std::vector<Json> filters() {
    return {Json::object(), Json{{"accountId", account("700000")}},
            Json{{"fromDate", "2024-03-01"}, {"toDate", "2024-09-02"}},
            Json{{"accountId", account("512000")}, {"fromDate", "2024-02-02"}}};
  }
  static Json slice(const Json& rows, int64_t from, int64_t size) {
    Json out = Json::array();
    for (int64_t i = from; i < from + size && i < static_cast<int64_t>(rows.size()); ++i) {
      out.push_back(rows[static_cast<size_t>(i)]);
    }
    return out;
  }
  // A line's place as the screen sends it back.
  static Json place(const Json& row) {
    return {{"entryDate", row["entryDate"]},
            {"entryId", row["entryId"]},
            {"lineId", row["lineId"]},
            {"balance", row["balance"]}};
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
  add_lots();
  for (const Json& filter : filters()) {
    const Json whole = app.ok("list_ledger", filter);
    ASSERT_GT(whole.size(), 60u) << dump_json(filter);
    for (const int64_t size : {7, 50}) {
      for (int64_t offset = 0; offset <= static_cast<int64_t>(whole.size()) + size; offset += size) {
        Json args = filter;
        args["limit"] = size;
        args["offset"] = offset;
        const Json page = app.ok("list_ledger_paginated", args);
        EXPECT_EQ(dump_json(page["rows"]), dump_json(slice(whole, offset, size))) << dump_json(args);
        EXPECT_EQ(page["total"], whole.size());
      }
    }
  }
}

// The screen goes on after the last line of its page with that line's balance, and reads the
// number of lines and the place before the last page once per filter: every page met, the last
// one included, holds the whole list's lines with its running balances to the last bit, at any
// depth, and again after a write that puts lines before the pages already seen.
TEST_F(PagedBooksTest, PagesAfterALinesPlaceCarryTheWholeListsBalances) {
  add_lots();
  for (const bool written : {false, true}) {
    if (written) {
      // A backdated entry on a date that ties with others, and a reversal.
      posted(entry("2024-02-02", "Tardive", Json::array({line("512000", 0.07), line("700000", -0.07)})));
      const int64_t reversed =
          posted(entry("2024-01-01", "Annulée 2", Json::array({line("512000", 1.3), line("445700", -1.3)})));
      app.ok("reverse_journal_entry", {{"id", reversed}});
    }
    for (const Json& filter : filters()) {
      const Json whole = app.ok("list_ledger", filter);
      const std::string label = dump_json(filter) + (written ? " written" : "");
      for (const int64_t size : {7, 50}) {
        Json args = filter;
        args["limit"] = size;
        args["count"] = false;
        Json page = app.ok("list_ledger_paginated", args);
        EXPECT_TRUE(page["total"].is_null()) << label;
        Json seen = Json::array();
        for (int turns = 0; !page["rows"].empty() && turns < 1000; ++turns) {
          for (const Json& row : page["rows"]) seen.push_back(row);
          Json next = filter;
          next["limit"] = size;
          next["after"] = place(page["rows"].back());
          page = app.ok("list_ledger_paginated", next);
        }
        EXPECT_EQ(dump_json(seen), dump_json(whole)) << label << " by " << size;

        Json asked = filter;
        asked["limit"] = size;
        const Json summary = app.ok("get_ledger_summary", asked);
        const int64_t total = static_cast<int64_t>(whole.size());
        EXPECT_EQ(summary["total"], total) << label;
        const int64_t last = total > 0 ? (total - 1) / size * size : 0;
        Json last_args = filter;
        last_args["limit"] = size;
        if (last > 0) {
          ASSERT_FALSE(summary["lastPageAfter"].is_null()) << label;
          EXPECT_EQ(dump_json(summary["lastPageAfter"]), dump_json(place(whole[static_cast<size_t>(last - 1)])))
              << label;
          last_args["after"] = summary["lastPageAfter"];
        } else {
          EXPECT_TRUE(summary["lastPageAfter"].is_null()) << label;
        }
        EXPECT_EQ(dump_json(app.ok("list_ledger_paginated", last_args)["rows"]), dump_json(slice(whole, last, size)))
            << label << " by " << size;
        // Every page from the place the summary gives for it, going back from the end.
        const Json& afters = summary["pageAfters"];
        ASSERT_EQ(static_cast<int64_t>(afters.size()), last / size) << label;
        for (int64_t k = static_cast<int64_t>(afters.size()) - 1; k >= 0; --k) {
          const Json& at = afters[static_cast<size_t>(k)];
          EXPECT_EQ(dump_json(at), dump_json(place(whole[static_cast<size_t>((k + 1) * size - 1)])))
              << label << " page " << k + 1;
          Json args_k = filter;
          args_k["limit"] = size;
          args_k["after"] = at;
          EXPECT_EQ(dump_json(app.ok("list_ledger_paginated", args_k)["rows"]),
                    dump_json(slice(whole, (k + 1) * size, size)))
              << label << " page " << k + 1;
        }
      }
    }
  }
}

// An account with few lines is read from its own index and sorted, one with many by walking the
// entries' dates: both give the whole list's lines and balances at the first, a middle and the last
// page, by place and by offset.
TEST_F(PagedBooksTest, AnAccountWithManyLinesOrFewGivesTheWholeListsPages) {
  test::exec_sql(app,
                 "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5100) "
                 "INSERT INTO journal_entries (journal_id, entry_date, reference, description, status) "
                 "SELECT (SELECT MIN(id) FROM accounting_journals), printf('2025-%02d-%02d', 1 + x % 12, 1 + x % 28), "
                 "'M' || x, 'Masse', 'posted' FROM n");
  test::exec_sql(
      app,
      "INSERT INTO journal_lines (entry_id, account_id, label, debit, credit) "
      "SELECT e.id, a.id, 'L', CASE WHEN a.code = '700000' THEN 0 ELSE 0.01 * (e.id % 97) + 0.003 END, "
      "CASE WHEN a.code = '700000' THEN 0.01 * (e.id % 97) + 0.003 ELSE 0 END FROM journal_entries e, "
      "accounts a WHERE e.description = 'Masse' AND (a.code = '700000' OR (a.code = '512000' AND e.id % 50 = 0))");
  for (const char* code : {"700000", "512000"}) {
    const Json filter = {{"accountId", account(code)}};
    const Json whole = app.ok("list_ledger", filter);
    const auto total = static_cast<int64_t>(whole.size());
    ASSERT_GT(total, 60) << code;
    const Json summary = app.ok("get_ledger_summary", filter);
    EXPECT_EQ(summary["total"], total) << code;
    const int64_t middle = total / 2;
    struct Read {
      int64_t offset;
      Json args;
    };
    Json at_middle = filter;
    at_middle["after"] = place(whole[static_cast<size_t>(middle - 1)]);
    Json at_end = filter;
    at_end["after"] = summary["lastPageAfter"];
    Json by_offset = filter;
    by_offset["offset"] = middle;
    for (const Read& read :
         std::vector<Read>{{0, filter}, {middle, at_middle}, {(total - 1) / 50 * 50, at_end}, {middle, by_offset}}) {
      EXPECT_EQ(dump_json(app.ok("list_ledger_paginated", read.args)["rows"]), dump_json(slice(whole, read.offset, 50)))
          << code << " " << dump_json(read.args);
    }
  }
}

TEST_F(PagedBooksTest, TheSummaryOfAnEmptyOrShortFilter) {
  EXPECT_EQ(dump_json(app.ok("get_ledger_summary", {{"fromDate", "2030-01-01"}})),
            R"({"total":0,"lastPageAfter":null,"pageAfters":[]})");
  const Json whole = app.ok("list_ledger");
  const Json summary = app.ok("get_ledger_summary", {{"limit", static_cast<int64_t>(whole.size())}});
  EXPECT_EQ(summary["total"], whole.size());
  EXPECT_TRUE(summary["lastPageAfter"].is_null());
  EXPECT_EQ(summary["pageAfters"], Json::array());
  const Json by_one = app.ok("get_ledger_summary", {{"limit", 1}});
  EXPECT_EQ(dump_json(by_one["lastPageAfter"]), dump_json(place(whole[whole.size() - 2])));
  EXPECT_EQ(by_one["pageAfters"].size(), whole.size() - 1);
}

}  // namespace
}  // namespace orv
