#include "fuzz/harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "app/command_table.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/ids.h"
#include "core/json.h"
#include "marketplace/account/link_store.h"
#include "shell/opener.h"

namespace orv::fuzz {
namespace {

// Opening a printed page would start the system's browser at every print call.
class SilentOpener final : public shell::Opener {
 public:
  Result<void> open(const std::string&) override { return {}; }
};

SilentOpener silent_opener;

std::string_view resolve_name(std::string_view line) {
  static const std::vector<std::string_view> names = command_names();
  for (std::string_view n : names) {
    if (n == line) return n;
  }
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : line) h = (h ^ c) * 1099511628211ull;
  return names[h % names.size()];
}

// Every run copies and opens a shop, and the database syncs each commit: in memory that costs
// nothing, on a busy disk it is most of the run. ORVANTA_FUZZ_DIR names another place.
std::filesystem::path bench_base() {
  if (const char* dir = std::getenv("ORVANTA_FUZZ_DIR"); dir != nullptr && *dir != '\0') {
    std::filesystem::create_directories(dir);
    return dir;
  }
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

void set_env(const char* key, const std::filesystem::path& value) { ::setenv(key, value.c_str(), 1); }

std::filesystem::path private_folder(const std::filesystem::path& p) {
  std::filesystem::create_directories(p);
  ::chmod(p.c_str(), 0700);
  return p;
}

// Runs a call that must succeed while the template is being prepared.
void must(AppState& app, std::string_view name, const Json& args = Json::object()) {
  const Json answer = run_call(app, name, &args);
  if (!answer.contains("ok")) throw std::runtime_error(fmt::format("{} : {}", name, dump_json(answer)));
}

void sign_in_main_seller(AppState& app) {
  auto check = [](const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error());
  };
  // What a successful seller sign-in leaves: the seller, the shop and a protected access token.
  check(set_sync_state(*app.db, "seller_id", "7"));
  check(set_sync_state(*app.db, "seller_name", "Ali"));
  check(set_sync_state(*app.db, "seller_email", "ali@x.dz"));
  check(set_sync_state(*app.db, "shop_id", "3"));
  check(set_sync_state(*app.db, "shop_name", "Pièces Ali"));
  check(store_access_token(*app.db, "fuzz-access-token"));
}

}  // namespace

std::vector<FuzzCall> split_input(std::string_view input) {
  std::vector<std::string_view> lines;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    lines.push_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  std::vector<FuzzCall> calls;
  for (size_t i = 0; i < lines.size() && calls.size() < kMaxCalls; i += 2) {
    calls.push_back({std::string(resolve_name(lines[i])), i + 1 < lines.size() ? std::string(lines[i + 1]) : ""});
  }
  return calls;
}

bool is_sound_answer(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object() || parsed->size() != 1) return false;
  if (parsed->contains("ok")) return true;
  return parsed->contains("error") && (*parsed)["error"].is_string();
}

Bench::Bench(unsigned runs_per_shop)
    : previous_cwd_(std::filesystem::current_path()), runs_per_shop_(runs_per_shop == 0 ? 1 : runs_per_shop) {
  std::array<uint8_t, 4> random{};
  fill_random(random);
  root_ = private_folder(bench_base() / fmt::format("orvanta-fuzz-{}-{}", ::getpid(), hex_lower(random)));
  // Nothing a command writes on its own account leaves this folder, and the marketplace is a
  // closed local port: every network call fails at once.
  ::setenv("ORVANTA_MARKETPLACE_URL", "http://127.0.0.1:9", 1);
  set_env("ORVANTA_SECRET_KEY_FILE", root_ / "config" / "secret.key");
  set_env("XDG_CONFIG_HOME", private_folder(root_ / "config"));
  set_env("XDG_RUNTIME_DIR", private_folder(root_ / "run"));
  set_env("TMPDIR", private_folder(root_ / "tmp"));
  set_env("HOME", private_folder(root_ / "home"));
  shell::set_opener(&silent_opener);

  template_dir_ = root_ / "template";
  AppState app;
  setup_app(app, template_dir_);
  if (!app.db) throw std::runtime_error("fuzz template: the database did not open");
  for (const char* seed : {"seed_demo_data", "seed_demo_stock", "seed_demo_expenses", "seed_demo_hr"}) must(app, seed);
  sign_in_main_seller(app);
}

Bench::~Bench() {
  close_shop();
  std::error_code ec;
  std::filesystem::current_path(previous_cwd_, ec);
  std::filesystem::remove_all(root_, ec);
  shell::set_opener(nullptr);
}

void Bench::close_shop() {
  if (!shop_) return;
  shop_.reset();
  std::error_code ec;
  std::filesystem::current_path(root_, ec);
  std::filesystem::remove_all(root_ / "shop", ec);
}

std::vector<std::string> Bench::run(std::string_view input) {
  if (!shop_ || runs_on_shop_ >= runs_per_shop_) {
    close_shop();
    const std::filesystem::path shop = root_ / "shop";
    std::filesystem::remove_all(shop);
    std::filesystem::copy(template_dir_, shop, std::filesystem::copy_options::recursive);
    // Relative paths in the arguments (backup folders, saved files) land inside the shop.
    std::filesystem::current_path(shop);
    shop_ = std::make_unique<AppState>();
    setup_app(*shop_, shop);
    runs_on_shop_ = 0;
  }
  ++runs_on_shop_;
  std::vector<std::string> answers;
  for (const FuzzCall& call : split_input(input)) {
    if (call.args_text.empty()) {
      const Json args = Json::object();
      answers.push_back(run_call_text(*shop_, call.name, &args));
      continue;
    }
    auto args = parse_json(call.args_text);
    if (!args) {
      answers.push_back(dump_json(Json{{"error", fmt::format("Corps JSON invalide : {}", args.error())}}));
      continue;
    }
    answers.push_back(run_call_text(*shop_, call.name, &*args));
  }
  if (runs_on_shop_ >= runs_per_shop_) close_shop();
  return answers;
}

}  // namespace orv::fuzz
