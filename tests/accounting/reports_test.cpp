// The ledger and the trial balance: which entries are in the books (posted ones, and reversed
// ones whose counter-entry names them), the ledger's filters and order, the running balance.
#include <gtest/gtest.h>

#include "accounting/reports.h"
#include "accounting_test_util.h"

namespace orv {
namespace {

class ReportsTest : public test::AccountingTest {
 protected:
  // "entry id:account code:debit-credit:balance" per ledger line.
  std::vector<std::string> ledger(const Json& args = Json::object()) {
    std::vector<std::string> out;
    for (const Json& l : app.ok("list_ledger", args)) {
      out.push_back(fmt::format("{}:{}:{}-{}:{}", l["entryId"].get<int64_t>(), l["accountCode"].get<std::string>(),
                                l["debit"].get<double>(), l["credit"].get<double>(), l["balance"].get<double>()));
    }
    return out;
  }
  // "code debit/credit debitBalance/creditBalance" of the accounts that have totals.
  std::vector<std::string> trial_balance() {
    std::vector<std::string> out;
    for (const Json& r : app.ok("get_trial_balance")) {
      if (r["totalDebit"] == 0.0 && r["totalCredit"] == 0.0) continue;
      out.push_back(fmt::format("{} {}/{} {}/{}", r["accountCode"].get<std::string>(), r["totalDebit"].get<double>(),
                                r["totalCredit"].get<double>(), r["debitBalance"].get<double>(),
                                r["creditBalance"].get<double>()));
    }
    return out;
  }
  int64_t sale(std::string_view date, double amount) {
    return posted(entry(date, "Vente", Json::array({line("512000", amount), line("700000", -amount)})));
  }
  std::string e(int64_t id) { return std::to_string(id); }
};

TEST_F(ReportsTest, AFreshDatabaseHasAnEmptyLedgerAndTwelveZeroRows) {
  EXPECT_EQ(dump_json(app.ok("list_ledger")), "[]");
  Json tb = app.ok("get_trial_balance");
  ASSERT_EQ(tb.size(), 12u);
  EXPECT_EQ(dump_json(tb[0]), R"({"accountId":12,"accountCode":"101000","accountName":"Capital","totalDebit":0.0,)"
                              R"("totalCredit":0.0,"debitBalance":0.0,"creditBalance":0.0})");
  EXPECT_EQ(tb[11]["accountCode"], "700000");
  for (const Json& r : tb) {
    EXPECT_EQ(r["totalDebit"], 0.0);
    EXPECT_EQ(r["creditBalance"], 0.0);
  }
}

TEST_F(ReportsTest, TheLedgerRowAndTheRunningBalanceOfOneAccount) {
  const int64_t a = sale("2024-02-01", 100);
  const int64_t b = posted(entry("2024-02-03", "Frais", Json::array({line("600000", 30), line("512000", -30)})));
  draft(entry("2024-02-02", "Brouillon", Json::array({line("512000", 1000), line("700000", -1000)})));
  EXPECT_EQ(ledger({{"accountId", account("512000")}}),
            (std::vector<std::string>{e(a) + ":512000:100-0:100", e(b) + ":512000:0-30:70"}));
  Json first = app.ok("list_ledger", {{"accountId", account("512000")}})[0];
  const std::string bank_line =
      fmt::format("SELECT id FROM journal_lines WHERE entry_id = {} AND account_id = {}", a, account("512000"));
  const int64_t line_id = *(*app.state().db->lock())->query_value<int64_t>(bank_line);
  EXPECT_EQ(dump_json(first),
            fmt::format(R"({{"entryId":{},"lineId":{},"entryDate":"2024-02-01","journalCode":"OD","reference":null,)"
                        R"("description":"Vente","accountId":{},"accountCode":"512000","accountName":"Banque",)"
                        R"("debit":100.0,"credit":0.0,"balance":100.0}})",
                        a, line_id, account("512000")));
  // Without an account the balance runs across all of them, lines of an entry in their order.
  EXPECT_EQ(ledger(), (std::vector<std::string>{e(a) + ":512000:100-0:100", e(a) + ":700000:0-100:0",
                                                e(b) + ":600000:30-0:30", e(b) + ":512000:0-30:0"}));
  EXPECT_EQ(trial_balance(),
            (std::vector<std::string>{"512000 100/30 70/0", "600000 30/0 30/0", "700000 0/100 0/100"}));
}

TEST_F(ReportsTest, DateBoundsAreInclusiveTextComparisonsAndEmptyTextsAreFilters) {
  const int64_t jan = sale("2024-01-31", 1);
  const int64_t feb1 = sale("2024-02-01", 2);
  const int64_t feb1b = sale("2024-02-01", 3);  // same date: id order
  const int64_t feb29 = sale("2024-02-29", 4);
  // An entry of an older release without a date; new entries always carry a calendar day.
  const int64_t undated = sale("2024-01-01", 5);
  test::exec_sql(app, fmt::format("UPDATE journal_entries SET entry_date = '' WHERE id = {}", undated));
  const int64_t bank = account("512000");
  const auto entries = [&](const Json& args) {
    Json with_account = args;
    with_account["accountId"] = bank;
    std::vector<std::string> ids;
    for (const std::string& l : ledger(with_account)) ids.push_back(l.substr(0, l.find(':')));
    return ids;
  };
  EXPECT_EQ(entries({{"fromDate", "2024-02-01"}, {"toDate", "2024-02-29"}}),
            (std::vector<std::string>{e(feb1), e(feb1b), e(feb29)}));
  EXPECT_EQ(entries({{"fromDate", "2024-01-31"}, {"toDate", "2024-01-31"}}), std::vector<std::string>{e(jan)});
  EXPECT_EQ(entries({{"fromDate", "2024-02-29"}, {"toDate", "2024-02-01"}}), std::vector<std::string>{});
  EXPECT_EQ(entries({{"fromDate", ""}}), (std::vector<std::string>{e(undated), e(jan), e(feb1), e(feb1b), e(feb29)}));
  EXPECT_EQ(entries({{"toDate", ""}}), std::vector<std::string>{e(undated)});
  EXPECT_EQ(entries({{"fromDate", nullptr}, {"toDate", "2024-02"}}), (std::vector<std::string>{e(undated), e(jan)}));
  // The balance starts from 0 at the first line in range.
  EXPECT_EQ(ledger({{"accountId", bank}, {"fromDate", "2024-02-29"}}),
            std::vector<std::string>{e(feb29) + ":512000:4-0:4"});
  // Values are bound, never part of the statement.
  EXPECT_EQ(entries({{"fromDate", "' OR 1=1 --"}}), (std::vector<std::string>{e(jan), e(feb1), e(feb1b), e(feb29)}));
  EXPECT_EQ(ledger({{"accountId", 999}}), std::vector<std::string>{});
  EXPECT_EQ(app.error("list_ledger", {{"fromDate", 20240101}}),
            "invalid args `fromDate` for command `list_ledger`: invalid type: integer `20240101`, expected a string");
}

TEST_F(ReportsTest, AReversedEntryAndItsCounterEntryCancelOutInBothReports) {
  sale("2024-03-01", 40);
  const int64_t undone = sale("2024-03-02", 100);
  const int64_t counter = app.ok("reverse_journal_entry", {{"id", undone}}).get<int64_t>();
  EXPECT_EQ(trial_balance(), (std::vector<std::string>{"512000 140/100 40/0", "700000 100/140 0/40"}));
  const std::vector<std::string> lines = ledger({{"accountId", account("512000")}});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], e(undone) + ":512000:100-0:140");
  EXPECT_EQ(lines[2], e(counter) + ":512000:0-100:40");

