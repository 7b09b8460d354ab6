// The synchronisation of `orvanta serve` against a marketplace double that behaves like a server
// on a bad line: random edits of clients and products between and during runs, replies lost or
// refused, the program killed (SIGKILL) in the middle of a run and started again, every pushed
// operation echoed back in the pull (with or without its server id), and now and then odd values
// and records the desktop cannot hold. After every run: no local edit is lost (the server holds
// it, or it still waits, or it is an open conflict), a run without a network fault succeeds (so
// no run fails twice in a row on the same record), nothing crashed, and the database passes its
// integrity and foreign-key checks.
//
// Seeded and bounded: ORVANTA_SYNC_SEED replays a seed, ORVANTA_SYNC_RUNS sets the number of runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "db/connection.h"
#include "support/marketplace_double.h"
#include "support/random_runs.h"
#include "support/serve_process.h"

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPush = "/api/v2/seller/desktop/sync/push";
constexpr const char* kPull = "/api/v2/seller/desktop/sync/pull";
constexpr const char* kAck = "/api/v2/seller/desktop/sync/acknowledge";

// What a run meets on the network.
enum class Fault { none, lost_reply, refused, killed_in_push, killed_any_time, deep_reply };

struct Entity {
  std::string type;  // "client" or "item"
  int64_t id = 0;
  std::string latest;  // the last name written here
};

// The server side: every operation received, echoed in the pulls in the order received.
class Server {
 public:
  std::mutex mu;
  Json log = Json::array();
  std::map<std::string, std::string> held;  // "type:id" -> the name of the last version received
  std::map<std::string, int64_t> remote;    // "type:id" -> the server id given
  int64_t next_server_id = 1;
  int64_t next_remote = 5000;

  // Records the push and answers its acknowledgements.
  Json receive(const Json& body, std::mt19937_64& rng) {
    std::lock_guard lock(mu);
    Json accepted = Json::array();
    for (const Json& op : body.at("operations")) {
      const std::string key = op.value("entity_type", "") + ":" + op.value("entity_id", "");
      if (!remote.contains(key)) remote[key] = next_remote++;
      const Json& p = op.at("payload");
      if (p.contains("contactName") && p["contactName"].is_string()) held[key] = p["contactName"];
      if (p.contains("designation") && p["designation"].is_string()) held[key] = p["designation"];
      Json echo = op;
      echo["server_id"] = next_server_id++;
      // Either form of echo: with the server's id, or as pushed.
      echo["remote_id"] = rng() % 2 == 0 ? Json(std::to_string(remote[key])) : op.value("remote_id", Json(nullptr));
      log.push_back(echo);
      accepted.push_back({{"sync_id", op["sync_id"]}, {"status", "sent"}, {"remote_id", remote[key]}});
    }
    return Json{{"result", true}, {"accepted", accepted}, {"conflicts", Json::array()}};
  }

  Json page_after(int64_t after) {
    std::lock_guard lock(mu);
    Json ops = Json::array();
    int64_t last = after;
    for (const Json& op : log) {
      if (op["server_id"].get<int64_t>() <= after) continue;
      if (ops.size() == 100) break;
      ops.push_back(op);
      last = op["server_id"];
    }
    return Json{{"result", true}, {"operations", ops}, {"next_id", last}};
  }
};

// Odd values a page may carry besides its operations: none of them may stop a run.
void add_odd_values(Json& page, std::mt19937_64& rng, int run) {
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  if (chance(25)) {
    const std::string version = chance(50) ? std::string(70000, 'v') : fmt::format("2026.{}", run);
    page["part_catalog_v2"] = {{"version", version},
                               {"categories", Json::array({{{"id", 1 + run % 3}, {"slug", "freinage"}}})},
                               {"items", Json::array()}};
  }
  if (chance(25))
    page["customers"] = Json::array({{{"remote_id", fmt::format("w{}", run)}, {"remote_source", "shop:web"},
                                      {"name", fmt::format("Client web {}", run)}}});
  if (chance(20))
    page["records"] = Json::array({{{"entity_type", "purchase_receipt"},
                                    {"entity_id", std::to_string(100 + run)},
                                    {"payload", {{"purchaseOrderId", "999999"}}}}});
  if (chance(20)) {
    const std::string sku = fmt::format("SKU-{}", run);
    page["catalog"] = Json::array({{{"id", 90000 + 2 * run}, {"name", "Pièce A"}, {"marketplace", {{"variants", {{{"sku", sku}}}}}}},
                                   {{"id", 90001 + 2 * run}, {"name", "Pièce B"}, {"marketplace", {{"variants", {{{"sku", sku}}}}}}}});
  }
}

std::string scalar_text(db::Connection& conn, const std::string& sql) {
  auto v = conn.query_value<std::string>(sql);
  return v ? *v : "<" + v.error() + ">";
}

