// Native GTK dialogs for the page: file choosers, message and confirmation boxes, and the page's
// own alert() and confirm(), all shown without a nested event loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/dialogs.h"

namespace orv::shell::gtk {

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  void open(const OpenDialogRequest& request, std::function<void(std::optional<std::string>)> done) override;
  void save(const SaveDialogRequest& request, std::function<void(std::optional<std::string>)> done) override;
  void message(const MessageRequest& request, std::function<void()> done) override;
  void confirm(const MessageRequest& request, std::function<void(bool)> done) override;

  // The web view's "script-dialog" handler: alert, confirm and leave-page boxes become native
  // boxes; the page's script waits for the answer while the event loop goes on.
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);

 private:
  GtkWindow* parent_;
};

}  // namespace orv::shell::gtk
