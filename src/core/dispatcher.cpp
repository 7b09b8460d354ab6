#include <exception>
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

std::optional<TextAnswer> dispatch_command_text(const CommandIndex& table, AppState& app, const Call& call) {
  const Command* cmd = table.find(call.name);
  if (cmd == nullptr) return std::nullopt;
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
  std::string out = std::move(**answer);
  out.insert(0, "{\"ok\":");
  out += '}';
  return out;
}

}  // namespace orv
