// The ways a shop sets up its computers, each computer a real `orvanta serve` on its own data
// folder against one marketplace stand-in that keeps every document number it is pushed with the
// device that pushed it: a computer added by sign-in or from a backup, one that replaces a dead
// computer with or without its last backup, a cashier's till, a computer tried before its first
// sign-in. Whatever the path, no number (invoice, quote or draft) reaches the server from two
// devices, and no computer gives one out twice; after a restore, a document stays one record on
// the server, which its later changes reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "db/connection.h"
#include "marketplace/sync/sync_test_util.h"
#include "support/serve_process.h"

namespace orv::test {
namespace {

// The stand-in: sign-ins of the seller and of a cashier, pushes taken whole, empty pulls.
class Shop {
 public:
  Shop() {
    const Json seller = {{"id", 7}, {"name", "Ali"}};
    const Json shop = {{"id", 3}, {"name", "Pièces"}};
    market.on("POST", "/api/v2/seller/desktop/login",
              Reply::json(200, {{"result", true}, {"access_token", "tok"}, {"user", seller}, {"shop", shop}}));
    market.on("POST", "/api/v2/seller/desktop/subaccount-login",
              cashier_login_reply(Json::array({"invoices.create", "invoices.view", "clients.create", "clients.view"}),
                                  shop));
    market.on("GET", "/api/v2/seller/desktop/session", Reply::json(200, {{"result", true}}));
    market.on_call("POST", kPush, [this](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      const Json body = r.json();
      Json accepted = Json::array();
      const std::string device = body.value("device_id", "");
      ++pushes;
      for (const Json& op : body.at("operations")) {
        const Json& payload = op.value("payload", Json::object());
        if (payload.is_object() && payload.contains("number") && payload["number"].is_string()) {
          devices_of[payload["number"].get<std::string>()].insert(device);
          // A document is the server's record of the pushing device and its local id: a later
          // push of the same pair replaces it.
          records[{device, op.value("entity_type", ""), op.value("entity_id", "")}] = payload;
        }
        accepted.push_back({{"sync_id", op.value("sync_id", "")}, {"status", "sent"}});
      }
      return Reply::json(200, {{"result", true}, {"accepted", accepted}});
    });
    market.on("GET", kPull, Reply::json(200, {{"result", true}, {"operations", Json::array()}, {"next_id", 0}}));
    market.on("POST", kAck, Reply::json(200, {{"result", true}}));
  }

  // Every number the server received from more than one device.
  std::vector<std::string> numbers_from_two_devices() {
    std::lock_guard lock(mu);
    std::vector<std::string> found;
    for (const auto& [number, devices] : devices_of)
      if (devices.size() > 1) found.push_back(number);
    return found;
  }

  // The statuses of the server's records that carry `number`, one per record.
  std::vector<std::string> statuses_of(const std::string& number) {
    std::lock_guard lock(mu);
    std::vector<std::string> found;
    for (const auto& [key, payload] : records)
      if (payload.value("number", "") == number) found.push_back(payload.value("status", ""));
    return found;
  }
  // The one device `number` reached the server from ("" when none or several).
  std::string device_of(const std::string& number) {
    std::lock_guard lock(mu);
    const auto& devices = devices_of[number];
    return devices.size() == 1 ? *devices.begin() : "";
  }

