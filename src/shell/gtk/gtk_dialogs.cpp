/*
 * Each request builds a GTK dialog, shows it and returns at once; the answer arrives later through
 * the dialog's "response" signal. The caller's callback travels as a heap copy in the signal's
 * user data, and the response handler takes it back, closes the dialog, then calls it. File
 * requests go through show_chooser and on_chooser_response, text boxes through show_box and
 * on_box_response. The page's script dialogs join the same box path, with the WebKit dialog held
 * until the answer comes.
 */
#include "shell/gtk/gtk_dialogs.h"

#include <filesystem>
#include <memory>

namespace orv::shell::gtk {
namespace {

// "pdf" → "*.[pP][dD][fF]": GTK 3 patterns are case-sensitive, file names on a shop's disk are not.
std::string pattern_for(const std::string& ext) {
  std::string p = "*.";
  // The unsigned type matters: isalpha, tolower and toupper are undefined for negative values,
  // which a plain char may hold for non-ASCII bytes.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Inside brackets a glob character stands for itself, so "a*" gives "*.[aA][*]" and matches
      // only names that really end in an asterisk.
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const std::optional<std::vector<DialogFilter>>& filters) {
  if (!filters) return;
  for (const DialogFilter& f : *filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // A lone "*" means any file and must bypass pattern_for, which would turn it into "*.[*]".
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
      } else {
        gtk_file_filter_add_pattern(filter, pattern_for(ext).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

using PathDone = std::function<void(std::optional<std::string>)>;

// Any response but accept, such as cancel or closing the window, leaves `path` empty, and so does
// a choice that has no local file name.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PathDone> done(static_cast<PathDone*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  // Drops the reference created with the chooser. The path is already copied, so the callback runs
  // with the chooser released and may open another one.
  g_object_unref(dialog);
  (*done)(path);
}

// Takes over the caller's reference to `chooser` and returns while it is still open;
// on_chooser_response releases both the chooser and the callback.
void show_chooser(GtkFileChooserNative* chooser, PathDone done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), new PathDone(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// An optional without a value equals no string, so a missing kind ends up as info, like an unknown
// one.
GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

using AnswerDone = std::function<void(bool)>;

// The box is destroyed before the callback runs, so a callback that opens another box does not
// stack it on this one. Escape or the window's close button sends a response other than OK and
// counts as false.
void on_box_response(GtkDialog* box, gint response, gpointer data) {
  std::unique_ptr<AnswerDone> done(static_cast<AnswerDone*>(data));
  gtk_widget_destroy(GTK_WIDGET(box));
  (*done)(response == GTK_RESPONSE_OK);
}

// A modal box answering `done` with true for "OK"; with `ask`, "Annuler" is offered too.
void show_box(GtkWindow* parent, const std::string& title, const std::string& text, GtkMessageType type, bool ask,
              AnswerDone done) {
  // `ask` wins over `type`: a confirmation of kind "error" still gets the question type. The text
  // is passed as an argument to "%s", so a percent sign in it is shown as it is.
  GtkWidget* box =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             ask ? GTK_MESSAGE_QUESTION : type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  if (ask) gtk_dialog_add_button(GTK_DIALOG(box), "_Annuler", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
  // Must follow the adding of the OK button, because GTK looks for an existing button with this
  // response.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  g_signal_connect(box, "response", G_CALLBACK(on_box_response), new AnswerDone(std::move(done)));
  gtk_widget_show(box);
}

std::string title_or_product(const std::optional<std::string>& title) { return title.value_or("MiravexBelvano"); }

}  // namespace

void GtkDialogs::open(const OpenDialogRequest& request, PathDone done) {
  bool folder = request.directory.value_or(false);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title ? request.title->c_str() : (folder ? "Choisir un dossier" : "Choisir un fichier"), parent_,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Choisir", "_Annuler");
  // Filters describe file names, so a folder choice ignores them.
  if (!folder) add_filters(GTK_FILE_CHOOSER(chooser), request.filters);
  if (request.default_path && !request.default_path->empty()) {
    std::error_code ec;
    // With the error code, a path that is missing or unreadable yields false instead of throwing,
    // and is then treated as a file.
    if (std::filesystem::is_directory(*request.default_path, ec)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.default_path->c_str());
    } else {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), request.default_path->c_str());
    }
  }
  show_chooser(chooser, std::move(done));
}

void GtkDialogs::save(const SaveDialogRequest& request, PathDone done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(request.title ? request.title->c_str() : "Enregistrer", parent_,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer", "_Annuler");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  add_filters(GTK_FILE_CHOOSER(chooser), request.filters);
  if (request.default_path && !request.default_path->empty()) {
    // "/tmp/ventes/FAC.pdf" opens the folder "/tmp/ventes" with "FAC.pdf" in the name field; a
    // bare "FAC.pdf" sets only the name.
    std::filesystem::path proposed = *request.default_path;
    if (proposed.has_parent_path())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), proposed.parent_path().c_str());
    // The name is typed into the field rather than selected, since the file to save need not exist
    // yet.
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposed.filename().c_str());
  }
  show_chooser(chooser, std::move(done));
}

// The box's answer is dropped: pressing OK and closing the box both complete the message.
void GtkDialogs::message(const MessageRequest& request, std::function<void()> done) {
  show_box(parent_, title_or_product(request.title), request.message, message_type(request.kind), false,
           [done = std::move(done)](bool) { done(); });
}

void GtkDialogs::confirm(const MessageRequest& request, std::function<void(bool)> done) {
  show_box(parent_, title_or_product(request.title), request.message, message_type(request.kind), true,
           std::move(done));
}

gboolean GtkDialogs::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* dialogs = static_cast<GtkDialogs*>(self);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // A prompt keeps the web view's own box, which has the text field.
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  bool ask = type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  // Keeps the dialog alive after this handler returns; without the reference WebKit would close it
  // before the user has answered.
  webkit_script_dialog_ref(dialog);
  show_box(dialogs->parent_, "MiravexBelvano", webkit_script_dialog_get_message(dialog), GTK_MESSAGE_INFO, ask,
           [dialog, ask](bool yes) {
             // Only confirm-style dialogs accept a yes or no, so an alert skips this. The answer
             // must be stored before the close, which lets the page's script continue.
             if (ask) webkit_script_dialog_confirm_set_confirmed(dialog, yes);
             webkit_script_dialog_close(dialog);
             webkit_script_dialog_unref(dialog);
           });
  // TRUE tells WebKit that the dialog is handled here, so it shows no box of its own.
  return TRUE;
}

}  // namespace orv::shell::gtk
