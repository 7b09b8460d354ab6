#include "app/startup.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "schema/open.h"
#include "marketplace/sync/local_system_clients.h"

namespace orv {

std::filesystem::path resolve_data_dir(const std::optional<std::string>& cli_data_dir) {
  if (cli_data_dir && !cli_data_dir->empty()) return *cli_data_dir;
  if (const char* env = std::getenv("ORVANTA_DATA_DIR"); env && *env) return env;
  return db::default_data_dir();
}

namespace {

// The long lists answer tens of megabytes of text. glibc would map such a block anew for every
// answer and unmap it once sent, and having fresh pages mapped costs far more than writing them
// (ten times the whole list on a busy machine). Blocks come from the heap instead, and what an
// answer frees stays there for the next one.
void keep_answer_memory() {
  constexpr int kLargeBlock = 256 << 20;  // as large as the lists' own buffers are kept
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

}  // namespace

void setup_app(AppState& app, const std::filesystem::path& data_dir) {
  keep_answer_memory();
  app.startup = std::make_shared<StartupState>();
  auto opened = db::open_database(data_dir);
  if (opened) {
    app.db = std::shared_ptr<DbState>(std::move(*opened));
    if (auto kept = keep_system_clients_local(*app.db); !kept) fmt::print(stderr, "[Orvanta] fiches système : {}\n", kept.error());
    return;
  }
  const std::string& error = opened.error();
  fmt::print(stderr, "[Orvanta] initialisation SQLite impossible : {}\n", error);
  std::fflush(stderr);
  std::lock_guard lock(app.startup->mu);
  app.startup->error = error;
}

}  // namespace orv
