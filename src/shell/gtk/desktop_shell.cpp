// The desktop window on GTK 3 and WebKitGTK: the page comes from the "orvanta" URI scheme, served
// from the embedded front end; calls arrive through a script-message handler and are answered
// through its reply.
#include <libsoup/soup.h>

#include <future>
#include <memory>
#include <thread>

#include "core/ids.h"
#include "marketplace/sync/sync_progress.h"
#include "shell/desktop.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_dialogs.h"
#include "shell/gtk/smoke.h"
#include "shell/gtk/window_icons.h"

namespace orv::shell {
namespace gtk {
namespace {

constexpr const char* kScheme = "orvanta";
constexpr std::string_view kAppPrefix = "orvanta://app/";
constexpr std::string_view kRestartOperation = "plugin:process|restart";

// The window's icons at their three sizes, for the window manager and the task bar. An image the
// loader cannot read is left out; the window opens without it.
void set_window_icons(GtkWindow* win) {
  GList* icons = nullptr;
  for (std::string_view png : kWindowIcons) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && read) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(win, icons);
  g_list_free_full(icons, g_object_unref);
}

// Runs `fn` on the main thread (at once when already there).
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// One page message's reply, kept alive until it is answered.
class PendingReply {
 public:
  PendingReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const Json& envelope) { send_text(dump_json(envelope)); }
  void send_text(const std::string& envelope) {
    if (sent_) return;
    sent_ = true;
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
  bool sent_ = false;
};

Json envelope_of(const Result<Json>& r) { return r ? Json{{"ok", *r}} : Json{{"error", r.error()}}; }

struct Window {
  DesktopRun run;
  std::string token = random_hex_token();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkDialogs> dialogs;
  std::unique_ptr<ShellOperations> operations;
  std::unique_ptr<Smoke> smoke;

  bool showing_app_page() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri).starts_with(kAppPrefix);
  }
};

void finish_with(WebKitURISchemeRequest* request, int status, const StaticFile& file, const std::string& csp) {
  GBytes* bytes = g_bytes_new(file.body.data(), file.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.body.size()));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, file.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* w = static_cast<Window*>(self);
  const ShellContext& ctx = *w->run.context;
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::optional<StaticFile> file;
  if (uri.starts_with(kAppPrefix)) {
    if (w->smoke) file = w->smoke->asset(path);
    if (!file) file = ctx.assets.find(path);
    // A screen's own address (a reload on "/clients") gets the page, as in serve mode.
    if (!file && path.find('.') == std::string::npos) file = ctx.assets.find("/index.html");
  }
  if (!file) {
    finish_with(request, 404,
                StaticFile{"<!doctype html><meta charset=utf-8><title>MiravexBelvano</title>"
                           "<p>Cette page n'existe pas dans cette version de l'application.</p>",
                           "text/html; charset=utf-8"},
                ctx.content_security_policy);
    return;
  }
  finish_with(request, 200, *file, ctx.content_security_policy);
}

