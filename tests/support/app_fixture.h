// Test fixture: the real program state on a fresh temporary data folder, driven through the
// command table with JSON, exactly as the front end drives it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/json.h"

namespace orv::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets the program's clock (clock_now, local_date_today…) to noon of a local calendar day for the
// life of the object, and gives the machine's clock back after it.
class ClockAt {
 public:
  ClockAt(int year, int month, int day);
  ~ClockAt();
  ClockAt(const ClockAt&) = delete;
  ClockAt& operator=(const ClockAt&) = delete;
  // Moves the set clock to noon of another local day.
  void move_to(int year, int month, int day);
};

class TestApp {
 public:
  // Starts the program on a fresh data folder (setup_app: database opened, schema built).
  TestApp();
  // Starts the program on an existing data folder (for restarts and prepared files).
  explicit TestApp(const std::filesystem::path& data_dir);

  // The whole answer: {"ok": …} or {"error": "…"}.
  Json call(std::string_view name, const Json& args = Json::object());
  // The result of a call that must succeed (the test fails with the error text otherwise).
  Json ok(std::string_view name, const Json& args = Json::object());
  // The error text of a call that must fail.
  std::string error(std::string_view name, const Json& args = Json::object());

  AppState& state() { return app_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  std::unique_ptr<TempDir> owned_dir_;
  std::filesystem::path data_dir_;
  AppState app_;
};

// The arguments of `restore_database` for `backup` as a user following the restore card gives
// them: none more for this computer's own backup; for one the card asks about, "replace" from the
// lowest number it accepts; a file the card cannot read, as it is.
Json restore_answers(TestApp& app, const std::filesystem::path& backup);

}  // namespace orv::test