  MarketplaceDouble market;
  std::mutex mu;
  std::map<std::string, std::set<std::string>> devices_of;
  std::map<std::tuple<std::string, std::string, std::string>, Json> records;
  int pushes = 0;
};

struct Computer {
  explicit Computer(std::string n) : name(std::move(n)) { start(); }
  void start() {
    serve = std::make_unique<ServeProcess>(dir.path());
    ASSERT_TRUE(serve->running()) << serve->why();
  }
  void restart() {
    serve->stop();
    start();
  }
  Json ok(const char* command, const Json& args = Json::object()) {
    const Json answer = serve->call(command, args);
    EXPECT_TRUE(answer.contains("ok")) << name << " " << command << ": " << dump_json(answer);
    return answer.value("ok", Json(nullptr));
  }
  std::string error(const char* command, const Json& args) {
    const Json answer = serve->call(command, args);
    EXPECT_TRUE(answer.contains("error")) << name << " " << command << ": " << dump_json(answer);
    return answer.value("error", "");
  }
  // A document of one line, issued ("sent") or a draft; answers its number.
  std::string document(const char* doc_type, const char* status = "sent") {
    if (client == 0) client = ok("create_client", {{"input", {{"contactName", "Client " + name}}}}).get<int64_t>();
    const Json line = {{"position", -1}, {"designation", "Courroie"}, {"quantity", 1},    {"unitPriceHt", 1000},
                       {"taxRate", 0},   {"lineTotalHt", 0},          {"lineTotalTtc", 0}};
    const Json id = ok("create_document", {{"input",
                                            {{"docType", doc_type},
                                             {"clientId", client},
                                             {"currencyCode", "DZD"},
                                             {"issueDate", "2026-03-05"},
                                             {"dueDate", nullptr},
                                             {"status", status},
                                             {"notes", nullptr},
                                             {"lines", Json::array({line})}}}});
    if (!id.is_number_integer()) return "";
    const std::string number = ok("get_document", {{"id", id}}).value("number", "");
    issued.push_back(number);
    return number;
  }
  std::string invoice() { return document("invoice"); }
  // "Marquer payée": one cash payment of the whole of the invoice numbered `number`.
  void pay(const std::string& number) {
    int64_t id = 0;
    for (const Json& d : ok("list_documents", {{"docType", "invoice"}}))
      if (d.value("number", "") == number) id = d.value("id", int64_t{0});
    ASSERT_NE(id, 0) << name << " holds no invoice " << number;
    int64_t cash = 0;
    for (const Json& a : ok("list_accounts", {{"includeInactive", false}}))
      if (a.value("code", "") == "530000" && !a.value("isGroup", false)) cash = a.value("id", int64_t{0});
    ok("create_payment", {{"input",
                           {{"documentType", "invoice"},
                            {"documentId", id},
                            {"paymentDate", "2026-03-06"},
                            {"amount", 1000},
                            {"currencyCode", "DZD"},
                            {"treasuryAccountId", cash},
                            {"paymentMethod", "cash"},
                            {"reference", nullptr},
                            {"notes", nullptr}}}});
  }
  // Each backup in a folder of its own: their names are to the second.
  std::string backup() {
    folders.push_back(std::make_unique<TempDir>());
    return ok("backup_database", {{"directory", folders.back()->path().string()}}).get<std::string>();
  }
  void sync() {
    const Json answer = serve->call("sync_now", Json::object());
    EXPECT_TRUE(answer.contains("ok")) << name << " sync_now: " << dump_json(answer);
  }
  // A restored file pulls before it pushes: two runs send what waits.
  void sync_after_restore() {
    for (int run = 0; run < 2; ++run) sync();
  }
  // Restores `file` with `answer` and starts again on it.
  void restore(const std::string& file, Json answer) {
    answer["backupPath"] = file;
    const Json staged = serve->call("restore_database", answer);
    ASSERT_TRUE(staged.contains("ok")) << name << " restore_database: " << dump_json(staged);
    client = 0;
    restart();
  }

