// The shell's own operations, which the page calls through the same channel as commands but which
// never reach the command table. Names and arguments (what the page sends → what it receives):
//
//   plugin:opener|open            {url} (http, https, mailto, tel) or {path} (absolute) → null
//   plugin:dialog|open            {directory?, filters?: [{name, extensions}], title?, defaultPath?}
//                                 → the chosen path, or null when cancelled
//   plugin:dialog|save            {defaultPath?, filters?, title?} → the chosen path, or null
//   plugin:dialog|message         {message, title?, kind?: "info"|"warning"|"error"} → null once closed
//   plugin:dialog|confirm         {message, title?, kind?} → true or false
//   plugin:process|restart        {} → never answers: the program starts again (serve mode answers
//                                 null first, then starts again in place)
//   plugin:updater|check          {} → {version, currentVersion, date, body} or null
//   plugin:updater|download_and_install
//                                 {} → null once the offered update is installed; meanwhile the page
//                                 receives window events "orvanta:update-progress" whose detail is
//                                 {event: "Started", data: {contentLength}}, {event: "Progress",
//                                 data: {chunkLength}} and {event: "Finished"} (download complete)
//
// Every failure is a text. Where a service is missing (serve mode has no dialogs, the page draws
// its own, and installs no update) the operation fails with a text saying so.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/dialogs.h"
#include "shell/opener.h"
#include "shell/updater.h"

namespace orv::shell {

inline constexpr std::string_view kShellOperationPrefix = "plugin:";
inline bool is_shell_operation(std::string_view name) { return name.starts_with(kShellOperationPrefix); }

// The window event name of the updater's progress.
inline constexpr std::string_view kUpdateProgressEvent = "orvanta:update-progress";

using Reply = std::function<void(Result<Json>)>;

struct ShellServices {
  Opener* opener = nullptr;                // the installed opener() when null
  Dialogs* dialogs = nullptr;              // none: dialog operations fail
  std::function<Result<void>()> restart;   // none: restart fails
  std::shared_ptr<const Updater> updater;  // none: update operations fail
  bool install_updates = true;
  // Progress of an update download, for the page.
  std::function<void(const Json& event)> update_event;
  // Runs slow work (network) away from the caller and hands the result back on the caller's
  // thread. Empty: the work runs inline.
  std::function<void(std::function<Result<Json>()> work, Reply reply)> run_blocking;
};

class ShellOperations {
 public:
  explicit ShellOperations(ShellServices services);

  // Answers through `reply` exactly once (never, for a restart that succeeds), possibly later.
  void run(std::string_view name, const Json& args, Reply reply);

  // For callers that need the answer at once (serve mode): {"ok": …} or {"error": …}.
  Json run_now(std::string_view name, const Json& args);

 private:
  void blocking(std::function<Result<Json>()> work, Reply reply);

  ShellServices services_;
  struct UpdateState {
    std::mutex mu;
    std::optional<UpdateOffer> offer;
    std::atomic<bool> installing{false};
  };
  std::shared_ptr<UpdateState> update_ = std::make_shared<UpdateState>();
};

}  // namespace orv::shell
