// The desktop window: one web view over the embedded front end, the command bridge and the
// window's services. The web-view backend (GTK 3 + WebKitGTK in gtk/) is a module of its own,
// loaded only when the window opens (window_module.h), so that `call` and `serve` start without
// binding the toolkit's libraries; it answers through the DesktopModule table below. Everything
// else in the shell is shared.
//
// The bridge: before the page runs, the window defines
//   window.__orvanta_ipc.invoke(name, args) → Promise
// which settles with the command's JSON result or rejects with its error text. Calls are taken
// only from the app's own page and handed to the call scheduler, whose answers come back to the
// main thread; no command runs on the main thread. Names beginning "plugin:" go to the shell's
// operations (shell_operations.h), never to the command table.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/shell_context.h"
#include "shell/shell_operations.h"

namespace orv::shell {

struct DesktopRun {
  const ShellContext* context = nullptr;
  // Hands one page call to the program's call scheduler (app/call_scheduler.h): `done` gets its
  // answer, {"ok": …} or {"error": …}, on one of the scheduler's threads, never the main one. The
  // scheduler runs the program's start-up step first, on its writer, before any call.
  std::function<void(std::string name, Json args, std::function<void(std::string answer)> done)> submit;
  // Runs `work` on the scheduler's writer, after the calls handed to it before and before those
  // handed after (the restart's hand-over).
  std::function<void(std::function<void()> work)> on_writer;
  // Opener, restart and updater; the window adds its dialogs, its worker threads and the page's
  // progress events.
  ShellServices services;
  // Where the web view keeps the page's local storage.
  std::filesystem::path web_data_dir;
};

// What the window's module hands the program. C++ types cross between the two, so the module is
// only ever the one built with the program (it travels inside the program file).
struct DesktopModule {
  // The program version the module was built for.
  const char* version;
  // False, with the reason, when no window can be shown (no display).
  bool (*available)(std::string* why);
  // Opens the window and runs the event loop until the window is closed. Fails when the window
  // cannot be created.
  Result<void> (*run)(DesktopRun run);
};

// The module's one exported symbol: extern "C" const DesktopModule* orvanta_window_module().
inline constexpr const char* kDesktopModuleEntry = "orvanta_window_module";

}  // namespace orv::shell
