/*
 * Runs the shell unattended and writes what it observed to a JSON report. The environment decides
 * whether a run happens and which page it uses; page_uri and asset supply the test page, and start
 * installs the timers and signal handlers. A title change, or polling for the real application
 * page, leads to read_answer, which passes a non-empty result to finish; the time limit reaches
 * finish too. The first call to finish sets done_, which stops the repeating timers and makes
 * later answers harmless. In the sale run, an observer on the backup's thread and note_answer
 * share a mutex-protected hold that keeps the copy waiting for the sale's answer.
 */
#include "shell/gtk/smoke.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/json.h"
#include "maintenance/work_progress.h"

namespace orv::shell::gtk {
namespace {

// Must stay well above kHoldSeconds: a sale answered only after the full 8-second hold still
// leaves about 17 seconds for the page to finish and report.
constexpr int kTimeLimitSeconds = 25;
constexpr int kHoldSeconds = 8;

// The inline script must be refused by the page's policy (script-src 'self'); the module script
// comes from the app's own scheme, like the real bundle.
constexpr std::string_view kSmokeHtml = R"html(<!doctype html>
<html lang="fr">
  <head>
    <meta charset="UTF-8" />
    <title>smoke</title>
    <script>window.__inline_ran = true;</script>
    <script type="module" crossorigin src="/__smoke__/smoke.js"></script>
  </head>
  <body>
    <a id="external" href="https://example.com/smoke" target="_blank">lien externe</a>
    <pre id="answer"></pre>
  </body>
</html>
)html";

// The query string picks one scenario: restart, sale, long, or the general checks when none is
// given. Each scenario that reports fills the "answer" element first and sets the title last,
// because the title change is what makes the native side read the element. The restart scenario
// returns without an answer and leaves that to the process that follows. settle turns a rejected
// call into an ordinary value, so a refusal appears in the report instead of ending the script.
constexpr std::string_view kSmokeJs = R"js(
const ipc = window.__orvanta_ipc;
async function settle(promise) {
  try {
    return { ok: await promise };
  } catch (failure) {
    return { rejected: failure };
  }
}
(async () => {
  const query = new URLSearchParams(location.search);
  if (query.has("restart")) {
    await ipc.invoke("plugin:process|restart", {});
    return;
  }
  if (query.has("sale")) {
    // A counter sale sent while a backup copies the file; the smoke run holds the copy until the
    // sale has its answer, so the order of the two answers says whether the sale waited for it.
    const call = (name, args) => ipc.invoke(name, args ?? {});
    const now = new Date();
    const today = [now.getFullYear(), now.getMonth() + 1, now.getDate()].map((n) => String(n).padStart(2, "0")).join("-");
    const item = await call("create_item", { input: { reference: "FH-1", designation: "Filtre à huile",
      description: null, unitPriceHt: 1000, unit: "pièce", taxRate: 0, specialTaxId: null, prices: [], minQty: 1,
      categoryId: 5, barcode: null } });
    const entry = await call("create_stock_entry", { input: { reference: null, movementType: "entry", warehouseId: 1,
      movementDate: today, notes: null,
      lines: [{ itemId: item, variantId: null, sku: null, quantity: 5, lotNumber: null, serialNumber: null }] } });
    await call("validate_stock_movement", { id: entry });
    const cashier = await call("get_pos_cashier_user");
    // A folder used before may have its till open already.
    const session = (await call("get_open_cashier_session", { cashierUserId: cashier })) ??
      (await call("open_cashier_session", { input: { cashierUserId: cashier, warehouseId: 1, openingCash: 0 } }));
    const order = [];
    const backup = settle(call("backup_database", { directory: query.get("sale") })).then((r) => (order.push("backup"), r));
    let copySeen = false;
    while (!copySeen && order.length === 0) {
      const steps = await call("get_work_progress");
      copySeen = steps.some((s) => s.work === "backup" && s.step === "Copie de la base");
      if (!copySeen) await new Promise((done) => setTimeout(done, 5));
    }
    const sale = settle(call("complete_pos_sale", { input: { sessionId: session.id, cashierUserId: cashier, clientId: null,
      lines: [{ itemId: item, variantId: null, sku: null, quantity: 1, unitPriceHt: 1000, taxRate: 0 }],
      payment: { paymentMethod: "cash", amountReceived: 1000, reference: null, notes: null } } }))
      .then((r) => (order.push("sale"), r));
    const [copied, sold] = await Promise.all([backup, sale]);
    const sales = await call("list_pos_sales", { sessionId: null });
    document.getElementById("answer").textContent = JSON.stringify({
      copySeen, order, backup: copied.ok ? "ok" : copied, sale: sold.ok ? sold.ok.totalTtc : sold, sales: sales.length });
    document.title = "smoke:done";
    return;
  }
  if (query.has("long")) {
    // A backup and a health check, while the page asks the core something every 20 ms.
    const quick = [];
    let running = true;
    const ask = (async () => {
      while (running) {
        const at = performance.now();
        await ipc.invoke("get_work_progress", {});
        quick.push(performance.now() - at);
        await new Promise((done) => setTimeout(done, 20));
      }
    })();
    const started = performance.now();
    const backup = await settle(ipc.invoke("backup_database", { directory: query.get("long") }));
    const health = await settle(ipc.invoke("run_data_health_check", {}));
    const took = performance.now() - started;
    running = false;
    await ask;
    quick.sort((a, b) => a - b);
    document.getElementById("answer").textContent = JSON.stringify({
      backup: backup.ok ? "ok" : backup, health: health.ok ? "ok" : health, longWorkMs: took,
      quickCalls: quick.length, quickLongestMs: quick[quick.length - 1] ?? null });
    document.title = "smoke:done";
    return;
  }
  const answer = {};
  answer.bridge = typeof (ipc && ipc.invoke);
  answer.health = await settle(ipc.invoke("health_check", {}));
  answer.unknown = await settle(ipc.invoke("no_such_command", {}));
  answer.savePdf = await settle(ipc.invoke("save_pdf", { path: "/nonexistent/x.pdf.txt", bytes: [37] }));
  answer.shellUnknown = await settle(ipc.invoke("plugin:nope|x", {}));
  document.getElementById("external").click();
  answer.afterClick = await settle(ipc.invoke("get_startup_status"));
  localStorage.setItem("orvanta.smoke", "kept");
  answer.storage = localStorage.getItem("orvanta.smoke");
  answer.inlineScriptRan = window.__inline_ran === true;
  // A message without the bridge's token, as another page would send it.
  answer.forged = JSON.parse(await window.webkit.messageHandlers.orvanta.postMessage(
      JSON.stringify({ command: "health_check", args: {} })));
  // Slow shell work runs off the main thread and still settles here.
  answer.updateCheck = await settle(ipc.invoke("plugin:updater|check", {}));
  // The page's own boxes and the shell's, answered by the smoke run as a user would.
  answer.pageConfirm = window.confirm("Confirmer l'essai ?");
  answer.shellConfirm = await settle(ipc.invoke("plugin:dialog|confirm", { message: "Continuer l'essai ?" }));
  const chosen = await settle(ipc.invoke("plugin:dialog|save", {
    defaultPath: "FAC-000001.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] }));
  answer.saveDialog = chosen;
  if (chosen.ok) answer.saved = await settle(ipc.invoke("save_pdf", { path: chosen.ok, bytes: [37, 80, 68, 70] }));
  document.getElementById("answer").textContent = JSON.stringify(answer);
  document.title = "smoke:done";
})();
)js";

// What the real page shows once it has drawn something other than its start-up line.
constexpr const char* kAppProbe =
    "(() => { const r = document.getElementById('root'); const t = r ? r.innerText.trim() : '';"
    " return t && !t.startsWith('Initialisation') ? t : ''; })()";

}  // namespace

// Returns null when no report path is set, which means an ordinary start without a smoke run. An
// empty variable counts as unset.
std::unique_ptr<Smoke> Smoke::from_environment() {
  const char* report = std::getenv("ORVANTA_SMOKE_REPORT");
  if (report == nullptr || *report == '\0') return nullptr;
  auto s = std::make_unique<Smoke>();
  s->report_path_ = report;
  if (const char* shot = std::getenv("ORVANTA_SMOKE_SNAPSHOT")) s->snapshot_path_ = shot;
  // This folder serves twice: the save dialog is pointed at it, and the long and sale pages
  // receive it as the backup's destination.
  if (const char* dir = std::getenv("ORVANTA_DATA_DIR")) s->save_folder_ = dir;
  const char* page = std::getenv("ORVANTA_SMOKE_PAGE");
  // An unknown or missing mode matches none of the comparisons below and gives the general test
  // page.
  std::string_view mode = page ? page : "";
  s->app_page_ = mode == "app";
  // The restart run: the first process asks for a restart through the bridge; the process that
  // replaces it knows it by this variable, which survives the exec, and runs the usual page.
  s->restarted_ = std::getenv("ORVANTA_SMOKE_RESTARTED") != nullptr;
  // Without the second condition the replacing process, which still sees the mode "restart", would
  // ask for a restart again and loop.
  s->restart_first_ = mode == "restart" && !s->restarted_;
  if (s->restart_first_) ::setenv("ORVANTA_SMOKE_RESTARTED", "1", 1);
  s->long_work_ = mode == "long";
  s->sale_during_backup_ = mode == "sale";
  return s;
}

// No value means the application's own page is to be shown. The long and sale runs carry their
// folder in the query, where the script reads it back.
std::optional<std::string> Smoke::page_uri() const {
  if (app_page_) return std::nullopt;
  if (restart_first_) return "orvanta://app/__smoke__/index.html?restart";
  if (long_work_ || sale_during_backup_) {
    // Everything reserved is escaped, slashes included, so the folder stays one query value:
    // "/tmp/a b&c" becomes "%2Ftmp%2Fa%20b%26c". Left bare, the "&" would cut the path short.
    char* folder = g_uri_escape_string(save_folder_.c_str(), nullptr, TRUE);
    std::string uri = std::string("orvanta://app/__smoke__/index.html?") + (long_work_ ? "long=" : "sale=") + folder;
    g_free(folder);
    return uri;
  }
  return "orvanta://app/__smoke__/index.html";
}

// The comparison is exact, so `path` must come without the query that page_uri may add. No value
// means the path is not one of the test files.
std::optional<StaticFile> Smoke::asset(std::string_view path) const {
  if (path == "/__smoke__/index.html") return StaticFile{std::string(kSmokeHtml), "text/html; charset=utf-8"};
  if (path == "/__smoke__/smoke.js") return StaticFile{std::string(kSmokeJs), "text/javascript; charset=utf-8"};
  return std::nullopt;
}

// The timers and the title handler keep a bare `this`, and the view and window are stored as plain
// pointers, so this object must stay alive while the main loop can still call them.
void Smoke::start(WebKitWebView* view, GtkWindow* window) {
  view_ = view;
  window_ = window;
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  // The real page never announces "smoke:done" for this run, so its text is polled; the test page
  // announces its end through the title.
  if (app_page_) {
    g_timeout_add(250, &Smoke::on_poll, this);
  } else {
    g_signal_connect(view, "notify::title", G_CALLBACK(&Smoke::on_title), this);
  }
  g_timeout_add(50, &Smoke::on_dialogs, this);
  // The observer has to be in place before the page can start its backup, or the copy could pass
  // its first step without being held.
  if (sale_during_backup_) hold_backup_copy();
  // Starts the gap measurement here, so the first tick has a real moment to compare with.
  last_tick_ = g_get_monotonic_time();
  g_timeout_add(5, &Smoke::on_tick, this);
  g_timeout_add_seconds(kTimeLimitSeconds, &Smoke::on_timeout, this);
}

// Answers every box the page opens: "OK" to a message or confirmation, and the save dialog with
// its proposed name in the data folder.
gboolean Smoke::on_dialogs(gpointer self) {
  // Runs every 50 ms until the run is done, and looks at all toplevel windows because the boxes
  // are opened by other code that keeps no list of them here.
  auto* s = static_cast<Smoke*>(self);
  if (s->done_) return G_SOURCE_REMOVE;
  // Answering one box may destroy another window of the list, so each is held while we look.
  GList* windows = gtk_window_list_toplevels();
  // The list itself holds no references. All are taken before the first answer, since a response
  // handler may destroy windows further down the list.
  for (GList* l = windows; l != nullptr; l = l->next) g_object_ref(l->data);
  for (GList* l = windows; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    // The mark makes sure a box is recorded and answered once, even if it is still visible at a
    // later tick.
    if (GTK_IS_MESSAGE_DIALOG(w) && !g_object_get_data(G_OBJECT(w), "orvanta-smoke-answered")) {
      g_object_set_data(G_OBJECT(w), "orvanta-smoke-answered", GINT_TO_POINTER(1));
      gchar* text = nullptr;
      // The text must be read before the response is sent, because the response handler may
      // destroy the box at once.
      g_object_get(w, "text", &text, nullptr);
      s->dialogs_.push_back(text ? text : "");
      g_free(text);
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
    } else if (GTK_IS_FILE_CHOOSER_DIALOG(w)) {
      // The chooser checks the chosen name against its folder, which it reads in the background,
      // so it is answered again at each tick until it has accepted.
      if (!g_object_get_data(G_OBJECT(w), "orvanta-smoke-seen")) {
        // The first sighting only records the proposed name, for example "save:FAC-000001.pdf",
        // and changes the folder. Accepting starts at the next tick, about 50 ms later, which
        // gives the chooser time to load.
        g_object_set_data(G_OBJECT(w), "orvanta-smoke-seen", GINT_TO_POINTER(1));
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(w));
        s->dialogs_.push_back(std::string("save:") + (name ? name : ""));
        g_free(name);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), s->save_folder_.c_str());
      } else {
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
      }
    }
  }
  // Gives back the references taken above along with the list, also for windows that were skipped.
  g_list_free_full(windows, g_object_unref);
  return G_SOURCE_CONTINUE;
}

