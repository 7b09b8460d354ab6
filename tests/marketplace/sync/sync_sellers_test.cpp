// Synchronisation as a shop lives it across sign-ins: cashiers signing in and out, the owner signing
// in again, a desktop handed from one seller account to another and back, and records deleted
// while their conflict is open. Against a stand-in of the server that keeps one account per seller:
// one record per server id, product versions (a product pushed on an older version is refused as a
// conflict), clients last-writer-wins, and every accepted operation (deletions included) logged and
// echoed by the pulls in server order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using namespace test;

constexpr const char* kLogin = "/api/v2/seller/desktop/login";
constexpr const char* kSession = "/api/v2/seller/desktop/session";
constexpr const char* kLogout = "/api/v2/seller/desktop/logout";
constexpr const char* kSubLogin = "/api/v2/seller/desktop/subaccount-login";

std::string name_field(const std::string& type) { return type == "client" ? "contactName" : "designation"; }

// One seller's account on the server.
struct Account {
  std::map<std::string, Json> records;  // "type:sid" -> payload
  std::map<std::string, int64_t> versions;
  std::map<std::string, std::string> created;  // "device|type|local id" -> sid
  Json log = Json::array();
  int64_t next_remote = 0;
  std::vector<Json> pushed;  // every operation the account received
  Json orders = Json::array();  // the marketplace orders each page brings

  Json& append(Json op) {
    op["server_id"] = static_cast<int64_t>(log.size()) + 1;
    log.push_back(std::move(op));
    return log.back();
  }
};

class Stand_in {
 public:
  std::mutex mu;
  std::map<std::string, Account> accounts;  // by token
  size_t page_size = 100;
  std::function<void()> during_pull;  // a local change while the page is on its way

  Account& of(const std::string& token) { return accounts.at(token); }

  // Another desktop of the same account writes a record.
  void other_desktop(const std::string& token, const std::string& key, const Json& payload,
                     const std::string& operation = "upsert") {
    std::lock_guard lock(mu);
    Account& a = of(token);
    const std::string type = key.substr(0, key.find(':'));
    const std::string sid = key.substr(key.find(':') + 1);
    Json op = {{"sync_id", fmt::format("autre-{}", a.log.size() + 1)},
               {"device_id", "autre"},
               {"entity_type", type},
               {"entity_id", "99"},
               {"operation", operation},
               {"remote_id", sid},
               {"payload", payload}};
    if (operation == "delete") {
      a.records.erase(key);
    } else {
      Json& rec = a.records[key];
      rec = payload;
      rec["remoteId"] = sid;
      const int64_t v = ++a.versions[key];
      if (type == "item") rec["remoteVersion"] = v;
      op["payload"] = rec;
      op["remote_version"] = v;
      op["updated_at"] = fmt::format("2026-12-16T09:00:{:02}+00:00", a.log.size());
    }
    a.append(op);
  }

  Json push(const std::string& token, const Json& body) {
    std::lock_guard lock(mu);
    Account& a = of(token);
    const std::string device = body.value("device_id", "");
    Json accepted = Json::array(), conflicts = Json::array();
    for (const Json& op : body.at("operations")) {
      a.pushed.push_back(op);
      const std::string sync_id = op.value("sync_id", "");
      const std::string type = op.value("entity_type", "");
      std::string sid;
      if (const Json& r = op.value("remote_id", Json(nullptr)); r.is_string()) sid = r.get<std::string>();
      const std::string origin = fmt::format("{}|{}|{}", device, type, op.value("entity_id", ""));
      if (sid.empty() && a.created.contains(origin)) sid = a.created[origin];
      const std::string key = type + ":" + sid;
      if (op.value("operation", "") == "delete") {
        if (!sid.empty() && a.records.erase(key) > 0)
          a.append({{"sync_id", sync_id}, {"device_id", device}, {"entity_type", type},
                    {"entity_id", op.value("entity_id", "")}, {"operation", "delete"}, {"remote_id", sid},
                    {"payload", Json::object()}});
        accepted.push_back({{"sync_id", sync_id}, {"status", "sent"}});
        continue;
      }
      if (sid.empty()) {
        sid = std::to_string(a.next_remote++);
        a.created[origin] = sid;
      }
      const std::string k = type + ":" + sid;
      if (type == "item" && a.records.contains(k)) {
        const Json& base = op.value("base_remote_version", Json(nullptr));
        if (!base.is_number_integer() || base.get<int64_t>() != a.versions[k]) {
          Json server = a.records[k];
          server["id"] = std::stoll(sid);
          server["name"] = server.value("designation", "");
          server["remote_version"] = a.versions[k];
          conflicts.push_back({{"sync_id", sync_id}, {"remote_id", std::stoll(sid)}, {"server", server}});
          continue;
        }
      }
      Json& rec = a.records[k];
      rec = op.value("payload", Json::object());
      rec["remoteId"] = sid;
      const int64_t v = ++a.versions[k];
      if (type == "item") rec["remoteVersion"] = v;
      const std::string stamp = fmt::format("2026-12-16T10:00:{:02}+00:00", a.log.size());
      a.append({{"sync_id", sync_id}, {"device_id", device}, {"entity_type", type},
                {"entity_id", op.value("entity_id", "")}, {"operation", "upsert"}, {"remote_id", sid},
                {"updated_at", stamp}, {"payload", rec}});
      Json ack = {{"sync_id", sync_id}, {"status", "sent"}, {"remote_id", std::stoll(sid)}};
      if (type == "item") {
        ack["remote_version"] = v;
        ack["remote_updated_at"] = stamp;
      }
      accepted.push_back(ack);
    }
    return {{"result", true}, {"accepted", accepted}, {"conflicts", conflicts}};
  }

