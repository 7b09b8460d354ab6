// The program's three front doors, all over the same command table:
//   orvanta                                   the desktop window
//   orvanta serve [--port N] [--data-dir DIR] the same page and calls over HTTP on 127.0.0.1
//   orvanta call [--data-dir DIR] <command> [<json-args>]   one call, one line of JSON
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_table.h"
#include "app/call_scheduler.h"
#include "app/startup.h"
#include "core/command.h"
#include "core/json.h"
#include "shell/assets.h"
#include "shell/desktop.h"
#include "shell/embedded_assets.h"
#include "shell/opener.h"
#include "shell/restart.h"
#include "shell/serve.h"
#include "shell/shell_context.h"
#include "shell/shell_operations.h"
#include "shell/updater.h"
#include "shell/window_module.h"

namespace {

constexpr int kUsage = 2;
// The window's page is one caller of the scheduler.
constexpr uint64_t kWindowCaller = 1;

int usage(std::string_view why) {
  fmt::print(stderr,
             "{}\nusage: orvanta [serve [--port N] [--data-dir DIR] | call [--data-dir DIR] <command> [<json-args>]]\n",
             why);
  return kUsage;
}

orv::shell::UpdaterSettings updater_settings(std::string marketplace) {
  while (marketplace.ends_with('/')) marketplace.pop_back();
  orv::shell::UpdaterSettings u;
  u.feed_url = marketplace + "/update/latest.json";
  u.public_key = ORVANTA_UPDATE_PUBKEY;
  u.current_version = ORVANTA_VERSION;
  u.program = orv::shell::program_path();
  u.platform = orv::shell::current_platform();
  return u;
}

struct Options {
  std::optional<std::string> data_dir;
  std::optional<int> port;
  std::vector<std::string> rest;
};

std::optional<Options> parse_options(int argc, char** argv, int from, bool allow_port, std::string* why) {
  Options o;
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" || (allow_port && a == "--port")) {
      if (i + 1 >= argc) {
        *why = fmt::format("{} attend une valeur", a);
        return std::nullopt;
      }
      std::string v = argv[++i];
      if (a == "--data-dir") {
        o.data_dir = v;
      } else {
        try {
          size_t used = 0;
          int p = std::stoi(v, &used);
          if (used != v.size() || p < 0 || p > 65535) throw std::out_of_range("port");
          o.port = p;
        } catch (...) {
          *why = fmt::format("port invalide : {}", v);
          return std::nullopt;
        }
      }
    } else if (a.starts_with("--data-dir=")) {
      o.data_dir = a.substr(11);
    } else {
      o.rest.push_back(a);
    }
  }
  return o;
}

