// The window's smoke run, for the test that starts the real program under Xvfb: with
// ORVANTA_SMOKE_REPORT=<file> the window loads either a small page of its own that calls the core
// through the bridge (the default) or, with ORVANTA_SMOKE_PAGE=app, the real front end; the answer
// shown in the page is written to <file> as JSON and the program quits. Links opened meanwhile are
// recorded instead of being handed to the system, and the boxes the page opens are answered as a
// user would. ORVANTA_SMOKE_PAGE=restart first has the page restart the program through the
// bridge; the new process then runs the usual page. ORVANTA_SMOKE_SNAPSHOT=<file.png> also keeps
// a picture of the window. ORVANTA_SMOKE_PAGE=long has the page run a backup (into the data folder)
// and a health check while it asks the core something every 20 ms; ORVANTA_SMOKE_PAGE=sale has it
// send a counter sale while a backup copies the file, and tells which was answered first. Every report gives the main
// loop's longest stretch without an iteration ("mainLoopLongestGapMs").
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/opener.h"
#include "shell/serve.h"

namespace orv::shell::gtk {

class Smoke {
 public:
  static std::unique_ptr<Smoke> from_environment();

  // The page to load instead of the app's, if any.
  std::optional<std::string> page_uri() const;
  // The smoke page's own files, under "/__smoke__/".
  std::optional<StaticFile> asset(std::string_view path) const;
  void note_call(std::string_view name) { calls_.emplace_back(name); }
  // On the main thread, as the answer of a core call goes to the page.
  void note_answer(std::string_view name);
  Opener* opener() { return &recorder_; }

  // Watches the page until it has answered (or a time limit passes), then ends the event loop.
  void start(WebKitWebView* view, GtkWindow* window);
  int exit_status() const { return exit_status_; }

 private:
  class Recorder final : public Opener {
   public:
    Result<void> open(const std::string& target) override {
      opened.push_back(target);
      return {};
    }
    std::vector<std::string> opened;
  };

  static void on_title(WebKitWebView* view, GParamSpec*, gpointer self);
  static gboolean on_poll(gpointer self);
  static gboolean on_timeout(gpointer self);
  static gboolean on_tick(gpointer self);
  static gboolean on_dialogs(gpointer self);
  void read_answer();
  void hold_backup_copy();
  void finish(std::string answer, bool timed_out);
  void quit();

  std::string report_path_;
  std::string snapshot_path_;
  bool app_page_ = false;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  bool done_ = false;
  bool reading_ = false;
  int exit_status_ = 0;
  std::vector<std::string> calls_;
  std::vector<std::string> dialogs_;
  std::string save_folder_ = "/tmp";
  bool restarted_ = false;
  bool restart_first_ = false;
  bool long_work_ = false;
  bool sale_during_backup_ = false;
  struct BackupHold {
    std::mutex mutex;
    std::condition_variable released;
    bool sale_answered = false;
    std::string ended_by;  // "vente" or "délai"; empty while the copy was never held
  };
  std::shared_ptr<BackupHold> hold_ = std::make_shared<BackupHold>();
  gint64 last_tick_ = 0;
  gint64 longest_gap_us_ = 0;
  Recorder recorder_;
};

}  // namespace orv::shell::gtk