  std::string name;
  TempDir dir;
  std::vector<std::unique_ptr<TempDir>> folders;
  std::unique_ptr<ServeProcess> serve;
  int64_t client = 0;
  std::vector<std::string> issued;
};

const Json kSignIn = {{"email", "ali@x.dz"}, {"password", "pw"}};

Json sign_in_as(const char* role, Json series = nullptr, Json continue_from = nullptr) {
  Json args = kSignIn;
  args.update({{"computerRole", role}, {"series", std::move(series)}, {"continueFrom", std::move(continue_from)}});
  return args;
}

// No number given out twice over the computers.
void expect_issued_apart(std::initializer_list<Computer*> computers) {
  std::map<std::string, std::vector<std::string>> issuers;
  for (Computer* c : computers)
    for (const std::string& n : c->issued) issuers[n].push_back(c->name);
  for (const auto& [number, who] : issuers)
    EXPECT_EQ(who.size(), 1u) << number << " issued by " << fmt::format("{}", fmt::join(who, ", "));
}

// Nor received by the server from two devices once each computer has synchronised.
void expect_numbers_apart(Shop& shop, std::initializer_list<Computer*> computers) {
  expect_issued_apart(computers);
  for (Computer* c : computers) c->sync();
  EXPECT_EQ(shop.numbers_from_two_devices(), std::vector<std::string>{});
}

// A backup of a shop that never signed in has no device identity, nor has the fresh computer that
// restores it: the two cannot be told apart, so the restore asks, and refuses to guess.
TEST(ShopComputers, ABackupWhoseWriterCannotBeToldApartIsAskedAboutLikeAnotherComputers) {
  Shop shop;
  Computer a("A"), b("B");
  EXPECT_EQ(a.invoice(), "FAC000001");
  // A copy that names no computer, as an earlier release wrote them.
  a.serve->stop();
  TempDir old_copies;
  const std::string unnamed = (old_copies.path() / "copie-sans-identite.db").string();
  {
    auto file = db::Connection::open(a.dir.path() / "orvanta.db");
    ASSERT_TRUE(file) << file.error();
    const auto copied = file->exec(fmt::format("VACUUM INTO '{}'", unnamed));
    ASSERT_TRUE(copied.has_value()) << copied.error();
  }
  a.start();
  const std::string backup = a.backup();
  for (const std::string& file : {unnamed, backup}) {
    SCOPED_TRACE(file);
    const Json asked = b.ok("inspect_backup_computer", {{"backupPath", file}});
    EXPECT_EQ(asked.value("otherComputer", false), true) << dump_json(asked);
    EXPECT_EQ(asked.value("seriesFloor", 0), 2) << dump_json(asked);
    EXPECT_THAT(b.error("restore_database", {{"backupPath", file}}),
                testing::HasSubstr("dites si cet ordinateur le remplace ou s'ajoute à côté de lui"));
  }
  // The computer's own file, with its identity, is not asked about.
  a.ok("connect_miravex_seller", sign_in_as("first"));
  EXPECT_EQ(a.ok("inspect_backup_computer", {{"backupPath", a.backup()}}).value("otherComputer", true), false);

  b.restore(backup, {{"computerRole", "added"}, {"series", "C"}});
  EXPECT_EQ(b.invoice(), "FAC-C000001");
  EXPECT_EQ(a.invoice(), "FAC000002");
  expect_issued_apart({&a, &b});
}

// A dead computer B replaced: by sign-in, or from its last backup, which lags its last sale. The
// replacing computer continues B's series only from the number the user gives, past the last one
// B printed; without it, it is refused, and one below what the backup already gave out too.
TEST(ShopComputers, AComputerThatReplacesADeadOneNeverIssuesItsNumbersAgain) {
  for (const bool from_backup : {false, true}) {
    SCOPED_TRACE(from_backup ? "from the dead computer's last backup" : "by sign-in");
    Shop shop;
    Computer a("A"), b("B"), c("C");
    a.ok("connect_miravex_seller", sign_in_as("first"));
    b.ok("connect_miravex_seller", sign_in_as("added", "B"));
    EXPECT_EQ(a.invoice(), "FAC000001");
    EXPECT_EQ(b.invoice(), "FAC-B000001");
    EXPECT_EQ(b.document("quote"), "DEV-B000001");
    b.sync();
    const std::string backup = b.backup();
    EXPECT_EQ(b.invoice(), "FAC-B000002");
    EXPECT_EQ(b.document("quote"), "DEV-B000002");
    b.sync();
    b.serve->kill_hard();  // B is dead: its last numbers are on paper and on the server only

    if (from_backup) {
      const Json asked = c.ok("inspect_backup_computer", {{"backupPath", backup}});
      EXPECT_EQ(asked.value("series", ""), "B");
      EXPECT_EQ(asked.value("seriesFloor", 0), 2);
      EXPECT_THAT(c.error("restore_database", {{"backupPath", backup}, {"computerRole", "replace"}}),
                  testing::HasSubstr("Indiquez le numéro à partir duquel cet ordinateur reprend"));
      EXPECT_THAT(
          c.error("restore_database", {{"backupPath", backup}, {"computerRole", "replace"}, {"continueFrom", 1}}),
          testing::HasSubstr("La numérotation reprend au moins au numéro 2"));
      c.restore(backup, {{"computerRole", "replace"}, {"continueFrom", 3}});
      c.ok("connect_miravex_seller", kSignIn);
    } else {
      EXPECT_THAT(c.error("connect_miravex_seller", sign_in_as("replace", "B")),
                  testing::HasSubstr("Indiquez le numéro à partir duquel cet ordinateur reprend"));
      c.ok("connect_miravex_seller", sign_in_as("replace", "B", 3));
    }
    EXPECT_EQ(c.invoice(), "FAC-B000003");
    EXPECT_EQ(c.document("quote"), "DEV-B000003");
    EXPECT_EQ(c.document("invoice", "draft"), "BROU-B000003");
    EXPECT_EQ(c.ok("get_numbering_series").value("nextInvoice", ""), "FAC-B000004");
    EXPECT_EQ(a.invoice(), "FAC000002");
    b.start();
    expect_numbers_apart(shop, {&a, &b, &c});
  }
}

// Nothing is proposed: an added computer names its letter (none is taken for it), one this file has
// seen is refused, and the list of the letters seen is given to the screen.
TEST(ShopComputers, AnAddedComputerIsProposedNoLetter) {
  Shop shop;
  Computer a("A"), b("B"), c("C");
  const Json fresh = a.ok("get_numbering_series");
  EXPECT_FALSE(fresh.contains("suggestedAdded")) << dump_json(fresh);
  EXPECT_EQ(fresh.value("seenSeries", Json()), Json::array());
  EXPECT_THAT(a.error("connect_miravex_seller", sign_in_as("added")),
              testing::HasSubstr("choisissez une lettre de B à Z"));
  a.ok("connect_miravex_seller", sign_in_as("first"));
  b.ok("connect_miravex_seller", sign_in_as("added", "B"));
  EXPECT_EQ(b.invoice(), "FAC-B000001");
  EXPECT_EQ(b.ok("get_numbering_series").value("seenSeries", Json()), Json::array({"B"}));
  b.sync();
  // A third computer set up from the second's backup is told which letter that file holds.
  const std::string backup = b.backup();
  EXPECT_EQ(c.ok("inspect_backup_computer", {{"backupPath", backup}}).value("seenSeries", Json()),
            Json::array({"B"}));
  EXPECT_THAT(c.error("restore_database", {{"backupPath", backup}, {"computerRole", "added"}}),
              testing::HasSubstr("choisissez une lettre de B à Z"));
  c.restore(backup, {{"computerRole", "added"}, {"series", "D"}});
  c.ok("connect_miravex_seller", kSignIn);
  EXPECT_EQ(c.invoice(), "FAC-D000001");
  EXPECT_EQ(b.invoice(), "FAC-B000002");
  EXPECT_EQ(a.invoice(), "FAC000001");
  expect_numbers_apart(shop, {&a, &b, &c});
}

// A computer that sold before its first sign-in is asked too; its later numbers go in the series
// chosen, and a notice lists the ones it had already given out in the first computer's series
// (drafts' references too: they reach the server under them).
// A cashier's first sign-in on a computer asks as well.
TEST(ShopComputers, AComputerUsedBeforeItsFirstSignInAndACashiersTillAreAsked) {
  Shop shop;
  Computer a("A"), b("B"), till("till");
  a.ok("connect_miravex_seller", sign_in_as("first"));
  EXPECT_EQ(a.invoice(), "FAC000001");
  EXPECT_EQ(a.document("invoice", "draft"), "BROU-000001");
  EXPECT_EQ(b.invoice(), "FAC000001");  // tried before anyone said what it is: issued for good
  EXPECT_EQ(b.document("invoice", "draft"), "BROU-000001");
  b.issued.clear();
  const Json before = b.ok("get_numbering_series");
  EXPECT_EQ(before.value("hasIssued", false), true);
  EXPECT_EQ(before.value("canChoose", false), true) << dump_json(before);
  b.ok("connect_miravex_seller", sign_in_as("added", "C"));
  EXPECT_THAT(b.ok("take_restore_notices"),
              testing::ElementsAre(testing::HasSubstr("dans la série du premier ordinateur de la boutique : "
                                                      "FAC000001, BROU-000001.")));
  EXPECT_EQ(b.invoice(), "FAC-C000001");
  EXPECT_EQ(b.ok("get_numbering_series").value("canChoose", true), false);
  // Answered, a computer that has issued numbers keeps its series.
  EXPECT_THAT(b.error("connect_miravex_seller", sign_in_as("added", "D")), testing::HasSubstr("garde sa série"));

  EXPECT_EQ(till.ok("get_numbering_series").value("canChoose", false), true);
  EXPECT_THAT(till.error("connect_miravex_subaccount",
                         {{"email", "ali@x.dz"}, {"username", "caisse"}, {"password", "p"}, {"computerRole", "added"}}),
              testing::HasSubstr("choisissez une lettre de B à Z"));
  till.ok("connect_miravex_subaccount",
          {{"email", "ali@x.dz"}, {"username", "caisse"}, {"password", "p"}, {"computerRole", "added"}, {"series", "E"}});
  EXPECT_EQ(till.ok("get_numbering_series").value("series", ""), "E");
  EXPECT_EQ(till.invoice(), "FAC-E000001");
  expect_issued_apart({&a, &b, &till});
  // The numbers given out twice are the ones B issued before it was asked, which its notice named.
  for (Computer* c : {&a, &b, &till}) c->sync();
  EXPECT_EQ(shop.numbers_from_two_devices(), (std::vector<std::string>{"BROU-000001", "FAC000001"}));
}

// A computer added from another's backup does not send what waited in it: those documents are the
// other computer's records, which that one sends.
TEST(ShopComputers, AnAddedComputerLeavesTheBackupsWaitingDocumentsToTheComputerThatMadeThem) {
  Shop shop;
  Computer a("A"), b("B");
  a.ok("connect_miravex_seller", sign_in_as("first"));
  EXPECT_EQ(a.invoice(), "FAC000001");
  EXPECT_EQ(a.document("quote"), "DEV000001");
  const std::string backup = a.backup();  // both still wait to be sent
  b.restore(backup, {{"computerRole", "added"}, {"series", "B"}});
  b.ok("connect_miravex_seller", kSignIn);
  EXPECT_EQ(b.invoice(), "FAC-B000001");
  for (int run = 0; run < 2; ++run) b.sync();  // a restored file pulls first, then pushes
  a.sync();
  std::lock_guard lock(shop.mu);
  for (const char* number : {"FAC000001", "DEV000001", "FAC-B000001"})
    EXPECT_EQ(shop.devices_of[number].size(), 1u) << number;
}

// A document keeps the device it was first issued on: whichever computer holds it after a restore
// (the one that made it, one that replaces it, one added beside it), a later change reaches the
// server as that device's record, never as a second document.
TEST(ShopComputers, AChangeOfADocumentAfterARestoreReachesTheRecordTheServerHolds) {
  struct Case {
    const char* path;
    bool own_backup;  // restored on the computer that wrote it, else on a second computer "added"
  };
  for (const Case& c : {Case{"B restores its own backup", true}, Case{"C is added from A's backup", false}}) {
    SCOPED_TRACE(c.path);
    Shop shop;
    Computer a("A"), other("C");
    a.ok("connect_miravex_seller", sign_in_as("first"));
    EXPECT_EQ(a.invoice(), "FAC000001");
    a.sync();
    const std::string first_device = shop.device_of("FAC000001");
    ASSERT_NE(first_device, "");
    const std::string backup = a.backup();
    Computer& holder = c.own_backup ? a : other;
    if (c.own_backup) {
      holder.restore(backup, Json::object());
    } else {
      holder.restore(backup, {{"computerRole", "added"}, {"series", "C"}});
      holder.ok("connect_miravex_seller", kSignIn);
    }
    holder.pay("FAC000001");
    const std::string own = holder.invoice();
    holder.sync_after_restore();
    EXPECT_EQ(shop.statuses_of("FAC000001"), std::vector<std::string>{"paid"});
    EXPECT_EQ(shop.device_of("FAC000001"), first_device);
    // What it issues itself goes as itself: a restored file is a new device to the server.
    EXPECT_NE(shop.device_of(own), "");
    EXPECT_NE(shop.device_of(own), first_device);
    EXPECT_EQ(shop.statuses_of(own), std::vector<std::string>{"sent"});
  }
}

// A computer that goes back to its own backup is told which documents it changed since: they come
// back as the backup holds them, and the server keeps their later state, since nothing of them
// waited in the backup.
TEST(ShopComputers, AComputerBackToItsOwnBackupIsToldWhichDocumentsItChangedSince) {
  Shop shop;
  Computer a("A");
  a.ok("connect_miravex_seller", sign_in_as("first"));
  EXPECT_EQ(a.invoice(), "FAC000001");
  EXPECT_EQ(a.invoice(), "FAC000002");
  a.sync();
  const std::string backup = a.backup();
  a.pay("FAC000001");
  a.sync();
  a.restore(backup, Json::object());
  EXPECT_THAT(a.ok("take_restore_notices"),
              testing::ElementsAre(testing::AllOf(testing::HasSubstr("après cette sauvegarde et reviennent à leur "
                                                                     "état de la sauvegarde : FAC000001."),
                                                  testing::Not(testing::HasSubstr("FAC000002")))));
  a.sync_after_restore();
  EXPECT_EQ(shop.statuses_of("FAC000001"), std::vector<std::string>{"paid"});
}

// Each restore keeps the records made so far under the device they were sent as, however many
// restores came before.
TEST(ShopComputers, DocumentsOfEachDeviceAFileHadStayThatDevicesAcrossRestores) {
  Shop shop;
  Computer a("A");
  a.ok("connect_miravex_seller", sign_in_as("first"));
  std::vector<std::string> numbers;
  for (int round = 0; round < 2; ++round) {
    numbers.push_back(a.invoice());
    a.sync_after_restore();
    a.restore(a.backup(), Json::object());
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"FAC000001", "FAC000002"}));
  const std::string first = shop.device_of("FAC000001"), second = shop.device_of("FAC000002");
  EXPECT_NE(first, "");
  EXPECT_NE(second, "");
  EXPECT_NE(first, second);
  for (const std::string& number : numbers) a.pay(number);
  a.sync_after_restore();
  EXPECT_EQ(shop.device_of("FAC000001"), first);
  EXPECT_EQ(shop.device_of("FAC000002"), second);
  for (const std::string& number : numbers)
    EXPECT_EQ(shop.statuses_of(number), std::vector<std::string>{"paid"}) << number;
}

