// A desktop whose database was restored from a backup is another desktop to the server (its
// device identifier is new), and its waiting entries may be ones the replaced file had already
// sent. The server answers per `sync_id`; what it does with one it already took is its own
// matter: it may answer it as already taken (the acknowledgement it gave then), or take it again
// as a new operation, which from a device it does not know and without the record's server id
// makes a new record. Either way the restored desktop ends with one record on the server: its
// first run only pulls, the echo of the earlier push links the record, and the entry sent again
// (under its own `sync_id`) names that record.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using test::Reply;
using test::SyncFixture;

constexpr std::string_view kOldDevice = "0123456789abcdef0123456789abcdef";

// A server that makes a record of each upsert without a server id, keyed by device and local id.
struct Server {
  bool answers_taken_ids_again = true;         // false: a sync id it took is taken again
  std::map<std::string, Json> acks;            // sync_id -> the acknowledgement given
  std::map<std::string, std::string> created;  // device|local id -> server id
  std::map<std::string, std::string> names;    // server id -> contact name
  Json log = Json::array();
  int64_t next = 5001;

  Json take(const std::string& device, const Json& op) {
    const std::string sync_id = op.value("sync_id", "");
    if (answers_taken_ids_again) {
      if (auto it = acks.find(sync_id); it != acks.end()) return it->second;
    }
    std::string sid;
    if (const Json& r = op.value("remote_id", Json(nullptr)); r.is_string() && !r.get<std::string>().empty())
      sid = r.get<std::string>();
    const std::string origin = device + "|" + op.value("entity_id", "");
    if (op.value("operation", "") == "delete") {
      if (sid.empty() && created.contains(origin)) sid = created[origin];
      if (!sid.empty() && names.erase(sid) > 0)
        log.push_back({{"server_id", static_cast<int64_t>(log.size()) + 1},
                       {"sync_id", sync_id},
                       {"device_id", device},
                       {"entity_type", "client"},
                       {"entity_id", op.value("entity_id", "")},
                       {"operation", "delete"},
                       {"remote_id", sid},
                       {"payload", Json::object()}});
      return acks[sync_id] = {{"sync_id", sync_id}, {"status", "sent"}};
    }
    if (sid.empty()) {
      if (auto it = created.find(origin); it != created.end()) sid = it->second;
    }
    if (sid.empty()) created[origin] = sid = std::to_string(next++);
    Json payload = op.value("payload", Json::object());
    names[sid] = payload.value("contactName", "");
    payload["remoteId"] = sid;
    log.push_back({{"server_id", static_cast<int64_t>(log.size()) + 1},
                   {"sync_id", sync_id},
                   {"device_id", device},
                   {"entity_type", "client"},
                   {"entity_id", op.value("entity_id", "")},
                   {"operation", "upsert"},
                   {"remote_id", sid},
                   {"updated_at", "2026-12-16T10:00:00+00:00"},
                   {"payload", payload}});
    Json ack = {{"sync_id", sync_id}, {"status", "sent"}, {"remote_id", std::stoll(sid)}};
    acks[sync_id] = ack;
    return ack;
  }
};

// The one value of a query, as text.
std::string value_of(test::TestApp& app, const std::string& sql) {
  const auto rows = test::queue_sql_rows(app, sql);
  return rows.size() == 1 ? rows[0] : fmt::format("<{} rows>", rows.size());
}

class RestoredDesktop : public SyncFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    server.answers_taken_ids_again = GetParam();
    market.on_call("POST", test::kPush, [this](const test::RecordedRequest& r) {
      const Json body = r.json();
      Json accepted = Json::array();
      for (const Json& op : body["operations"]) {
        if (op.value("entity_type", "") == "client") {
          accepted.push_back(server.take(body.value("device_id", ""), op));
        } else {
          accepted.push_back({{"sync_id", op.value("sync_id", "")}, {"status", "sent"}});
        }
      }
      return Reply::json(200, {{"result", true}, {"accepted", accepted}, {"conflicts", Json::array()}});
    });
    market.on_call("GET", test::kPull, [this](const test::RecordedRequest& r) {
      int64_t after = 0;
      for (const auto& [k, v] : r.query)
        if (k == "after_id") after = std::stoll(v);
      Json ops = Json::array();
      int64_t last = after;
      // A page delivered again: the operations just before the asked position, and none past it.
      const int64_t upto = pages_again > 0 ? after : INT64_MAX;
      if (pages_again > 0) {
        --pages_again;
        after = std::max<int64_t>(0, after - 2);
      }
      for (const Json& op : server.log)
        if (op["server_id"].get<int64_t>() > after && op["server_id"].get<int64_t>() <= upto &&
            ops.size() < page_size) {
          ops.push_back(op);
          last = op["server_id"].get<int64_t>();
        }
      return Reply::json(200, {{"result", true}, {"operations", ops}, {"next_id", last}});
    });
    market.on("POST", test::kAck, Reply::json(200, {{"result", true}}));
  }
  Server server;
  size_t page_size = 100;  // the operations a page holds at most
  int pages_again = 0;      // the pulls still to answer with a page delivered again
};

