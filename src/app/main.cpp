// The program's three front doors, all over the same command table:
//   orvanta                                   the desktop window
//   orvanta serve [--port N] [--data-dir DIR] the same page and calls over HTTP on 127.0.0.1
//   orvanta call [--data-dir DIR] <command> [<json-args>]   one call, one line of JSON
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_table.h"
#include "app/startup.h"
#include "core/json.h"
#include "shell/serve.h"

namespace {

constexpr int kUsage = 2;

int usage(std::string_view why) {
  fmt::print(stderr,
             "{}\nusage: orvanta [serve [--port N] [--data-dir DIR] | call [--data-dir DIR] <command> [<json-args>]]\n",
             why);
  return kUsage;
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

int run_call_mode(int argc, char** argv) {
  std::string why;
  auto o = parse_options(argc, argv, 2, false, &why);
  if (!o) return usage(why);
  if (o->rest.empty() || o->rest.size() > 2) return usage("call attend un nom de commande et, au plus, ses arguments JSON");
  const std::string& name = o->rest[0];
  orv::Json args = orv::Json::object();
  if (o->rest.size() == 2) {
    auto parsed = orv::parse_json(o->rest[1]);
    if (!parsed) return usage(fmt::format("arguments JSON invalides : {}", parsed.error()));
    args = std::move(*parsed);
  }
  orv::AppState app;
  orv::setup_app(app, orv::resolve_data_dir(o->data_dir));
  orv::Json answer = orv::run_call(app, name, &args);
  std::cout << orv::dump_json(answer) << std::endl;
  return answer.contains("ok") ? 0 : 1;
}

int run_serve_mode(int argc, char** argv) {
  std::string why;
  auto o = parse_options(argc, argv, 2, true, &why);
  if (!o) return usage(why);
  if (!o->rest.empty()) return usage(fmt::format("argument inattendu : {}", o->rest[0]));
  orv::AppState app;
  orv::setup_app(app, orv::resolve_data_dir(o->data_dir));
  orv::shell::ServeHandlers handlers;
  handlers.call = [&app](std::string_view name, const orv::Json* args) { return orv::run_call(app, name, args); };
  orv::shell::ServeServer server(std::move(handlers));
  if (!server.bind(o->port.value_or(0), &why)) {
    fmt::print(stderr, "{}\n", why);
    return 1;
  }
  std::cout << server.address() << std::endl;
  server.listen();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    std::string mode = argv[1];
    if (mode == "call") return run_call_mode(argc, argv);
    if (mode == "serve") return run_serve_mode(argc, argv);
    return usage(fmt::format("mode inconnu : {}", mode));
  }
  return usage("cette version n'a pas de fenêtre ; utilisez « orvanta serve »");
}
