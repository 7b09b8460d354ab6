#include "marketplace/sync/sync_run.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/chrono.h>

#include "catalog/part_catalog_import.h"
#include "schema/app_settings.h"
#include "db/db_state.h"
#include "marketplace/account/link_store.h"
#include "marketplace/account/referential.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/pull_appliers.h"
#include "marketplace/sync/pull_bounds.h"
#include "marketplace/sync/pulled_operations.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/sync_progress.h"
#include "marketplace/sync/sync_push.h"
#include "marketplace/sync/sync_replies.h"
#include "marketplace/sync/sync_values.h"
#include "marketplace/sync_run_lock.h"

namespace orv {

namespace {

constexpr std::string_view kPushPath = "/seller/desktop/sync/push";
constexpr std::string_view kPullPath = "/seller/desktop/sync/pull";
constexpr std::string_view kAckPath = "/seller/desktop/sync/acknowledge";

Json local_push_report() {
  return Json{{"result", true},
              {"accepted", Json::array()},
              {"conflicts", Json::array()},
              {"message", "Aucune modification locale en attente."}};
}

void progress(std::string_view step) { publish_sync_progress(Json{{"step", step}}); }

constexpr size_t kPullLimit = 100;
// The pages a restored file pulls in one run while it catches up.
constexpr int kCatchUpPages = 20;
// The entries the purge reads (and at most deletes) in one hold of the lock.
constexpr size_t kPurgeStep = 200;

struct RunContext {
  DbState& db;
  std::string token;
  std::string device;
};

// One push of `batch`'s entries as `device`, and its settlement; answers the reply, or nothing when
// no entry made an operation.
Result<std::optional<Json>> push_as(RunContext& run, const std::string& device,
                                    const std::vector<PendingSyncEntry>& batch) {
  const PushOperations sent = TRY(build_push_operations(run.db, batch));
  if (sent.operations.empty()) return std::optional<Json>{};

  progress("push");
  HttpRequest request = TRY(sync_request("POST", kPushPath, run.token, device));
  Json body = Json::object();
  body["device_id"] = device;
  body["operations"] = sent.operations;
  set_json_body(request, body);
  const SyncReply reply = TRY(send_sync_request(request, "Synchronisation push"));
  store_sync_response(run.db, "last_sync_push_response", reply.status, reply.body);
  const Json* result = json_member(reply.body, "result");
  if (!is_success_status(reply.status) || result == nullptr || !result->is_boolean() || !result->get<bool>())
    return fail_fmt("Synchronisation push HTTP {} : {}", reply.status, reply_message(reply.body));

  progress("replies");
  TRY(apply_push_response(
      run.db, batch, reply.body, sent,
      [](void*, size_t settled, size_t total) {
        publish_sync_progress(Json{{"step", "replies"}, {"settled", settled}, {"total", total}});
      },
      nullptr));
  return std::optional<Json>(reply.body);
}

// Push and settle; answers the `push` of the report. A push names one device, and the server
// knows documents by the device that pushed them: the entries of records made before a restore
// (schema/record_devices.h) go in a push of their device's, after this file's own.
Result<Json> push_outbox(RunContext& run) {
  TRY(prepare_sync_queue(run.db));
  const std::vector<PendingSyncEntry> batch = TRY(collect_sync_batch(run.db));
  std::vector<std::pair<std::string, std::vector<PendingSyncEntry>>> by_device{{run.device, {}}};
  for (const PendingSyncEntry& e : batch) {
    const std::string& device = e.device.empty() ? run.device : e.device;
    auto group = std::find_if(by_device.begin(), by_device.end(), [&](const auto& g) { return g.first == device; });
    if (group == by_device.end()) group = by_device.insert(by_device.end(), {device, {}});
    group->second.push_back(e);
  }
  std::optional<Json> report;
  for (const auto& [device, entries] : by_device) {
    if (entries.empty()) continue;
    auto reply = TRY(push_as(run, device, entries));
    if (!reply) continue;
    if (!report) {
      report = std::move(*reply);
      continue;
    }
    // One report of the run: the later pushes' acknowledgements and conflicts beside the first's.
    for (const char* key : {"accepted", "conflicts"}) {
      const Json* more = json_member(*reply, key);
      if (more == nullptr || !more->is_array()) continue;
      Json& list = (*report)[key];
      if (!list.is_array()) list = Json::array();
      for (const Json& element : *more) list.push_back(element);
    }
  }
  return report ? *report : local_push_report();
}

Result<Json> pull_page(RunContext& run) {
  const auto cursor = TRY(get_sync_state(run.db, "last_server_id"));
  const auto catalog_version = TRY(get_sync_state(run.db, "part_catalog_version"));
  progress("pull");
  HttpRequest request = TRY(sync_request("GET", kPullPath, run.token, run.device));
  const std::string after = std::to_string(pull_after_id(cursor));
  add_query(request, {{"device_id", run.device},
                      {"after_id", after},
                      {"limit", std::to_string(kPullLimit)},
                      {"catalog_version", catalog_version.value_or("")}});
  request.max_body = kMaxPullReplyBytes;
  const SyncReply reply = TRY(send_sync_request(request, "Synchronisation pull"));
  TRY(check_pull_bounds(reply.body));
  store_sync_response(run.db, "last_sync_pull_response", reply.status, reply.body);
  const Json* result = json_member(reply.body, "result");
  const bool refused = result != nullptr && result->is_boolean() && !result->get<bool>();
  if (!is_success_status(reply.status) || refused)
    return fail_fmt("Synchronisation pull HTTP {} : {}", reply.status, reply_message(reply.body));
  // Positions of a form the desktop cannot read refuse the page before any of it is applied.
  TRY(pulled::position_member(reply.body, "next_id"));
  if (const Json* ops = json_member(reply.body, "operations"); ops != nullptr && ops->is_array()) {
    for (const Json& op : *ops) TRY(pulled::position_member(op, "server_id"));
  }
  return reply.body;
}

Result<void> acknowledge(RunContext& run, const std::vector<int64_t>& server_ids) {
  if (server_ids.empty()) return {};
  progress("acknowledge");
  return acknowledge_server_ids(run.token, run.device, server_ids);
}

// The version goes back in the query of every later pull: a text too long for a URL, or one that
// needs escaping, would stop them all.
bool is_storable_catalog_version(const Json* version) {
  if (version == nullptr || !version->is_string()) return false;
  const std::string& text = version->get_ref<const std::string&>();
  if (text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The keys of a page that have an applier or a stored place, for the progress count.
constexpr std::string_view kPageKeys[] = {"operations", "part_catalog_v2", "catalog",        "records",
                                          "customers",  "orders",          "desktop_orders", "desktop_invoices"};

struct PageProgress {
  size_t applied = 0;
  size_t total = 0;
  void key(std::string_view k) {
    ++applied;
    publish_sync_progress(Json{{"step", "apply"}, {"key", k}, {"applied", applied}, {"total", total}});
  }
};

// A list of a page is applied this many elements at a time, each slice under its own hold of the
// lock and in its own transaction, so that a sale waits for one slice at most rather than the
// page (about 0.5 ms an element on a shop of 100,000 products). The cursor moves only after the
// whole page, and every applier takes again what it has already applied, so a run stopped
// between two slices is taken up by the next one asking for the same page.
constexpr size_t kApplyStep = 10;

// `apply(conn, slice)` on each slice of `list` in order; a value that is no list (which the
// appliers take as an empty one) goes whole. The first error ends it.
template <class Apply>
Result<void> apply_in_steps(DbState& db, const Json& list, Apply&& apply) {
  if (!list.is_array() || list.size() <= kApplyStep) {
    auto conn = TRY(db.lock());
    return apply(*conn, list);
  }
  for (size_t from = 0; from < list.size(); from += kApplyStep) {
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(from);
    const Json slice(first, first + static_cast<std::ptrdiff_t>(std::min(kApplyStep, list.size() - from)));
    if (from != 0) db.let_waiting_callers_in();
    auto conn = TRY(db.lock());
    TRY(apply(*conn, slice));
  }
  return {};
}

// Switches the outbox off around an applier that opens no transaction, and on again whatever it
// answered, for each slice: never off while the lock is free for a sale, whose changes must queue.
template <class Applier>
Result<void> with_outbox_off(DbState& db, const Json& list, Applier&& applier) {
  return apply_in_steps(db, list, [&](db::Connection& conn, const Json& slice) -> Result<void> {
    TRY(set_suppress_outbox(conn, true));
    auto applied = applier(conn, slice);
    auto back_on = set_suppress_outbox(conn, false);
    TRY(applied);
    TRY(back_on);
    return {};
  });
}

void add_operations_report(PullOperationsReport& page, PullOperationsReport slice) {
  page.received += slice.received;
  page.processed += slice.processed;
  page.skipped += slice.skipped;
  page.server_ids.insert(page.server_ids.end(), slice.server_ids.begin(), slice.server_ids.end());
  page.errors.insert(page.errors.end(), std::make_move_iterator(slice.errors.begin()),
                     std::make_move_iterator(slice.errors.end()));
}

// The part catalogue's lists in the order the import writes them, each in slices: a slice is an
// object of the version and one piece of one list.
Result<uint64_t> import_part_catalog_in_steps(DbState& db, const Json& catalog) {
  if (!catalog.is_object()) {
    auto conn = TRY(db.lock());
    return import_part_catalog(*conn, catalog);
  }
  uint64_t items = 0;
  for (std::string_view key : {"categories", "items", "translations", "aliases"}) {
    const Json* list = json_member(catalog, key);
    if (list == nullptr) continue;
    TRY(apply_in_steps(db, *list, [&](db::Connection& conn, const Json& slice) -> Result<void> {
      Json piece = Json::object();
      if (const Json* version = json_member(catalog, "version")) piece["version"] = *version;
      piece[std::string(key)] = slice;
      items += TRY(import_part_catalog(conn, piece));
      return {};
    }));
  }
  return items;
}

Result<void> apply_page(RunContext& run, const Json& page, SyncRunReport& report) {
  PageProgress counter;
  for (std::string_view k : kPageKeys) counter.total += json_member(page, k) != nullptr ? 1 : 0;
  for (const CatalogList& list : kCatalogLists) counter.total += json_member(page, list.reply_field) != nullptr;

  const Json* ops = json_member(page, "operations");
  if (ops != nullptr) {
    counter.key("operations");
    TRY(apply_in_steps(run.db, *ops, [&](db::Connection& conn, const Json& slice) -> Result<void> {
      add_operations_report(report.operations_report, TRY(apply_pulled_operations(conn, slice)));
      return {};
    }));
  }
  if (ops == nullptr || !ops->is_array() || ops->empty()) {
    auto conn = TRY(run.db.lock());
    TRY(stop_awaiting_echoes(*conn));
  }
  TRY(acknowledge(run, report.operations_report.server_ids));

  if (const Json* part = json_member(page, "part_catalog_v2")) {
    counter.key("part_catalog_v2");
    const uint64_t items = TRY(import_part_catalog_in_steps(run.db, *part));
    const Json* version = json_member(*part, "version");
    if (is_storable_catalog_version(version))
      TRY(set_sync_state(run.db, "part_catalog_version", version->get_ref<const std::string&>()));
    report.part_catalog_report = Json{{"version", version != nullptr ? *version : Json(nullptr)}, {"items", items}};
  }

  {
    const Json* catalog = json_member(page, "catalog");
    const bool listed = catalog != nullptr && catalog->is_array() && !catalog->empty();
    const Json* meta = json_member(page, "meta");
    const Json* count_value = meta != nullptr ? json_member(*meta, "catalog_count") : nullptr;
    const std::optional<int64_t> count = count_value != nullptr ? json_i64(*count_value) : std::nullopt;
    if (count && *count > 0 && !listed)
      return fail_fmt("Réponse pull incohérente : meta.catalog_count={} mais catalog est vide.", *count);
    if (catalog != nullptr) counter.key("catalog");
    if (listed) {
      TRY(apply_in_steps(run.db, *catalog, [&](db::Connection& conn, const Json& slice) -> Result<void> {
        add_products_report(report.import_report, TRY(apply_remote_products(conn, slice)));
        return {};
      }));
    }
  }

  for (const CatalogList& list : kCatalogLists) {
    if (const Json* value = json_member(page, list.reply_field)) {
      counter.key(list.reply_field);
      TRY(set_sync_state(run.db, list.key, sorted_json_text(*value)));
    }
  }

  if (const Json* records = json_member(page, "records")) {
    counter.key("records");
    TRY(apply_in_steps(run.db, *records, [&](db::Connection& conn, const Json& slice) {
      return apply_server_record(conn, slice, &report.records_report.errors, "records");
    }));
    const uint64_t n = records->is_array() ? records->size() : 0;
    report.records_report.received = n;
    report.records_report.processed = n;
  }

  if (const Json* customers = json_member(page, "customers")) {
    counter.key("customers");
    TRY(with_outbox_off(run.db, *customers, [&](db::Connection& conn, const Json& slice) {
      return merge_remote_customer(conn, slice, &report.records_report.errors);
    }));
  }
  for (std::string_view key : {std::string_view("orders"), std::string_view("desktop_orders")}) {
    if (const Json* orders = json_member(page, key)) {
      counter.key(key);
      TRY(with_outbox_off(run.db, *orders, [&](db::Connection& conn, const Json& slice) {
        return import_marketplace_order(conn, slice, &report.records_report.errors);
      }));
    }
  }
  if (const Json* invoices = json_member(page, "desktop_invoices")) {
    counter.key("desktop_invoices");
    TRY(apply_in_steps(run.db, *invoices, [&](db::Connection& conn, const Json& slice) {
      return upsert_marketplace_invoice(conn, slice, &report.records_report.errors);
    }));
  }
  return {};
}

}  // namespace

Result<void> acknowledge_server_ids(std::string_view token, std::string_view device,
                                    const std::vector<int64_t>& server_ids) {
  if (server_ids.empty()) return {};
  HttpRequest request = TRY(sync_request("POST", kAckPath, token, device));
  Json body = Json::object();
  body["device_id"] = device;
  body["server_ids"] = server_ids;
  set_json_body(request, body);
  auto sent = send(request);
  if (!sent) return fail(http_error_text(sent.error()));
  if (!is_success_status(sent->status))
    return fail_fmt("Acquittement des opérations serveur impossible (HTTP {}).", sent->status);
  return {};
}

int64_t pull_after_id(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return 0;
  std::string_view text = *stored;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return 0;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(static_cast<std::time_t>(secs.count())));
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += "+00:00";
  return out;
}

Result<uint64_t> purge_sent_queue(DbState& db) {
  std::string cutoff;
  {
    auto conn = TRY(db.lock());
    const auto setting = TRY(db::read_integer_setting(*conn, "sync_sent_retention_days"));
    const int64_t days = std::clamp<int64_t>(setting.value_or(30), 1, 3650);
    cutoff = TRY(conn->query_value<std::string>("SELECT datetime('now', '-' || ?1 || ' days')", days));
  }
  auto failed = [](const std::string& error) { return fail_fmt("Nettoyage de la file de synchronisation : {}", error); };

  // Newest first, kPurgeStep entries a hold: the sent ones are counted by type as they come, so
  // the 100 newest of each are known before any older one is met, and whatever older than the
  // cutoff comes after them goes. Only a run marks entries sent, and it is here: the count holds
  // between the holds.
  // Each hold's deletions rewrite about one page of the sync_id index an entry (its ids are
  // random), some 200 pages: the log's sync of them is waited for after the hold, not in it, where
  // it stood for nearly all of a hold (tens to hundreds of ms on a busy disk, against a few ms of
  // work). A purge lost to a power cut is done again by the next run.
  std::unordered_map<std::string, int64_t> sent_seen;
  uint64_t deleted = 0;
  int64_t below = std::numeric_limits<int64_t>::max();
  for (bool more = true; more;) {
    db.let_waiting_callers_in();
    bool wrote = false;
    {
      auto conn = TRY(db.lock());
      struct Entry {
        int64_t id;
        std::string type;
        bool sent;
        bool old;
      };
      auto entries = conn->query_all(
          "SELECT id, entity_type, status='sent', datetime(created_at) < ?2 FROM sync_queue WHERE id < ?1 "
          "ORDER BY id DESC LIMIT ?3",
          [](const db::Row& r) -> Result<Entry> {
            return Entry{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1)), TRY(r.get<int64_t>(2)) != 0,
                         r.get<int64_t>(3).value_or(0) != 0};
          },
          below, cutoff, static_cast<int64_t>(kPurgeStep));
      if (!entries) return failed(entries.error());
      if (entries->empty()) break;
      std::vector<int64_t> doomed;
      for (const Entry& e : *entries) {
        if (e.sent && ++sent_seen[e.type] > 100 && e.old) doomed.push_back(e.id);
      }
      below = entries->back().id;
      more = entries->size() == kPurgeStep;
      if (!doomed.empty()) {
        auto removed = DbState::with_sync_put_off(*conn, [&] {
          return conn->run("DELETE FROM sync_queue WHERE id IN (SELECT value FROM json_each(?1))",
                           dump_json(Json(doomed)));
        });
        if (!removed) return failed(removed.error());
        deleted += doomed.size();
        wrote = true;
      }
    }
    if (wrote) db.sync_log();
  }
  // The sent ids outlive their entries by the same retention, whatever became of the entries.
  // `sent_at` is only ever written by datetime('now'): the texts compare as the times, on the index.
  for (bool more = true; more;) {
    db.let_waiting_callers_in();
    {
      auto conn = TRY(db.lock());
      auto forgotten = DbState::with_sync_put_off(*conn, [&] {
        return conn->run(
            "DELETE FROM sync_sent_ids WHERE sync_id IN (SELECT sync_id FROM sync_sent_ids WHERE sent_at < ?1 "
            "LIMIT ?2)",
            cutoff, static_cast<int64_t>(kPurgeStep));
      });
      if (!forgotten) return failed(forgotten.error());
      more = static_cast<size_t>(*forgotten) == kPurgeStep;
      if (*forgotten == 0) break;
    }
    db.sync_log();
  }
  return deleted;
}

