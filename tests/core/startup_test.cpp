// Start-up when the database cannot be opened: the program still answers, reports why, and
// refuses every command that needs the database before its body runs.
#include <fstream>

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace orv {
namespace {

TEST(Startup, WithoutADatabaseTheProgramStillAnswersAndSaysWhy) {
  test::TempDir dir;
  // A plain file where the data folder should be: the folder cannot be created.
  const auto blocked = dir.path() / "not-a-folder";
  std::ofstream(blocked) << "x";

  testing::internal::CaptureStderr();
  test::TestApp app(blocked);
  const std::string err = testing::internal::GetCapturedStderr();

  const Json status = app.ok("get_startup_status");
  ASSERT_EQ(status["databaseReady"], false);
  ASSERT_TRUE(status["databaseError"].is_string());
  const std::string reason = status["databaseError"].get<std::string>();
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(err, "[Orvanta] initialisation SQLite impossible : " + reason + "\n");
  // Asked again, the same answer: the opening is not retried.
  EXPECT_EQ(app.ok("get_startup_status"), status);

  EXPECT_EQ(app.ok("health_check"), (Json{{"ok", true}, {"app", "Orvanta"}, {"version", "1.0.8"}}));
  EXPECT_EQ(app.error("list_clients"), "state not managed for field `db` on command `list_clients`");
  EXPECT_EQ(app.error("get_client", {{"id", 5}}), "state not managed for field `db` on command `get_client`");
  EXPECT_FALSE(std::filesystem::is_directory(blocked));
}

TEST(Startup, WithADatabaseTheStatusIsReadyEveryTime) {
  test::TestApp app;
  const Json ready = Json{{"databaseReady", true}, {"databaseError", nullptr}};
  EXPECT_EQ(app.ok("get_startup_status"), ready);
  EXPECT_EQ(app.ok("get_startup_status"), ready);
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "orvanta.db"));
}

TEST(Dispatcher, RealCommandsDecodeTheirArgumentsAsDeclared) {
  test::TestApp app;
  // Integer keys accept JSON integers only; the body does not run on a refusal.
  EXPECT_EQ(app.error("get_client", Json::parse(R"({"id":"5"})")),
            R"(invalid args `id` for command `get_client`: invalid type: string "5", expected i64)");
  EXPECT_EQ(app.error("get_client", Json::parse(R"({"id":5.0})")),
            "invalid args `id` for command `get_client`: invalid type: floating point `5.0`, expected i64");
  EXPECT_EQ(app.error("get_client"), "invalid args `id` for command `get_client`: command get_client missing required key id");
  // A required boolean.
  EXPECT_EQ(app.error("list_suppliers"),
            "invalid args `includeInactive` for command `list_suppliers`: command list_suppliers missing required key "
            "includeInactive");
  EXPECT_TRUE(app.ok("list_suppliers", {{"includeInactive", false}}).is_array());
  // Records: unknown keys ignored, a missing field named.
  const Json id = app.ok("create_client", {{"input", {{"contactName", "Ali"}, {"noSuchField", 1}}}});
  EXPECT_TRUE(id.is_number_integer());
  EXPECT_EQ(app.error("create_client", {{"input", Json::object()}}),
            "invalid args `input` for command `create_client`: missing field `contactName`");
  // A command that succeeds without a value answers null.
  EXPECT_EQ(app.call("delete_client", {{"id", id}}), (Json{{"ok", nullptr}}));
  for (const char* wrong : {"List_clients", "list_clients ", "list_client"}) {
    EXPECT_EQ(app.error(wrong), fmt::format("Command {} not found", wrong));
  }
}

}  // namespace
}  // namespace orv