TEST_P(RestoredDesktop, AnEntryTheReplacedFileAlreadySentMakesNoSecondRecord) {
  const int64_t amine = client("Amine");
  const std::string sync_id = value_of(app, "SELECT sync_id FROM sync_queue WHERE entity_type='client'");
  // The replaced file sent it, from its own device, after the backup was taken.
  Json op = {{"sync_id", sync_id},
             {"entity_type", "client"},
             {"entity_id", std::to_string(amine)},
             {"operation", "upsert"},
             {"payload", {{"contactName", "Amine"}}}};
  server.take(std::string(kOldDevice), op);
  // The restore: a new device identifier, and the first run pulls before it pushes.
  test::set_link_key(app, "device_id", "fedcba9876543210fedcba9876543210");
  test::set_link_key(app, "pull_before_push", "1");

  app.ok("sync_now");
  EXPECT_EQ(value_of(app, "SELECT sync_id FROM sync_queue WHERE entity_type='client'"), sync_id);
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(test::link_key(app, "pull_before_push"), "0");
  EXPECT_EQ(value_of(app, fmt::format("SELECT COALESCE(remote_id,'-') FROM clients WHERE id={}", amine)), "5001");
  app.ok("sync_now");
  ASSERT_EQ(pushes().size(), 1u);
  const Json sent = pushes()[0]["operations"][0];
  EXPECT_EQ(sent["sync_id"], sync_id);  // the entry keeps its identity
  EXPECT_EQ(sent["remote_id"], "5001");
  EXPECT_EQ(server.names, (std::map<std::string, std::string>{{"5001", "Amine"}}));
  EXPECT_EQ(value_of(app, fmt::format("SELECT status FROM sync_queue WHERE sync_id='{}'", sync_id)), "sent");
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM clients WHERE contact_name='Amine'"), "1");
}

// A server may send fewer operations than asked though more follow: the restored file goes on
// pulling until a page brings nothing more before it sends anything, so that no entry the replaced
// file had sent is sent again before its echo has linked the record.
TEST_P(RestoredDesktop, APageShorterThanAskedIsNoSignTheCatchUpIsDone) {
  page_size = 1;
  const int64_t amine = client("Amine"), nadia = client("Nadia");
  for (const int64_t id : {amine, nadia}) {
    const std::string sync_id =
        value_of(app, fmt::format("SELECT sync_id FROM sync_queue WHERE entity_type='client' AND local_id={}", id));
    server.take(std::string(kOldDevice), {{"sync_id", sync_id},
                                          {"entity_type", "client"},
                                          {"entity_id", std::to_string(id)},
                                          {"operation", "upsert"},
                                          {"payload", {{"contactName", id == amine ? "Amine" : "Nadia"}}}});
  }
  test::set_link_key(app, "device_id", "fedcba9876543210fedcba9876543210");
  test::set_link_key(app, "pull_before_push", "1");

  app.ok("sync_now");
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(test::link_key(app, "pull_before_push"), "0");
  for (int run = 0; run < 2; ++run) app.ok("sync_now");
  EXPECT_EQ(server.names, (std::map<std::string, std::string>{{"5001", "Amine"}, {"5002", "Nadia"}}));
  EXPECT_EQ(value_of(app, fmt::format("SELECT COALESCE(remote_id,'-') FROM clients WHERE id={}", amine)), "5001");
  EXPECT_EQ(value_of(app, fmt::format("SELECT COALESCE(remote_id,'-') FROM clients WHERE id={}", nadia)), "5002");
}