  // Reversing the counter-entry brings the amounts back.
  app.ok("reverse_journal_entry", {{"id", counter}});
  EXPECT_EQ(trial_balance(), (std::vector<std::string>{"512000 240/100 140/0", "700000 100/240 0/140"}));
  EXPECT_EQ(ledger().back().substr(ledger().back().rfind(':') + 1), "0");
}

TEST_F(ReportsTest, DraftsAndEntriesSetAsideWithoutACounterEntryStayOut) {
  const int64_t payment = sale("2024-03-01", 70);
  // A cancelled payment's entry: set aside, no counter-entry.
  test::exec_sql(
      app,
      fmt::format("UPDATE journal_entries SET status = 'reversed', source_type = 'payment' WHERE id = {}", payment));
  draft(entry("2024-03-02", "Brouillon", Json::array({line("512000", 5), line("700000", -5)})));
  // An inactive account and a group keep their own lines in the trial balance.
  const int64_t group = app.ok("create_account", {{"input",
                                                   {{"code", "51"},
                                                    {"name", "Groupe"},
                                                    {"accountType", "asset"},
                                                    {"isGroup", false},
                                                    {"currencyCode", "DZD"}}}})
                            .get<int64_t>();
  sale("2024-03-03", 1);
  posted(entry("2024-03-03", "Sur le groupe", Json::array({line("51", 2), line("700000", -2)})));
  test::exec_sql(app, fmt::format("UPDATE accounts SET is_group = 1, parent_id = NULL WHERE id = {}", group));
  test::exec_sql(app, fmt::format("UPDATE accounts SET parent_id = {} WHERE code = '512000'", group));
  test::exec_sql(app, "UPDATE accounts SET is_active = 0 WHERE code = '700000'");
  EXPECT_EQ(trial_balance(), (std::vector<std::string>{"51 2/0 2/0", "512000 1/0 1/0", "700000 0/3 0/3"}));
  EXPECT_EQ(ledger().size(), 4u);
  EXPECT_EQ(app.ok("get_trial_balance").size(), 13u);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The balance is (debit − credit) + the balance before, in that order: with amounts whose sum
// depends on the order of the additions the result shows which order was used.
TEST(RunningBalanceTest, KeepsTheOperandOrderFromZero) {
  std::vector<LedgerLine> rows(3);
  rows[0].debit = 0.1;
  rows[1].debit = 0.2;
  rows[2].credit = 0.3;
  add_running_balance(rows);
  const double first = (0.1 - 0.0) + 0.0;
  const double second = (0.2 - 0.0) + first;
  EXPECT_EQ(rows[0].balance, first);
  EXPECT_EQ(rows[1].balance, second);
  EXPECT_EQ(rows[2].balance, (0.0 - 0.3) + second);
  EXPECT_NE(rows[2].balance, 0.0);  // 0.1 + 0.2 − 0.3 is not 0 in doubles
  std::vector<LedgerLine> none;
  add_running_balance(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace orv
