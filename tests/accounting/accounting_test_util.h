// Helpers of the accounting tests: the program on a copy of a fresh database, the seeded accounts
// and journals by code, and entries written in a line of JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accounting/journal_entries.h"
#include "parties/parties_test_util.h"

namespace orv::test {

class AccountingTest : public ::testing::Test {
 protected:
  FreshApp fresh_;
  TestApp& app = fresh_.app;

  int64_t account(std::string_view code) {
    return sql_int(app, fmt::format("SELECT id FROM accounts WHERE code = '{}'", code));
  }
  int64_t journal(std::string_view code) {
    return sql_int(app, fmt::format("SELECT id FROM accounting_journals WHERE code = '{}'", code));
  }
  // A line on the account of `code`: positive `amount` on the debit side, negative on the credit side.
  Json line(std::string_view code, double amount, std::string_view label = "") {
    Json l = {
        {"accountId", account(code)}, {"debit", amount > 0 ? amount : 0.0}, {"credit", amount < 0 ? -amount : 0.0}};
    if (!label.empty()) l["label"] = label;
    return l;
  }
  Json entry(std::string_view date, std::string_view description, Json lines, std::string_view journal_code = "OD") {
    return {{"journalId", journal(journal_code)}, {"entryDate", date}, {"description", description}, {"lines", lines}};
  }
  // A draft through the command; the test fails when it is refused.
  int64_t draft(const Json& input) {
    Json id = app.ok("create_journal_entry", {{"input", input}});
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }
  int64_t posted(const Json& input) {
    const int64_t id = draft(input);
    app.ok("post_journal_entry", {{"id", id}});
    return id;
  }
  // Entries and lines in the tables: what a refused call must leave unchanged.
  std::string books() {
    return fmt::format("{} entries, {} lines, statuses {}", sql_int(app, "SELECT COUNT(*) FROM journal_entries"),
                       sql_int(app, "SELECT COUNT(*) FROM journal_lines"),
                       sql_text(app,
                                "SELECT COALESCE(group_concat(status, ','), '') FROM "
                                "(SELECT status FROM journal_entries ORDER BY id)"));
  }
};

inline JournalLineInput line_input(int64_t account_id, double debit, double credit,
                                   std::optional<std::string> label = std::nullopt) {
  return JournalLineInput{.account_id = account_id,
                          .label = std::move(label),
                          .debit = debit,
                          .credit = credit,
                          .party_type = std::nullopt,
                          .party_id = std::nullopt};
}

}  // namespace orv::test
