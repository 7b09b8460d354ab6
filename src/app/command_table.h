// The program's one command table (every command the front end can call).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace orv {

// Runs one call against the program's table: {"ok": …} or {"error": …}.
Json run_call(AppState& app, std::string_view name, const Json* args);
// The same answer as JSON text, as the front doors send it.
std::string run_call_text(AppState& app, std::string_view name, const Json* args);
// The answer before its envelope: the result's JSON text, the failure, or nothing for an unknown
// name (answer_envelope_text wraps it), for a front door that sends a long text on as it stands.
std::optional<TextAnswer> run_call_answer(AppState& app, std::string_view name, const Json* args);
// Whether a call may run beside the others instead of one at a time: its body is never handed the
// database (health_check, the start-up status, printing), or it waits on the marketplace server, or
// it is long work that reads on a connection of its own; the last two take the writer's connection
// only for their own short steps. An unknown name is answered without the database.
bool runs_beside_other_calls(std::string_view name);
// Whether the command is marked as waiting on the marketplace server (each request up to 30 s).
bool waits_on_marketplace(std::string_view name);
// Whether the command is marked as the till's (the counter sale, its session, its product search).
bool is_till_command(std::string_view name);
// Whether the command is marked as a read: it writes nothing, so serve runs it on a read-only
// connection of its own. False for an unknown name.
bool is_read_command(std::string_view name);
// Every command name of the table (for checks that must cover them all).
std::vector<std::string_view> command_names();

}  // namespace orv