  Json pull(const std::string& token, int64_t after) {
    Json page;
    {
      std::lock_guard lock(mu);
      const Account& a = of(token);
      Json ops = Json::array();
      int64_t last = after;
      for (const Json& op : a.log) {
        const int64_t id = op["server_id"].get<int64_t>();
        if (id <= after) continue;
        if (ops.size() == page_size) break;
        ops.push_back(op);
        last = id;
      }
      page = {{"result", true}, {"operations", ops}, {"next_id", last}};
      if (!a.orders.empty()) page["orders"] = a.orders;
    }
    if (during_pull) std::exchange(during_pull, nullptr)();
    return page;
  }

  std::string name_of(const std::string& token, const std::string& key) {
    std::lock_guard lock(mu);
    const Account& a = of(token);
    auto it = a.records.find(key);
    if (it == a.records.end()) return "<absent>";
    return it->second.value(name_field(key.substr(0, key.find(':'))), "<no name>");
  }
  // The account's records as "type:sid=name", in key order.
  std::vector<std::string> listing(const std::string& token) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [key, rec] : of(token).records)
      out.push_back(key + "=" + rec.value(name_field(key.substr(0, key.find(':'))), ""));
    return out;
  }
};

std::string token_of(const RecordedRequest& r) {
  const std::string auth = r.header("Authorization").value_or("");
  return auth.starts_with("Bearer ") ? auth.substr(7) : auth;
}

class SyncSellers : public SyncFixture {
 protected:
  Stand_in server;
  // Seller 7 (Ali, server ids from 6000) and seller 8 (Bilal, from 9000).
  const std::map<std::string, int64_t> seller_of_email{{"ali@x.dz", 7}, {"bilal@x.dz", 8}};

  void SetUp() override {
    SyncFixture::SetUp();
    set_link_key(app, "miravex_access_token", "");
    server.accounts["tok-7"].next_remote = 6000;
    server.accounts["tok-8"].next_remote = 9000;
    server.accounts["tok-sub-7"];  // a sub-account reaches its seller's account
    market.on_call("POST", kLogin, [this](const RecordedRequest& r) {
      const int64_t seller = seller_of_email.at(r.json().value("email", ""));
      return Reply::json(200, {{"result", true},
                               {"access_token", fmt::format("tok-{}", seller)},
                               {"user", {{"id", seller}, {"name", seller == 7 ? "Ali" : "Bilal"}}},
                               {"shop", {{"id", seller * 10}, {"name", "Pièces"}}}});
    });
    market.on("GET", kSession, Reply::json(200, {{"result", true}}));
    market.on("POST", kLogout, Reply::json(200, {{"result", true}}));
    market.on("POST", kSubLogin,
              Reply::json(200, {{"result", true},
                                {"access_token", "tok-sub-7"},
                                {"subaccount", {{"id", 11}, {"username", "caisse"}, {"display_name", "Caisse 1"},
                                                {"role_code", "vente"}}},
                                {"seller", {{"id", 7}, {"name", "Ali"}}},
                                {"shop", {{"id", 70}, {"name", "Pièces"}}},
                                {"permissions", Json::array({"*"})}}));
    market.on_call("POST", kPush, [this](const RecordedRequest& r) {
      return Reply::json(200, server.push(account_token(r), r.json()));
    });
    market.on_call("GET", kPull, [this](const RecordedRequest& r) {
      int64_t after = 0;
      for (const auto& [k, v] : r.query)
        if (k == "after_id") after = std::stoll(v);
      return Reply::json(200, server.pull(account_token(r), after));
    });
    market.on("POST", kAck, Reply::json(200, {{"result", true}}));
  }

  std::string account_token(const RecordedRequest& r) {
    const std::string t = token_of(r);
    return t == "tok-sub-7" ? "tok-7" : t;
  }