// A computer that replaces a dead one from its last backup sends what waited in it as the dead
// computer's records (which that computer may have sent already after the backup), and its own
// new documents as itself, each in a push of its own device. The restore says which documents the
// dead computer may have changed since the backup: the backup's state of them is what goes out.
TEST(ShopComputers, AReplacingComputerSendsTheWaitingDocumentsAsTheComputerItReplaces) {
  Shop shop;
  Computer a("A"), b("B"), c("C");
  a.ok("connect_miravex_seller", sign_in_as("first"));
  b.ok("connect_miravex_seller", sign_in_as("added", "B"));
  EXPECT_EQ(b.invoice(), "FAC-B000001");
  b.sync();
  const std::string dead = shop.device_of("FAC-B000001");
  ASSERT_NE(dead, "");
  EXPECT_EQ(b.invoice(), "FAC-B000002");  // issued offline: waits in the backup
  EXPECT_EQ(b.document("quote"), "DEV-B000001");
  const std::string backup = b.backup();
  b.pay("FAC-B000002");
  b.sync();
  b.serve->kill_hard();

  c.restore(backup, {{"computerRole", "replace"}, {"continueFrom", 3}});
  c.ok("connect_miravex_seller", kSignIn);
  const Json notices = c.ok("take_restore_notices");
  EXPECT_THAT(notices, testing::Contains(testing::AllOf(testing::HasSubstr("FAC-B000002"),
                                                        testing::HasSubstr("DEV-B000001"),
                                                        testing::Not(testing::HasSubstr("FAC-B000001")))))
      << dump_json(notices);
  EXPECT_THAT(notices, testing::Contains(testing::AllOf(testing::HasSubstr("Factures non payées"),
                                                        testing::HasSubstr("FAC-B000001"),
                                                        testing::Not(testing::HasSubstr("FAC-B000002")))))
      << dump_json(notices);
  EXPECT_EQ(c.invoice(), "FAC-B000003");
  const int pushes_before = shop.pushes;
  c.sync_after_restore();
  for (const char* number : {"FAC-B000001", "FAC-B000002", "DEV-B000001"}) {
    EXPECT_EQ(shop.device_of(number), dead) << number;
    EXPECT_EQ(shop.statuses_of(number).size(), 1u) << number;
  }
  EXPECT_NE(shop.device_of("FAC-B000003"), "");
  EXPECT_NE(shop.device_of("FAC-B000003"), dead);
  EXPECT_EQ(shop.pushes - pushes_before, 2) << "one push for each device";
  // A later change of the dead computer's invoice goes to its record too.
  c.pay("FAC-B000001");
  c.sync();
  EXPECT_EQ(shop.statuses_of("FAC-B000001"), std::vector<std::string>{"paid"});
  EXPECT_EQ(shop.device_of("FAC-B000001"), dead);
  expect_numbers_apart(shop, {&a, &c});
}

// Drafts reach the server under their reference: each computer's in its own series.
TEST(ShopComputers, DraftsOfTwoComputersTakeTheirOwnSeries) {
  Shop shop;
  Computer a("A"), b("B");
  a.ok("connect_miravex_seller", sign_in_as("first"));
  b.ok("connect_miravex_seller", sign_in_as("added", "B"));
  EXPECT_EQ(a.document("invoice", "draft"), "BROU-000001");
  EXPECT_EQ(b.document("invoice", "draft"), "BROU-B000001");
  expect_numbers_apart(shop, {&a, &b});
}

}  // namespace
}  // namespace orv::test