void Smoke::on_title(WebKitWebView* view, GParamSpec*, gpointer self) {
  const char* title = webkit_web_view_get_title(view);
  // The title also changes when the page loads with its initial "smoke", so only the final value
  // triggers a read.
  if (title != nullptr && std::string_view(title) == "smoke:done") static_cast<Smoke*>(self)->read_answer();
}

gboolean Smoke::on_poll(gpointer self) {
  auto* s = static_cast<Smoke*>(self);
  // Polling goes on after an empty read, since the page may not have drawn its content yet.
  if (s->done_) return G_SOURCE_REMOVE;
  s->read_answer();
  return G_SOURCE_CONTINUE;
}

// The main loop's longest stretch without running this 5 ms tick: how long the window could not
// draw or take input.
gboolean Smoke::on_tick(gpointer self) {
  auto* s = static_cast<Smoke*>(self);
  if (s->done_) return G_SOURCE_REMOVE;
  const gint64 now = g_get_monotonic_time();
  // Times are in microseconds: ticks at 100 ms and 340 ms record a gap of 240000. An idle loop
  // still shows around 5000, the timer's own period.
  s->longest_gap_us_ = std::max(s->longest_gap_us_, now - s->last_tick_);
  s->last_tick_ = now;
  return G_SOURCE_CONTINUE;
}