  void sign_in(const std::string& email) {
    app.ok("connect_miravex_seller", {{"email", email}, {"password", "pw"}});
  }
  void sign_in_cashier() {
    app.ok("connect_miravex_subaccount", {{"email", "ali@x.dz"}, {"username", "caisse"}, {"password", "pw"}});
  }
  void sign_out() { app.ok("disconnect_miravex_seller"); }
  Json sync() { return app.ok("sync_now"); }

  std::string one(const std::string& sql) {
    auto r = queue_sql_rows(app, sql);
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
  }
  std::string client_name(int64_t id) {
    return one(fmt::format("SELECT contact_name FROM clients WHERE id={}", id));
  }
  // The server id the record is linked to ("-" for none), a client's without its source.
  std::string remote_of(const std::string& type, int64_t id) {
    const std::string linked = one(fmt::format(
        "SELECT COALESCE((SELECT remote_id FROM remote_mappings WHERE entity_type='{}' AND local_id={}), '-')", type,
        id));
    return linked.substr(linked.find(':') + 1);
  }
  int64_t item(const std::string& name) {
    exec_sql(app, fmt::format("INSERT INTO items(designation, reference) VALUES('{}', 'R-{}')", name, name));
    return std::stoll(one("SELECT MAX(id) FROM items"));
  }
  void rename_item(int64_t id, const std::string& name) {
    exec_sql(app, fmt::format("UPDATE items SET designation='{}', updated_at=datetime('now') WHERE id={}", name, id));
  }
  void set_phone(int64_t id, const std::string& phone) {
    app.ok("update_client", {{"id", id}, {"input", {{"contactName", client_name(id)}, {"phone", phone}}}});
  }
  size_t open_conflicts() { return app.ok("list_sync_conflicts").size(); }
  size_t listed_entries() { return app.ok("list_sync_queue").size(); }
  // Every error a run's report names, pushed, pulled or applied.
  static std::string errors_of(const Json& report) {
    std::string out;
    std::function<void(const Json&)> walk = [&](const Json& v) {
      if (v.is_object()) {
        for (const auto& [k, e] : v.items()) {
          if (k == "errors" && e.is_array() && !e.empty()) out += e.dump();
          walk(e);
        }
      } else if (v.is_array()) {
        for (const Json& e : v) walk(e);
      }
    };
    walk(report);
    return out;
  }
  // A product pushed and acknowledged, then changed by another desktop and here at the same time:
  // its conflict is open.
  int64_t product_in_conflict(const std::string& token, const std::string& name) {
    const int64_t p = item(name);
    sync();
    const std::string key = "item:" + remote_of("item", p);
    server.other_desktop(token, key, {{"designation", name + " (autre poste)"}});
    rename_item(p, name + " (ici)");
    sync();
    EXPECT_EQ(open_conflicts(), 1u) << key;
    return p;
  }
};

// The seller's second sign-in (after a sign-out, directly or as one of its cashiers) goes on from
// where the log was read: a client renamed on another desktop keeps its current name, and a phone
// changed afterwards does not take the name back on the server.
TEST_F(SyncSellers, SigningInAgainGoesOnFromTheStoredPositionAndNeverShowsAnOlderValue) {
  for (const bool cashier : {false, true}) {
    SCOPED_TRACE(cashier ? "cashier" : "seller");
    server.page_size = 1;  // a long log: one operation per run
    sign_in("ali@x.dz");
    const int64_t c = client(cashier ? "Samir v1" : "Karim v1");
    sync();
    sync();
    const std::string key = "client:" + remote_of("client", c);
    const std::string current = cashier ? "Samir v2 (nom actuel)" : "Karim v2 (nom actuel)";
    server.other_desktop("tok-7", key, {{"contactName", current}, {"remoteSource", "desktop"}});
    sync();
    ASSERT_EQ(client_name(c), current);
    const std::string position = link_key(app, "last_server_id");

    sign_out();
    if (cashier) {
      sign_in_cashier();
    } else {
      sign_in("ali@x.dz");
    }
    EXPECT_EQ(link_key(app, "last_server_id"), position);
    sync();
    EXPECT_EQ(client_name(c), current);
    set_phone(c, "0555 12 34 56");
    for (int i = 0; i < 4; ++i) sync();
    EXPECT_EQ(client_name(c), current);
    EXPECT_EQ(server.name_of("tok-7", key), current);
    sign_out();
  }
}

