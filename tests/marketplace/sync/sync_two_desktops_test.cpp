// Two desktops of one shop, each a real `orvanta serve` on its own data folder, synchronising the
// same clients and products through a server double that merges like the real one: one record
// per server id, a product version refused as a conflict when its `base_remote_version` is not the
// server's current one, clients last-writer-wins, and every accepted operation echoed in the pulls
// of both desktops in server order (so each desktop receives the other's versions of the records
// it holds, and its own echoes).
//
// Between and during runs both desktops edit the same records; replies are lost, pushes and
// acknowledgements refused, pages delivered again from an earlier position, cursors sent as text,
// programs killed (SIGKILL) and started again, and open conflicts resolved both ways. After each
// round no edit has vanished: each desktop's last edit of a record was accepted by the server, or
// still waits in the outbox with the record holding it, or is an open conflict (an edit a restored
// backup held may instead have been superseded on the server by a later edit of the same record
// from the file that wrote the backup). Once the network calms: every record exists once on each
// desktop, and both desktops hold the server's value or an open conflict lists the record; once
// every conflict is resolved and the network calms again, none is left and all three agree. Both
// databases pass their integrity and foreign-key checks.
//
// Between rounds a desktop now and then hands out invoices (and quotes, drafts, till tickets) and
// backs up while records and documents wait, changing them again after the backup; later it
// restores one of its earlier backups, or dies and a new computer takes its place from its last
// backup (continuing its series from the number past the last one it printed), or it restores a
// backup of another computer beside which it goes on working; it is stopped or killed while idle
// and started again. Once a third of the rounds has passed a third desktop (C) is set up as added
// beside them from a backup A or B takes then, while a client and a product made there wait; it
// synchronises first, before that computer sends them, and takes part from then on; a
// computer added by signing in (D), a cashier's till added at its cashier's first sign-in (E), one
// tried at the counter before its first sign-in (F) and one set up from a copy of F's file that
// names no computer (G) hand out numbers too. Every question is answered as a user following the
// screens would, with a slip now and then (no answer, a number already given out, a letter the
// backup has seen) that the program must refuse. A restored file is a new desktop to the server,
// no record is overwritten by it, no number is handed out by two computers over all their files
// (but for those a computer gave out before it was asked, which its notice names), and each number
// the server receives comes from the computer that handed it out or from one that took its
// document over from a backup; after every round each product is one record on the server and one
// row on each desktop.
//
// Deletions, sign-ins and a change of seller (their own blocks below): the desktops delete
// records (the server logs and echoes each deletion), sign out and in again as the same seller or
// one of its cashiers, or sign in as another seller for a run and then back; some pages hold up
// to 1,000 operations, and some runs are killed while their page is applied. After each round no
// desktop holds, with nothing of it waiting, an older version of a record than one it held
// before (a restore takes a desktop back to its backup: its history starts again from there), and
// every operation at or below a desktop's stored cursor is applied; nothing of the shop's seller
// ever reaches the other seller's account, nor the reverse.
//
// Seeded and bounded: ORVANTA_SYNC_SEED replays a seed, ORVANTA_SYNC_RUNS sets the number of
// rounds (each round runs every desktop set up).
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/connection.h"
#include "marketplace/sync/sync_test_util.h"
#include "support/random_runs.h"
#include "support/serve_process.h"

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one desktop's run meets on the network.
enum class Fault {
  none,
  lost_push_reply,  // the server took the push, the reply broke off
  refused_push,     // 503 before the server looked at it
  lost_pull_reply,  // the page broke off
  refused_ack,      // the page was applied, its acknowledgement refused
  page_again,       // the page starts before the asked position
  killed_in_push,   // SIGKILL once the server took the push
  killed_any_time,  // SIGKILL at a random moment of the run
  killed_in_apply,  // SIGKILL soon after the page has left the server
};
constexpr std::array kFaultNames{"none",        "lost_push_reply", "refused_push",   "lost_pull_reply",
                                 "refused_ack", "page_again",      "killed_in_push", "killed_any_time",
                                 "killed_in_apply"};

// A client made here carries the random key the create command gives it (by which a restored file
// knows its waiting client in the server's record of it).
constexpr const char* kNewClientKey = "'desktop-client-' || lower(hex(randomblob(16)))";

std::string field_of(const std::string& type) { return type == "client" ? "contactName" : "designation"; }

// The server: its records, their versions, and the log of accepted operations the pulls echo.
struct Record {
  Json payload;
  int64_t version = 0;
  std::string updated_at;
  std::set<std::string> accepted;  // every name the server ever took for it
  std::map<std::string, int64_t> version_of;  // each accepted name -> the version it became
  // The first version each name became: a name sent again (a conflict kept "local") is a later
  // version with the value of an earlier one, and a desktop holding it may hold either.
  std::map<std::string, int64_t> first_version_of;
  bool deleted = false;
  bool ever_deleted = false;  // deleted once, whether made again since or not
  std::string made_by;        // the device whose push made it
};

class Server {
 public:
  std::map<std::string, Record> records;       // "type:sid"
  std::map<std::string, std::string> created;  // "device|type|local id" -> sid
  std::map<std::string, Json> acks;            // sync_id -> the acknowledgement given
  Json log = Json::array();
  // The version each logged operation made, a deletion the one it deleted (by position in `log`):
  // a name accepted again later maps to its later version in `version_of`.
  std::vector<int64_t> log_versions;
  int64_t next_remote = 5000;
  int64_t stamp = 0;
  // What happened to each record, for a failure's message: "type:sid" -> lines in order.
  std::map<std::string, std::vector<std::string>> trace;
  std::string now_tag;                              // the round, set by the test
  std::map<std::string, std::string> device_names;  // device id -> "A" or "B"
  // Every document number pushed, with the devices that pushed it.
  std::map<std::string, std::set<std::string>> number_devices;
  std::map<std::string, std::string> computer_of;  // device id -> the computer ("A" … "G") it is a file of

  std::string who(const std::string& device) const {
    auto it = device_names.find(device);
    return it == device_names.end() ? device : it->second;
  }

  void note(const std::string& key, const std::string& line) { trace[key].push_back(now_tag + " " + line); }
  std::string trace_of(const std::string& key) const {
    std::string out;
    if (auto it = trace.find(key); it != trace.end())
      for (const std::string& line : it->second) out += "\n    " + line;
    return out;
  }

  std::string value_of(const std::string& key) const {
    auto it = records.find(key);
    if (it == records.end()) return "<absent>";
    if (it->second.deleted) return "<deleted>";
    return it->second.payload.value(field_of(key.substr(0, key.find(':'))), std::string("<no name>"));
  }

  Json receive(const Json& body) {
    const std::string device = body.value("device_id", "");
    Json accepted = Json::array(), conflicts = Json::array();
    for (const Json& op : body.at("operations")) {
      const std::string sync_id = op.value("sync_id", "");
      const std::string type = op.value("entity_type", "");
      if (const Json& p = op.value("payload", Json::object()); p.is_object() && p.contains("number") &&
                                                                 p["number"].is_string())
        number_devices[p["number"].get<std::string>()].insert(device);
      if (auto again = acks.find(sync_id); again != acks.end()) {
        accepted.push_back(again->second);  // the same operation sent again: the same answer
        if (type == "client" || type == "item") {
          const Json& rid = again->second.value("remote_id", Json(nullptr));
          note(type + ":" + (rid.is_null() ? std::string("?") : rid.dump()),
               fmt::format("{} push {} again: the same acknowledgement", who(device), sync_id.substr(0, 8)));
        }
        continue;
      }
      if (type != "client" && type != "item") {
        accepted.push_back({{"sync_id", sync_id}, {"status", "sent"}});
        continue;
      }
      std::string sid;
      if (const Json& r = op.value("remote_id", Json(nullptr)); r.is_string() && !r.get<std::string>().empty())
        sid = r.get<std::string>();
      const std::string origin = fmt::format("{}|{}|{}", device, type, op.value("entity_id", ""));
      if (sid.empty()) {
        if (auto it = created.find(origin); it != created.end()) sid = it->second;
      }
      if (op.value("operation", "") == "delete") {
        accepted.push_back(receive_delete(device, op, sid));
        continue;
      }
      if (sid.empty()) {
        sid = std::to_string(next_remote++);
        created[origin] = sid;
      }
      const std::string key = type + ":" + sid;
      Record& rec = records[key];
      // A product deleted on the server is made again by the next upsert, whatever its base.
      if (type == "item" && rec.version > 0 && !rec.deleted) {
        const Json& base = op.value("base_remote_version", Json(nullptr));
        if (!base.is_number_integer() || base.get<int64_t>() != rec.version) {
          Json server = rec.payload;
          server["id"] = std::stoll(sid);
          server["name"] = rec.payload.value("designation", "");
          server["remote_version"] = rec.version;
          server["updated_at"] = rec.updated_at;
          note(key, fmt::format("{} push {} {} on base {}: conflict with v{}", who(device), sync_id.substr(0, 8),
                                op["payload"].value(field_of(type), ""), base.dump(), rec.version));
          conflicts.push_back({{"sync_id", sync_id},
                               {"entity_type", type},
                               {"remote_id", std::stoll(sid)},
                               {"remote_version", rec.version},
                               {"remote_updated_at", rec.updated_at},
                               {"server", server}});
          continue;
        }
      }
      if (op.value("operation", "") != "upsert") {
        accepted.push_back({{"sync_id", sync_id}, {"status", "sent"}});
        continue;
      }
      if (rec.version == 0) rec.made_by = device;
      rec.payload = op.value("payload", Json::object());
      rec.payload["remoteId"] = sid;
      ++rec.version;
      rec.updated_at = fmt::format("2026-12-16T10:{:02}:{:02}+00:00", (stamp / 60) % 60, stamp % 60);
      ++stamp;
      if (type == "item") rec.payload["remoteVersion"] = rec.version;
      rec.accepted.insert(rec.payload.value(field_of(type), ""));
      rec.version_of[rec.payload.value(field_of(type), "")] = rec.version;
      rec.first_version_of.emplace(rec.payload.value(field_of(type), ""), rec.version);
      rec.deleted = false;
      note(key, fmt::format("{} push {} {} on base {}: accepted as v{} (server_id {})", who(device),
                            sync_id.substr(0, 8), rec.payload.value(field_of(type), ""),
                            op.value("base_remote_version", Json(nullptr)).dump(), rec.version, log.size() + 1));
      Json echo = {{"server_id", static_cast<int64_t>(log.size()) + 1},
                   {"sync_id", sync_id},
                   {"device_id", device},
                   {"entity_type", type},
                   {"entity_id", op.value("entity_id", "")},
                   {"operation", "upsert"},
                   {"remote_id", sid},
                   {"client_updated_at", op.value("client_updated_at", Json(nullptr))},
                   {"updated_at", rec.updated_at},
                   {"payload", rec.payload}};
      log.push_back(echo);
      log_versions.push_back(rec.version);
      Json ack = {{"sync_id", sync_id}, {"status", "sent"}, {"remote_id", std::stoll(sid)}};
      if (type == "item") {
        ack["remote_version"] = rec.version;
        ack["remote_updated_at"] = rec.updated_at;
      }
      acks[sync_id] = ack;
      accepted.push_back(ack);
    }
    return Json{{"result", true}, {"accepted", accepted}, {"conflicts", conflicts}};
  }

  // A deletion, taken whatever the record's version (the desktop knows none for a record it no
  // longer holds), logged and echoed like an upsert; a record the server does not hold, or no
  // longer holds, is acknowledged without a trace.
  Json receive_delete(const std::string& device, const Json& op, const std::string& sid) {
    const std::string sync_id = op.value("sync_id", "");
    const std::string type = op.value("entity_type", "");
    const std::string key = type + ":" + sid;
    Json ack = {{"sync_id", sync_id}, {"status", "sent"}};
    acks[sync_id] = ack;
    auto it = sid.empty() ? records.end() : records.find(key);
    if (it == records.end() || it->second.deleted) {
      note(key, fmt::format("{} push {} delete: nothing to delete", who(device), sync_id.substr(0, 8)));
      return ack;
    }
    it->second.deleted = it->second.ever_deleted = true;
    log_versions.push_back(it->second.version);
    note(key, fmt::format("{} push {} delete: accepted (server_id {})", who(device), sync_id.substr(0, 8),
                          log.size() + 1));
    log.push_back({{"server_id", static_cast<int64_t>(log.size()) + 1},
                   {"sync_id", sync_id},
                   {"device_id", device},
                   {"entity_type", type},
                   {"entity_id", op.value("entity_id", "")},
                   {"operation", "delete"},
                   {"remote_id", sid},
                   {"payload", Json::object()}});
    return ack;
  }

  // Up to `most` operations after `after` and not beyond `upto`; ids written as texts when
  // `as_text`.
  Json page_after(int64_t after, int64_t upto, size_t most, bool as_text) const {
    Json ops = Json::array();
    int64_t last = after;
    for (const Json& op : log) {
      const int64_t id = op["server_id"].get<int64_t>();
      if (id <= after) continue;
      if (id > upto || ops.size() == most) break;
      Json sent = op;
      if (as_text) sent["server_id"] = std::to_string(id);
      ops.push_back(sent);
      last = id;
    }
    return Json{{"result", true}, {"operations", ops}, {"next_id", as_text ? Json(std::to_string(last)) : Json(last)}};
  }
};