gboolean Smoke::on_timeout(gpointer self) {
  auto* s = static_cast<Smoke*>(self);
  // This timer is not cancelled when the page answers in time, so it may fire after a finished run
  // and must then do nothing.
  if (!s->done_) s->finish("", true);
  return G_SOURCE_REMOVE;
}

// Evaluation is asynchronous, and `reading_` keeps a new poll from starting a second one while the
// first is pending. The result comes back on the main loop in the callback below.
void Smoke::read_answer() {
  if (done_ || reading_) return;
  reading_ = true;
  const char* script = app_page_ ? kAppProbe : "document.getElementById('answer').textContent";
  webkit_web_view_evaluate_javascript(
      view_, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        auto* s = static_cast<Smoke*>(self);
        // Cleared before anything else, so that an error or an empty result leaves the next poll
        // free to try again.
        s->reading_ = false;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value != nullptr) {
          // A value that is not a string is ignored and leaves `text` empty, like an evaluation
          // error.
          if (jsc_value_is_string(value)) {
            char* t = jsc_value_to_string(value);
            text = t;
            g_free(t);
          }
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        // Empty text means the page is not ready. If the time limit struck while the read was
        // pending, finish sees done_ and returns.
        if (!text.empty()) s->finish(std::move(text), false);
      },
      this);
}