// A desktop handed from seller 7 to seller 8 and back: nothing of 7 is pushed, listed or resolved
// under 8, and 7 finds its waiting changes, its conflict and its position again.
TEST_F(SyncSellers, AnotherSellersChangesConflictsAndLinksWaitForThatSeller) {
  sign_in("ali@x.dz");
  const int64_t nadia = client("Nadia");
  sync();
  ASSERT_EQ(remote_of("client", nadia), "6000");
  const int64_t disque = product_in_conflict("tok-7", "Disque");
  const int64_t yacine = client("Yacine");  // waits
  set_phone(nadia, "0661");                 // waits
  const std::string position_7 = link_key(app, "last_server_id");
  server.other_desktop("tok-8", "client:9500", {{"contactName", "Zohra"}, {"remoteSource", "desktop"}});

  sign_out();
  sign_in("bilal@x.dz");
  EXPECT_EQ(link_key(app, "last_server_id"), "0");
  EXPECT_EQ(open_conflicts(), 0u);
  EXPECT_EQ(listed_entries(), 0u);
  sync();
  // 7's records stay on the desktop as local ones, and a change to them waits for 7.
  rename_item(disque, "Disque (modifié sous 8)");
  set_phone(nadia, "0662");
  sync();
  sync();
  EXPECT_EQ(server.listing("tok-8"), (std::vector<std::string>{"client:9500=Zohra"}));
  for (const Json& op : server.of("tok-8").pushed) ADD_FAILURE() << "pushed under 8: " << dump_json(op);
  EXPECT_EQ(one("SELECT COUNT(*) FROM clients WHERE contact_name='Zohra'"), "1");
  EXPECT_EQ(listed_entries(), 0u);
  const int64_t zohra = std::stoll(one("SELECT id FROM clients WHERE contact_name='Zohra'"));
  const std::string position_8 = link_key(app, "last_server_id");

  sign_out();
  sign_in("ali@x.dz");
  EXPECT_EQ(link_key(app, "last_server_id"), position_7);
  EXPECT_EQ(open_conflicts(), 1u);
  EXPECT_EQ(remote_of("client", zohra), "-");  // 8's link waits for 8
  sync();
  const Json listed = app.ok("list_sync_conflicts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["localId"], disque);
  app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "local"}});
  sync();
  sync();
  const std::string disque_sid = remote_of("item", disque);
  EXPECT_EQ(server.listing("tok-7"), (std::vector<std::string>{"client:6000=Nadia", "client:6002=Yacine",
                                                               "item:" + disque_sid + "=Disque (modifié sous 8)"}));
  EXPECT_EQ(server.of("tok-7").records["client:6000"].value("phone", ""), "0662");
  EXPECT_EQ(remote_of("client", yacine), "6002");
  EXPECT_EQ(open_conflicts(), 0u);

  // And 8 gets its own back in turn.
  sign_out();
  sign_in("bilal@x.dz");
  EXPECT_EQ(link_key(app, "last_server_id"), position_8);
  EXPECT_EQ(remote_of("client", zohra), "9500");
  EXPECT_EQ(remote_of("client", nadia), "-");
  sync();
  EXPECT_EQ(server.listing("tok-8"), (std::vector<std::string>{"client:9500=Zohra"}));
}

// Another desktop's version that the server took before this desktop's acknowledged push, pulled
// before that push's echo, is older than what the server holds: passed over, it never shows, and
// a later version of the other desktop is applied again.
TEST_F(SyncSellers, AVersionOlderThanThisDesktopsAcknowledgedPushIsPassedOver) {
  sign_in("ali@x.dz");
  server.page_size = 1;
  const int64_t c = client("Farid v1");
  sync();
  const std::string key = "client:" + remote_of("client", c);
  server.other_desktop("tok-7", key, {{"contactName", "Farid (autre poste)"}, {"remoteSource", "desktop"}});
  app.ok("update_client", {{"id", c}, {"input", {{"contactName", "Farid v3 (ici)"}}}});
  sync();  // the push is taken after the other desktop's version; the page brings that version
  EXPECT_EQ(client_name(c), "Farid v3 (ici)");
  EXPECT_EQ(server.name_of("tok-7", key), "Farid v3 (ici)");
  sync();  // the echo of the push
  server.other_desktop("tok-7", key, {{"contactName", "Farid v4 (autre poste)"}, {"remoteSource", "desktop"}});
  sync();
  EXPECT_EQ(client_name(c), "Farid v4 (autre poste)");
}

// A run signed in as another seller, whose log has nothing for this desktop, ends no wait for an
// echo of the shop's seller: back under that seller, another desktop's version older than the
// acknowledged push is still passed over until the push's echo comes.
TEST_F(SyncSellers, AVisitOfAnotherSellerEndsNoWaitForTheShopsEchoes) {
  sign_in("ali@x.dz");
  server.page_size = 1;
  const int64_t c = client("Farid v1");
  sync();
  const std::string key = "client:" + remote_of("client", c);
  server.other_desktop("tok-7", key, {{"contactName", "Farid (autre poste)"}, {"remoteSource", "desktop"}});
  server.other_desktop("tok-7", key, {{"contactName", "Farid (autre poste, encore)"}, {"remoteSource", "desktop"}});
  app.ok("update_client", {{"id", c}, {"input", {{"contactName", "Farid v3 (ici)"}}}});
  sync();  // the push is taken after both; the page brings the first of them, passed over
  ASSERT_EQ(client_name(c), "Farid v3 (ici)");
  sign_in("bilal@x.dz");
  sync();
  sign_in("ali@x.dz");
  sync();  // the second of them, still older than the push
  EXPECT_EQ(client_name(c), "Farid v3 (ici)");
  sync();  // the echo of the push
  EXPECT_EQ(client_name(c), "Farid v3 (ici)");
  EXPECT_EQ(server.name_of("tok-7", key), "Farid v3 (ici)");
}