// Nor is a page delivered again from before the position, which brings nothing past it: the
// backlog is read once a page brings no operation at all.
TEST_P(RestoredDesktop, APageDeliveredAgainIsNoSignTheCatchUpIsDone) {
  const int64_t amine = client("Amine"), nadia = client("Nadia");
  server.take("11111111111111111111111111111111", {{"sync_id", "autre-poste-1"},
                                                    {"entity_type", "client"},
                                                    {"entity_id", "9"},
                                                    {"operation", "upsert"},
                                                    {"payload", {{"contactName", "Zohra"}}}});
  for (const int64_t id : {amine, nadia}) {
    const std::string sync_id =
        value_of(app, fmt::format("SELECT sync_id FROM sync_queue WHERE entity_type='client' AND local_id={}", id));
    const std::string key =
        value_of(app, fmt::format("SELECT COALESCE(external_key,'') FROM clients WHERE id={}", id));
    server.take(std::string(kOldDevice),
                {{"sync_id", sync_id},
                 {"entity_type", "client"},
                 {"entity_id", std::to_string(id)},
                 {"operation", "upsert"},
                 {"payload", {{"contactName", id == amine ? "Amine" : "Nadia"}, {"externalKey", key}}}});
  }
  // The backup held the first operation; Nadia is corrected here before the first run.
  test::set_link_key(app, "device_id", "fedcba9876543210fedcba9876543210");
  test::set_link_key(app, "pull_before_push", "1");
  test::set_link_key(app, "last_server_id", "1");
  test::set_link_key(app, "last_applied_server_id", "1");
  app.ok("update_client", {{"id", nadia}, {"input", {{"contactName", "Nadia B."}}}});
  pages_again = 1;

  for (int run = 0; run < 3; ++run) app.ok("sync_now");
  EXPECT_EQ(server.names,
            (std::map<std::string, std::string>{{"5001", "Zohra"}, {"5002", "Amine"}, {"5003", "Nadia B."}}));
  EXPECT_EQ(value_of(app, fmt::format("SELECT COALESCE(remote_id,'-') FROM clients WHERE id={}", nadia)), "5003");
}

// The entry sent again after its echo was pulled: the acknowledgement that comes back waits for no
// echo (that one came already), so another desktop's later version, pulled in the same run, is
// what the record ends with, as on the server.
TEST_P(RestoredDesktop, AnotherDesktopsLaterVersionIsAppliedAfterTheEntryIsSentAgain) {
  const int64_t amine = client("Amine");
  const std::string sync_id = value_of(app, "SELECT sync_id FROM sync_queue WHERE entity_type='client'");
  server.take(std::string(kOldDevice), {{"sync_id", sync_id},
                                        {"entity_type", "client"},
                                        {"entity_id", std::to_string(amine)},
                                        {"operation", "upsert"},
                                        {"payload", {{"contactName", "Amine"}}}});
  test::set_link_key(app, "device_id", "fedcba9876543210fedcba9876543210");
  test::set_link_key(app, "pull_before_push", "1");
  app.ok("sync_now");  // pulls the echo of the replaced file's push
  ASSERT_EQ(value_of(app, fmt::format("SELECT COALESCE(remote_id,'-') FROM clients WHERE id={}", amine)), "5001");

  // Meanwhile another desktop renames the client on the server.
  server.take("11111111111111111111111111111111",
              {{"sync_id", "autre-poste-1"},
               {"entity_type", "client"},
               {"entity_id", "9"},
               {"operation", "upsert"},
               {"remote_id", "5001"},
               {"payload", {{"contactName", "Amine Benali"}, {"remoteSource", "desktop"}}}});
  server.log.back()["updated_at"] = "2030-01-02T08:00:00+00:00";  // later than any edit here
  app.ok("sync_now");  // sends the entry again, then pulls the other desktop's version
  ASSERT_EQ(pushes().size(), 1u);
  app.ok("sync_now");
  EXPECT_EQ(value_of(app, fmt::format("SELECT contact_name FROM clients WHERE id={}", amine)), server.names["5001"]);
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM clients WHERE remote_id='5001'"), "1");
}

// The echo of the replaced file's push and another desktop's later version of the same client come
// in one page: the later version is the one applied, to the restored client itself (not to a second
// client made beside it), and the entry the server took before that version is not sent again over
// it, whatever the server does with a sync id it already took.
TEST_P(RestoredDesktop, AnotherDesktopsLaterVersionPulledWithTheEchoReachesTheRestoredClient) {
  const int64_t amine = client("Amine");
  const std::string sync_id = value_of(app, "SELECT sync_id FROM sync_queue WHERE entity_type='client'");
  server.take(std::string(kOldDevice), {{"sync_id", sync_id},
                                        {"entity_type", "client"},
                                        {"entity_id", std::to_string(amine)},
                                        {"operation", "upsert"},
                                        {"payload", {{"contactName", "Amine"}}}});
  server.take("11111111111111111111111111111111",
              {{"sync_id", "autre-poste-1"},
               {"entity_type", "client"},
               {"entity_id", "9"},
               {"operation", "upsert"},
               {"remote_id", "5001"},
               {"payload", {{"contactName", "Amine Benali"}, {"remoteSource", "desktop"}}}});
  test::set_link_key(app, "device_id", "fedcba9876543210fedcba9876543210");
  test::set_link_key(app, "pull_before_push", "1");

  for (int run = 0; run < 3; ++run) app.ok("sync_now");
  EXPECT_EQ(server.names, (std::map<std::string, std::string>{{"5001", "Amine Benali"}}));
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM clients WHERE remote_id='5001'"), "1");
  EXPECT_EQ(value_of(app, fmt::format("SELECT contact_name FROM clients WHERE id={}", amine)), "Amine Benali");
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM sync_conflicts WHERE status='open'"), "0");
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='client' AND status IN "
                          "('pending','failed','conflict')"),
            "0");
}