// Every broken promise found in the database now.
std::vector<std::string> problems(const std::filesystem::path& db_file, const std::vector<Entity>& entities,
                                  Server& server) {
  std::vector<std::string> found;
  auto opened = db::Connection::open(db_file);
  if (!opened) return {"open: " + opened.error()};
  db::Connection& conn = *opened;
  if (auto ok = scalar_text(conn, "PRAGMA integrity_check"); ok != "ok") found.push_back("integrity_check: " + ok);
  if (auto n = scalar_text(conn, "SELECT CAST(COUNT(*) AS TEXT) FROM pragma_foreign_key_check"); n != "0")
    found.push_back("foreign_key_check: " + n + " rows");
  std::lock_guard lock(server.mu);
  for (const Entity& e : entities) {
    const std::string local =
        e.type == "client" ? scalar_text(conn, fmt::format("SELECT contact_name FROM clients WHERE id={}", e.id))
                           : scalar_text(conn, fmt::format("SELECT designation FROM items WHERE id={}", e.id));
    if (local != e.latest) found.push_back(fmt::format("{} {} reads '{}' instead of '{}'", e.type, e.id, local, e.latest));
    const std::string key = fmt::format("{}:{}", e.type, e.id);
    const bool held = server.held.contains(key) && server.held[key] == e.latest;
    const bool waiting =
        scalar_text(conn, fmt::format("SELECT CAST(COUNT(*) AS TEXT) FROM sync_queue WHERE entity_type='{}' AND local_id={} AND "
                                      "status IN ('pending','failed')",
                                      e.type, e.id)) != "0";
    const bool conflict =
        scalar_text(conn, fmt::format("SELECT CAST(COUNT(*) AS TEXT) FROM sync_conflicts WHERE entity_type='{}' AND local_id={} AND "
                                      "status='open'",
                                      e.type, e.id)) != "0";
    if (!held && !waiting && !conflict)
      found.push_back(fmt::format("{} {}: '{}' is neither on the server, nor waiting, nor a conflict", e.type, e.id,
                                  e.latest));
  }
  return found;
}

// A local edit through a connection of its own, as another window of the shop would write.
void edit(const std::filesystem::path& db_file, Entity& e, int n) {
  auto conn = db::Connection::open(db_file);
  ASSERT_TRUE(conn) << conn.error();
  const std::string name = fmt::format("{}-{}-v{}", e.type, e.id, n);
  const std::string sql =
      e.type == "client"
          ? fmt::format("UPDATE clients SET contact_name='{}', updated_at=datetime('now') WHERE id={}", name, e.id)
          : fmt::format("UPDATE items SET designation='{}', updated_at=datetime('now') WHERE id={}", name, e.id);
  auto done = conn->exec(sql);
  ASSERT_TRUE(done) << done.error();
  e.latest = name;
}