// A record changed here while another desktop's deletion of it was on its way: the deletion is the
// conflict's server side. The change then goes and the server takes it (making the record again);
// "server", answered before that push's echo comes, keeps the record as the server now holds it
// rather than deleting it here for good.
TEST_F(SyncSellers, ServerOnADeletionsConflictKeepsThePushTheServerTookSince) {
  for (const std::string type : {"client", "item"}) {
    SCOPED_TRACE(type);
    exec_sql(app, "DELETE FROM items; DELETE FROM clients WHERE is_system=0; DELETE FROM sync_queue");
    sign_in("ali@x.dz");
    const int64_t id = type == "item" ? item("Disque v1") : client("Karim v1");
    const std::string renamed = type == "item" ? "Disque v2 (ici)" : "Karim v2 (ici)";
    sync();
    const std::string key = type + ":" + remote_of(type, id);
    server.other_desktop("tok-7", key, Json::object(), "delete");
    server.during_pull = [&] {
      if (type == "item") {
        rename_item(id, renamed);
      } else {
        app.ok("update_client", {{"id", id}, {"input", {{"contactName", renamed}}}});
      }
    };
    sync();
    ASSERT_EQ(open_conflicts(), 1u);
    market.on("GET", kPull, Reply::json(503, {{"result", false}, {"message", "Service indisponible"}}));
    app.call("sync_now");  // the change is taken; the page is refused
    market.on_call("GET", kPull, [this](const RecordedRequest& r) {
      int64_t after = 0;
      for (const auto& [k, v] : r.query)
        if (k == "after_id") after = std::stoll(v);
      return Reply::json(200, server.pull(account_token(r), after));
    });
    ASSERT_EQ(server.name_of("tok-7", key), renamed);
    const Json listed = app.ok("list_sync_conflicts");
    ASSERT_EQ(listed.size(), 1u);
    app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
    sync();
    sync();
    EXPECT_EQ(open_conflicts(), 0u);
    EXPECT_EQ(server.name_of("tok-7", key), renamed);
    const std::string table = type == "item" ? "items WHERE designation" : "clients WHERE archived_at IS NULL AND contact_name";
    EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM {}='{}'", table, renamed)), "1");
    EXPECT_EQ(remote_of(type, id), key.substr(key.find(':') + 1));
    sign_out();
  }
}

// A product deleted while its conflict is open: the deletion settles the conflict and reaches the
// server; nothing of the product comes back.
TEST_F(SyncSellers, DeletingAProductInConflictSettlesTheConflictAndTheDeletionGoes) {
  sign_in("ali@x.dz");
  const int64_t p = product_in_conflict("tok-7", "Plaquette");
  const std::string sid = remote_of("item", p);
  app.ok("delete_item", {{"id", p}});
  EXPECT_EQ(open_conflicts(), 0u);
  const Json report = sync();
  EXPECT_EQ(errors_of(report), "");
  sync();
  EXPECT_EQ(server.name_of("tok-7", "item:" + sid), "<absent>");
  EXPECT_EQ(one("SELECT COUNT(*) FROM items"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_conflicts WHERE status='open'"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE status IN ('pending','failed','conflict')"), "0");
}

// A record deleted here while the page carrying another desktop's newer version is on its way: the
// version becomes the conflict's server side (the deletion its local side), "server" brings the
// record back as the server holds it, "local" keeps the deletion and sends it.
TEST_F(SyncSellers, ANewerVersionOfARecordDeletedHereIsAConflictEitherAnswerCloses) {
  for (const std::string type : {"item", "client"}) {
    for (const std::string way : {"server", "local"}) {
      SCOPED_TRACE(type + " " + way);
      exec_sql(app, "DELETE FROM items; DELETE FROM clients WHERE is_system=0; DELETE FROM sync_queue");
      sign_in("ali@x.dz");
      const int64_t id = type == "item" ? item("Filtre " + way) : client("Lina " + way);
      sync();
      const std::string key = type + ":" + remote_of(type, id);
      const std::string newer = "Version serveur " + way;
      server.other_desktop("tok-7", key, {{name_field(type), newer}, {"remoteSource", "desktop"}});
      server.during_pull = [&] {
        if (type == "item") {
          app.ok("delete_item", {{"id", id}});
        } else {
          app.ok("delete_client", {{"id", id}});
        }
      };
      const Json report = sync();
      EXPECT_EQ(errors_of(report), "");
      const Json listed = app.ok("list_sync_conflicts");
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_NE(listed[0]["server"].get<std::string>().find(newer), std::string::npos) << dump_json(listed);
      app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", way}});
      sync();
      sync();
      EXPECT_EQ(open_conflicts(), 0u);
      const std::string table = type == "item" ? "items WHERE designation" : "clients WHERE contact_name";
      EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM {}='{}'", table, newer)), way == "server" ? "1" : "0");
      EXPECT_EQ(server.name_of("tok-7", key), way == "server" ? newer : "<absent>");
      EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE status IN ('pending','failed','conflict')"), "0");
      sign_out();
    }
  }
}