struct Desk {
  std::string name;
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  std::filesystem::path db_file = dir->path() / "orvanta.db";
  std::unique_ptr<ServeProcess> serve;
  std::atomic<pid_t> pid{-1};
  std::string device;
  // Every device its file pushes as: its own, and those its records made before a restore stay
  // with (each push names one); and whether a run of it is under way.
  std::set<std::string> devices;
  std::atomic<bool> syncing{false};
  Fault fault = Fault::none;
  int edits_in_run = 0;
  bool text_ids = false;
  std::chrono::microseconds kill_after{0};
  // A record the other desktop deleted: edited here while this desktop's next page is on its way,
  // which may bring that deletion.
  std::optional<std::pair<std::string, int64_t>> edit_while_deleted;
  // The last name this desktop wrote into each of its records: (type, local id) -> name.
  std::map<std::pair<std::string, int64_t>, std::string> latest;
  // A desktop set up later, from another one's backup, takes part from then on.
  bool active = true;
  // Its backups, each with what `latest` was when it was taken, for each of those names the edits
  // made by the time it was the record's last one here (all desktops count them together; a name
  // taken over from an earlier restore keeps that restore's count), and the desktops whose files
  // it descends from.
  struct Saved {
    std::string path;
    std::map<std::pair<std::string, int64_t>, std::string> latest;
    std::map<std::pair<std::string, int64_t>, int> since;
    std::set<std::string> lineage;
    std::set<std::string> devices;
    // The records of `latest` the file held no server id for.
    std::set<std::pair<std::string, int64_t>> unlinked;
  };
  // The names `latest` took from a restored backup, and for each the edits made by then: such a
  // name may since have been superseded on the server by a later edit of the same record from the
  // file that wrote the backup (the restored file's entry is then done with, as the server holds
  // that record).
  std::map<std::pair<std::string, int64_t>, std::string> inherited;
  std::map<std::pair<std::string, int64_t>, int> inherited_since;
  // The inherited records the restored file held no server id for: the server may hold such a
  // record under another push of it, made by the file that wrote the backup or one it descends
  // from, to which the restored file links it, its inherited entry then done with.
  std::set<std::pair<std::string, int64_t>> inherited_unlinked;
  std::set<std::string> lineage;  // this desktop's name and those of the files it descends from
  std::unique_ptr<TempDir> backup_dir = std::make_unique<TempDir>();
  std::vector<Saved> backups;
  // Every number this desktop handed out (invoices, quotes, drafts, till tickets), by whichever of
  // its files, or of the computers that replaced it.
  std::vector<std::string> issued;
  // The numbers of the documents its files took over from backups of other computers.
  std::set<std::string> inherited_numbers;
  // The numbers it gave out in the first computer's series before it was asked what it is, which a
  // notice named once it was.
  std::set<std::string> noticed;
};

std::string scalar_text(db::Connection& conn, const std::string& sql) {
  auto v = conn.query_value<std::string>(sql);
  return v ? *v : "<" + v.error() + ">";
}

int64_t count_of(db::Connection& conn, const std::string& sql) {
  auto v = conn.query_value<int64_t>(sql);
  return v ? *v : -1;
}

std::string local_value(db::Connection& conn, const std::string& type, int64_t id) {
  return type == "client" ? scalar_text(conn, fmt::format("SELECT contact_name FROM clients WHERE id={}", id))
                          : scalar_text(conn, fmt::format("SELECT designation FROM items WHERE id={}", id));
}

// The record's outbox entries, sent ids and conflicts, for a failure's message.
std::string history(db::Connection& conn, const std::string& type, int64_t id) {
  return scalar_text(
      conn,
      fmt::format("SELECT 'queue [' || COALESCE((SELECT group_concat(status || ':' || substr(sync_id,1,8) || "
                  "COALESCE(':' || last_error,''), ', ') FROM sync_queue WHERE entity_type='{0}' AND local_id={1}),'') "
                  "|| '], sent [' || COALESCE((SELECT group_concat(substr(sync_id,1,8), ', ') FROM sync_sent_ids WHERE "
                  "entity_type='{0}' AND local_id={1}),'') || '], conflicts [' || COALESCE((SELECT group_concat(id || "
                  "':' || status || '@v' || COALESCE(json_extract(server_json,'$.remote_version'), "
                  "json_extract(server_json,'$.server.remote_version'), "
                  "json_extract(server_json,'$.payload.remoteVersion'), '?'), ', ') "
                  "FROM sync_conflicts WHERE entity_type='{0}' AND local_id={1}),'') || '], remote_version ' || "
                  "COALESCE((SELECT CAST(remote_version AS TEXT) || ' ' || COALESCE(remote_updated_at,'') FROM items "
                  "WHERE id={1} AND '{0}'='item'),'-')",
                  type, id));
}

// The products holding one of the record's versions without being linked to it, each with its
// history, for a failure's message.
std::string unlinked_holders(db::Connection& conn, const Record& rec) {
  std::string out;
  for (const auto& [value, version] : rec.version_of) {
    auto st = conn.prepare(fmt::format("SELECT id FROM items WHERE designation='{}'", value));
    if (!st) continue;
    while (true) {
      auto more = st->step();
      if (!more || !*more) break;
      if (auto id = st->row().get<int64_t>(0))
        out += fmt::format("{}local {} holds v{} '{}' linked as '{}' ({})", out.empty() ? "" : "; ", *id, version,
                           value,
                           scalar_text(conn, fmt::format("SELECT COALESCE((SELECT remote_id FROM remote_mappings "
                                                         "WHERE entity_type='item' AND local_id={}),'-')",
                                                         *id)),
                           history(conn, "item", *id));
    }
  }
  return out.empty() ? "no product holds one of its versions" : out;
}

bool open_conflict(db::Connection& conn, const std::string& type, int64_t id) {
  return count_of(conn, fmt::format("SELECT COUNT(*) FROM sync_conflicts WHERE entity_type='{}' AND local_id={} AND "
                                    "status='open'",
                                    type, id)) > 0;
}

// The desktop's rows of a server record (a client by its remote id, a product by its mapping).
std::vector<int64_t> local_rows(db::Connection& conn, const std::string& type, const std::string& sid) {
  const std::string sql =
      type == "client"
          ? fmt::format("SELECT id FROM clients WHERE remote_id='{}' AND archived_at IS NULL ORDER BY id", sid)
          : fmt::format(
                "SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id='{}' ORDER BY "
                "local_id",
                sid);
  std::vector<int64_t> ids;
  auto st = conn.prepare(sql);
  if (!st) return ids;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (auto id = st->row().get<int64_t>(0)) ids.push_back(*id);
  }
  return ids;
}

// The records a desktop can edit: those it created and those the server gave it.
std::vector<std::pair<std::string, int64_t>> editable(const Desk& d, const Server& server) {
  std::vector<std::pair<std::string, int64_t>> out;
  auto conn = db::Connection::open(d.db_file);
  if (!conn) return out;
  for (const auto& [key, rec] : server.records) {
    const std::string type = key.substr(0, key.find(':'));
    for (int64_t id : local_rows(*conn, type, key.substr(key.find(':') + 1))) out.emplace_back(type, id);
  }
  for (const auto& [k, name] : d.latest) out.push_back(k);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The server's key of a desktop's record ("type:sid"), or "type:?" while it has none.
std::string server_key(db::Connection& conn, const std::string& type, int64_t id) {
  const std::string sid =
      type == "client" ? scalar_text(conn, fmt::format("SELECT COALESCE(remote_id, '?') FROM clients WHERE id={}", id))
                       : scalar_text(conn, fmt::format("SELECT COALESCE((SELECT remote_id FROM remote_mappings WHERE "
                                                       "entity_type='item' AND local_id={}), '?')",
                                                       id));
  return type + ":" + sid;
}

// A record the user can no longer edit: deleted, or a client archived (a pulled deletion keeps a
// client its documents refer to, archived).
bool record_gone(db::Connection& conn, const std::string& type, int64_t id) {
  if (local_value(conn, type, id).rfind("<", 0) == 0) return true;
  return type == "client" &&
         count_of(conn, fmt::format("SELECT COUNT(*) FROM clients WHERE id={} AND archived_at IS NULL AND "
                                    "merged_into_id IS NULL",
                                    id)) == 0;
}

// A local edit through a connection of its own, as another window of the shop would write.
void edit(Desk& d, Server& server, const std::pair<std::string, int64_t>& record, int n) {
  auto conn = db::Connection::open(d.db_file);
  ASSERT_TRUE(conn) << conn.error();
  const auto& [type, id] = record;
  if (record_gone(*conn, type, id)) {
    d.latest.erase(record);  // deleted meanwhile (here, or by a pulled deletion)
    return;
  }
  server.note(server_key(*conn, type, id),
              fmt::format("{} edits local {} to {}-{}{}-v{}", d.name, id, d.name, type, id, n));
  const std::string name = fmt::format("{}-{}{}-v{}", d.name, type, id, n);
  const std::string sql =
      type == "client"
          ? fmt::format("UPDATE clients SET contact_name='{}', updated_at=datetime('now') WHERE id={}", name, id)
          : fmt::format("UPDATE items SET designation='{}', updated_at=datetime('now') WHERE id={}", name, id);
  auto done = conn->exec(sql);
  ASSERT_TRUE(done) << done.error();
  d.latest[record] = name;
}

// A change of the record set aside while another seller was signed in.
bool waits_for_another_seller(db::Connection& conn, const std::string& type, int64_t id) {
  return count_of(conn, fmt::format("SELECT COUNT(*) FROM sync_seller_aside WHERE source='sync_queue' AND "
                                    "entity_type='{}' AND local_id={}",
                                    type, id)) > 0;
}

// Something of the record still to be pushed, decided or echoed: a waiting entry (here or set
// aside), an open conflict, or an acknowledged push whose echo has not come (until it does, the
// server holds that push, and the record may still hold what a conflict resolved "server" gave).
bool record_waits(db::Connection& conn, const std::string& type, int64_t id) {
  return count_of(conn, fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type='{}' AND local_id={} AND "
                                    "status IN ('pending','failed','conflict')",
                                    type, id)) > 0 ||
         open_conflict(conn, type, id) || waits_for_another_seller(conn, type, id) ||
         count_of(conn, fmt::format("SELECT COUNT(*) FROM sync_sent_ids WHERE entity_type='{}' AND local_id={} AND "
                                    "awaiting_echo=1",
                                    type, id)) > 0;
}

// The server's version of the value a desktop holds (0 for a value the server never took).
int64_t version_held(const Record& rec, const std::string& value) {
  auto it = rec.version_of.find(value);
  return it == rec.version_of.end() ? 0 : it->second;
}

// A server version the desktop holds of a record, with nothing of the record waiting.
struct Held {
  int64_t local_id = 0;
  int64_t version = 0;  // the latest version of its value
  std::string value;
  int64_t surely = 0;  // the first version of its value: the desktop holds that one at least
};

// What the desktop holds of each server record ("type:sid") in a version the server gave.
std::map<std::string, Held> held_versions(db::Connection& conn, const Server& server) {
  std::map<std::string, Held> held;
  for (const auto& [key, rec] : server.records) {
    const std::string type = key.substr(0, key.find(':'));
    const auto rows = local_rows(conn, type, key.substr(key.find(':') + 1));
    if (rows.size() != 1 || record_waits(conn, type, rows[0])) continue;
    std::string value = local_value(conn, type, rows[0]);
    if (const int64_t v = version_held(rec, value); v != 0) {
      const int64_t first = rec.first_version_of.at(value);
      held[key] = {rows[0], v, std::move(value), first};
    }
  }
  return held;
}

// No desktop goes back, with nothing of the record waiting, to an older version than one it held
// before; `seen` keeps the highest version each desktop surely held of each record.
std::vector<std::string> older_values(const Desk& d, const Server& server,
                                      std::map<std::string, int64_t>& seen) {
  std::vector<std::string> found;
  auto opened = db::Connection::open(d.db_file);
  if (!opened) return {d.name + " open: " + opened.error()};
  for (const auto& [key, h] : held_versions(*opened, server)) {
    int64_t& highest = seen[d.name + "|" + key];
    if (h.version < highest)
      found.push_back(fmt::format("{}: {} (local {}) went back to v{} '{}' after holding v{}, with nothing waiting; "
                                  "{}{}",
                                  d.name, key, h.local_id, h.version, h.value, highest,
                                  history(*opened, key.substr(0, key.find(':')), h.local_id), server.trace_of(key)));
    highest = std::max(highest, h.surely);
  }
  return found;
}

// A restore takes the desktop back to what its backup held: its history starts again from what
// it holds now.
void restart_history(const Desk& d, const Server& server, std::map<std::string, int64_t>& seen) {
  const std::string prefix = d.name + "|";
  for (auto it = seen.lower_bound(prefix); it != seen.end() && it->first.starts_with(prefix);) it = seen.erase(it);
  auto opened = db::Connection::open(d.db_file);
  ASSERT_TRUE(opened) << d.name << " open: " << opened.error();
  for (const auto& [key, h] : held_versions(*opened, server)) seen[prefix + key] = h.surely;
}