// The replaced file sent the client and then deleted it; the restored file pulls the echo and the
// deletion in one page: the client goes here too, without a conflict, and the server does not get
// it back from the entry the restored file still held.
TEST_P(RestoredDesktop, ADeletionPulledWithTheEchoRemovesTheRestoredClient) {
  const int64_t amine = client("Amine");
  const std::string sync_id = value_of(app, "SELECT sync_id FROM sync_queue WHERE entity_type='client'");
  server.take(std::string(kOldDevice), {{"sync_id", sync_id},
                                        {"entity_type", "client"},
                                        {"entity_id", std::to_string(amine)},
                                        {"operation", "upsert"},
                                        {"payload", {{"contactName", "Amine"}}}});
  server.log.push_back({{"server_id", 2},
                        {"sync_id", "suppression-1"},
                        {"device_id", std::string(kOldDevice)},
                        {"entity_type", "client"},
                        {"entity_id", std::to_string(amine)},
                        {"operation", "delete"},
                        {"remote_id", "5001"},
                        {"payload", Json::object()}});
  server.names.erase("5001");
  test::set_link_key(app, "device_id", "fedcba9876543210fedcba9876543210");
  test::set_link_key(app, "pull_before_push", "1");

  for (int run = 0; run < 3; ++run) app.ok("sync_now");
  EXPECT_EQ(server.names, (std::map<std::string, std::string>{}));
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM clients WHERE contact_name='Amine' AND archived_at IS NULL"), "0");
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM sync_conflicts WHERE status='open'"), "0");
}

// The restored file holds the client's deletion still to go, which the replaced file sent; another
// desktop then made the client again on the server. Pulled together, the deletion's echo and that
// version give the client back here, linked to the server's record, and the deletion is not sent
// again.
TEST_P(RestoredDesktop, AClientMadeAgainAfterTheReplacedFilesDeletionComesBack) {
  const int64_t amine = client("Amine");
  app.ok("sync_now");
  app.ok("sync_now");
  ASSERT_EQ(value_of(app, fmt::format("SELECT COALESCE(remote_id,'-') FROM clients WHERE id={}", amine)), "5001");
  app.ok("delete_client", {{"id", amine}});
  const std::string deletion =
      value_of(app, "SELECT sync_id FROM sync_queue WHERE entity_type='client' AND operation='delete'");
  // The backup is taken here; the replaced file sent the deletion from its own device.
  server.take(std::string(kOldDevice), {{"sync_id", deletion},
                                        {"entity_type", "client"},
                                        {"entity_id", std::to_string(amine)},
                                        {"operation", "delete"},
                                        {"remote_id", "5001"}});
  server.take("11111111111111111111111111111111",
              {{"sync_id", "autre-poste-1"},
               {"entity_type", "client"},
               {"entity_id", "9"},
               {"operation", "upsert"},
               {"remote_id", "5001"},
               {"payload", {{"contactName", "Amine Benali"}, {"remoteSource", "desktop"}}}});
  test::set_link_key(app, "device_id", "fedcba9876543210fedcba9876543210");
  test::set_link_key(app, "pull_before_push", "1");

  for (int run = 0; run < 3; ++run) app.ok("sync_now");
  EXPECT_EQ(server.names, (std::map<std::string, std::string>{{"5001", "Amine Benali"}}));
  EXPECT_EQ(value_of(app, "SELECT contact_name FROM clients WHERE remote_id='5001' AND archived_at IS NULL"),
            "Amine Benali");
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM sync_conflicts WHERE status='open'"), "0");
  EXPECT_EQ(value_of(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='client' AND status IN "
                          "('pending','failed','conflict')"),
            "0");
}

INSTANTIATE_TEST_SUITE_P(ServerAnswers, RestoredDesktop, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AnsweredAsAlreadyTaken" : "TakenAgain"; });

}  // namespace
}  // namespace orv