// A marketplace order of buyer `buyer`, invoiced on the desktop as "MX-FAC-{code}".
Json order_of(int64_t id, const std::string& code, int64_t buyer, const std::string& name) {
  return {{"id", id},
          {"code", code},
          {"payment_status", "pending"},
          {"created_at", "2026-12-10T10:00:00Z"},
          {"customer", {{"id", buyer}, {"name", name}}},
          {"details", Json::array({{{"id", 1}, {"name", "Filtre"}, {"quantity", 1}, {"unit_price", 1500}}})}};
}

// After a change of seller the new seller's records arrive even where the previous seller's
// clients hold the same keys: the same marketplace buyer's order, and a client of the new seller
// whose server id is one of the previous seller's. The keys go aside with the rest of that
// seller's data and come back with it.
TEST_F(SyncSellers, TheNewSellersOrdersAndClientsArriveWhereThePreviousSellersClientsHoldTheSameKeys) {
  server.accounts["tok-7"].orders = Json::array({order_of(100, "CMD-100", 777, "Yacine")});
  sign_in("ali@x.dz");
  const int64_t nadia = client("Nadia");
  sync();
  sync();
  ASSERT_EQ(remote_of("client", nadia), "6000");
  ASSERT_EQ(one(fmt::format("SELECT identity_key FROM clients WHERE id={}", nadia)), "desktop:6000");
  const std::string yacine_7 = one("SELECT client_id FROM documents WHERE number='MX-FAC-CMD-100'");
  ASSERT_EQ(one(fmt::format("SELECT identity_key FROM clients WHERE id={}", yacine_7)), "marketplace:777");

  server.accounts["tok-8"].orders = Json::array({order_of(200, "CMD-200", 777, "Yacine")});
  server.other_desktop("tok-8", "client:6000", {{"contactName", "Lina (vendeur 8)"}, {"remoteSource", "desktop"}});
  sign_in("bilal@x.dz");
  for (int run = 0; run < 2; ++run) {
    const Json report = sync();
    EXPECT_EQ(errors_of(report), "") << "run " << run << " under seller 8";
  }
  const std::string yacine_8 = one("SELECT client_id FROM documents WHERE number='MX-FAC-CMD-200'");
  EXPECT_NE(yacine_8, yacine_7);
  EXPECT_EQ(one(fmt::format("SELECT identity_key FROM clients WHERE id={}", yacine_8)), "marketplace:777");
  EXPECT_EQ(one("SELECT remote_id || ' ' || identity_key FROM clients WHERE contact_name='Lina (vendeur 8)'"),
            "6000 desktop:6000");
  EXPECT_EQ(one(fmt::format("SELECT COALESCE(identity_key, '-') FROM clients WHERE id={}", nadia)), "-");
  const std::string lina = one("SELECT id FROM clients WHERE contact_name='Lina (vendeur 8)'");

  // Back under seller 7: its keys and links are back, seller 8's wait aside.
  sign_in("ali@x.dz");
  EXPECT_EQ(errors_of(sync()), "");
  EXPECT_EQ(one(fmt::format("SELECT identity_key FROM clients WHERE id={}", yacine_7)), "marketplace:777");
  EXPECT_EQ(one(fmt::format("SELECT remote_id || ' ' || identity_key FROM clients WHERE id={}", nadia)),
            "6000 desktop:6000");
  EXPECT_EQ(one(fmt::format("SELECT COALESCE(identity_key, '-') FROM clients WHERE id={}", yacine_8)), "-");
  set_phone(nadia, "0661");
  sync();
  EXPECT_EQ(server.of("tok-7").records["client:6000"].value("phone", ""), "0661");
  EXPECT_EQ(server.listing("tok-7"), (std::vector<std::string>{"client:6000=Nadia"}));

  // And seller 8's come back in turn.
  sign_in("bilal@x.dz");
  EXPECT_EQ(errors_of(sync()), "");
  EXPECT_EQ(one("SELECT remote_id || ' ' || identity_key FROM clients WHERE id=" + lina), "6000 desktop:6000");
  EXPECT_EQ(one(fmt::format("SELECT identity_key FROM clients WHERE id={}", yacine_8)), "marketplace:777");
  EXPECT_EQ(server.listing("tok-8"), (std::vector<std::string>{"client:6000=Lina (vendeur 8)"}));
}