// Every operation at or below the desktop's stored cursor is applied: the record holds that
// operation's version or a later one, or no longer holds a record deleted there, unless something
// of it waits.
std::vector<std::string> unapplied_below_cursor(const Desk& d, const Server& server) {
  std::vector<std::string> found;
  auto opened = db::Connection::open(d.db_file);
  if (!opened) return {d.name + " open: " + opened.error()};
  const std::string stored = scalar_text(*opened, "SELECT COALESCE((SELECT value FROM sync_state WHERE "
                                                  "key='last_server_id'), '0')");
  const int64_t cursor = std::atoll(stored.c_str());
  // "type:sid" -> its last operation at or below the cursor, and that operation's version
  std::map<std::string, std::pair<const Json*, int64_t>> last;
  for (size_t i = 0; i < server.log.size(); ++i) {
    const Json& op = server.log[i];
    if (op["server_id"].get<int64_t>() > cursor) break;
    last[op.value("entity_type", "") + ":" + op.value("remote_id", "")] = {&op, server.log_versions[i]};
  }
  for (const auto& [key, last_op] : last) {
    const auto& [op, version] = last_op;
    auto rec = server.records.find(key);
    if (rec == server.records.end()) continue;
    const std::string type = key.substr(0, key.find(':'));
    const auto rows = local_rows(*opened, type, key.substr(key.find(':') + 1));
    if (rows.size() != 1 || record_waits(*opened, type, rows[0])) continue;
    const std::string value = local_value(*opened, type, rows[0]);
    const int64_t held = version_held(rec->second, value);
    if (held == 0) continue;
    const bool deletion = op->value("operation", "") == "delete";
    const int64_t due = deletion ? version + 1 : version;
    if (held < due)
      found.push_back(fmt::format("{}: cursor {} is past server_id {} ({} of {}), yet local {} holds v{} '{}'; {}{}",
                                  d.name, cursor, (*op)["server_id"].dump(), deletion ? "deletion" : "upsert", key,
                                  rows[0], held, value, history(*opened, type, rows[0]), server.trace_of(key)));
  }
  return found;
}

// An edit taken over from a restored backup, which a later edit of the same record from the file
// that wrote the backup (or a file it descends from) superseded on the server: the record's
// server version accepted a name "X-<type><id>-vN" of that lineage edited after the backup.
bool superseded_since_backup(const Desk& d, db::Connection& conn, const Server& server,
                             const std::pair<std::string, int64_t>& record, const std::string& name) {
  auto inherited = d.inherited.find(record);
  if (inherited == d.inherited.end() || inherited->second != name) return false;  // edited since
  const auto& [type, id] = record;
  const auto superseding = [&](const Record& rec) {
    if (d.inherited_unlinked.contains(record))
      if (auto maker = server.computer_of.find(rec.made_by);
          maker != server.computer_of.end() && d.lineage.contains(maker->second))
        return true;
    for (const std::string& taken : rec.accepted)
      for (const std::string& from : d.lineage) {
        const std::string prefix = fmt::format("{}-{}{}-v", from, type, id);
        if (taken.starts_with(prefix) && std::atoi(taken.c_str() + prefix.size()) > d.inherited_since.at(record))
          return true;
      }
    return false;
  };
  if (auto rec = server.records.find(server_key(conn, type, id)); rec != server.records.end())
    return superseding(rec->second);
  // The row is gone with a deletion pulled since (the record may have been made again after it):
  // the record it had been linked to is found by the later edit the server took.
  if (!record_gone(conn, type, id)) return false;
  for (const auto& [key, rec] : server.records)
    if (rec.ever_deleted && superseding(rec)) return true;
  return false;
}

// Every broken promise about the desktop's own edits, and the database checks.
std::vector<std::string> lost_edits(const Desk& d, const Server& server) {
  std::vector<std::string> found;
  auto opened = db::Connection::open(d.db_file);
  if (!opened) return {d.name + " open: " + opened.error()};
  db::Connection& conn = *opened;
  if (auto ok = scalar_text(conn, "PRAGMA integrity_check"); ok != "ok")
    found.push_back(d.name + " integrity_check: " + ok);
  if (auto n = count_of(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check"); n != 0)
    found.push_back(fmt::format("{} foreign_key_check: {} rows", d.name, n));
  for (const auto& [record, name] : d.latest) {
    const auto& [type, id] = record;
    bool on_server = false;
    for (const auto& [key, rec] : server.records) on_server = on_server || rec.accepted.contains(name);
    const std::string now = local_value(conn, type, id);
    const bool waiting =
        now == name &&
        count_of(conn, fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type='{}' AND local_id={} AND status "
                                   "IN ('pending','failed')",
                                   type, id)) > 0;
    if (!on_server && !waiting && now == name && waits_for_another_seller(conn, type, id)) continue;
    if (!on_server && !waiting && !open_conflict(conn, type, id) &&
        !superseded_since_backup(d, conn, server, record, name))
      found.push_back(fmt::format(
          "{}: {} {} edit '{}' is neither on the server, nor waiting, nor a conflict (the "
          "record reads '{}'; {}){}",
          d.name, type, id, name, now, history(conn, type, id), server.trace_of(server_key(conn, type, id))));
  }
  return found;
}

// Each product once on the desktop: the test gives each its own reference, and a file set up from a
// backup holds the product that waited in it once, linked to the server's record of it when its
// echo comes (a second row beside it would be pushed, or left waiting, as another product).
std::vector<std::string> products_held_twice(const Desk& d, const Server& server) {
  std::vector<std::string> found;
  auto opened = db::Connection::open(d.db_file);
  if (!opened) return {d.name + " open: " + opened.error()};
  db::Connection& conn = *opened;
  auto st = conn.prepare("SELECT reference, group_concat(id || ' ' || designation, ', ') FROM items WHERE "
                         "reference LIKE 'L-%' OR reference LIKE 'R-%' GROUP BY reference HAVING COUNT(*) > 1");
  if (!st) return {d.name + ": " + st.error()};
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    const std::string reference = st->row().get<std::string>(0).value_or("?");
    const std::string rows = st->row().get<std::string>(1).value_or("?");
    std::string traces;
    for (const auto& [key, rec] : server.records)
      if (rec.payload.value("reference", Json(nullptr)) == Json(reference))
        traces += "\n  " + key + ":" + server.trace_of(key);
    found.push_back(fmt::format("{}: the product {} is held by several rows: {} ({}){}", d.name, reference, rows,
                                history(conn, "item", std::atoll(rows.c_str())), traces));
  }
  return found;
}

// After the network calmed: each record once on each desktop, with the server's value unless an
// open conflict lists it there (none allowed when `conflicts_allowed` is false).
template <size_t N>
std::vector<std::string> divergences(const std::array<Desk, N>& desks, const Server& server, bool conflicts_allowed) {
  std::vector<std::string> found;
  for (const Desk& d : desks) {
    if (!d.active) continue;
    auto opened = db::Connection::open(d.db_file);
    if (!opened) return {d.name + " open: " + opened.error()};
    db::Connection& conn = *opened;
    if (!conflicts_allowed) {
      if (auto n = count_of(conn, "SELECT COUNT(*) FROM sync_conflicts WHERE status='open'"); n != 0)
        found.push_back(
            fmt::format("{}: {} conflicts still open after all were resolved and the network calmed", d.name, n));
    }
    // A record this desktop created is the server's record it made: linked to it, not beside it.
    for (const auto& [origin, sid] : server.created) {
      const auto bar = origin.find('|'), bar2 = origin.rfind('|');
      if (origin.substr(0, bar) != d.device) continue;
      const std::string type = origin.substr(bar + 1, bar2 - bar - 1);
      const int64_t id = std::stoll(origin.substr(bar2 + 1));
      const std::string key = type + ":" + sid;
      if (server_key(conn, type, id) != key && local_value(conn, type, id).rfind("<", 0) != 0)
        found.push_back(fmt::format("{}: its {} {}, which the server holds as {}, is linked as {}; {}{}", d.name, type,
                                    id, key, server_key(conn, type, id), history(conn, type, id),
                                    server.trace_of(key)));
    }
    for (const auto& [key, rec] : server.records) {
      const std::string type = key.substr(0, key.find(':'));
      const auto rows = local_rows(conn, type, key.substr(key.find(':') + 1));
      if (rec.deleted) {
        for (int64_t id : rows)
          if (!conflicts_allowed || !open_conflict(conn, type, id))
            found.push_back(fmt::format("{}: {} was deleted on the server, local {} still holds it as '{}'; {}{}",
                                        d.name, key, id, local_value(conn, type, id), history(conn, type, id),
                                        server.trace_of(key)));
        continue;
      }
      if (rows.size() != 1) {
        found.push_back(fmt::format(
            "{}: {} is held by {} local rows (archived or merged clients of it: {}){}", d.name, key, rows.size(),
            type == "client" ? scalar_text(conn, fmt::format("SELECT COALESCE(group_concat(id || ' ' || contact_name, "
                                                             "', '), '-') FROM clients WHERE remote_id='{}' AND "
                                                             "(archived_at IS NOT NULL OR merged_into_id IS NOT NULL)",
                                                             key.substr(key.find(':') + 1)))
                             : unlinked_holders(conn, rec),
            server.trace_of(key)));
        continue;
      }
      const std::string local = local_value(conn, type, rows[0]);
      if (local != server.value_of(key) && !open_conflict(conn, type, rows[0]))
        found.push_back(
            fmt::format("{}: {} (local {}) reads '{}', the server holds '{}' (version {}), and no "
                        "conflict is open; {}{}",
                        d.name, key, rows[0], local, server.value_of(key), rec.version, history(conn, type, rows[0]),
                        server.trace_of(key)));
    }
  }
  return found;
}

// Each product once on the server: no two live records of it (its reference is its own, given once
// by the computer that made it), as when a computer set up from a backup sent the product that
// still waited in it as one of its own while the computer that made it sent it too.
std::vector<std::string> products_twice(const Server& server) {
  std::map<std::string, std::vector<std::string>> by_reference;
  for (const auto& [key, rec] : server.records)
    if (key.starts_with("item:") && !rec.deleted && rec.payload.value("reference", Json(nullptr)).is_string())
      by_reference[rec.payload["reference"].get<std::string>()].push_back(key);
  std::vector<std::string> found;
  for (const auto& [reference, keys] : by_reference)
    if (keys.size() > 1) {
      std::string traces;
      for (const std::string& key : keys) traces += "\n  " + key + ":" + server.trace_of(key);
      found.push_back(fmt::format("the product {} is {} records on the server: {}{}", reference, keys.size(),
                                  fmt::join(keys, ", "), traces));
    }
  return found;
}

// ---- A marketplace buyer of both sellers: every page of the shop's seller brings buyer 777's
// order CMD-100, every page of seller 8 the same buyer's order CMD-200.
Json with_shared_buyer_order(Json page, bool other_seller) {
  const int64_t id = other_seller ? 200 : 100;
  page["orders"] = Json::array({{{"id", id},
                                 {"code", fmt::format("CMD-{}", id)},
                                 {"payment_status", "pending"},
                                 {"created_at", "2026-12-10T10:00:00Z"},
                                 {"customer", {{"id", 777}, {"name", "Yacine"}}},
                                 {"details", Json::array({{{"id", 1},
                                                           {"name", "Filtre"},
                                                           {"quantity", 1},
                                                           {"unit_price", other_seller ? 2500 : 1500}}})}}});
  return page;
}

// Every error a run's answer names: its push, its pull, and what it applied.
std::vector<std::string> run_errors(const Json& answer) {
  std::vector<std::string> found;
  if (!answer.contains("ok")) return {dump_json(answer)};
  for (const char* part : {"importReport", "recordsReport", "operationsReport"}) {
    const Json& report = answer["ok"].value(part, Json(nullptr));
    if (report.is_object() && report.contains("errors"))
      for (const Json& e : report["errors"]) found.push_back(e.is_string() ? e.get<std::string>() : dump_json(e));
  }
  const Json& push = answer["ok"].value("push", Json::object());
  for (const Json& c : push.value("conflicts", Json::array())) found.push_back("push conflict " + dump_json(c));
  return found;
}

