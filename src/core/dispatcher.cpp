/*
 * Runs a named command and turns its outcome into a JSON answer. dispatch_command_text looks the
 * name up, records the command as running on this thread, calls its body and converts exceptions
 * to failures; dispatch_command parses the resulting text into a value. The envelope functions
 * wrap either form under "ok" or "error". During a body, may_reach_marketplace consults the
 * running command and enters it in a mutex-guarded list shared by the threads.
 */
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "core/command.h"

namespace orv {
namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

}  // namespace detail

namespace {

// Per thread, so commands running side by side do not see each other; null outside a body.
thread_local const Command* running = nullptr;

// Keeps the running command for the life of its body.
struct Running {
  const Command* before;
  // Saving the previous pointer lets a command dispatched from inside another give the outer one
  // back on exit, also when the inner body throws.
  explicit Running(const Command* now) : before(std::exchange(running, now)) {}
  ~Running() { running = before; }
};

struct Callers {
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> seen;
};

Callers& callers() {
  static Callers c;
  return c;
}

}  // namespace

const Command* running_command() { return running; }

bool may_reach_marketplace() {
  const Command* cmd = running;
  if (cmd == nullptr) return true;
  {
    // This block ends before the message below is printed, so the lock is not held during output.
    // A name is entered once, however often its command asks.
    Callers& c = callers();
    std::lock_guard lock(c.mu);
    bool known = false;
    for (const auto& [name, marked] : c.seen) known = known || name == cmd->name;
    if (!known) c.seen.emplace_back(std::string(cmd->name), cmd->waits_on_marketplace);
  }
  if (!cmd->waits_on_marketplace) {
    fmt::print(stderr, "[Orvanta] la commande {} appelle le serveur sans être marquée comme l'attendant\n", cmd->name);
    std::fflush(stderr);
  }
  return cmd->waits_on_marketplace;
}

std::vector<std::pair<std::string, bool>> marketplace_callers() {
  Callers& c = callers();
  std::lock_guard lock(c.mu);
  // Copied while the lock is held, since another thread may append right afterwards.
  return c.seen;
}

std::optional<TextAnswer> dispatch_command_text(const CommandIndex& table, AppState& app, const Call& call) {
  const Command* cmd = table.find(call.name);
  if (cmd == nullptr) return std::nullopt;
  Running now(cmd);
  // A body that throws has failed abnormally; the database guard it held has already marked the
  // lock broken on the way out. The caller still gets an answer rather than a dead call.
  try {
    return cmd->run(app, call);
  } catch (const std::exception& e) {
    return TextAnswer(fail(e.what()));
  } catch (...) {
    return TextAnswer(fail("unknown failure"));
  }
}

std::optional<Answer> dispatch_command(const CommandIndex& table, AppState& app, const Call& call) {
  auto text = dispatch_command_text(table, app, call);
  if (!text) return std::nullopt;
  if (!*text) return Answer(fail(std::move(*text).error()));
  // The body's text must be JSON: this parse runs outside the handlers in dispatch_command_text,
  // so its exception would reach the caller.
  return Answer(Json::parse(**text));
}

Json answer_envelope(std::string_view name, std::optional<Answer> answer) {
  Json out = Json::object();
  if (!answer) {
    out["error"] = fmt::format("Command {} not found", name);
  } else if (*answer) {
    out["ok"] = std::move(**answer);
  } else {
    out["error"] = std::move(*answer).error();
  }
  return out;
}

std::string answer_envelope_text(std::string_view name, const std::optional<TextAnswer>& answer) {
  std::string out;
  if (answer && *answer) {
    out.reserve((*answer)->size() + 8);
    out += "{\"ok\":";
    out += **answer;
    out += '}';
    return out;
  }
  out = "{\"error\":";
  write_json_string(out, answer ? answer->error() : fmt::format("Command {} not found", name));
  out += '}';
  return out;
}

std::string answer_envelope_text(std::string_view name, std::optional<TextAnswer>&& answer) {
  if (!answer || !*answer) return answer_envelope_text(name, std::as_const(answer));
  // Takes over the body's string and shifts it by six characters instead of filling a second one:
  // [1] becomes {"ok":[1]}.
  std::string out = std::move(**answer);
  out.insert(0, "{\"ok\":");
  out += '}';
  return out;
}

}  // namespace orv
