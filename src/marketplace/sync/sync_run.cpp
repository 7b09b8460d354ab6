#include "marketplace/sync/sync_run.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "catalog/part_catalog_import.h"
#include "db/db_state.h"
#include "marketplace/account/link_store.h"
#include "marketplace/account/referential.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/pull_appliers.h"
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

struct RunContext {
  DbState& db;
  std::string token;
  std::string device;
};

// Push and settle; answers the `push` of the report.
Result<Json> push_outbox(RunContext& run) {
  TRY(prepare_sync_queue(run.db));
  const std::vector<PendingSyncEntry> batch = TRY(collect_sync_batch(run.db));
  const PushOperations sent = TRY(build_push_operations(run.db, batch));
  if (sent.operations.empty()) return local_push_report();

  progress("push");
  HttpRequest request = TRY(sync_request("POST", kPushPath, run.token, run.device));
  Json body = Json::object();
  body["device_id"] = run.device;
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
  return reply.body;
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
  const SyncReply reply = TRY(send_sync_request(request, "Synchronisation pull"));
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

// Switches the outbox off around an applier that opens no transaction, and on again whatever it
// answered.
template <class Applier>
Result<void> with_outbox_off(DbState& db, Applier&& applier) {
  auto conn = TRY(db.lock());
  TRY(set_suppress_outbox(*conn, true));
  auto applied = applier(*conn);
  auto back_on = set_suppress_outbox(*conn, false);
  TRY(applied);
  TRY(back_on);
  return {};
}

Result<void> apply_page(RunContext& run, const Json& page, SyncRunReport& report) {
  PageProgress counter;
  for (std::string_view k : kPageKeys) counter.total += json_member(page, k) != nullptr ? 1 : 0;
  for (const CatalogList& list : kCatalogLists) counter.total += json_member(page, list.reply_field) != nullptr;

  const Json* ops = json_member(page, "operations");
  if (ops != nullptr) {
    counter.key("operations");
    auto conn = TRY(run.db.lock());
    report.operations_report = TRY(apply_pulled_operations(*conn, *ops));
  }
  if (ops == nullptr || !ops->is_array() || ops->empty()) {
    auto conn = TRY(run.db.lock());
    TRY(stop_awaiting_echoes(*conn));
  }
  TRY(acknowledge(run, report.operations_report.server_ids));

  if (const Json* part = json_member(page, "part_catalog_v2")) {
    counter.key("part_catalog_v2");
    uint64_t items = 0;
    {
      auto conn = TRY(run.db.lock());
      items = TRY(import_part_catalog(*conn, *part));
    }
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
      auto conn = TRY(run.db.lock());
      report.import_report = TRY(apply_remote_products(*conn, *catalog));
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
    {
      auto conn = TRY(run.db.lock());
      TRY(apply_server_record(*conn, *records, &report.records_report.errors, "records"));
    }
    const uint64_t n = records->is_array() ? records->size() : 0;
    report.records_report.received = n;
    report.records_report.processed = n;
  }

  if (const Json* customers = json_member(page, "customers")) {
    counter.key("customers");
    TRY(with_outbox_off(run.db, [&](db::Connection& conn) {
      return merge_remote_customer(conn, *customers, &report.records_report.errors);
    }));
  }
  for (std::string_view key : {std::string_view("orders"), std::string_view("desktop_orders")}) {
    if (const Json* orders = json_member(page, key)) {
      counter.key(key);
      TRY(with_outbox_off(run.db, [&](db::Connection& conn) {
        return import_marketplace_order(conn, *orders, &report.records_report.errors);
      }));
    }
  }
  if (const Json* invoices = json_member(page, "desktop_invoices")) {
    counter.key("desktop_invoices");
    auto conn = TRY(run.db.lock());
    TRY(upsert_marketplace_invoice(*conn, *invoices, &report.records_report.errors));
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
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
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

Result<uint64_t> purge_sent_queue(db::Connection& conn) {
  auto setting = TRY(
      conn.query_optional("SELECT CASE WHEN value IS NULL THEN 30 ELSE CAST(value AS INTEGER) END FROM app_settings "
                          "WHERE key='sync_sent_retention_days'",
                          [](const db::Row& r) { return r.get<int64_t>(0); }));
  const int64_t days = std::clamp<int64_t>(setting.value_or(30), 1, 3650);
  auto deleted = conn.run(
      "DELETE FROM sync_queue WHERE status='sent' "
      "AND datetime(created_at) < datetime('now', '-' || ?1 || ' days') "
      "AND id NOT IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY entity_type ORDER BY id DESC) AS rn "
      "FROM sync_queue WHERE status='sent') WHERE rn <= 100)",
      days);
  if (!deleted) return fail_fmt("Nettoyage de la file de synchronisation : {}", deleted.error());
  // The sent ids outlive their entries by the same retention, whatever became of the entries.
  // `sent_at` is only ever written by datetime('now'): the texts compare as the times, on the index.
  auto forgotten = conn.run("DELETE FROM sync_sent_ids WHERE sent_at < datetime('now', '-' || ?1 || ' days')", days);
  if (!forgotten) return fail_fmt("Nettoyage de la file de synchronisation : {}", forgotten.error());
  return static_cast<uint64_t>(*deleted);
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
  report.pull = TRY(pull_page(run));
  progress("apply");
  TRY(apply_page(run, report.pull, report));

  if (auto next = TRY(pulled::position_member(report.pull, "next_id")))
    TRY(set_sync_state(db, "last_server_id", std::to_string(*next)));
  if (catching_up) {
    const Json* ops = json_member(report.pull, "operations");
    if (ops == nullptr || !ops->is_array() || ops->size() < kPullLimit) TRY(set_sync_state(db, "pull_before_push", "0"));
  }
  TRY(set_sync_state(db, "last_sync_success_at", rfc3339_utc(std::chrono::system_clock::now())));
  progress("purge");
  {
    auto conn = TRY(db.lock());
    report.purged_sent_operations = TRY(purge_sent_queue(*conn));
  }
  progress("done");
  return report;
}

}  // namespace orv