// Documents, expenses and the invoice of a marketplace order first sent (or pulled) under one
// seller and changed while another is signed in go to their own seller's account when it signs in
// again, never to the other's.
TEST_F(SyncSellers, ChangesToAPreviousSellersDocumentsAndExpensesWaitForThatSeller) {
  server.accounts["tok-7"].orders = Json::array({order_of(100, "CMD-100", 777, "Yacine")});
  sign_in("ali@x.dz");
  const int64_t nadia = client("Nadia");
  const Json line = {{"position", -1}, {"designation", "Courroie"}, {"quantity", 1}, {"unitPriceHt", 4000},
                     {"taxRate", 0},   {"lineTotalHt", 0},          {"lineTotalTtc", 0}};
  const int64_t invoice = ok_id("create_document", {{"input",
                                                     {{"docType", "invoice"}, {"clientId", nadia},
                                                      {"currencyCode", "DZD"}, {"issueDate", "2026-12-16"},
                                                      {"dueDate", nullptr}, {"status", "sent"}, {"notes", nullptr},
                                                      {"lines", Json::array({line})}}}});
  Json rent = {{"designation", "Loyer du local de A"}, {"supplierId", nullptr}, {"category", "purchase"},
               {"expenseDate", "2026-12-01"},          {"status", "unpaid"},    {"amountHt", 30000},
               {"taxRate", 0}};
  const int64_t expense = ok_id("create_expense", {{"input", rent}});
  sync();
  sync();
  const int64_t order_invoice = std::stoll(one("SELECT id FROM documents WHERE number='MX-FAC-CMD-100'"));
  const size_t pushed_7 = server.of("tok-7").pushed.size();
  ASSERT_GT(pushed_7, 0u);

  sign_in("bilal@x.dz");
  sync();
  app.ok("set_document_status", {{"id", order_invoice}, {"status", "overdue"}, {"issueDate", nullptr}});
  app.ok("cancel_document", {{"id", invoice}, {"reason", "Erreur de saisie"}});
  rent["designation"] = "Loyer du local de A (décembre)";
  app.ok("update_expense", {{"id", expense}, {"input", rent}});
  sync();
  sync();
  for (const Json& op : server.of("tok-8").pushed) ADD_FAILURE() << "pushed under 8: " << dump_json(op);

  sign_in("ali@x.dz");
  sync();
  std::set<std::string> sent_back;
  const auto& pushed = server.of("tok-7").pushed;
  for (size_t i = pushed_7; i < pushed.size(); ++i)
    sent_back.insert(pushed[i].value("entity_type", "") + ":" + pushed[i].value("entity_id", ""));
  EXPECT_TRUE(sent_back.contains(fmt::format("invoice:{}", order_invoice))) << fmt::format("{}", sent_back);
  EXPECT_TRUE(sent_back.contains(fmt::format("invoice:{}", invoice))) << fmt::format("{}", sent_back);
  EXPECT_TRUE(sent_back.contains(fmt::format("expense:{}", expense))) << fmt::format("{}", sent_back);
  EXPECT_EQ(listed_entries(), 0u);
}