// A client and a product made on A through the commands, backed up while both wait, corrected and
// pushed after the backup; the backup then restored on A, on a second computer (replacing A, or
// added beside it), each program an `orvanta serve` of its own against the merging stand-in. The
// restored file's entries are not the ones the server took (a client's entry takes a new sync_id
// at each edit, a product's later entry supersedes its earlier one): each record still exists
// once on the server, the restored computer holds it once, linked to it, no run reports an error,
// and an edit of the client made there before its first run goes as an edit of that record.
TEST(SyncRestoredBackup, EachRecordEditedAroundTheBackupExistsOnceOnTheServer) {
  struct Case {
    std::string name;
    bool second_computer = false;
    const char* role = "replace";
    bool corrected_before_sync = false;
    // A goes on without synchronising until the restored computer has: its pushes come after.
    bool a_offline = false;
  };
  const std::vector<Case> cases = {
      {"restored on A"},
      {"restored on a second computer, replacing A", true},
      {"restored on a second computer added beside A", true, "added"},
      {"restored on A, Nadia corrected there before its first run", false, "replace", true},
      {"restored on a second computer replacing A, Nadia corrected there before its first run", true, "replace",
       true},
      {"restored on a second computer added beside A, Nadia corrected there before its first run", true, "added",
       true},
      {"restored on a second computer added beside A, which synchronises after it", true, "added", false, true},
      {"restored on a second computer added beside A, which synchronises after it, Nadia corrected there first", true,
       "added", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarketplaceDouble market;
    Server server;
    std::mutex mu;
    market.on("POST", "/api/v2/seller/desktop/login",
              Reply::json(200, {{"result", true},
                                {"access_token", "tok-two"},
                                {"user", {{"id", 7}, {"name", "Ali"}}},
                                {"shop", {{"id", 3}, {"name", "Pièces"}}}}));
    market.on("GET", "/api/v2/seller/desktop/session", Reply::json(200, {{"result", true}}));
    market.on_call("POST", kPush, [&](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      return Reply::json(200, server.receive(r.json()));
    });
    market.on_call("GET", kPull, [&](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      int64_t after = 0;
      for (const auto& [k, v] : r.query)
        if (k == "after_id") after = std::stoll(v);
      return Reply::json(200, server.page_after(after, INT64_MAX, 100, false));
    });
    market.on("POST", kAck, Reply::json(200, {{"result", true}}));

    Desk a, second;
    a.name = "A";
    second.name = "second";
    auto start = [](Desk& d) {
      d.serve = std::make_unique<ServeProcess>(d.dir->path());
      return d.serve->running();
    };
    auto call = [](Desk& d, const char* command, const Json& args) {
      const Json answer = d.serve->call(command, args);
      EXPECT_TRUE(answer.contains("ok")) << d.name << " " << command << ": " << dump_json(answer);
      return answer.value("ok", Json(nullptr));
    };
    ASSERT_TRUE(start(a)) << a.serve->why();
    call(a, "connect_miravex_seller", {{"email", "ali@x.dz"}, {"password", "pw"}});
    const int64_t nadia = call(a, "create_client", {{"input", {{"contactName", "Nadia"}}}}).get<int64_t>();
    Json disque_input = {{"designation", "Disque"}, {"reference", "DSQ-280"}, {"unitPriceHt", 4500},
                         {"unit", "u"},             {"taxRate", 19},          {"prices", Json::array()},
                         {"categoryId", 5},         {"minQty", 1}};
    const Json made = call(a, "create_item", {{"input", disque_input}});
    ASSERT_TRUE(made.is_number_integer()) << dump_json(made);
    const int64_t disque = made.get<int64_t>();
    const std::string backup =
        call(a, "backup_database", {{"directory", a.backup_dir->path().string()}}).get<std::string>();
    call(a, "update_client", {{"id", nadia}, {"input", {{"contactName", "Nadia Benali"}}}});
    disque_input["designation"] = "Disque ventilé";
    call(a, "update_item", {{"id", disque}, {"input", disque_input}});
    const std::string nadia_key = "client:5000", disque_key = "item:5001";
    if (!c.a_offline) {
      EXPECT_EQ(run_errors(a.serve->call("sync_now", Json::object())), std::vector<std::string>{});
      ASSERT_EQ(server.records.size(), 2u) << dump_json(server.log);
      ASSERT_EQ(server.value_of(nadia_key), "Nadia Benali");
      ASSERT_EQ(server.value_of(disque_key), "Disque ventilé");
    }

    Desk* target = &a;
    if (c.second_computer) {
      target = &second;
      ASSERT_TRUE(start(second)) << second.serve->why();
      call(second, "connect_miravex_seller", {{"email", "ali@x.dz"}, {"password", "pw"}});
    }
    const Json staged = target->serve->call("restore_database", {{"backupPath", backup},
                                                                 {"computerRole", c.role},
                                                                 {"series", std::string(c.role) == "added" ? "B" : Json()},
                                                                 {"continueFrom", 1}});
    ASSERT_TRUE(staged.contains("ok")) << dump_json(staged);
    target->serve->stop();
    ASSERT_TRUE(start(*target)) << target->serve->why();
    if (c.corrected_before_sync)
      call(*target, "update_client", {{"id", nadia}, {"input", {{"contactName", "Nadia B."}}}});
    for (int run = 0; run < 3; ++run) {
      const Json answer = target->serve->call("sync_now", Json::object());
      EXPECT_EQ(run_errors(answer), std::vector<std::string>{}) << "run " << run;
    }
    // Restarted, it still pushes nothing of them again.
    target->serve->stop();
    ASSERT_TRUE(start(*target)) << target->serve->why();
    EXPECT_EQ(run_errors(target->serve->call("sync_now", Json::object())), std::vector<std::string>{});

    // A, still at work beside a second computer, takes what that one sent as edits of its own records
    // (or, offline until now, sends them first; the second computer then takes them as the records it
    // holds).
    if (c.second_computer) {
      EXPECT_EQ(run_errors(a.serve->call("sync_now", Json::object())), std::vector<std::string>{});
    }
    if (c.a_offline) {
      for (Desk* d : {target, &a, target, &a})
        EXPECT_EQ(run_errors(d->serve->call("sync_now", Json::object())), std::vector<std::string>{}) << d->name;
    }

    std::lock_guard lock(mu);
    EXPECT_EQ(server.records.size(), 2u) << dump_json(server.log);
    const std::string expected_nadia = c.corrected_before_sync ? "Nadia B." : "Nadia Benali";
    if (c.second_computer) {
      auto mine = db::Connection::open(a.db_file);
      ASSERT_TRUE(mine) << mine.error();
      EXPECT_EQ(server_key(*mine, "client", nadia), nadia_key);
      EXPECT_EQ(local_value(*mine, "client", nadia), expected_nadia) << history(*mine, "client", nadia);
      EXPECT_EQ(count_of(*mine, "SELECT COUNT(*) FROM clients WHERE contact_name LIKE 'Nadia%'"), 1);
      EXPECT_EQ(count_of(*mine, "SELECT COUNT(*) FROM items WHERE reference='DSQ-280'"), 1);
    }
    auto conn = db::Connection::open(target->db_file);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(server_key(*conn, "client", nadia), nadia_key) << history(*conn, "client", nadia);
    EXPECT_EQ(server_key(*conn, "item", disque), disque_key) << history(*conn, "item", disque);
    EXPECT_EQ(count_of(*conn, "SELECT COUNT(*) FROM clients WHERE contact_name LIKE 'Nadia%'"), 1);
    EXPECT_EQ(count_of(*conn, "SELECT COUNT(*) FROM items WHERE reference='DSQ-280'"), 1);
    EXPECT_EQ(count_of(*conn, "SELECT COUNT(*) FROM sync_held_records"), 0);
    // Nothing of either waits or is left to decide.
    EXPECT_FALSE(record_waits(*conn, "client", nadia)) << history(*conn, "client", nadia);
    EXPECT_FALSE(record_waits(*conn, "item", disque)) << history(*conn, "item", disque);
    // The correction made there is the record's value on the server and there.
    EXPECT_EQ(server.value_of(nadia_key), expected_nadia) << server.trace_of(nadia_key);
    EXPECT_EQ(local_value(*conn, "client", nadia), expected_nadia);
    EXPECT_EQ(server.value_of(disque_key), "Disque ventilé");
    EXPECT_EQ(local_value(*conn, "item", disque), "Disque ventilé");
  }
}

TEST(SyncTwoDesktops, BothDesktopsAndTheServerEndUpWithTheSameDataAndNoEditIsLost) {
  const uint64_t seed = announced_seed("sync-two-desktops", "ORVANTA_SYNC_SEED");
  const int rounds = static_cast<int>(env_number("ORVANTA_SYNC_RUNS", 40));
  std::mt19937_64 rng(seed);
  std::mutex mu;      // the server, the desks' faults and their edit records
  std::mutex rng_mu;  // the handlers of both desktops draw too; taken last, never held while taking `mu`
  auto pick = [&](size_t count) {
    std::lock_guard lock(rng_mu);
    return std::uniform_int_distribution<size_t>(0, count - 1)(rng);
  };
  auto chance = [&](int percent) { return static_cast<int>(pick(100)) < percent; };

  MarketplaceDouble market;
  Server server;
  Server other_seller;  // seller 8's account, which a desktop visits now and then
  std::vector<std::string> crossed;  // what reached one seller's account from the other's data
  bool big_pages = false;  // this round's pages may hold up to 1,000 operations
  std::map<std::string, int64_t> seen;  // "desk|type:sid" -> the highest version held
  std::array<Desk, 3> desks;
  desks[0].name = "A";
  desks[1].name = "B";
  desks[2].name = "C";  // set up from a backup of A or B during the rounds
  desks[2].active = false;
  for (Desk& d : desks) d.lineage = {d.name};
  int edits = 0;
  bool small_pages = true;  // off once the network calms

  // The desktop behind a request naming `device`: the desktop in its run that pushes as that
  // device, its own or one its records stay with (a file set up from another's backup pushes the
  // records made before as that desktop's device), else the one whose device it is. Two desktops in
  // their runs at once that both push as one device cannot be told apart by it: such a request is
  // nobody's, and meets no desktop's fault.
  auto desk_of = [&](const std::string& device) -> Desk* {
    Desk* running = nullptr;
    for (Desk& d : desks) {
      if (!d.active || !d.syncing || (d.device != device && d.devices.count(device) == 0)) continue;
      if (running != nullptr) return nullptr;
      running = &d;
    }
    if (running != nullptr) return running;
    for (Desk& d : desks)
      if (d.active && d.device == device) return &d;
    return nullptr;
  };
  // A synchronisation of `d`'s, outside the rounds' runs too.
  auto sync_of = [](Desk& d) {
    d.syncing = true;
    const Json answer = d.serve->call("sync_now", Json::object());
    d.syncing = false;
    return answer;
  };
  // Edits made while a run of `d` waits on the network (called with `mu` held).
  auto edits_during = [&](Desk& d) {
    if (d.edits_in_run <= 0) return;
    --d.edits_in_run;
    auto records = editable(d, server);
    if (!records.empty()) edit(d, server, records[pick(records.size())], ++edits);
  };

  market.on_call("POST", "/api/v2/seller/desktop/login", [](const RecordedRequest& r) {
    const bool other = r.json().value("email", "") == "other@x.dz";
    return Reply::json(200, {{"result", true},
                             {"access_token", other ? "tok-other" : "tok-two"},
                             {"user", {{"id", other ? 8 : 7}, {"name", other ? "Bilal" : "Ali"}}},
                             {"shop", {{"id", other ? 4 : 3}, {"name", "Pièces"}}}});
  });
  market.on("POST", "/api/v2/seller/desktop/subaccount-login",
            Reply::json(200, {{"result", true},
                              {"access_token", "tok-cashier"},
                              {"subaccount", {{"id", 11}, {"username", "caisse"}, {"display_name", "Caisse"},
                                              {"role_code", "vente"}}},
                              {"seller", {{"id", 7}, {"name", "Ali"}}},
                              {"shop", {{"id", 3}, {"name", "Pièces"}}},
                              {"permissions", Json::array({"*"})}}));
  market.on("POST", "/api/v2/seller/desktop/logout", Reply::json(200, {{"result", true}}));
  // Seller 8's account holds one client of its own, made on another of its desktops.
  other_seller.log.push_back({{"server_id", 1},
                              {"sync_id", "autre-vendeur-1"},
                              {"device_id", "autre"},
                              {"entity_type", "client"},
                              {"entity_id", "1"},
                              {"operation", "upsert"},
                              {"remote_id", "9500"},
                              {"payload", {{"contactName", "Zohra (vendeur 8)"}, {"remoteSource", "desktop"}}}});
  other_seller.log_versions.push_back(1);
  auto is_other_seller = [](const RecordedRequest& r) {
    return r.header("Authorization").value_or("") == "Bearer tok-other";
  };
  market.on("GET", "/api/v2/seller/desktop/session", Reply::json(200, {{"result", true}}));
  market.on_call("POST", kAck, [&](const RecordedRequest& r) {
    std::lock_guard lock(mu);
    Desk* d = desk_of(r.header("X-Device-ID").value_or(""));
    if (d != nullptr && d->fault == Fault::refused_ack)
      return Reply::json(503, {{"result", false}, {"message", "Service indisponible"}});
    return Reply::json(200, {{"result", true}});
  });
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    std::lock_guard lock(mu);
    if (is_other_seller(r)) {
      // The body held while its operations are read (a range over a temporary's member reads nothing).
      const Json body = r.json();
      // Seller 8's own order invoice (MX-FAC-CMD-200) goes to its account; nothing else of here does.
      for (const Json& op : body.at("operations"))
        if (op.value("payload", Json::object()).value("number", Json(nullptr)) != Json("MX-FAC-CMD-200"))
          crossed.push_back("pushed under seller 8: " + dump_json(op));
      return Reply::json(200, other_seller.receive(body));
    }
    Desk* d = desk_of(r.header("X-Device-ID").value_or(""));
    if (d != nullptr && d->fault == Fault::refused_push)
      return Reply::json(503, {{"result", false}, {"message", "Service indisponible"}});
    const Json reply = server.receive(r.json());
    if (d == nullptr) return Reply::json(200, reply);
    edits_during(*d);
    if (d->fault == Fault::lost_push_reply) {
      Reply cut = Reply::json(200, reply);
      cut.body_stall = 20ms;
      return cut;
    }
    if (d->fault == Fault::killed_in_push) ::kill(d->pid.load(), SIGKILL);
    return Reply::json(200, reply);
  });
  market.on_call("GET", kPull, [&](const RecordedRequest& r) {
    std::lock_guard lock(mu);
    Desk* d = desk_of(r.header("X-Device-ID").value_or(""));
    int64_t after = 0;
    for (const auto& [k, v] : r.query)
      if (k == "after_id") after = std::stoll(v);
    // Pages of a few operations now and then; a page delivered again is the one before the
    // asked position, alone or running on past it.
    if (is_other_seller(r))
      return Reply::json(200, with_shared_buyer_order(other_seller.page_after(after, INT64_MAX, 100, false), true));
    int64_t upto = INT64_MAX;
    const size_t most = big_pages ? 1000 : small_pages && pick(100) < 30 ? 1 + pick(4) : 100;
    if (d != nullptr && d->fault == Fault::page_again) {
      if (pick(2) == 0) upto = after;
      after = std::max<int64_t>(0, after - 1 - static_cast<int64_t>(pick(6)));
    }
    const Json body = with_shared_buyer_order(server.page_after(after, upto, most, d != nullptr && d->text_ids), false);
    Reply page = Reply::json(200, body);
    if (d == nullptr) return page;
    for (const Json& op : body["operations"])
      server.note(op.value("entity_type", "") + ":" + op.value("remote_id", ""),
                  fmt::format("{} pulls server_id {} (page after {}{})", d->name, op["server_id"].dump(), after,
                              d->fault == Fault::lost_pull_reply ? ", reply lost" : ""));
    // A local edit of a record while the page that may carry another version of it is on its way.
    edits_during(*d);
    if (d->edit_while_deleted) edit(*d, server, *std::exchange(d->edit_while_deleted, std::nullopt), ++edits);
    if (d->fault == Fault::lost_pull_reply) page.body_stall = 20ms;
    if (d->fault == Fault::killed_in_apply) {
      const pid_t pid = d->pid;
      // From the moment the page leaves: the program is reading or applying it.
      const auto delay = std::chrono::microseconds(500 + pick(15'000));
      std::thread([pid, delay] {
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
      }).detach();
    }
    return page;
  });

  auto start_serve = [&](Desk& d) {
    d.serve = std::make_unique<ServeProcess>(d.dir->path());
    d.pid = d.serve->pid();
    return d.serve->running();
  };
  for (Desk& d : desks) {
    if (!d.active) continue;
    ASSERT_TRUE(start_serve(d)) << d.name << ": " << d.serve->why();
    // A is the shop's first computer; B, set up beside it, numbers in series B.
    Json sign_in_args = {{"email", "ali@x.dz"}, {"password", "pw"}};
    if (d.name == "B") sign_in_args.update({{"computerRole", "added"}, {"series", "B"}});
    const Json connected = d.serve->call("connect_miravex_seller", sign_in_args);
    ASSERT_TRUE(connected.contains("ok")) << dump_json(connected);
    auto conn = db::Connection::open(d.db_file);
    ASSERT_TRUE(conn) << conn.error();
    d.device = scalar_text(*conn, "SELECT value FROM sync_state WHERE key='device_id'");
    d.devices = {d.device};
    // A's records first; B adds one of each kind too.
    const int count = d.name == "A" ? 3 : 1;
    for (int i = 0; i < count; ++i) {
      const std::string client = fmt::format("{}-client-new-{}", d.name, i);
      ASSERT_TRUE(conn->exec(fmt::format("INSERT INTO clients(contact_name, external_key) VALUES('{}', {})", client,
                                         kNewClientKey)));
      d.latest[{"client", conn->last_insert_rowid()}] = client;
      const std::string item = fmt::format("{}-item-new-{}", d.name, i);
      ASSERT_TRUE(conn->exec(
          fmt::format("INSERT INTO items(designation, reference) VALUES('{}', 'R-{}-{}')", item, d.name, i)));
      d.latest[{"item", conn->last_insert_rowid()}] = item;
    }
  }
  ASSERT_NE(desks[0].device, desks[1].device);
  for (const Desk& d : desks)
    if (d.active) server.device_names[d.device] = server.computer_of[d.device] = d.name;

  // One run of a desktop; a killed program is started again. Its outcome, "killed" for a kill.
  auto run = [&](Desk& d) -> std::string {
    Fault f;
    std::chrono::microseconds delay{0};
    {
      std::lock_guard lock(mu);
      f = d.fault;
      delay = d.kill_after;
    }
    std::thread killer;
    if (f == Fault::killed_any_time) {
      const pid_t pid = d.pid;
      killer = std::thread([pid, delay] {
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
      });
    }
    const Json answer = sync_of(d);
    if (killer.joinable()) killer.join();
    if (f == Fault::killed_in_push || f == Fault::killed_any_time || f == Fault::killed_in_apply) {
      d.serve->kill_hard();
      if (!start_serve(d)) return "restart failed: " + d.serve->why();
      return "killed";
    }
    return answer.contains("ok") ? "ok" : dump_json(answer.value("error", Json("?")));
  };

  // Resolves one open conflict of the desktop, or all of them; the edit a "server" resolution
  // gives up is no longer the desktop's to keep.
  auto resolve = [&](Desk& d, bool all, const char* only_way) -> std::vector<std::string> {
    std::vector<std::string> failures;
    const Json listed = d.serve->call("list_sync_conflicts", Json::object());
    if (!listed.contains("ok")) return {d.name + " list_sync_conflicts: " + dump_json(listed)};
    for (const Json& c : listed["ok"]) {
      const std::string way = only_way != nullptr ? only_way : chance(50) ? "local" : "server";
      {
        std::lock_guard lock(mu);
        if (auto conn = db::Connection::open(d.db_file))
          server.note(server_key(*conn, c["entityType"].get<std::string>(), c["localId"].get<int64_t>()),
                      fmt::format("{} resolves conflict {} of local {} \"{}\"", d.name, c["id"].dump(),
                                  c["localId"].dump(), way));
      }
      const Json done = d.serve->call("resolve_sync_conflict", {{"id", c["id"]}, {"resolution", way}});
      if (!done.contains("ok")) {
        failures.push_back(fmt::format("{} resolve_sync_conflict {} {} ({} {}): {}", d.name, c["id"].dump(), way,
                                       c["entityType"].get<std::string>(), c["localId"].dump(), dump_json(done)));
      } else if (way == "server") {
        std::lock_guard lock(mu);
        d.latest.erase({c["entityType"].get<std::string>(), c["localId"].get<int64_t>()});
      }
      if (!all) break;
    }
    return failures;
  };

  // ---- The till: sales to a passing customer on every computer. Each computer's walk-in client is
  // its own: no sale fails on another computer's, and none reaches the server or is listed.
  int walk_in_sales = 0;
  auto sell_to_passing_customer = [&](Desk& d) {
    const Json user = d.serve->call("get_pos_cashier_user", Json::object()).value("ok", Json(nullptr));
    const int64_t cashier = user.is_number_integer() ? user.get<int64_t>()
                            : user.is_object()       ? user.value("id", int64_t{0})
                                                     : 0;
    ASSERT_GT(cashier, 0) << d.name << " has no till user";
    int64_t product = 0;
    {
      std::lock_guard lock(mu);
      auto conn = db::Connection::open(d.db_file);
      ASSERT_TRUE(conn) << conn.error();
      // A service of the till, kept out of the records the rounds edit and delete: not queued.
      product = count_of(*conn, "SELECT COALESCE((SELECT id FROM items WHERE reference='TILL-SERVICE'), 0)");
      if (product == 0) {
        ASSERT_TRUE(conn->exec("INSERT INTO items(designation, reference, unit, unit_price_ht) VALUES('Montage "
                               "comptoir', 'TILL-SERVICE', 'service', 1000); DELETE FROM sync_queue WHERE "
                               "entity_type='item' AND local_id=last_insert_rowid()"));
        product = conn->last_insert_rowid();
      }
    }
    const Json open = d.serve->call("get_open_cashier_session", {{"cashierUserId", cashier}});
    int64_t session = open.contains("ok") && open["ok"].is_object() ? open["ok"].value("id", int64_t{0}) : 0;
    if (session == 0) {
      const Json warehouses = d.serve->call("list_pos_warehouses", Json::object());
      ASSERT_TRUE(warehouses.contains("ok") && !warehouses["ok"].empty()) << d.name << ": " << dump_json(warehouses);
      const Json opened = d.serve->call(
          "open_cashier_session",
          {{"input",
            {{"cashierUserId", cashier}, {"warehouseId", warehouses["ok"][0]["id"]}, {"openingCash", 0}}}});
      ASSERT_TRUE(opened.contains("ok")) << d.name << " open_cashier_session: " << dump_json(opened);
      session = opened["ok"].is_object() ? opened["ok"].value("id", int64_t{0}) : opened["ok"].get<int64_t>();
    }
    const Json sold = d.serve->call(
        "complete_pos_sale",
        {{"input",
          {{"sessionId", session},
           {"cashierUserId", cashier},
           {"clientId", nullptr},
           {"lines", Json::array({{{"itemId", product}, {"quantity", 1}, {"unitPriceHt", 1000}, {"taxRate", 0}}})},
           {"payment",
            {{"paymentMethod", "cash"}, {"amountReceived", 1000}, {"reference", nullptr}, {"notes", nullptr}}}}}});
    EXPECT_TRUE(sold.contains("ok")) << d.name << ": a sale to a passing customer failed (seed " << seed
                                     << "): " << dump_json(sold);
    if (sold.contains("ok")) d.issued.push_back(sold["ok"].value("saleNumber", "<no number>"));
    ++walk_in_sales;
  };
  auto till_sales = [&] {
    for (Desk& d : desks)
      if (d.active && chance(35)) sell_to_passing_customer(d);
  };
  auto check_walk_in_clients = [&](const std::string& when) {
    std::lock_guard lock(mu);
    for (const auto& [key, rec] : server.records)
      if (rec.payload.value("externalKey", Json(nullptr)).is_string())
        if (rec.payload["externalKey"].get<std::string>().starts_with("system-"))
          ADD_FAILURE() << when << " (seed " << seed << "): a computer's own client reached the server as " << key
                        << ": " << dump_json(rec.payload);
    for (const Desk& d : desks) {
      if (!d.active) continue;
      auto conn = db::Connection::open(d.db_file);
      if (!conn) continue;
      if (const int64_t n = count_of(*conn, "SELECT COUNT(*) FROM clients WHERE is_system=0 AND archived_at IS NULL "
                                            "AND (contact_name='Client comptoir' OR external_key LIKE 'system-%')");
          n != 0)
        ADD_FAILURE() << when << " (seed " << seed << "): " << d.name << " lists " << n
                      << " walk-in client(s) of another computer";
    }
  };

  // ---- A change of seller meets a buyer of both sellers, and the shop's documents are changed
  // while seller 8 is signed in: seller 8's order arrives, and nothing of the shop's reaches seller
  // 8's account (check_sellers_apart).
  int shop_documents_changed = 0;
  auto change_shop_documents = [&](Desk& d) {
    std::vector<int64_t> open_invoices;
    {
      std::lock_guard lock(mu);
      auto conn = db::Connection::open(d.db_file);
      ASSERT_TRUE(conn) << conn.error();
      // Seller 8's own order invoice (MX-FAC-CMD-200) is not the shop's: it is left alone.
      auto st = conn->prepare(
          "SELECT id FROM documents WHERE doc_type='invoice' AND status='sent' AND number <> 'MX-FAC-CMD-200' "
          "ORDER BY id");
      ASSERT_TRUE(st) << st.error();
      while (true) {
        auto more = st->step();
        if (!more || !*more) break;
        if (auto id = st->row().get<int64_t>(0)) open_invoices.push_back(*id);
      }
    }
    // The shop's order invoice (MX-FAC-CMD-100) and one of its own invoices marked overdue ("paid"
    // follows from a payment only).
    for (int i = 0; i < 2 && !open_invoices.empty(); ++i) {
      const size_t at = pick(open_invoices.size());
      const Json done = d.serve->call("set_document_status",
                                      {{"id", open_invoices[at]}, {"status", "overdue"}, {"issueDate", nullptr}});
      EXPECT_TRUE(done.contains("ok")) << d.name << " set_document_status: " << dump_json(done);
      open_invoices.erase(open_invoices.begin() + static_cast<std::ptrdiff_t>(at));
      ++shop_documents_changed;
    }
  };
  auto check_shared_buyer = [&](Desk& d) {
    auto conn = db::Connection::open(d.db_file);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(count_of(*conn, "SELECT COUNT(*) FROM documents WHERE number='MX-FAC-CMD-200'"), 1)
        << d.name << ": seller 8's order of the shop's buyer 777 never arrived (seed " << seed << ")";
  };

  // The desktop's stored pull position.
  auto pull_cursor = [](const Desk& d) {
    auto conn = db::Connection::open(d.db_file);
    if (!conn) return "<" + conn.error() + ">";
    return scalar_text(*conn, "SELECT COALESCE((SELECT value FROM sync_state WHERE key='last_server_id'), '')");
  };

  // ---- sign-ins, a change of seller and deletions
  int sign_ins = 0, visits = 0, deletions = 0;
  auto call_ok = [&](Desk& d, const char* command, const Json& args) {
    const Json answer = d.serve->call(command, args);
    if (!answer.contains("ok")) ADD_FAILURE() << d.name << " " << command << ": " << dump_json(answer) << " (seed "
                                              << seed << ")";
  };
  auto sign_in = [&](Desk& d, const std::string& as) {
    call_ok(d, "disconnect_miravex_seller", Json::object());
    if (as == "cashier") {
      call_ok(d, "connect_miravex_subaccount", {{"email", "ali@x.dz"}, {"username", "caisse"}, {"password", "pw"}});
    } else {
      call_ok(d, "connect_miravex_seller", {{"email", as == "other" ? "other@x.dz" : "ali@x.dz"}, {"password", "pw"}});
    }
  };
  // A shift change: the same seller signs in again, directly or as its cashier.
  auto sign_in_again = [&](Desk& d, const std::string& as) {
    ++sign_ins;
    const std::string before = pull_cursor(d);
    sign_in(d, as);
    // The same seller (or its cashier) signing in again goes on from where its pulls stood.
    EXPECT_EQ(pull_cursor(d), before) << d.name << ": a sign-in of the same seller as " << as
                                      << " moved the pull cursor (seed " << seed << ")";
  };
  // The desktop is signed in as seller 8 for a run, a record of the shop's seller changed meanwhile,
  // and then signed in as the shop's seller again.
  auto delete_one = [&](Desk& d) {
    std::lock_guard lock(mu);
    auto records = editable(d, server);
    if (records.empty()) return;
    const auto record = records[pick(records.size())];
    const auto& [type, id] = record;
    auto conn = db::Connection::open(d.db_file);
    ASSERT_TRUE(conn) << conn.error();
    if (record_gone(*conn, type, id)) return;
    // The shop keeps a client its invoices or delivery notes name: the delete command refuses it.
    if (type == "client" && count_of(*conn, fmt::format("SELECT (SELECT COUNT(*) FROM documents WHERE client_id={0}) + "
                                                        "(SELECT COUNT(*) FROM delivery_notes WHERE client_id={0})",
                                                        id)) != 0)
      return;
    ++deletions;
    const std::string key = server_key(*conn, type, id);
    server.note(key, fmt::format("{} deletes local {}", d.name, id));
    // Another desktop set up, which edits its copy while its next page may bring the deletion.
    std::vector<Desk*> others;
    for (Desk& o : desks)
      if (o.active && &o != &d) others.push_back(&o);
    if (Desk& other = *others[pick(others.size())]; chance(60))
      if (auto theirs = db::Connection::open(other.db_file)) {
        const auto rows = local_rows(*theirs, type, key.substr(key.find(':') + 1));
        if (rows.size() == 1) other.edit_while_deleted = std::pair(type, rows[0]);
      }
    // As the delete commands do, foreign keys on: a client's waiting entries go with it.
    const std::string sql =
        "PRAGMA foreign_keys=ON; " +
        (type == "client" ? fmt::format("DELETE FROM sync_queue WHERE entity_type='client' AND local_id={0} AND "
                                        "status IN ('pending','failed','conflict'); DELETE FROM clients WHERE id={0}",
                                        id)
                          : fmt::format("DELETE FROM items WHERE id={}", id));
    auto done = conn->exec(sql);
    ASSERT_TRUE(done) << done.error();
    d.latest.erase(record);
  };
  // A new record now and then, so that deletions leave records to edit and delete.
  int created = 0;
  auto create_one = [&](Desk& d, const std::string& type) {
    std::lock_guard lock(mu);
    auto conn = db::Connection::open(d.db_file);
    ASSERT_TRUE(conn) << conn.error();
    const int n = ++created;
    const bool client = type == "client";
    const std::string name = fmt::format("{}-{}-later-{}", d.name, client ? "client" : "item", n);
    ASSERT_TRUE(conn->exec(client ? fmt::format("INSERT INTO clients(contact_name, external_key) VALUES('{}', {})",
                                                name, kNewClientKey)
                                  : fmt::format("INSERT INTO items(designation, reference) VALUES('{}', 'L-{}')", name,
                                                n)));
    d.latest[{client ? "client" : "item", conn->last_insert_rowid()}] = name;
  };
  auto check_history = [&](const std::string& when) {
    std::lock_guard lock(mu);
    for (const Desk& d : desks) {
      if (!d.active) continue;
      for (const std::string& p : older_values(d, server, seen)) ADD_FAILURE() << when << " (seed " << seed << "): " << p;
      for (const std::string& p : unapplied_below_cursor(d, server))
        ADD_FAILURE() << when << " (seed " << seed << "): " << p;
    }
  };
  auto check_sellers_apart = [&](const std::string& when) {
    std::lock_guard lock(mu);
    for (const std::string& p : crossed) ADD_FAILURE() << when << " (seed " << seed << "): " << p;
    crossed.clear();
    for (const auto& [key, rec] : server.records)
      for (const std::string& name : rec.accepted)
        if (name.find("vendeur 8") != std::string::npos)
          ADD_FAILURE() << when << " (seed " << seed << "): seller 8's " << name << " reached the shop's account as "
                        << key;
  };

  // Each product once on the server and on each desktop, after every round: a second record (or
  // row) is never merged into the first, whatever follows.
  auto check_products = [&](const std::string& when) {
    std::lock_guard lock(mu);
    for (const std::string& p : products_twice(server)) ADD_FAILURE() << when << " (seed " << seed << "): " << p;
    for (const Desk& d : desks)
      if (d.active)
        for (const std::string& p : products_held_twice(d, server))
          ADD_FAILURE() << when << " (seed " << seed << "): " << p;
  };

  auto check_edits = [&](const std::string& when) {
    std::lock_guard lock(mu);
    for (const Desk& d : desks)
      if (d.active)
        for (const std::string& p : lost_edits(d, server)) ADD_FAILURE() << when << " (seed " << seed << "): " << p;
  };

  // Both desktops once, one after the other or at the same time.
  auto round_of_runs = [&](bool together) -> std::array<std::string, 3> {
    std::array<std::string, 3> outcome{"ok", "ok", "ok"};
    if (together) {
      std::thread other([&] { outcome[1] = run(desks[1]); });
      outcome[0] = run(desks[0]);
      other.join();
    } else {
      const size_t first = pick(2);
      outcome[first] = run(desks[first]);
      outcome[1 - first] = run(desks[1 - first]);
    }
    if (desks[2].active) outcome[2] = run(desks[2]);
    return outcome;
  };

  // ---- Backups and restores: a desktop backs up now and then; later it restores one of its
  // backups (a week of sync lost locally), and a third desktop is set up from a backup of A or B.
  // A restored file is a new desktop to the server; what it held comes back, with its waiting
  // entries; the invoice numbers handed out meanwhile are never handed out again.
  int backups_taken = 0, restores = 0;
  // Invoices, and now and then a quote and a draft too (`extras`).
  auto issue_invoices = [&](Desk& d, int count, bool extras = true) {
    const auto first_client = [&] {
      auto conn = db::Connection::open(d.db_file);
      return conn ? count_of(*conn, "SELECT COALESCE(MIN(id), 0) FROM clients WHERE archived_at IS NULL AND "
                                    "merged_into_id IS NULL AND is_system=0")
                  : 0;
    };
    int64_t client_id = first_client();
    if (client_id == 0) {  // every client deleted meanwhile: the shop adds one to invoice
      create_one(d, "client");
      client_id = first_client();
    }
    ASSERT_GT(client_id, 0) << d.name << " has no client to invoice";
    std::vector<std::pair<const char*, const char*>> kinds(static_cast<size_t>(count), {"invoice", "sent"});
    if (extras && chance(30)) kinds.emplace_back("quote", "sent");
    if (extras && chance(30)) kinds.emplace_back("invoice", "draft");
    for (const auto& [doc_type, status] : kinds) {
      const Json line = {{"position", -1},     {"designation", "Courroie"}, {"quantity", 1}, {"unitPriceHt", 1000},
                         {"taxRate", 0},       {"lineTotalHt", 0},          {"lineTotalTtc", 0}};
      const Json made = d.serve->call(
          "create_document", {{"input",
                               {{"docType", doc_type}, {"clientId", client_id}, {"currencyCode", "DZD"},
                                {"issueDate", "2026-12-16"}, {"dueDate", nullptr}, {"status", status},
                                {"notes", nullptr}, {"lines", Json::array({line})}}}});
      ASSERT_TRUE(made.contains("ok")) << d.name << " create_document: " << dump_json(made);
      auto conn = db::Connection::open(d.db_file);
      ASSERT_TRUE(conn) << conn.error();
      d.issued.push_back(scalar_text(*conn, fmt::format("SELECT number FROM documents WHERE id={}", made["ok"].dump())));
    }
  };
  // Before each visit the computer makes an expense and an invoice of the shop's seller and sends
  // them under it; during the visit it changes them: an expense names no client or product by
  // which it could be told the shop's, only the seller it was first sent under. Checked as soon as
  // the visit's run is done.
  auto visit_other_seller = [&](Desk& d) {
    ++visits;
    const Json rent = {{"designation", fmt::format("Loyer du local de {} ({})", d.name, visits)},
                       {"supplierId", nullptr},
                       {"category", "purchase"},
                       {"expenseDate", "2026-12-01"},
                       {"status", "unpaid"},
                       {"amountHt", 30000},
                       {"taxRate", 0}};
    const Json expense = d.serve->call("create_expense", {{"input", rent}});
    ASSERT_TRUE(expense.contains("ok")) << d.name << " create_expense: " << dump_json(expense);
    issue_invoices(d, 1);
    // Sent, and the pulls caught up (a page with nothing more): no push of this seller's is left
    // waiting for its echo, so only the seller each record was first sent under tells them apart.
    for (int i = 0; i < 12; ++i) {
      const Json ran = sync_of(d);
      ASSERT_TRUE(ran.contains("ok")) << d.name << " sync_now before the visit: " << dump_json(ran);
      if (ran["ok"]["pull"].value("operations", Json::array()).empty()) break;
    }
    sign_in(d, "other");
    {
      std::lock_guard lock(mu);
      auto records = editable(d, server);
      if (!records.empty()) edit(d, server, records[pick(records.size())], ++edits);
    }
    Json changed = rent;
    changed["designation"] = rent["designation"].get<std::string>() + " corrigé";
    call_ok(d, "update_expense", {{"id", expense["ok"]}, {"input", changed}});
    change_shop_documents(d);
    d.syncing = true;
    call_ok(d, "sync_now", Json::object());
    d.syncing = false;
    check_shared_buyer(d);
    // Nothing of the shop's seller went to seller 8's account.
    check_sellers_apart(fmt::format("{} signed in as seller 8 (visit {})", d.name, visits));
    sign_in(d, "seller");
  };
  // A backup taken while records and documents wait, which are changed again after it: the file
  // restored from it holds entries in a state the server may since have taken a later one of.
  auto take_backup = [&](Desk& d) {
    // A record made here and not yet sent: the server knows it by this computer's push alone.
    if (chance(60)) create_one(d, pick(2) == 0 ? "client" : "item");
    std::optional<std::pair<std::string, int64_t>> edited;
    {
      std::lock_guard lock(mu);
      auto records = editable(d, server);
      if (!records.empty()) {
        edited = records[pick(records.size())];
        edit(d, server, *edited, ++edits);
      }
    }
    // Each backup in a folder of its own: their names are to the second.
    const std::filesystem::path folder = d.backup_dir->path() / std::to_string(d.backups.size());
    std::filesystem::create_directories(folder);
    const Json made = d.serve->call("backup_database", {{"directory", folder.string()}});
    ASSERT_TRUE(made.contains("ok")) << d.name << " backup_database: " << dump_json(made);
    {
      std::lock_guard lock(mu);
      std::map<std::pair<std::string, int64_t>, int> since;
      std::set<std::pair<std::string, int64_t>> unlinked;
      auto conn = db::Connection::open(d.db_file);
      ASSERT_TRUE(conn) << conn.error();
      for (const auto& [record, name] : d.latest) {
        const auto kept = d.inherited.find(record);
        since[record] = kept != d.inherited.end() && kept->second == name ? d.inherited_since.at(record) : edits;
        if (server_key(*conn, record.first, record.second).ends_with(":?")) unlinked.insert(record);
      }
      d.backups.push_back(
          {made["ok"].get<std::string>(), d.latest, std::move(since), d.lineage, d.devices, std::move(unlinked)});
      ++backups_taken;
      if (edited && chance(60)) edit(d, server, *edited, ++edits);
    }
    // The last invoice handed out, still waiting in the backup, marked overdue after it.
    for (auto it = d.issued.rbegin(); it != d.issued.rend(); ++it) {
      if (!it->starts_with("FAC")) continue;
      auto conn = db::Connection::open(d.db_file);
      ASSERT_TRUE(conn) << conn.error();
      const int64_t id =
          count_of(*conn, fmt::format("SELECT COALESCE((SELECT id FROM documents WHERE number='{}' AND "
                                      "status='sent'), 0)",
                                      *it));
      if (id > 0 && chance(50))
        call_ok(d, "set_document_status", {{"id", id}, {"status", "overdue"}, {"issueDate", nullptr}});
      break;
    }
  };
  // The highest sequence `d`'s computers printed in the series of mark `mark`, of any kind: what the
  // user reads off the last printed invoices, quotes, notes and tickets of a dead computer.
  auto highest_printed = [](const Desk& d, const std::string& mark) {
    static const std::regex document(R"(^(?:(?:FAC|DEV|BL)(?:-([A-Z]))?|BROU-([A-Z])?)(\d{6})$)");
    static const std::regex ticket(R"(^POS-(?:([A-Z])-)?\d{8}-(\d+)$)");
    int64_t highest = 0;
    for (const std::string& number : d.issued) {
      std::smatch m;
      if (std::regex_match(number, m, document) && (m[1].matched ? m[1].str() : m[2].str()) == mark)
        highest = std::max<int64_t>(highest, std::stoll(m[3].str()));
      else if (std::regex_match(number, m, ticket) && m[1].str() == mark)
        highest = std::max<int64_t>(highest, std::stoll(m[2].str()));
    }
    return highest;
  };
  char next_letter = 'H';  // A, B, C and D number in their own series, and so do the spare computers E to G
  int slips = 0, slips_taken = 0;
  // Restores `saved` on `d` as a user following the restore card answers its question, and starts
  // `d` again on the restored file (`fresh`: a new computer in place of a dead one, which then
  // signs in). When the card asks, "replace" continues the backup's series from the number past the
  // last one its computer printed in that series, of any kind, or the least number the card accepts
  // if that is higher (what the file it replaces holds may be of another series since a restore of
  // another computer's backup, so the restore's carrying of its counters is no help); "added" takes
  // `letter`, or a letter of its own when the card says the backup has seen that one. Now and then
  // the user slips first — no answer, "replace" without a number or with one already given out,
  // "added" without a letter or with one the backup has seen — and a slip the program takes is
  // gone on with: the shop's numbers then tell whether it should have been refused.
  auto restore_on = [&](Desk& d, const Desk::Saved& saved, const std::string& label, const std::string& role,
                        const std::string& letter, bool fresh) {
    const Json asked = d.serve->call("inspect_backup_computer", {{"backupPath", saved.path}});
    ASSERT_TRUE(asked.contains("ok")) << d.name << " inspect_backup_computer: " << dump_json(asked);
    const Json card = asked["ok"];
    Json answer = {{"backupPath", saved.path}};
    if (card.value("otherComputer", true)) {
      const int64_t floor = card.value("seriesFloor", int64_t{1});
      const std::string series = card.value("series", "");
      const Json seen_letters = card.value("seenSeries", Json::array());
      std::vector<Json> wrong = {{{"backupPath", saved.path}}};
      if (role == "replace") {
        const int64_t past_printed = highest_printed(d, series) + 1 + static_cast<int64_t>(pick(3));
        answer.update({{"computerRole", "replace"}, {"continueFrom", std::max(floor, past_printed)}});
        wrong.push_back({{"backupPath", saved.path}, {"computerRole", "replace"}});
        if (floor > 1)
          wrong.push_back({{"backupPath", saved.path}, {"computerRole", "replace"}, {"continueFrom", floor - 1}});
      } else {
        std::string chosen = letter;
        if (chosen.empty() || chosen == series ||
            std::find(seen_letters.begin(), seen_letters.end(), Json(chosen)) != seen_letters.end())
          chosen = std::string(1, next_letter++);
        ASSERT_LE(chosen, "Z") << "the rounds used up the letters";
        answer.update({{"computerRole", "added"}, {"series", chosen}});
        wrong.push_back({{"backupPath", saved.path}, {"computerRole", "added"}});
        for (const Json& taken : seen_letters)
          wrong.push_back({{"backupPath", saved.path}, {"computerRole", "added"}, {"series", taken}});
      }
      if (chance(50)) {
        ++slips;
        const Json slip = wrong[pick(wrong.size())];
        if (d.serve->call("restore_database", slip).contains("ok")) {
          ++slips_taken;
          std::printf("%s restored %s with the slip %s, which was taken\n", d.name.c_str(), saved.path.c_str(),
                      dump_json(slip).c_str());
          answer = nullptr;
        }
      }
    }
    if (!answer.is_null()) {
      const Json staged = d.serve->call("restore_database", answer);
      ASSERT_TRUE(staged.contains("ok")) << d.name << " restore_database " << dump_json(answer) << ": "
                                         << dump_json(staged);
    }
    d.serve->stop();
    ASSERT_TRUE(start_serve(d)) << d.name << " after the restore: " << d.serve->why();
    // A new computer signs in once its data is in place; the restore answered its question.
    if (fresh) call_ok(d, "connect_miravex_seller", {{"email", "ali@x.dz"}, {"password", "pw"}});
    auto conn = db::Connection::open(d.db_file);
    ASSERT_TRUE(conn) << conn.error();
    const std::string device = scalar_text(*conn, "SELECT value FROM sync_state WHERE key='device_id'");
    // The documents of the file that no computer of this one's gave out came with the backup.
    const std::set<std::string> own(d.issued.begin(), d.issued.end());
    if (auto st = conn->prepare("SELECT number FROM documents WHERE number IS NOT NULL")) {
      while (true) {
        auto more = st->step();
        if (!more || !*more) break;
        if (auto number = st->row().get<std::string>(0); number && !own.contains(*number))
          d.inherited_numbers.insert(*number);
      }
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(server.device_names.count(device), 0u) << d.name << " took back a device identifier already used";
    d.device = device;
    d.devices = saved.devices;
    d.devices.insert(device);
    server.device_names[device] = label;
    server.computer_of[device] = d.name;
    // What this desktop now promises is what the backup held: later edits went with the file it
    // replaced (and those that reached the server are the server's).
    d.latest = saved.latest;
    d.inherited = saved.latest;
    d.inherited_since = saved.since;
    d.inherited_unlinked = saved.unlinked;
    d.lineage.insert(saved.lineage.begin(), saved.lineage.end());
    d.edit_while_deleted.reset();  // its local ids are the backup's now
    restart_history(d, server, seen);
    ++restores;
  };
  // A restored file synchronises at once, while the computer whose backup it was has not run since.
  auto first_run_of_restored = [&](Desk& d) {
    {
      std::lock_guard lock(mu);
      d.fault = Fault::none;
      d.edits_in_run = 0;
    }
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(run(d), "ok") << d.name << ": its first run after a restore failed (seed " << seed << ")";
  };
  // A computer dies; a new one takes its place from its last backup, which lags what it printed.
  int replacements = 0;
  auto replace_dead = [&](Desk& d) {
    issue_invoices(d, 1 + static_cast<int>(pick(2)));
    if (chance(50)) {  // its last numbers reached the server before it died, or not
      std::lock_guard lock(mu);
      d.fault = Fault::none;
      d.edits_in_run = 0;
    }
    if (d.fault == Fault::none) d.serve->call("sync_now", Json::object());
    d.serve->kill_hard();
    d.dir = std::make_unique<TempDir>();
    d.db_file = d.dir->path() / "orvanta.db";
    ASSERT_TRUE(start_serve(d)) << d.name << " (new computer): " << d.serve->why();
    restore_on(d, d.backups.back(), fmt::format("{} replaced ({})", d.name, restores + 1), "replace", "", true);
    ++replacements;
    issue_invoices(d, 1);
  };
  // A computer restores a backup of another computer of the shop, beside which it goes on working:
  // one of its backups, or the one `just_taken`, whose computer has not run since.
  int restores_of_another = 0;
  auto restore_anothers = [&](Desk& d, const Desk* just_taken) {
    std::vector<const Desk*> others;
    for (const Desk& o : desks)
      if (o.active && &o != &d && !o.backups.empty()) others.push_back(&o);
    if (just_taken != nullptr) others = {just_taken};
    if (others.empty() || next_letter > 'Y') return;
    const Desk& other = *others[pick(others.size())];
    const Desk::Saved saved = just_taken != nullptr ? other.backups.back() : other.backups[pick(other.backups.size())];
    const Json own = d.serve->call("get_numbering_series", Json::object());
    restore_on(d, saved, fmt::format("{} from {}'s backup ({})", d.name, other.name, restores + 1), "added",
               own.value("ok", Json::object()).value("series", ""), false);
    ++restores_of_another;
    first_run_of_restored(d);
    issue_invoices(d, 1);
  };
  // Stopped or killed while idle and started again: its next number stays what it was.
  int restarts = 0;
  auto restart = [&](Desk& d) {
    auto next_invoice = [&] {
      return d.serve->call("get_numbering_series", Json::object())
          .value("ok", Json::object())
          .value("nextInvoice", std::string("<none>"));
    };
    const std::string before = next_invoice();
    if (chance(50)) {
      d.serve->kill_hard();
    } else {
      d.serve->stop();
    }
    ASSERT_TRUE(start_serve(d)) << d.name << " restarted: " << d.serve->why();
    EXPECT_EQ(next_invoice(), before) << d.name << ": its next invoice number moved across a restart (seed " << seed
                                      << ")";
    ++restarts;
  };
  // ---- a computer set up by signing in on a fresh installation, added beside the others
  Desk signed_in_fresh;
  signed_in_fresh.name = "D";
  signed_in_fresh.active = false;
  auto set_up_by_sign_in = [&] {
    Desk& d = signed_in_fresh;
    ASSERT_TRUE(start_serve(d)) << d.name << ": " << d.serve->why();
    const Json asked = d.serve->call("get_numbering_series", Json::object());
    ASSERT_EQ(asked["ok"].value("canChoose", false), true) << dump_json(asked);
    const Json connected = d.serve->call(
        "connect_miravex_seller", {{"email", "ali@x.dz"}, {"password", "pw"}, {"computerRole", "added"}, {"series", "D"}});
    ASSERT_TRUE(connected.contains("ok")) << dump_json(connected);
    issue_invoices(d, 2);
    d.serve->stop();
  };
  // ---- three more computers, set up once and then put aside: a cashier's till added at its
  // cashier's first sign-in (E), a computer tried at the counter before its first sign-in (F), and
  // one set up from a copy of F's file as an earlier release wrote its backups, naming no computer
  // (G), used at once before anyone signs in on it.
  std::array<Desk, 3> spares;
  spares[0].name = "E";
  spares[1].name = "F";
  spares[2].name = "G";
  for (Desk& s : spares) s.active = false;
  auto set_up_spares = [&] {
    Desk& till = spares[0];
    ASSERT_TRUE(start_serve(till)) << till.name << ": " << till.serve->why();
    Json cashier = {{"email", "ali@x.dz"}, {"username", "caisse"}, {"password", "pw"}, {"computerRole", "added"}};
    // The letter forgotten first, now and then.
    if (!chance(30) || !till.serve->call("connect_miravex_subaccount", cashier).contains("ok")) {
      cashier["series"] = "E";
      call_ok(till, "connect_miravex_subaccount", cashier);
    }
    issue_invoices(till, 1);
    sell_to_passing_customer(till);
    till.serve->stop();

    Desk& tried = spares[1];
    ASSERT_TRUE(start_serve(tried)) << tried.name << ": " << tried.serve->why();
    issue_invoices(tried, 1);
    const std::vector<std::string> before_sign_in = tried.issued;
    const std::string copy = (tried.backup_dir->path() / "copie-version-precedente.db").string();
    {
      auto conn = db::Connection::open(tried.db_file);
      ASSERT_TRUE(conn) << conn.error();
      ASSERT_TRUE(conn->exec(fmt::format("VACUUM INTO '{}'", copy)));
      auto copied = db::Connection::open(copy);
      ASSERT_TRUE(copied) << copied.error();
      ASSERT_TRUE(copied->exec("DELETE FROM sync_state WHERE key='device_id'"));
    }
    call_ok(tried, "connect_miravex_seller",
            {{"email", "ali@x.dz"}, {"password", "pw"}, {"computerRole", "added"}, {"series", "F"}});
    const std::string notices = dump_json(tried.serve->call("take_restore_notices", Json::object()));
    for (const std::string& number : before_sign_in)
      if (notices.find(number) != std::string::npos) tried.noticed.insert(number);
    issue_invoices(tried, 1);
    {
      auto conn = db::Connection::open(tried.db_file);
      ASSERT_TRUE(conn) << conn.error();
      tried.device = scalar_text(*conn, "SELECT value FROM sync_state WHERE key='device_id'");
      std::lock_guard lock(mu);
      server.device_names[tried.device] = tried.name;
      server.computer_of[tried.device] = tried.name;
    }
    for (int i = 0; i < 2; ++i) call_ok(tried, "sync_now", Json::object());
    tried.serve->stop();

    Desk& copied = spares[2];
    ASSERT_TRUE(start_serve(copied)) << copied.name << ": " << copied.serve->why();
    restore_on(copied, Desk::Saved{copy, {}, {}, {tried.name}}, copied.name, "added", copied.name, false);
    issue_invoices(copied, 1, false);
    copied.serve->stop();
  };
  auto backups_and_restores = [&](int r) {
    for (Desk& d : desks) {
      if (!d.active) continue;
      if (chance(7)) {
        issue_invoices(d, 1 + static_cast<int>(pick(2)));
        take_backup(d);
        std::vector<Desk*> others;
        for (Desk& o : desks)
          if (o.active && &o != &d) others.push_back(&o);
        if (!others.empty() && chance(30)) restore_anothers(*others[pick(others.size())], &d);
      } else if (!d.backups.empty() && chance(6)) {
        issue_invoices(d, 1 + static_cast<int>(pick(3)));  // handed out, then lost with the file
        const Desk::Saved saved = d.backups[pick(d.backups.size())];
        restore_on(d, saved, fmt::format("{}'{}", d.name, restores + 1), "replace", "", false);
        issue_invoices(d, 1);
      } else if (!d.backups.empty() && chance(5)) {
        replace_dead(d);
      } else if (chance(3)) {
        restore_anothers(d, nullptr);
      }
      if (::testing::Test::HasFailure()) return;
      if (chance(5)) restart(d);
      if (::testing::Test::HasFailure()) return;
    }
    // The third computer, set up once a third of the rounds has passed from a backup of A or B
    // taken then, while a client and a product made there wait (with an edit, changed again after
    // the backup): it synchronises first, before the computer that wrote the backup sends them, so
    // that what an added computer holds of them waits for their echo and is linked to it.
    Desk& third = desks[2];
    if (third.active || r < rounds / 3) return;
    Desk& source = desks[pick(2)];
    create_one(source, "client");
    create_one(source, "item");
    take_backup(source);
    if (::testing::Test::HasFailure()) return;
    const Desk::Saved saved = source.backups.back();
    ASSERT_TRUE(start_serve(third)) << third.name << ": " << third.serve->why();
    const Json connected = third.serve->call("connect_miravex_seller", {{"email", "ali@x.dz"}, {"password", "pw"}});
    ASSERT_TRUE(connected.contains("ok")) << dump_json(connected);
    {
      std::lock_guard lock(mu);
      third.fault = Fault::none;
      third.active = true;
    }
    restore_on(third, saved, "C", "added", "C", false);
    first_run_of_restored(third);
    issue_invoices(third, 1);
    set_up_by_sign_in();
    set_up_spares();
  };
  // Every number handed out (invoices, quotes, drafts, till tickets), over all the computers of the
  // shop and all their files, is unique, but for the ones a computer gave out in the first
  // computer's series before it was asked what it is, which its notice named; and each number the
  // server receives comes from the computer that handed it out, or from one whose file took that
  // document over from a backup.
  auto check_numbers = [&](const std::string& when) {
    std::vector<const Desk*> computers = {&desks[0], &desks[1], &desks[2], &signed_in_fresh};
    for (const Desk& s : spares) computers.push_back(&s);
    std::map<std::string, const Desk*> issuer;
    for (const Desk* d : computers) {
      for (const std::string& number : d->issued) {
        auto [it, fresh] = issuer.emplace(number, d);
        if (fresh) continue;
        if (it->second != d && (d->noticed.contains(number) || it->second->noticed.contains(number))) continue;
        ADD_FAILURE() << when << ": " << d->name << " handed out " << number << ", already handed out by "
                      << it->second->name << " (seed " << seed << "): " << fmt::format("{}", fmt::join(d->issued, ", "));
      }
    }
    std::lock_guard lock(mu);
    for (const auto& [number, devices] : server.number_devices) {
      if (number.starts_with("MX-")) continue;  // the marketplace's own order invoices
      const auto by = issuer.find(number);
      for (const std::string& device : devices) {
        const auto named = server.computer_of.find(device);
        const Desk* sender = nullptr;
        for (const Desk* d : computers)
          if (named != server.computer_of.end() && d->name == named->second) sender = d;
        if (sender != nullptr && ((by != issuer.end() && by->second == sender) ||
                                  sender->inherited_numbers.contains(number) || sender->noticed.contains(number)))
          continue;
        ADD_FAILURE() << when << ": " << number << " reached the server from "
                      << (sender != nullptr ? sender->name : "the unknown device " + device)
                      << ", which neither handed it out nor took it over from a backup (handed out by "
                      << (by != issuer.end() ? by->second->name : std::string("no computer")) << "; seed " << seed
                      << ")";
      }
    }
  };

  const auto started = Clock::now();
  int kills = 0, done = 0, resolutions = 0;
  for (int r = 0; r < rounds && Clock::now() - started < 55s; ++r, ++done) {
    {
      std::lock_guard lock(mu);
      server.now_tag = fmt::format("[before round {}]", r);
      for (Desk& d : desks) d.fault = Fault::none;
      big_pages = chance(15);
    }
    for (Desk& d : desks) {
      if (!d.active) continue;
      const int roll = static_cast<int>(pick(100));
      if (roll < 8) {
        sign_in_again(d, roll < 4 ? "seller" : "cashier");
      } else if (roll < 12) {
        visit_other_seller(d);
      }
      if (chance(20)) create_one(d, pick(2) == 0 ? "client" : "item");
      if (chance(20)) delete_one(d);
    }
    till_sales();
    if (::testing::Test::HasFailure()) break;
    std::array<Fault, 3> faults{};
    {
      std::lock_guard lock(mu);
      for (Desk& d : desks) {
        if (!d.active) continue;
        const int roll = static_cast<int>(pick(100));
        d.fault = roll < 40   ? Fault::none
                  : roll < 50 ? Fault::lost_push_reply
                  : roll < 56 ? Fault::refused_push
                  : roll < 63 ? Fault::lost_pull_reply
                  : roll < 73 ? Fault::refused_ack
                  : roll < 83 ? Fault::page_again
                  : roll < 91 ? Fault::killed_in_push
                  : roll < 96 ? Fault::killed_any_time
                              : Fault::killed_in_apply;
        d.edits_in_run = chance(50) ? 1 + static_cast<int>(pick(2)) : 0;
        d.text_ids = chance(15);
        d.kill_after = std::chrono::microseconds(pick(80'000));
        auto records = editable(d, server);
        for (int i = static_cast<int>(pick(4)); i > 0 && !records.empty(); --i)
          edit(d, server, records[pick(records.size())], ++edits);
      }
      faults = {desks[0].fault, desks[1].fault, desks[2].fault};
      server.now_tag = fmt::format("[round {} A:{} B:{}{}]", r, kFaultNames[static_cast<size_t>(faults[0])],
                                   kFaultNames[static_cast<size_t>(faults[1])],
                                   desks[2].active ? fmt::format(" C:{}", kFaultNames[static_cast<size_t>(faults[2])])
                                                   : std::string());
    }
    const auto outcome = round_of_runs(chance(40));
    for (size_t i = 0; i < 3; ++i) {
      if (!desks[i].active) continue;
      if (outcome[i] == "killed") ++kills;
      ASSERT_EQ(outcome[i].rfind("restart failed", 0), std::string::npos) << outcome[i] << " (seed " << seed << ")";
      EXPECT_NE(outcome[i], "\"no reply\"")
          << desks[i].name << ": the program died in round " << r << " (seed " << seed << ")";
      if (faults[i] == Fault::none) {
        EXPECT_EQ(outcome[i], "ok") << desks[i].name << ": round " << r << " without a network fault failed (seed "
                                    << seed << ")";
      }
    }
    for (Desk& d : desks) {
      if (!d.active || !chance(25)) continue;
      ++resolutions;
      for (const std::string& p : resolve(d, false, nullptr))
        ADD_FAILURE() << "round " << r << " (seed " << seed << "): " << p;
    }
    check_edits(fmt::format("after round {} (faults {}/{})", r, kFaultNames[static_cast<size_t>(faults[0])],
                            kFaultNames[static_cast<size_t>(faults[1])]));
    check_history(fmt::format("after round {}", r));
    if (::testing::Test::HasFailure()) break;
    backups_and_restores(r);
    check_numbers(fmt::format("after round {}'s backups and restores", r));
    check_products(fmt::format("after round {}", r));
    if (::testing::Test::HasFailure()) break;
  }

  // The network calms: clean runs until nothing waits and the server's log stops growing.
  auto calm = [&](const std::string& when) {
    {
      std::lock_guard lock(mu);
      server.now_tag = "[" + when + "]";
      small_pages = false;
      big_pages = false;
      for (Desk& d : desks) {
        d.fault = Fault::none;
        d.edits_in_run = 0;
        d.text_ids = false;
      }
    }
    size_t quiet = 0, last_log = SIZE_MAX;
    for (int i = 0; i < 8 && quiet < 2; ++i) {
      const auto outcome = round_of_runs(false);
      for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(outcome[k], "ok") << desks[k].name << " " << when << " (seed " << seed << ")";
      std::lock_guard lock(mu);
      quiet = server.log.size() == last_log ? quiet + 1 : 0;
      last_log = server.log.size();
    }
    EXPECT_EQ(quiet, 2u) << "the desktops still push after 8 calm rounds " << when << " (seed " << seed << ")";
  };

  if (!::testing::Test::HasFailure()) {
    calm("once the network calmed");
    check_edits("once the network calmed");
    check_history("once the network calmed");
    check_sellers_apart("once the network calmed");
    check_walk_in_clients("once the network calmed");
    std::lock_guard lock(mu);
    for (const std::string& p : divergences(desks, server, true))
      ADD_FAILURE() << "once the network calmed (seed " << seed << "): " << p;
  }
  if (!::testing::Test::HasFailure()) check_products("once the network calmed");
  // The user resolves every conflict either way; both desktops keeping their own version of the
  // same product makes a new conflict, which the user then settles for the server's version.
  for (const char* way : {static_cast<const char*>(nullptr), "server"}) {
    if (::testing::Test::HasFailure()) break;
    for (Desk& d : desks)
      if (d.active)
        for (const std::string& p : resolve(d, true, way)) ADD_FAILURE() << "at the end (seed " << seed << "): " << p;
    calm("after every conflict was resolved");
    check_edits("after every conflict was resolved");
    check_history("after every conflict was resolved");
    check_sellers_apart("after every conflict was resolved");
    check_walk_in_clients("after every conflict was resolved");
  }
  if (!::testing::Test::HasFailure()) {
    std::lock_guard lock(mu);
    for (const std::string& p : divergences(desks, server, false))
      ADD_FAILURE() << "after every conflict was resolved (seed " << seed << "): " << p;
  }
  check_numbers("at the end");
  // ORVANTA_SYNC_KEEP=DIR keeps a failed run's files, backups and the server's history there.
  if (const char* keep = std::getenv("ORVANTA_SYNC_KEEP"); keep != nullptr && ::testing::Test::HasFailure()) {
    for (Desk& d : desks) {
      if (!d.active) continue;
      if (d.serve) d.serve->stop();
      const auto to = std::filesystem::path(keep) / fmt::format("{}-{}", seed, d.name);
      std::filesystem::create_directories(to);
      std::error_code ec;
      std::filesystem::copy(d.dir->path(), to, std::filesystem::copy_options::recursive, ec);
      std::filesystem::copy(d.backup_dir->path(), to / "backups", std::filesystem::copy_options::recursive, ec);
    }
    if (FILE* out = std::fopen((std::filesystem::path(keep) / fmt::format("{}-server.txt", seed)).c_str(), "w")) {
      for (const auto& [key, lines] : server.trace)
        std::fprintf(out, "%s:%s\n", key.c_str(), server.trace_of(key).c_str());
      for (const auto& [device, name] : server.device_names)
        std::fprintf(out, "device %s = %s\n", device.c_str(), name.c_str());
      std::fclose(out);
    }
  }
  std::printf("%d rounds, %d kills, %d edits, %d resolution passes, %d backups, %d restores (third desktop %s), "
              "%zu operations accepted by the server, %.1f s\n",
              done, kills, edits, resolutions, backups_taken, restores, desks[2].active ? "set up" : "not set up",
              server.log.size(), std::chrono::duration<double>(Clock::now() - started).count());
  std::printf("%d records made, %d deletions, %d sign-ins of the same seller, %d visits of another seller\n", created,
              deletions, sign_ins, visits);
  std::printf("%d sales to a passing customer, %d shop invoices changed under seller 8\n", walk_in_sales,
              shop_documents_changed);
  {
    size_t handed_out = 0, noticed = 0;
    for (const Desk* d : {&desks[0], &desks[1], &desks[2], &signed_in_fresh, &spares[0], &spares[1], &spares[2]}) {
      handed_out += d->issued.size();
      noticed += d->noticed.size();
    }
    std::lock_guard lock(mu);
    std::printf("%zu numbers handed out, %zu of them named by a notice, %zu received by the server\n", handed_out,
                noticed, server.number_devices.size());
  }
  std::printf("%d computers replaced from their last backup, %d restores of another computer's backup, %d restarts, "
              "%d slips in the restore's answers (%d taken)\n",
              replacements, restores_of_another, restarts, slips, slips_taken);
  if (!::testing::Test::HasFailure()) {
    EXPECT_GT(server.log.size(), 20u);  // the rounds really pushed
  }
}

}  // namespace
}  // namespace orv::test
