// The command table: one row per command binding its exact name, the JSON keys of its named
// arguments and its body. Everything between the call and the body (finding the command,
// handing over managed state, decoding each argument, encoding the answer) is done here, once,
// for every command:
//
//   command<"get_client", get_client, "id">()
//
// where `Result<Client> get_client(DbState& db, int64_t id)`. A body's first parameter may be a
// managed state (DbState& for "db", StartupState& for "state"); every other parameter is a named
// argument, decoded with its Codec from the key given at the same position.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/codec.h"
#include "core/json.h"
#include "core/result.h"

namespace orv {

// One call as a front door hands it over. `args` is null when the call carried raw bytes.
struct Call {
  std::string_view name;
  const Json* args;
};

// A command's answer as a JSON value (tests, callers that look inside), or as the JSON text the
// front doors send (written straight from the result, no tree in between).
using Answer = Result<Json>;
using TextAnswer = Result<std::string>;

struct Command {
  std::string_view name;
  TextAnswer (*run)(AppState&, const Call&);
  bool uses_database = true;  // its body is handed the database (a DbState)
  // Marked as a read: it writes nothing, the permission gate's reads included, so that serve may
  // run it on a read-only connection of its own beside the writer.
  bool reads_only = false;
  // Marked as waiting on the marketplace server (up to its 30 s time-out a request): it runs
  // beside the writer, taking the database only for its own short steps.
  bool waits_on_marketplace = false;
  // Marked as long work that holds the writer's connection only for its short steps (it reads on
  // a connection of its own): it runs beside the writer too.
  bool beside_writer = false;
  // Marked as the till's: it keeps a place of its own in the front doors' queues.
  bool till = false;
};

// The mark of a read in the table: reads(command<"get_client", get_client, "id">()).
constexpr Command reads(Command c) {
  c.reads_only = true;
  return c;
}
// The other marks, written the same way.
constexpr Command marketplace(Command c) {
  c.waits_on_marketplace = true;
  return c;
}
constexpr Command beside_writer(Command c) {
  c.beside_writer = true;
  return c;
}
constexpr Command till(Command c) {
  c.till = true;
  return c;
}

// A string usable as a template argument (command names and argument keys).
template <size_t N>
struct Name {
  char text[N]{};
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

template <class F>
struct fn_traits;
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using ret = R;
  using args = std::tuple<A...>;
};

template <class A>
constexpr bool is_managed =
    std::is_same_v<std::remove_cvref_t<A>, DbState> || std::is_same_v<std::remove_cvref_t<A>, StartupState>;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string state_not_managed(std::string_view key, std::string_view command);

template <class T>
Result<T> decode_named(const Call& call, std::string_view command, std::string_view key) {
  if (call.args == nullptr) {
    return fail(invalid_args(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  const Json* value = nullptr;
  if (call.args->is_object()) {
    auto it = call.args->find(key);
    if (it != call.args->end()) value = &*it;
    // The reader keeps the first value of a repeated key; running with it would hide the other.
    if (value != nullptr && repeated_value(*call.args, key) != nullptr) {
      return fail(invalid_args(key, command, fmt::format("duplicate field `{}`", key)));
    }
  }
  if (value == nullptr) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return fail(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
    }
  }
  auto decoded = Codec<T>::decode(*value);
  if (!decoded) return fail(invalid_args(key, command, decoded.error()));
  return decoded;
}

template <class R>
TextAnswer to_answer(R&& result) {
  if (!result) return fail(std::move(result).error());
  using V = typename std::remove_cvref_t<R>::value_type;
  if constexpr (std::is_void_v<V>) {
    return std::string("null");
  } else if constexpr (std::is_same_v<V, JsonText> && !std::is_const_v<std::remove_reference_t<R>>) {
    // A text of tens of megabytes is handed on, not copied.
    return std::move(result->text);
  } else {
    std::string text;
    write_json<V>(text, *result);
    return text;
  }
}

template <Name Cmd, auto Body, class ArgTuple, Name... Keys>
struct Runner;

template <Name Cmd, auto Body, class... Ps, Name... Keys>
struct Runner<Cmd, Body, std::tuple<Ps...>, Keys...> {
  static constexpr bool kManaged = sizeof...(Ps) > 0 && is_managed<std::tuple_element_t<0, std::tuple<Ps..., void*>>>;
  static constexpr size_t kSkip = kManaged ? 1 : 0;
  static constexpr bool kUsesDatabase =
      kManaged && std::is_same_v<std::remove_cvref_t<std::tuple_element_t<0, std::tuple<Ps..., void*>>>, DbState>;
  static_assert(sizeof...(Ps) - kSkip == sizeof...(Keys), "a command row names one key per named argument");

  static TextAnswer run(AppState& app, const Call& call) {
    if constexpr (kManaged) {
      using M = std::remove_cvref_t<std::tuple_element_t<0, std::tuple<Ps...>>>;
      if constexpr (std::is_same_v<M, DbState>) {
        if (!app.db) return fail(state_not_managed("db", Cmd.view()));
        return run_named(*app.db, call, std::make_index_sequence<sizeof...(Keys)>{});
      } else {
        if (!app.startup) return fail(state_not_managed("state", Cmd.view()));
        return run_named(*app.startup, call, std::make_index_sequence<sizeof...(Keys)>{});
      }
    } else {
      return run_named_plain(call, std::make_index_sequence<sizeof...(Keys)>{});
    }
  }

 private:
  template <size_t I>
  using NamedType = std::remove_cvref_t<std::tuple_element_t<I + kSkip, std::tuple<Ps...>>>;

  template <size_t... I>
  static Result<std::tuple<NamedType<I>...>> decode_all(const Call& call, std::index_sequence<I...>) {
    [[maybe_unused]] constexpr std::array<std::string_view, sizeof...(Keys)> keys{Keys.view()...};
    std::tuple<std::optional<NamedType<I>>...> slots;
    std::optional<std::string> error;
    auto one = [&]<size_t J>() {
      if (error) return;
      auto r = decode_named<NamedType<J>>(call, Cmd.view(), keys[J]);
      if (r) {
        std::get<J>(slots).emplace(std::move(*r));
      } else {
        error = std::move(r).error();
      }
    };
    (one.template operator()<I>(), ...);
    (void)one;
    if (error) return fail(std::move(*error));
    return std::tuple<NamedType<I>...>{std::move(*std::get<I>(slots))...};
  }

  template <class M, size_t... I>
  static TextAnswer run_named(M& managed, const Call& call, std::index_sequence<I...> seq) {
    auto decoded = decode_all(call, seq);
    if (!decoded) return fail(std::move(decoded).error());
    return to_answer(Body(managed, std::move(std::get<I>(*decoded))...));
  }

  template <size_t... I>
  static TextAnswer run_named_plain(const Call& call, std::index_sequence<I...> seq) {
    auto decoded = decode_all(call, seq);
    if (!decoded) return fail(std::move(decoded).error());
    return to_answer(Body(std::move(std::get<I>(*decoded))...));
  }
};

}  // namespace detail

template <Name Cmd, auto Body, Name... Keys>
constexpr Command command() {
  using Args = typename detail::fn_traits<decltype(Body)>::args;
  using Run = detail::Runner<Cmd, Body, Args, Keys...>;
  return Command{Cmd.view(), &Run::run, Run::kUsesDatabase};
}

// Names are grouped by length so that finding one compares only names of its length; the groups
// are laid out when the program is built.
inline constexpr size_t kMaxCommandName = 64;

struct CommandIndex {
  std::span<const Command> commands;          // sorted by (length, name)
  std::span<const uint16_t> first_of_length;  // kMaxCommandName + 2 entries

  const Command* find(std::string_view name) const {
    if (name.size() > kMaxCommandName) return nullptr;
    for (size_t i = first_of_length[name.size()]; i < first_of_length[name.size() + 1]; ++i) {
      if (std::memcmp(commands[i].name.data(), name.data(), name.size()) == 0) return &commands[i];
    }
    return nullptr;
  }
};

template <size_t N>
struct CommandList {
  std::array<Command, N> sorted{};
  std::array<uint16_t, kMaxCommandName + 2> first_of_length{};

  constexpr CommandIndex index() const { return {sorted, first_of_length}; }
};

template <size_t N>
consteval CommandList<N> make_command_list(std::array<Command, N> rows) {
  CommandList<N> list;
  std::sort(rows.begin(), rows.end(), [](const Command& a, const Command& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].name.empty() || rows[i].name.size() > kMaxCommandName) throw "command name length out of range";
    if (i > 0 && rows[i].name == rows[i - 1].name) throw "command listed twice";
    list.sorted[i] = rows[i];
  }
  size_t k = 0;
  for (size_t len = 0; len <= kMaxCommandName + 1; ++len) {
    while (k < N && rows[k].name.size() < len) ++k;
    list.first_of_length[len] = static_cast<uint16_t>(k);
  }
  return list;
}

// Runs one call. Returns no answer when no command has the name (the front door answers
// "Command {} not found"); otherwise the body's JSON result or its error text.
std::optional<TextAnswer> dispatch_command_text(const CommandIndex& table, AppState& app, const Call& call);

// The command whose body runs on this thread now, or null outside any body.
const Command* running_command();
// Told by the marketplace client before each request: the command it runs for is remembered
// (see marketplace_callers). A command that is not marked as waiting on the marketplace is refused
// the request (false): it would hold the writer, or a read lane, for as long as the server takes.
bool may_reach_marketplace();
// The names of the commands that have reached the marketplace client in this process, each with
// whether it was marked, in the order first seen.
std::vector<std::pair<std::string, bool>> marketplace_callers();
// The same, with the result read back as a JSON value.
std::optional<Answer> dispatch_command(const CommandIndex& table, AppState& app, const Call& call);

// {"ok": <result>} or {"error": "<text>"}, the one-line answer of the front doors.
Json answer_envelope(std::string_view name, std::optional<Answer> answer);
std::string answer_envelope_text(std::string_view name, const std::optional<TextAnswer>& answer);
// The same, wrapping a successful answer's own text in place rather than copying it.
std::string answer_envelope_text(std::string_view name, std::optional<TextAnswer>&& answer);

}  // namespace orv