// A visit of another seller leaves nothing of its account in the shop's lists once the shop's seller
// is back: the buyer and the order invoice pulled from the visiting account are set aside with that
// account's data, and come back with it. An invoice the shop took money for stays in the lists.
TEST_F(SyncSellers, AVisitingSellersBuyersAndOrderInvoicesLeaveTheShopsListsWithItsData) {
  server.accounts["tok-7"].orders = Json::array({order_of(100, "CMD-100", 777, "Yacine")});
  sign_in("ali@x.dz");
  client("Nadia");
  sync();
  sync();

  server.accounts["tok-8"].orders =
      Json::array({order_of(200, "CMD-200", 777, "Yacine"), order_of(201, "CMD-201", 888, "Karim")});
  sign_in("bilal@x.dz");
  sync();
  sync();
  const int64_t paid_here = std::stoll(one("SELECT id FROM documents WHERE number='MX-FAC-CMD-201'"));
  const int64_t cash = std::stoll(one("SELECT id FROM accounts WHERE code='530000'"));
  app.ok("create_payment", {{"input",
                             {{"documentType", "invoice"}, {"documentId", paid_here}, {"paymentDate", "2026-12-16"},
                              {"amount", 1500}, {"currencyCode", "DZD"}, {"treasuryAccountId", cash},
                              {"paymentMethod", "cash"}, {"reference", nullptr}, {"notes", nullptr}}}});
  const std::string cmd_200 = one("SELECT id FROM documents WHERE number='MX-FAC-CMD-200'");

  auto names = [&](const Json& rows, const char* field) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r.value(field, ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  auto clients = [&] { return names(app.ok("list_clients"), "contactName"); };
  auto invoices = [&] { return names(app.ok("list_documents", {{"docType", "invoice"}}), "number"); };
  const std::vector<std::string> all_invoices{"MX-FAC-CMD-100", "MX-FAC-CMD-200", "MX-FAC-CMD-201"};
  ASSERT_EQ(invoices(), all_invoices);

  sign_in("ali@x.dz");
  EXPECT_EQ(errors_of(sync()), "");
  EXPECT_EQ(clients(), (std::vector<std::string>{"Karim", "Nadia", "Yacine"}));
  EXPECT_EQ(invoices(), (std::vector<std::string>{"MX-FAC-CMD-100", "MX-FAC-CMD-201"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM documents WHERE number='MX-FAC-CMD-200'"), "0");
  for (size_t i = 0; i < server.of("tok-7").pushed.size(); ++i) {
    const Json& op = server.of("tok-7").pushed[i];
    if (op.value("entity_type", "") == "invoice") {
      EXPECT_NE(op.value("entity_id", ""), cmd_200) << dump_json(op);
    }
  }

  sign_in("bilal@x.dz");
  EXPECT_EQ(errors_of(sync()), "");
  EXPECT_EQ(clients(), (std::vector<std::string>{"Karim", "Nadia", "Yacine", "Yacine"}));
  EXPECT_EQ(invoices(), all_invoices);
  EXPECT_EQ(one("SELECT id || ' ' || status || ' ' || total_ttc FROM documents WHERE number='MX-FAC-CMD-200'"),
            cmd_200 + " sent 1500.0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM document_lines WHERE document_id=" + cmd_200), "1");
  EXPECT_EQ(one(fmt::format("SELECT c.identity_key FROM documents d JOIN clients c ON c.id=d.client_id WHERE "
                            "d.id={}",
                            cmd_200)),
            "marketplace:777");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_seller_aside WHERE seller_id='8'"), "0");
}

// A purge of the clients while a visiting seller's order invoice is set aside keeps that invoice as
// it keeps the shop's: it comes back with that seller, under the purge's history client.
TEST_F(SyncSellers, AnInvoiceSetAsideThroughAPurgeOfTheClientsComesBackUnderTheHistoryClient) {
  sign_in("ali@x.dz");
  sync();
  server.accounts["tok-8"].orders = Json::array({order_of(200, "CMD-200", 777, "Yacine")});
  sign_in("bilal@x.dz");
  sync();
  sign_in("ali@x.dz");
  sync();
  ASSERT_EQ(one("SELECT COUNT(*) FROM documents"), "0");
  app.ok("purge_all_clients");
  server.accounts["tok-8"].orders = Json::array();
  sign_in("bilal@x.dz");
  EXPECT_EQ(errors_of(sync()), "");
  EXPECT_EQ(one("SELECT d.number || ' ' || c.external_key FROM documents d JOIN clients c ON c.id=d.client_id"),
            "MX-FAC-CMD-200 system-deleted-client-history");
}

// A product named by a set-aside invoice's line and deleted meanwhile: the invoice comes back, its
// line naming no product, as the deletion leaves the lines in place.
TEST_F(SyncSellers, ASetAsideInvoiceWhoseProductWasDeletedMeanwhileComesBack) {
  sign_in("ali@x.dz");
  sync();
  sign_in("bilal@x.dz");
  const int64_t filter = item("Filtre");
  sync();
  Json order = order_of(200, "CMD-200", 777, "Yacine");
  order["details"][0]["product_id"] = std::stoll(remote_of("item", filter));
  server.accounts["tok-8"].orders = Json::array({order});
  sync();
  ASSERT_EQ(one("SELECT COALESCE(l.item_id, '-') FROM document_lines l JOIN documents d ON d.id=l.document_id WHERE "
                "d.number='MX-FAC-CMD-200'"),
            std::to_string(filter));
  sign_in("ali@x.dz");
  sync();
  app.ok("delete_item", {{"id", filter}});
  ASSERT_EQ(one(fmt::format("SELECT COUNT(*) FROM items WHERE id={}", filter)), "0");
  server.accounts["tok-8"].orders = Json::array();
  sign_in("bilal@x.dz");
  EXPECT_EQ(errors_of(sync()), "");
  EXPECT_EQ(one("SELECT COALESCE(l.item_id, '-') || ' ' || l.designation FROM document_lines l JOIN documents d ON "
                "d.id=l.document_id WHERE d.number='MX-FAC-CMD-200'"),
            "- Filtre");
}

}  // namespace
}  // namespace orv
