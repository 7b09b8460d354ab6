#include "support/app_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

#include "app/command_table.h"
#include "app/startup.h"
#include "core/clock.h"

namespace orv::test {

ClockAt::ClockAt(int year, int month, int day) { move_to(year, month, day); }
ClockAt::~ClockAt() { set_test_clock(0); }

void ClockAt::move_to(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  set_test_clock(std::mktime(&local));
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ =
      std::filesystem::temp_directory_path() / fmt::format("orvanta-test-{}-{}-{:08x}", ::getpid(), counter++, rd());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp() : owned_dir_(std::make_unique<TempDir>()), data_dir_(owned_dir_->path()) {
  setup_app(app_, data_dir_);
}

TestApp::TestApp(const std::filesystem::path& data_dir) : data_dir_(data_dir) { setup_app(app_, data_dir_); }

namespace {

// With ORVANTA_RECORD_CALLS set to a folder, every call a test makes is appended there as one JSON
// line (name, arguments, whether it succeeded): the source of the permission matrix's sample
// arguments and of the fuzz corpus. Each test process writes its own file.
void record_call(std::string_view name, const Json& args, const Json& answer) {
  static const char* folder = std::getenv("ORVANTA_RECORD_CALLS");
  if (!folder || !*folder) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  static std::ofstream out(std::filesystem::path(folder) / fmt::format("calls-{}.jsonl", ::getpid()), std::ios::app);
  out << dump_json(Json{{"name", name}, {"args", args}, {"ok", answer.contains("ok")}}) << '\n';
  out.flush();
}

}  // namespace

Json TestApp::call(std::string_view name, const Json& args) {
  Json answer = run_call(app_, name, &args);
  record_call(name, args, answer);
  return answer;
}

Json TestApp::ok(std::string_view name, const Json& args) {
  Json answer = call(name, args);
  if (!answer.contains("ok")) {
    ADD_FAILURE() << name << " failed: " << answer.value("error", dump_json(answer));
    return Json();
  }
  return answer["ok"];
}

Json restore_answers(TestApp& app, const std::filesystem::path& backup) {
  Json args{{"backupPath", backup.string()}};
  // A file the card cannot read is sent as it is: the restore's own refusal is the answer.
  const Json asked = app.call("inspect_backup_computer", {{"backupPath", backup.string()}});
  if (asked.contains("ok") && asked["ok"].value("otherComputer", false)) {
    args["computerRole"] = "replace";
    args["continueFrom"] = asked["ok"].value("seriesFloor", 1);
  }
  return args;
}

std::string TestApp::error(std::string_view name, const Json& args) {
  Json answer = call(name, args);
  if (!answer.contains("error")) {
    ADD_FAILURE() << name << " succeeded unexpectedly: " << dump_json(answer);
    return {};
  }
  return answer["error"].get<std::string>();
}

}  // namespace orv::test