// A window event for the page, sent from any thread (the page is only touched on the main one).
void dispatch_page_event(WebKitWebView* view, std::string_view name, const Json& event) {
  std::string js = fmt::format("window.dispatchEvent(new CustomEvent({}, {{ detail: {} }}));",
                               dump_json(Json(std::string(name))), dump_json(event));
  post_to_main([view, js] {
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<Window*>(self);
  auto pending = std::make_shared<PendingReply>(message, reply);
  Json parsed;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    auto p = parse_json(text);
    g_free(text);
    if (p && p->is_object()) parsed = std::move(*p);
  }
  auto token = parsed.find("token");
  auto command = parsed.find("command");
  // Only the app's own page has the token, and only while it is the page shown.
  if (!w->showing_app_page() || token == parsed.end() || !token->is_string() || token->get<std::string>() != w->token ||
      command == parsed.end() || !command->is_string()) {
    pending->send(Json{{"error", "Appel refusé : il ne vient pas de la page de l'application."}});
    return TRUE;
  }
  const std::string name = command->get<std::string>();
  Json args = parsed.contains("args") ? parsed["args"] : Json::object();
  if (w->smoke) w->smoke->note_call(name);
  if (name == kRestartOperation && w->run.on_writer) {
    // The restart waits for the writes handed before it, and none after it starts meanwhile: the
    // writer is held until the operation has answered (it never does when the program starts
    // again).
    w->run.on_writer([w, name, args = std::move(args), pending = std::move(pending)]() mutable {
      auto answered = std::make_shared<std::promise<void>>();
      std::future<void> done = answered->get_future();
      post_to_main([w, name, args = std::move(args), pending = std::move(pending), answered]() mutable {
        w->operations->run(name, args, [pending, answered](Result<Json> r) {
          pending->send(envelope_of(r));
          answered->set_value();
        });
      });
      done.wait();
    });
  } else if (is_shell_operation(name)) {
    w->operations->run(name, args, [pending](Result<Json> r) { pending->send(envelope_of(r)); });
  } else {
    w->run.submit(name, std::move(args), [w, name, pending = std::move(pending)](std::string answer) mutable {
      auto text = std::make_shared<std::string>(std::move(answer));
      // The reply (and the page objects it holds) is only touched on the main thread.
      post_to_main([w, name, pending = std::move(pending), text] {
        if (w->smoke) w->smoke->note_answer(name);
        pending->send_text(*text);
      });
    });
  }
  return TRUE;
}

void open_externally(Window* w, const std::string& uri) {
  if (!is_external_address(uri)) return;
  w->operations->run("plugin:opener|open", Json{{"url", uri}}, [](Result<Json> r) {
    if (!r) fmt::print(stderr, "[Orvanta] {}\n", r.error());
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string lower = uri.substr(0, 8);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // There is only one window: anything that would open another goes to the system instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_externally(w, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (std::string_view(uri).starts_with(kAppPrefix) || lower.starts_with("about:") || lower.starts_with("http://") ||
      lower.starts_with("https://")) {
    return FALSE;  // followed in the window as usual
  }
  // mailto:, tel: go to their programs; file: (a file dropped on the window) and anything else
  // would only replace the app with a page that cannot work.
  open_externally(w, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A page that brings its engine down every time would otherwise reload forever.
  static int reloads = 0;
  fmt::print(stderr, "[Orvanta] le moteur de la page s'est arrêté ({}).\n", static_cast<int>(reason));
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && ++reloads <= 3) webkit_web_view_reload(view);
}

WebKitWebContext* make_web_context(const std::filesystem::path& data_dir) {
  std::string data = (data_dir / "webview").string();
  std::string cache = (data_dir / "webview-cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return ctx;
}

}  // namespace
}  // namespace gtk

namespace {

bool desktop_available(std::string* why) {
  if (gtk_init_check(nullptr, nullptr)) return true;
  if (why) *why = "aucun affichage graphique n'est disponible";
  return false;
}

Result<void> run_desktop(DesktopRun run) {
  using namespace gtk;
  if (!gtk_init_check(nullptr, nullptr)) return fail("aucun affichage graphique n'est disponible");
  auto w = std::make_unique<Window>();
  w->run = std::move(run);
  const ShellContext& ctx = *w->run.context;
  w->smoke = Smoke::from_environment();
  if (w->smoke) set_opener(w->smoke->opener());

  g_set_prgname(ctx.identifier.c_str());
  g_set_application_name(ctx.product_name.c_str());

  WebKitWebContext* web_context = make_web_context(w->run.web_data_dir);
  webkit_web_context_register_uri_scheme(web_context, kScheme, &on_scheme_request, w.get(), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_message), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
  const gchar* allowed[] = {"orvanta://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(w->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // The one window, "main".
  const WindowSettings& ws = ctx.window;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_widget_set_name(w->window, ws.label.c_str());
  gtk_window_set_role(win, ws.label.c_str());
  gtk_window_set_title(win, ws.title.c_str());
  set_window_icons(win);
  gtk_window_set_default_size(win, ws.width, ws.height);
  GdkGeometry hints{};
  hints.min_width = ws.min_width;
  hints.min_height = ws.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (ws.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (ws.maximised) gtk_window_maximize(win);
  g_signal_connect(w->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("ORVANTA_DEVTOOLS") != nullptr);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  // The window's services.
  w->dialogs = std::make_unique<GtkDialogs>(win);
  ShellServices services = std::move(w->run.services);
  services.dialogs = w->dialogs.get();
  WebKitWebView* view = w->view;
  services.update_event = [view](const Json& event) { dispatch_page_event(view, kUpdateProgressEvent, event); };
  // A synchronisation run reports its steps from its own thread; the page shows them.
  set_sync_progress_sink([view](const Json& event) { dispatch_page_event(view, kSyncProgressEvent, event); });
  services.run_blocking = [](std::function<Result<Json>()> work, Reply reply) {
    std::thread([work = std::move(work), reply = std::move(reply)]() mutable {
      auto result = std::make_shared<Result<Json>>(work());
      post_to_main([reply = std::move(reply), result] { reply(std::move(*result)); });
    }).detach();
  };
  w->operations = std::make_unique<ShellOperations>(std::move(services));

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(&GtkDialogs::on_script_dialog), w->dialogs.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  // The front end routes on the address's path and "/" is its dashboard, while "/index.html" names
  // no screen: the entry page is opened at the root of the app's origin, which serves it.
  std::string page = w->smoke && w->smoke->page_uri() ? *w->smoke->page_uri()
                     : ws.page == "index.html"        ? std::string(kAppPrefix)
                                                      : std::string(kAppPrefix) + ws.page;
  webkit_web_view_load_uri(w->view, page.c_str());
  gtk_widget_show_all(w->window);
  if (w->smoke) w->smoke->start(w->view, win);

  gtk_main();
  set_sync_progress_sink({});  // a run still going on has no page to tell any more

  int smoke_status = w->smoke ? w->smoke->exit_status() : 0;
  if (w->smoke) set_opener(nullptr);
  g_object_unref(web_context);
  if (smoke_status != 0) return fail_fmt("essai de la fenêtre échoué (statut {})", smoke_status);
  return {};
}

}  // namespace
}  // namespace orv::shell

// The only symbol the module exports; everything else is hidden (see CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) const orv::shell::DesktopModule* orvanta_window_module() {
  static const orv::shell::DesktopModule module{ORVANTA_VERSION, &orv::shell::desktop_available,
                                                &orv::shell::run_desktop};
  return &module;
}