Result<SyncRunReport> sync_now(DbState& db) {
  auto held = TRY(sync_run_lock().acquire());
  RunContext run{db, TRY(load_access_token(db)), ""};
  run.device = TRY(get_or_create_device_id(db));

  SyncRunReport report;
  // A restored database is a new desktop to the server, which may not know the entries it had
  // already taken from the file before the backup was restored: their echoes are pulled first,
  // linking the records they created, so that sending them again updates those records instead
  // of making second ones.
  const bool catching_up = TRY(get_sync_state(db, "pull_before_push")) == "1";
  report.push = catching_up ? local_push_report() : TRY(push_outbox(run));
  // While catching up, pages are pulled until one brings no operation: a page shorter than the
  // limit is no sign of the end (the server may send fewer), nor is one delivered again from before
  // the position that brings nothing past it, and pushing before the echoes of the file's earlier
  // pushes have come would make their records again. A backlog beyond kCatchUpPages goes on at the
  // next run.
  for (int page = 1;; ++page) {
    report.pull = TRY(pull_page(run));
    progress("apply");
    TRY(apply_page(run, report.pull, report));
    if (auto next = TRY(pulled::position_member(report.pull, "next_id")))
      TRY(set_sync_state(db, "last_server_id", std::to_string(*next)));
    if (!catching_up) break;
    const Json* ops = json_member(report.pull, "operations");
    if (ops == nullptr || !ops->is_array() || ops->empty()) {
      TRY(set_sync_state(db, "pull_before_push", "0"));
      break;
    }
    if (page == kCatchUpPages) break;
  }
  TRY(set_sync_state(db, "last_sync_success_at", rfc3339_utc(std::chrono::system_clock::now())));
  progress("purge");
  report.purged_sent_operations = TRY(purge_sent_queue(db));
  progress("done");
  return report;
}

}  // namespace orv