// Called with the page's text, or with an empty answer and `timed_out` set. Everything but the
// page's part is reported in both cases, so a timed-out run still shows its calls, dialogs and
// longest gap.
void Smoke::finish(std::string answer, bool timed_out) {
  if (done_) return;
  done_ = true;
  Json report = Json::object();
  if (timed_out) {
    report["error"] = fmt::format("la page n'a pas répondu en {} s", kTimeLimitSeconds);
    exit_status_ = 3;
  } else if (app_page_) {
    report["text"] = answer;
  } else {
    // An answer that is not valid JSON is kept as a plain string, so it can still be read in the
    // report.
    auto parsed = parse_json(answer);
    report["page"] = parsed ? *parsed : Json(answer);
  }
  report["calls"] = calls_;
  report["dialogs"] = dialogs_;
  report["restarted"] = restarted_;
  // Microseconds to milliseconds with the fraction kept: 41500 becomes 41.5.
  report["mainLoopLongestGapMs"] = static_cast<double>(longest_gap_us_) / 1000.0;
  if (sale_during_backup_) {
    // The observer is removed first, then the lock is taken because the backup's thread writes
    // `ended_by` under the same mutex. The value stays empty if no hold has ended by now.
    set_work_progress_observer({});
    std::lock_guard lock(hold_->mutex);
    report["backupCopyReleasedBy"] = hold_->ended_by;
  }
  report["opened"] = recorder_.opened;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  report["windowSize"] = Json::array({width, height});
  report["windowTitle"] = gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
  Json icons = Json::array();
  GList* list = gtk_window_get_icon_list(window_);
  for (GList* l = list; l != nullptr; l = l->next) {
    icons.push_back(
        Json::array({gdk_pixbuf_get_width(GDK_PIXBUF(l->data)), gdk_pixbuf_get_height(GDK_PIXBUF(l->data))}));
  }
  // Only the list is freed; the pixbufs in it belong to the window.
  g_list_free(list);
  report["windowIcons"] = icons;
  const char* uri = webkit_web_view_get_uri(view_);
  report["uri"] = uri ? uri : "";
  // Written before the snapshot is requested, so the report exists even if no image can be made.
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(report_path_) << dump_json(report) << "\n";
  // Without a snapshot the run ends here; otherwise the window must stay until the image has been
  // taken, and the callback quits.
  if (snapshot_path_.empty()) return quit();
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        auto* s = static_cast<Smoke*>(self);
        // A failed snapshot gives null and writes no image, but the run still quits below.
        if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          cairo_surface_write_to_png(surface, s->snapshot_path_.c_str());
          cairo_surface_destroy(surface);
        }
        s->quit();
      },
      this);
}

