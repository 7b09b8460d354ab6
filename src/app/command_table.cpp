#include "app/command_table.h"

#include "core/startup_commands.h"
#include "shell/print_commands.h"

namespace orv {
namespace {

// One row per command: name, body, then the JSON key of each named argument in order.
// Each module keeps its rows together under its own heading.
constexpr auto kCommands = make_command_list(std::array{
    // ---- start-up
    command<"get_startup_status", get_startup_status>(),
    command<"health_check", health_check>(),
    // ---- printing and PDF export (shell)
    command<"save_pdf", save_pdf, "path", "bytes">(),
    command<"print_html", print_html, "html">(),
});

constexpr CommandIndex kIndex = kCommands.index();

}  // namespace

const CommandIndex& command_table() { return kIndex; }

Json run_call(AppState& app, std::string_view name, const Json* args) {
  return answer_envelope(name, dispatch_command(kIndex, app, Call{name, args}));
}

std::string run_call_text(AppState& app, std::string_view name, const Json* args) {
  return answer_envelope_text(name, dispatch_command_text(kIndex, app, Call{name, args}));
}

}  // namespace orv