// The pieces, one after another, on the standard output.
orv::Result<void> write_out(std::span<const std::string_view> parts) {
  std::vector<iovec> pending;
  for (std::string_view p : parts) {
    if (!p.empty()) pending.push_back({const_cast<char*>(p.data()), p.size()});
  }
  size_t at = 0;
  while (at < pending.size()) {
    const ssize_t n = ::writev(STDOUT_FILENO, pending.data() + at, static_cast<int>(pending.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return orv::fail(std::strerror(errno));
    for (size_t done = static_cast<size_t>(n); at < pending.size() && done > 0;) {
      iovec& v = pending[at];
      const size_t used = std::min(done, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + used;
      v.iov_len -= used;
      done -= used;
      if (v.iov_len == 0) ++at;
    }
  }
  return {};
}

int run_call_mode(int argc, char** argv) {
  std::string why;
  auto o = parse_options(argc, argv, 2, false, &why);
  if (!o) return usage(why);
  if (o->rest.empty() || o->rest.size() > 2)
    return usage("call attend un nom de commande et, au plus, ses arguments JSON");
  const std::string& name = o->rest[0];
  orv::Json args = orv::Json::object();
  if (o->rest.size() == 2) {
    auto parsed = orv::parse_json(o->rest[1]);
    if (!parsed) return usage(fmt::format("arguments JSON invalides : {}", parsed.error()));
    args = std::move(*parsed);
  }
  orv::AppState app;
  orv::setup_app(app, orv::resolve_data_dir(o->data_dir));
  auto answer = orv::run_call_answer(app, name, &args);
  // A command that needs the database the start could not open is answered the start's reason
  // (a base another program keeps locked, a full disk) rather than the missing state's.
  if (!app.db && answer && !*answer && answer->error() == orv::detail::state_not_managed("db", name)) {
    std::lock_guard lock(app.startup->mu);
    if (app.startup->error) answer = orv::TextAnswer(orv::fail(*app.startup->error));
  }
  const bool ok = answer && *answer;
  // A list of tens of megabytes goes out as it came, inside its envelope, without a copy.
  const std::string error = ok ? std::string() : orv::answer_envelope_text(name, answer);
  const std::string_view parts[] = {ok ? std::string_view("{\"ok\":") : std::string_view(error),
                                    ok ? std::string_view(**answer) : std::string_view(),
                                    ok ? std::string_view("}\n") : std::string_view("\n")};
  if (auto written = write_out(parts); !written) {
    fmt::print(stderr, "écriture de la réponse impossible : {}\n", written.error());
    return 1;
  }
  return ok ? 0 : 1;
}

// A restart in place comes back on the same port; binding may wait for the old socket's last
// moments.
bool bind_serve(orv::shell::ServeServer& server, int port, bool restarted, std::string* why) {
  for (int attempt = 0;; ++attempt) {
    if (server.bind(port, why)) return true;
    if (!restarted || attempt >= 50) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int serve(const std::optional<std::string>& data_dir_option, std::optional<int> port) {
  const std::filesystem::path data_dir = orv::resolve_data_dir(data_dir_option);
  const std::optional<std::string> handed_over = orv::shell::take_handed_over_token();
  const std::optional<int> handed_socket = orv::shell::take_handed_over_socket();
  orv::AppState app;
  orv::setup_app(app, data_dir);
  static const orv::shell::AssetTable assets(orv::shell::embedded_assets());
  // In a browser there is no window to own dialogs (the page draws its own) and no program file
  // to replace; the restart starts serve again in place, on the same address and token.
  orv::shell::ServeServer* running = nullptr;
  orv::shell::ShellServices services;
  services.updater = std::make_shared<orv::shell::Updater>(updater_settings(orv::shell::marketplace_url()));
  services.install_updates = false;
  services.restart = [&running, data_dir]() -> orv::Result<void> {
    TRY(orv::shell::check_restart_possible());
    orv::shell::ServeServer& server = *running;
    server.hand_over_after_answer([&server, data_dir] {
      auto failed = orv::shell::restart_serve(server.listening_socket(), server.port(), server.token(), data_dir);
      // The port stays this process's: serving goes on there, the staged restore waiting for the
      // next start.
      fmt::print(stderr, "{}\n", failed.error());
      server.resume_after_failed_hand_over();
    });
    return {};
  };
  auto operations = std::make_shared<orv::shell::ShellOperations>(std::move(services));

  orv::shell::ServeHandlers handlers;
  handlers.scheduler = orv::program_scheduler(app);
  handlers.asset = [](std::string_view path, bool brotli_accepted) {
    return brotli_accepted ? assets.find_compressed(path) : assets.find(path);
  };
  handlers.shell_operation = [operations](std::string_view name, const orv::Json& args) {
    return operations->run_now(name, args);
  };
  handlers.content_security_policy = orv::shell::content_security_policy(orv::shell::marketplace_url());
  orv::shell::ServeServer server(std::move(handlers), handed_over.value_or(""));
  running = &server;
  std::string why;
  if (handed_socket ? !server.adopt(*handed_socket, &why)
                    : !bind_serve(server, port.value_or(0), handed_over.has_value(), &why)) {
    fmt::print(stderr, "{}\n", why);
    return 1;
  }
  // Whoever read the address of the first start already has it; the restarted one says so on the
  // error output only.
  if (handed_over) {
    fmt::print(stderr, "[Orvanta] redémarré sur {}\n", server.address().substr(0, server.address().find('?')));
  } else {
    std::cout << server.address() << std::endl;
  }
  server.listen();
  return 0;
}

int run_serve_mode(int argc, char** argv) {
  std::string why;
  auto o = parse_options(argc, argv, 2, true, &why);
  if (!o) return usage(why);
  if (!o->rest.empty()) return usage(fmt::format("argument inattendu : {}", o->rest[0]));
  return serve(o->data_dir, o->port);
}

// ---- the window (no argument)

constexpr int kFatal = 101;

[[noreturn]] void fatal(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  std::fflush(stderr);
  std::exit(kFatal);
}

#ifdef ORVANTA_HAVE_WINDOW
// The shell context (configuration, front-end files) is built on a thread of its own with a
// large stack, as the window's start-up expects; the main thread only waits for it.
orv::shell::ShellContext build_context_off_main_thread() {
  struct Job {
    orv::Result<orv::shell::ShellContext> context = orv::fail("le contexte n'a pas été construit");
  } job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_t thread;
  auto body = [](void* p) -> void* {
    pthread_setname_np(pthread_self(), "shell-context");
    auto* j = static_cast<Job*>(p);
    try {
      j->context = orv::shell::build_shell_context(orv::shell::embedded_assets());
    } catch (const std::exception& e) {
      j->context = orv::fail(e.what());
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context)
    fatal(fmt::format("[Orvanta] le contexte généré a échoué pendant sa création : {}", job.context.error()));
  return std::move(*job.context);
}
#endif

int run() {
#ifdef ORVANTA_HAVE_WINDOW
  // GTK and WebKitGTK are bound here, and only here: the other front doors never load them.
  auto module = orv::shell::load_desktop_module(orv::shell::embedded_desktop_module());
  if (!module) fatal(fmt::format("erreur lors du lancement de Orvanta : {}", module.error()));
  const orv::shell::DesktopModule& window = **module;
  std::string why;
  if (!window.available(&why)) {
    if (std::getenv("ORVANTA_SMOKE_REPORT")) fatal(fmt::format("erreur lors du lancement de Orvanta : {}", why));
    fmt::print(stderr, "Pas d'affichage : démarrage en mode serveur.\n");
    return serve(std::nullopt, std::nullopt);
  }
  // The services, the setup step and the dispatcher, then the context, then the shell.
  orv::AppState app;
  orv::shell::DesktopRun desktop;
  desktop.services.restart = [] { return orv::shell::restart_process(); };
  const std::filesystem::path data_dir = orv::resolve_data_dir(std::nullopt);
  // The start-up step runs on the scheduler's writer while the window opens: no call is handled
  // before it returns, and the main thread never waits for it.
  std::shared_ptr<orv::CallScheduler> scheduler =
      orv::program_scheduler(app, [&app, data_dir] { orv::setup_app(app, data_dir); });
  desktop.submit = [scheduler](std::string name, orv::Json args, std::function<void(std::string)> done) {
    scheduler->submit_call(kWindowCaller, std::move(name), std::move(args), std::move(done));
  };
  desktop.on_writer = [scheduler](std::function<void()> work) {
    orv::CallScheduler::Job job;
    job.run = [work = std::move(work)](const orv::CallScheduler::Runner&) { work(); };
    (void)scheduler->submit(orv::CallScheduler::Lane::writer, kWindowCaller, false, std::move(job));
  };
  desktop.web_data_dir = data_dir;

  const orv::shell::ShellContext context = build_context_off_main_thread();
  desktop.context = &context;
  desktop.services.updater = std::make_shared<orv::shell::Updater>(updater_settings(context.marketplace_url));

  auto ran = window.run(std::move(desktop));
  if (!ran) fatal(fmt::format("erreur lors du lancement de Orvanta : {}", ran.error()));
  return 0;
#else
  if (std::getenv("ORVANTA_SMOKE_REPORT"))
    fatal("erreur lors du lancement de Orvanta : cette version n'a pas de fenêtre");
  fmt::print(stderr, "Cette version n'a pas de fenêtre : démarrage en mode serveur.\n");
  return serve(std::nullopt, std::nullopt);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  orv::shell::remember_command_line(argc, argv);
  if (argc >= 2) {
    std::string mode = argv[1];
    if (mode == "call") return run_call_mode(argc, argv);
    if (mode == "serve") return run_serve_mode(argc, argv);
    return usage(fmt::format("mode inconnu : {}", mode));
  }
  return run();
}
