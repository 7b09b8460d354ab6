#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "db/open.h"

namespace orv {

std::filesystem::path resolve_data_dir(const std::optional<std::string>& cli_data_dir) {
  if (cli_data_dir && !cli_data_dir->empty()) return *cli_data_dir;
  if (const char* env = std::getenv("ORVANTA_DATA_DIR"); env && *env) return env;
  return db::default_data_dir();
}

void setup_app(AppState& app, const std::filesystem::path& data_dir) {
  app.startup = std::make_shared<StartupState>();
  auto opened = db::open_database(data_dir);
  if (opened) {
    app.db = std::shared_ptr<DbState>(std::move(*opened));
    return;
  }
  const std::string& error = opened.error();
  fmt::print(stderr, "[Orvanta] initialisation SQLite impossible : {}\n", error);
  std::fflush(stderr);
  std::lock_guard lock(app.startup->mu);
  app.startup->error = error;
}

}  // namespace orv
