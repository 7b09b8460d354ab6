// The commands marked as reads, as serve runs them: on a read-only connection of their own beside
// the writer. Every marked command runs there on a shop with data, with and without a restricted
// sub-account signed in, and answers exactly what the writer answers; a write tried there fails
// instead of writing.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/access_test_util.h"
#include "app/command_table.h"
#include "app/read_lane.h"
#include "core/json.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// Values for the keys the marked commands ask for, tried in order until the command takes one.
const std::map<std::string, Json>& preferred_values() {
  static const std::map<std::string, Json> values{
      {"docType", "invoice"},       {"documentType", "invoice"}, {"limit", 20},
      {"offset", 0},                {"search", "a"},            {"query", "a"},
      {"lang", "fr"},               {"fromDate", "2026-01-01"}, {"toDate", "2026-12-31"},
      {"roleCode", "cashier"},      {"permission", "pos.sell"}, {"includeDeleted", true},
  };
  return values;
}
const std::vector<Json>& fallback_values() {
  static const std::vector<Json> values{1,
                                        "1",
                                        true,
                                        Json::object(),
                                        Json{{"page", 1}, {"pageSize", 20}, {"scope", "all"}},
                                        Json{{"categoryIds", {1}}, {"lang", "fr"}},
                                        Json::array(),
                                        1.5,
                                        nullptr};
  return values;
}

// Arguments the command accepts: each key it reports missing or refuses is given the next value.
Json arguments_for(AppState& app, std::string_view name) {
  Json args = Json::object();
  std::map<std::string, size_t> tried;
  for (int round = 0; round < 40; ++round) {
    const Json answer = run_call(app, name, &args);
    const std::string marker = fmt::format("` for command `{}`: ", name);
    if (!answer.contains("error") || !answer["error"].is_string()) return args;
    const std::string error = answer["error"].get<std::string>();
    const size_t at = error.find(marker);
    if (!error.starts_with("invalid args `") || at == std::string::npos) return args;
    const std::string key = error.substr(14, at - 14);
    size_t& next = tried[key];
    const auto preferred = preferred_values().find(key);
    const bool has_preferred = preferred != preferred_values().end();
    if (has_preferred && next == 0) {
      args[key] = preferred->second;
    } else if (next - (has_preferred ? 1 : 0) < fallback_values().size()) {
      args[key] = fallback_values()[next - (has_preferred ? 1 : 0)];
    } else {
      ADD_FAILURE() << name << ": no value accepted for `" << key << "`: " << error;
      return args;
    }
    ++next;
  }
  ADD_FAILURE() << name << ": arguments not found";
  return args;
}

std::vector<std::string_view> marked_commands() {
  std::vector<std::string_view> names;
  for (std::string_view name : command_names())
    if (is_read_command(name)) names.push_back(name);
  return names;
}

class ReadLane : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* seed : {"seed_demo_data", "seed_demo_stock", "seed_demo_expenses", "seed_demo_hr"})
      ASSERT_TRUE(program.call(seed).contains("ok")) << seed << ": " << dump_json(program.call(seed));
    lane = read_lane_state(program.state());
    ASSERT_TRUE(lane.db);
    ASSERT_NE(lane.db.get(), program.state().db.get());
  }

  // Runs every marked command on the lane, then on the writer: the same answer, never a write.
  void every_marked_command_answers_as_on_the_writer() {
    const std::vector<std::string_view> names = marked_commands();
    ASSERT_FALSE(names.empty());
    for (std::string_view name : names) {
      const Json args = arguments_for(lane, name);
      const Json on_lane = run_call(lane, name, &args);
      const Json on_writer = run_call(program.state(), name, &args);
      EXPECT_EQ(dump_json(on_lane).find("readonly database"), std::string::npos) << name << " wrote: " << dump_json(on_lane);
      EXPECT_EQ(on_lane, on_writer) << name << " " << dump_json(args);
    }
  }

  test::TestApp program;
  AppState lane;
};

TEST_F(ReadLane, EveryMarkedCommandAnswersThereAsOnTheWriterAndWritesNothing) {
  every_marked_command_answers_as_on_the_writer();
}

// The permission gate reads the session on the lane's own connection: a restricted sub-account
// is refused there exactly as on the writer, and its refusals write nothing either.
TEST_F(ReadLane, TheGatePassesAndRefusesThereAsOnTheWriter) {
  test::sign_in_subaccount(program, "cashier", R"(["pos.sell","items.view"])");
  every_marked_command_answers_as_on_the_writer();
  const Json args = Json::object();
  const Json users = run_call(lane, "list_users", &args);
  ASSERT_TRUE(users.contains("error")) << dump_json(users);
  EXPECT_TRUE(users["error"].get<std::string>().starts_with("Accès refusé")) << dump_json(users);
}

// A write run there by mistake fails and leaves the data as it was; the writer sees none of it.
TEST_F(ReadLane, AWriteTriedThereFailsAndChangesNothing) {
  const Json none = Json::object();
  const size_t before = run_call(program.state(), "list_clients", &none)["ok"].size();
  const Json input = Json{{"input", {{"contactName", "Écrit par erreur"}}}};
  const Json created = run_call(lane, "create_client", &input);
  ASSERT_TRUE(created.contains("error")) << dump_json(created);
  EXPECT_NE(created["error"].get<std::string>().find("readonly database"), std::string::npos) << dump_json(created);
  EXPECT_EQ(run_call(program.state(), "list_clients", &none)["ok"].size(), before);
  // And what the writer commits, the lane reads at its next call.
  ASSERT_TRUE(run_call(program.state(), "create_client", &input).contains("ok"));
  EXPECT_EQ(run_call(lane, "list_clients", &none)["ok"].size(), before + 1);
}

// The commands that write anything stay with the writer; the header search's reads and the lists
// go to the lanes.
TEST(ReadMarks, WritesStayOnTheWriterAndTheSearchesAreReads) {
  const std::pair<const char*, bool> cases[] = {
      {"search_items", true},          {"search_clients", true},        {"search_documents", true},
      {"list_items", true},            {"get_stock_page", true},        {"check_permission", true},
      {"run_data_health_check", false}, {"get_last_data_health_check", true}, {"take_restore_notices", false}, {"get_sync_status", false},
      {"complete_pos_sale", false},    {"create_client", false},        {"login", false},
      {"logout", false},               {"restore_database", false},     {"backup_database", false},
      {"no_such_command", false},
  };
  for (const auto& [name, read] : cases) EXPECT_EQ(is_read_command(name), read) << name;
}

}  // namespace
}  // namespace orv