// The backup's copy waits at its start (on the backup's own thread) until the sale has been
// answered to the page, or kHoldSeconds have passed: a sale that waits for the copy can only be
// answered after it, however small the file.
void Smoke::hold_backup_copy() {
  // The observer captures its own shared pointer rather than `this`, so the mutex and condition
  // outlive this object if the backup's thread is still waiting.
  std::shared_ptr<BackupHold> hold = hold_;
  set_work_progress_observer([hold](const WorkStep& s) {
    // Other work and other steps pass straight through. The step text must match the one the
    // page's script polls for, since the script sends its sale only after seeing that step or the
    // backup's answer.
    if (s.work != "backup" || s.step != "Copie de la base") return;
    std::unique_lock lock(hold->mutex);
    // Waiting releases the mutex, so note_answer can take it. If the sale was answered before the
    // copy began, the predicate is already true and there is no wait.
    if (!hold->released.wait_for(lock, std::chrono::seconds(kHoldSeconds), [&] { return hold->sale_answered; })) {
      hold->ended_by = "délai";
    } else if (hold->ended_by.empty()) {
      // Recorded only when nothing was recorded before, so a later copy step cannot replace
      // "délai" with "vente" once the sale has finally been answered.
      hold->ended_by = "vente";
    }
  });
}

// Has an effect only in the sale run and only for the sale's own command; other answers must not
// release the copy.
void Smoke::note_answer(std::string_view name) {
  if (!sale_during_backup_ || name != "complete_pos_sale") return;
  std::lock_guard lock(hold_->mutex);
  // Set under the mutex so the waiting thread cannot miss the change between testing the flag and
  // going to sleep. It is not reset, so copies that start later are not held.
  hold_->sale_answered = true;
  hold_->released.notify_all();
}

// Both ways out of finish end here, with or without a snapshot, by destroying the window the run
// was given.
void Smoke::quit() { gtk_widget_destroy(GTK_WIDGET(window_)); }

}  // namespace orv::shell::gtk