TEST(SyncRandom, EditsSurviveLostRepliesKillsEchoesAndOddRecords) {
  const uint64_t seed = announced_seed("sync-random", "ORVANTA_SYNC_SEED");
  const int runs = static_cast<int>(env_number("ORVANTA_SYNC_RUNS", 70));
  std::mt19937_64 rng(seed);
  std::mt19937_64 server_rng(seed ^ 0x5eed);
  auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(rng); };

  MarketplaceDouble market;
  Server server;
  TempDir dir;
  const auto db_file = dir.path() / "orvanta.db";
  std::vector<Entity> entities;
  int edits = 0;

  // The run's network, set before each run and read by the double's handlers.
  std::mutex fault_mu;
  Fault fault = Fault::none;
  int edits_in_push = 0;
  std::atomic<pid_t> serving{-1};
  Json odd_page = Json::object();

  market.on("POST", "/api/v2/seller/desktop/login",
            Reply::json(200, {{"result", true},
                              {"access_token", "tok-random"},
                              {"user", {{"id", 7}, {"name", "Ali"}, {"email", "ali@x.dz"}}},
                              {"shop", {{"id", 3}, {"name", "Pièces Ali"}}}}));
  market.on("GET", "/api/v2/seller/desktop/session", Reply::json(200, {{"result", true}}));
  market.on("POST", kAck, Reply::json(200, {{"result", true}}));
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    std::lock_guard lock(fault_mu);
    const Json reply = server.receive(r.json(), server_rng);
    for (int i = 0; i < edits_in_push; ++i) edit(db_file, entities[pick(entities.size())], ++edits);
    switch (fault) {
      case Fault::lost_reply: {
        Reply cut = Reply::json(200, reply);
        cut.body_stall = 20ms;
        return cut;
      }
      case Fault::refused: return Reply::json(503, {{"result", false}, {"message", "Service indisponible"}});
      case Fault::killed_in_push:
        ::kill(serving.load(), SIGKILL);
        return Reply::json(200, reply);
      default: return Reply::json(200, reply);
    }
  });
  market.on_call("GET", kPull, [&](const RecordedRequest& r) {
    std::lock_guard lock(fault_mu);
    if (fault == Fault::deep_reply)
      return Reply::raw(200, R"({"result":true,"records":)" + std::string(50000, '[') + std::string(50000, ']') + "}");
    int64_t after = 0;
    for (const auto& [k, v] : r.query)
      if (k == "after_id") after = std::stoll(v);
    Json page = server.page_after(after);
    for (auto it = odd_page.begin(); it != odd_page.end(); ++it) page[it.key()] = it.value();
    return Reply::json(200, page);
  });

  auto serve = std::make_unique<ServeProcess>(dir.path());
  ASSERT_TRUE(serve->running()) << serve->why();
  serving = serve->pid();
  ASSERT_TRUE(serve->call("connect_miravex_seller", {{"email", "ali@x.dz"}, {"password", "pw"}}).contains("ok"));
  {
    auto conn = db::Connection::open(db_file);
    ASSERT_TRUE(conn) << conn.error();
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(conn->exec(fmt::format("INSERT INTO clients(contact_name) VALUES('client-new-{}')", i)));
      entities.push_back({"client", conn->last_insert_rowid(), fmt::format("client-new-{}", i)});
      ASSERT_TRUE(conn->exec(fmt::format("INSERT INTO items(designation, reference) VALUES('item-new-{0}', 'R-{0}')", i)));
      entities.push_back({"item", conn->last_insert_rowid(), fmt::format("item-new-{}", i)});
    }
  }

  const auto start = Clock::now();
  int kills = 0;
  int done = 0;
  bool previous_failed = false;
  for (int run = 0; run < runs && Clock::now() - start < 60s; ++run, ++done) {
    const int roll = static_cast<int>(pick(100));
    Fault f = roll < 50 ? Fault::none
              : roll < 62 ? Fault::lost_reply
              : roll < 70 ? Fault::refused
              : roll < 82 ? Fault::killed_in_push
              : roll < 94 ? Fault::killed_any_time
                          : Fault::deep_reply;
    {
      // The handlers of a killed run may still be finishing: nothing is read or written beside them.
      std::lock_guard lock(fault_mu);
      for (int i = static_cast<int>(pick(4)); i > 0; --i) edit(db_file, entities[pick(entities.size())], ++edits);
      fault = f;
      edits_in_push = pick(3) == 0 ? 1 + static_cast<int>(pick(2)) : 0;
      odd_page = Json::object();
      if (f == Fault::none) add_odd_values(odd_page, rng, run);
    }
    std::thread killer;
    if (f == Fault::killed_any_time) {
      const auto delay = std::chrono::microseconds(pick(60'000));
      const pid_t pid = serve->pid();
      killer = std::thread([pid, delay] {
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
      });
    }
    const Json answer = serve->call("sync_now", Json::object());
    if (killer.joinable()) killer.join();
    const bool killed = f == Fault::killed_in_push || f == Fault::killed_any_time;
    const std::string outcome = answer.contains("ok") ? "ok" : dump_json(answer.value("error", Json("?")));
    if (killed) {
      serve->kill_hard();
      ++kills;
      serve = std::make_unique<ServeProcess>(dir.path());
      ASSERT_TRUE(serve->running()) << serve->why() << ": restart after run " << run << " failed (seed " << seed << ")";
      serving = serve->pid();
    } else {
      EXPECT_NE(outcome, "\"no reply\"") << "the program died in run " << run << " (seed " << seed << ")";
    }
    if (f == Fault::none) {
      EXPECT_EQ(outcome, "ok") << "run " << run << " without a network fault failed"
                               << (previous_failed ? " after a failed one" : "") << " (seed " << seed << ")";
    }
    if (f == Fault::deep_reply) {
      EXPECT_THAT(outcome, testing::EndsWith(" impossible : la réponse du serveur n'a pas pu être lue.\""))
          << "seed " << seed;
    }
    previous_failed = outcome != "ok";
    std::lock_guard lock(fault_mu);
    for (const std::string& p : problems(db_file, entities, server))
      ADD_FAILURE() << "after run " << run << " (fault " << static_cast<int>(f) << ", seed " << seed << "): " << p;
    if (HasFailure()) break;
  }

  // A last clean run sends whatever still waits.
  {
    std::lock_guard lock(fault_mu);
    fault = Fault::none;
    edits_in_push = 0;
    odd_page = Json::object();
  }
  EXPECT_TRUE(serve->call("sync_now", Json::object()).contains("ok")) << "seed " << seed;
  for (const std::string& p : problems(db_file, entities, server)) ADD_FAILURE() << "at the end (seed " << seed << "): " << p;
  std::printf("%d runs, %d kills, %d edits, %zu operations received by the server, %.1f s\n", done, kills, edits,
              server.log.size(), std::chrono::duration<double>(Clock::now() - start).count());
  EXPECT_GT(server.log.size(), 10u);  // the runs really pushed
}

}  // namespace
}  // namespace orv::test
