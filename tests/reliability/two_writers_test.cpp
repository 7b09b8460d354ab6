// Two programs on one shop (the window and a script calling the core) write at the same moment
// (a new shop sells under the IFU regime, without VAT):
// each write waits for the other's instead of failing with "database is locked", and nothing is
// written twice or lost.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/serve_process.h"

namespace orv::test {
namespace {

Json invoice(int64_t client, int n) {
  return {{"docType", "invoice"},
          {"clientId", client},
          {"currencyCode", "DZD"},
          {"issueDate", "2026-12-16"},
          {"dueDate", nullptr},
          {"status", "sent"},
          {"notes", nullptr},
          {"lines", Json::array({{{"position", -1},
                                  {"designation", fmt::format("Main-d'œuvre {}", n)},
                                  {"quantity", 1},
                                  {"unitPriceHt", 1000 + n},
                                  {"taxRate", 0},
                                  {"lineTotalHt", 0},
                                  {"lineTotalTtc", 0}}})}};
}

Json expense(int n) {
  return {{"designation", fmt::format("Carburant {}", n)},
          {"category", "transport"},
          {"expenseDate", "2026-12-16"},
          {"status", "unpaid"},
          {"amountHt", 100 + n},
          {"taxRate", 0}};
}

TEST(TwoWriters, TwoProcessesWritingAtOnceEachWaitForTheOther) {
  TempDir dir;
  ServeProcess first(dir.path());
  ASSERT_TRUE(first.running()) << first.why();
  ServeProcess second(dir.path());
  ASSERT_TRUE(second.running()) << second.why();
  const Json client = first.call("create_client", {{"input", {{"contactName", "Garage du Port"}}}});
  ASSERT_TRUE(client.contains("ok")) << dump_json(client);
  const int64_t client_id = client["ok"].get<int64_t>();

  // Every write reads before it writes inside its transaction: the invoice its number and the
  // accounts of its entry, the expense the accounts of its entry.
  constexpr int kWrites = 60;
  std::vector<std::string> errors[2];
  auto write = [&](ServeProcess& process, int side) {
    for (int n = 0; n < kWrites; ++n) {
      const Json answer = n % 2 == 0 ? process.call("create_document", {{"input", invoice(client_id, n)}})
                                     : process.call("create_expense", {{"input", expense(n)}});
      if (!answer.contains("ok")) errors[side].push_back(dump_json(answer));
    }
  };
  std::thread other([&] { write(second, 1); });
  write(first, 0);
  other.join();
  EXPECT_EQ(errors[0], std::vector<std::string>{});
  EXPECT_EQ(errors[1], std::vector<std::string>{});

  const Json documents = first.call("list_documents", {{"docType", "invoice"}});
  ASSERT_TRUE(documents.contains("ok")) << dump_json(documents);
  std::set<std::string> numbers;
  for (const Json& d : documents["ok"]) numbers.insert(d["number"].get<std::string>());
  EXPECT_EQ(documents["ok"].size(), static_cast<size_t>(kWrites));
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kWrites)) << "an invoice number was given twice";
  const Json entries = second.call("list_journal_entries", Json::object());
  ASSERT_TRUE(entries.contains("ok")) << dump_json(entries);
  EXPECT_EQ(entries["ok"].size(), static_cast<size_t>(2 * kWrites));
}

}  // namespace
}  // namespace orv::test
