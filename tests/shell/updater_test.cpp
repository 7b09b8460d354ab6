// The update check, the signature check and the install, against packages signed here with a
// fresh key and served from a loopback feed.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "shell/http_fetch.h"
#include "shell/minisign.h"
#include "shell/shell_operations.h"
#include "shell/updater.h"
#include "support/app_fixture.h"
#include "update_signing.h"

namespace orv::shell {
namespace {

using test::MinisignSigner;

// Reads in binary mode so that the bytes can be compared with the package. A file that can't be
// opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Minisign, AcceptsOnlyWhatTheKeySigned) {
  MinisignSigner signer;
  // The key is accepted in its Base64 setting form here and as plain file text two lines below.
  // Signatures are likewise parsed in both forms in this test.
  auto key = minisign::parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  ASSERT_TRUE(minisign::parse_public_key(signer.public_key_file()));  // the file's own text

  const std::string data = "nouvelle version du programme";
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    auto sig = minisign::parse_signature(minisign::base64_encode(signer.signature_file(data, prehashed)));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, prehashed);
    EXPECT_TRUE(minisign::verify(*key, *sig, data));
    // One extra byte in the data is enough to make the check fail.
    EXPECT_EQ(minisign::verify(*key, *sig, data + "!").error(), "Signature de la mise à jour invalide.");
  }

  // The trusted comment is covered by the global signature.
  std::string text = signer.signature_file(data);
  // The replacement has the same 12 characters as the original, so only the wording of the comment
  // changes. The signature over the data still holds, and the error has to come from the global
  // signature, with its own message.
  size_t at = text.find("file:orvanta");
  text.replace(at, 12, "file:autre!!");
  auto altered = minisign::parse_signature(text);
  ASSERT_TRUE(altered);
  EXPECT_EQ(minisign::verify(*key, *altered, data).error(),
            "Signature de la mise à jour invalide : commentaire de confiance altéré.");

  // Another key, whether it claims the same key id or not.
  MinisignSigner impostor;
  // This signer has the default key id too, so the id comparison passes and the refusal comes from
  // the signature itself.
  auto same_id = minisign::parse_signature(impostor.signature_file(data));
  EXPECT_EQ(minisign::verify(*key, *same_id, data).error(), "Signature de la mise à jour invalide.");
  // With a different id the signature is refused as made with another key, a separate message from
  // that of a failed check.
  MinisignSigner other_id({9, 9, 9, 9, 9, 9, 9, 9});
  auto foreign = minisign::parse_signature(other_id.signature_file(data));
  EXPECT_EQ(minisign::verify(*key, *foreign, data).error(),
            "Signature de la mise à jour refusée : elle n'a pas été faite avec la clé de cette application.");
}

TEST(Minisign, RefusesMalformedFiles) {
  MinisignSigner signer;
  std::string sig = signer.signature_file("x");
  // The third case cuts the file before its third line. It needs `rfind`, because "trusted
  // comment" also occurs inside "untrusted comment" on the first line. The fourth case has its
  // four lines, so it fails on the algorithm instead.
  const std::vector<std::pair<std::string, std::string>> bad_signatures = {
      {"", "Signature de la mise à jour illisible : ce n'est pas un fichier minisign."},
      {"pas du base64 !", "Signature de la mise à jour illisible : ce n'est pas un fichier minisign."},
      {sig.substr(0, sig.rfind("trusted comment")), "Signature de la mise à jour illisible : quatre lignes attendues."},
      {"untrusted comment: x\nRWQ=\ntrusted comment: y\nAAAA\n",
       "Signature de la mise à jour illisible : algorithme inconnu."},
  };
  for (const auto& [text, error] : bad_signatures) {
    SCOPED_TRACE(text);
    auto r = minisign::parse_signature(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(minisign::parse_public_key("untrusted comment: k\nAAAA\n").error(),
            "Clé publique de mise à jour illisible : clé Ed25519 minisign attendue.");

  // Three bytes fill four characters, two bytes need one "=" and one byte needs two.
  EXPECT_EQ(*minisign::base64_decode("TWFu"), "Man");
  EXPECT_EQ(*minisign::base64_decode("TWE="), "Ma");
  EXPECT_EQ(*minisign::base64_decode("TQ=="), "M");
  // In turn: a length that is not a multiple of four, too much padding, a character after the
  // padding in two positions, and a character outside the alphabet.
  for (const char* bad : {"TWF", "T===", "TQ=a", "TW=u", "TW!u"}) EXPECT_FALSE(minisign::base64_decode(bad)) << bad;
  EXPECT_EQ(minisign::base64_encode("Ma"), "TWE=");
}

TEST(UpdateFeed, VersionsAndOffers) {
  // `want` is the sign of the comparison: 1 when `a` is newer than `b`, -1 when it is older, 0
  // when they rank the same.
  struct Order {
    const char* a;
    const char* b;
    int want;
  };
  // Parts compare as numbers, so 1.0.10 comes after 1.0.9 although it sorts before it as text. A
  // leading "v", a "+build" suffix and leading zeros change nothing, and a missing part counts as
  // zero. A pre-release ranks below its release, yet 1.0.10-alpha is above 1.0.9 because the main
  // numbers decide first.
  for (const Order& o : std::vector<Order>{{"1.0.9", "1.0.8", 1},
                                           {"1.0.10", "1.0.9", 1},
                                           {"1.0.8", "1.0.8", 0},
                                           {"v1.0.8", "1.0.8", 0},
                                           {"1.0", "1.0.0", 0},
                                           {"1.0.9-beta.1", "1.0.9", -1},
                                           {"1.0.9-beta.2", "1.0.9-beta.1", 1},
                                           {"1.0.9-beta.10", "1.0.9-beta.9", 1},  // numbers as numbers
                                           {"1.0.9-beta.9", "1.0.9", -1},
                                           {"1.0.9-beta", "1.0.9-beta.1", -1},  // shorter list first
                                           {"1.0.9-alpha.1", "1.0.9-beta", -1},
                                           {"1.0.9-1", "1.0.9-alpha", -1},  // numeric before alphanumeric
                                           {"1.0.9-rc.1", "1.0.9-rc.01", 0},
                                           {"1.0.9-rc.1.a", "1.0.9-rc.1.1", 1},
                                           {"1.0.9-beta.2+build.5", "1.0.9-beta.2", 0},
                                           {"1.0.10-alpha", "1.0.9", 1},
                                           {"1.0.7", "1.0.8", -1}}) {
    EXPECT_EQ(compare_versions(o.a, o.b), o.want) << o.a << " vs " << o.b;
  }
  // A version that can't be parsed gives a failed result and no ordering, so callers must check
  // the result before using the number.
  for (const char* bad : {"1.x", "1.0-", "1.0-beta..1", "1.0-beta."}) EXPECT_FALSE(compare_versions(bad, "1.0")) << bad;

  const std::string feed = R"({"version":"1.0.9","notes":"Corrections","pub_date":"2026-01-05T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://example.com/orvanta","signature":"c2ln"}}})";
  // The result has two levels. A failure means that the feed is unreadable, and a success holding
  // nothing means that there is no update to offer. That is why the tests check both `offer` and
  // `*offer`.
  auto offer = parse_feed(feed, "linux-x86_64", "1.0.8");
  ASSERT_TRUE(offer && *offer);
  // The page sees other names than the feed uses: `notes` becomes `body` and `pub_date` becomes
  // `date`. The package address and signature are not passed on to it.
  EXPECT_EQ(offer_json(**offer), Json({{"version", "1.0.9"},
                                       {"currentVersion", "1.0.8"},
                                       {"date", "2026-01-05T10:00:00Z"},
                                       {"body", "Corrections"}}));
  EXPECT_EQ((*offer)->url, "https://example.com/orvanta");
  EXPECT_FALSE(*parse_feed(feed, "linux-x86_64", "1.0.9"));    // not newer
  EXPECT_FALSE(*parse_feed(feed, "windows-x86_64", "1.0.8"));  // nothing for this system
  EXPECT_EQ(parse_feed("[]", "linux-x86_64", "1.0.8").error(), "Flux de mise à jour illisible : objet JSON attendu.");
  EXPECT_EQ(parse_feed(R"({"version":"demain"})", "linux-x86_64", "1.0.8").error(),
            "Flux de mise à jour illisible : version « demain » invalide.");
  // The version is newer and the platform matches, but the entry has no signature. That is an
  // error and not an empty offer.
  EXPECT_EQ(
      parse_feed(R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://e/x"}}})", "linux-x86_64", "1.0.8")
          .error(),
      "Flux de mise à jour illisible : adresse ou signature du paquet absente.");
}

TEST(UpdateFeed, PlainHttpOnlyTowardsThisMachine) {
  EXPECT_TRUE(check_transport_url("https://marketplace.example/update/latest.json"));
  for (const char* ok : {"http://127.0.0.1:8080/x", "http://localhost/x", "http://[::1]:9/x", "http://127.8.9.10/x"})
    EXPECT_TRUE(check_transport_url(ok)) << ok;
  EXPECT_EQ(check_transport_url("http://192.168.1.5/x").error(),
            "Adresse refusée : http:// n'est accepté que vers cette machine (http://192.168.1.5/x).");
  // The host begins with a loopback address but is an ordinary domain name, so a comparison of
  // prefixes would wrongly let it through.
  EXPECT_EQ(check_transport_url("http://127.0.0.1.evil.example/x").error(),
            "Adresse refusée : http:// n'est accepté que vers cette machine (http://127.0.0.1.evil.example/x).");
  EXPECT_EQ(check_transport_url("file:///etc/passwd").error(),
            "Adresse refusée : protocole file non pris en charge (file:///etc/passwd).");
}

// A loopback marketplace publishing one update.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "orvanta";
    std::ofstream(program_) << "ancien programme";
    // A mode that a newly created file would not normally get, so the install test can tell
    // whether the old permissions were carried over.
    std::filesystem::permissions(program_, std::filesystem::perms(0750));
    // The handlers run on the server's threads and read `feed_` and `package_` without a lock.
    // Tests must therefore change these only between requests, as `publish` does.
    server_.Get("/update/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++feed_requests_;
      // Until `publish` is called there is no feed, and the 404 plays a server with nothing to
      // offer.
      if (feed_.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(feed_, "application/json");
    });
    server_.Get("/pkg/orvanta-1.0.9", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_, "application/octet-stream");
    });
    // The port is bound before the thread starts, so `port_` is known by the time any address is
    // built from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // `listen_after_bind` blocks until the server stops, hence the thread. The loop below waits
    // for the server to run, so that neither a request nor `stop` comes too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // Stopping makes the listening call return, without which `join` would wait forever. The join
    // is needed too, since destroying a running std::thread ends the process.
    server_.stop();
    thread_.join();
  }

  // Does not check that the signature belongs to the package, so a test can publish a pair that
  // doesn't match. The feed announces 1.0.9 each time, whatever version the trusted comment names.
  void publish(const std::string& package, const std::string& signature_file) {
    package_ = package;
    feed_ = dump_json(Json{{"version", "1.0.9"},
                           {"notes", "Corrections"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", fmt::format("http://127.0.0.1:{}/pkg/orvanta-1.0.9", port_)},
                               {"signature", minisign::base64_encode(signature_file)}}}}}});
  }

  // The updater believes that 1.0.8 is installed, so the published 1.0.9 counts as newer. The key
  // is a parameter so that a test can leave it empty.
  Updater updater(const std::string& key) const {
    return Updater(UpdaterSettings{fmt::format("http://127.0.0.1:{}/update/latest.json", port_), key, "1.0.8", program_,
                                   "linux-x86_64"});
  }

  // Used to see that an install, whether it fails or succeeds, leaves no temporary file beside the
  // program. The listing order is unspecified, which doesn't matter while one name is expected.
  std::vector<std::string> files_in_dir() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  test::TempDir dir_;
  std::filesystem::path program_;
  MinisignSigner signer_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string feed_, package_;
  // Counts the requests for the feed, so a test can show that none was sent.
  int feed_requests_ = 0;
};

TEST_F(UpdateServer, WrongSignatureReplacesNothing) {
  const std::string package(300000, 'N');
  // The right key signs slightly different content. The key id matches and the file is well
  // formed, so only the check against the package bytes can fail.
  publish(package, signer_.signature_file(package + "falsifié"));
  Updater u = updater(signer_.public_key_setting());
  // The offer is made even though the signature is wrong, because the package is not there to be
  // checked until `download_and_install` fetches it.
  auto offer = u.check();
  ASSERT_TRUE(offer && *offer) << (offer ? "rien" : offer.error());
  auto installed = u.download_and_install(**offer, nullptr);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Signature de la mise à jour invalide.");
  EXPECT_EQ(read_file(program_), "ancien programme");
  // The downloaded package must not stay behind after the refusal.
  EXPECT_EQ(files_in_dir(), std::vector<std::string>{"orvanta"});

  // Signed by someone else entirely.
  MinisignSigner impostor({7, 7, 7, 7, 7, 7, 7, 7});
  // This time the signature does fit the package, but it was made with a key other than the one in
  // the settings.
  publish(package, impostor.signature_file(package));
  offer = u.check();
  installed = u.download_and_install(**offer, nullptr);
  ASSERT_FALSE(installed);
  EXPECT_EQ(read_file(program_), "ancien programme");
}

// The feed is not signed: only the version in the signed trusted comment can be believed.
TEST_F(UpdateServer, ThePackageMustBeSignedAsTheVersionOffered) {
  const std::string package = "ancienne version signée";
  struct Case {
    std::string comment;
    std::string error;
  };
  // Each comment is signed with the right key, so the signatures hold and only the version rule
  // can refuse them. A "version:" with nothing after it counts as missing. In the last case 1.0.90
  // begins with 1.0.9, which shows that the whole value is compared. Fields may be separated by a
  // tab or a space.
  const std::vector<Case> cases = {
      {"timestamp:1767225600\tfile:orvanta", "Mise à jour refusée : la signature ne porte pas de version."},
      {"timestamp:1767225600 version:", "Mise à jour refusée : la signature ne porte pas de version."},
      {"timestamp:1767225600\tversion:1.0.7",
       "Mise à jour refusée : la version signée « 1.0.7 » n'est pas la version annoncée « 1.0.9 »."},
      {"version:1.0.90 file:orvanta",
       "Mise à jour refusée : la version signée « 1.0.90 » n'est pas la version annoncée « 1.0.9 »."},
  };
  Updater u = updater(signer_.public_key_setting());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    // The fourth case publishes a new feed under the same address, so the offer has to be fetched
    // again on each pass.
    publish(package, signer_.signature_file(package, true, c.comment));
    auto offer = u.check();
    ASSERT_TRUE(offer && *offer);
    auto installed = u.download_and_install(**offer, nullptr);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(read_file(program_), "ancien programme");
    EXPECT_EQ(files_in_dir(), std::vector<std::string>{"orvanta"});
  }

  // An old build relabelled in the feed: its signature names its own, older version.
  EXPECT_EQ(check_signed_version("timestamp:1 version:1.0.8", "1.0.8", "1.0.8").error(),
            "Mise à jour refusée : la version signée « 1.0.8 » n'est pas plus récente que la version installée "
            "« 1.0.8 ».");
  // The signed and announced versions agree here, but a beta of 1.0.9 ranks below the installed
  // 1.0.9, so it is still refused.
  EXPECT_EQ(check_signed_version("version:1.0.9-beta.9", "1.0.9-beta.9", "1.0.9").error(),
            "Mise à jour refusée : la version signée « 1.0.9-beta.9 » n'est pas plus récente que la version "
            "installée « 1.0.9 ».");
  // Accepted because 10 is greater than 9 as a number, although "10" sorts before "9" as text.
  EXPECT_TRUE(check_signed_version("file:orvanta\tversion:1.0.9-beta.10", "1.0.9-beta.10", "1.0.9-beta.9"));
}

TEST_F(UpdateServer, SignedPackageReplacesTheProgramFile) {
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
  // the "E" of "ELF" would become part of it.
  std::string package =
      "\x7f"
      "ELF nouvelle version ";
  package += std::string(700000, 'x');
  publish(package, signer_.signature_file(package, /*prehashed=*/true));
  Updater u = updater(signer_.public_key_setting());
  auto offer = u.check();
  ASSERT_TRUE(offer && *offer);
  std::vector<Json> events;
  auto installed = u.download_and_install(**offer, [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(program_), package);
  // The new file takes over the mode of the one it replaces. Otherwise an update could leave a
  // program that can't be run.
  EXPECT_EQ(std::filesystem::status(program_).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(files_in_dir(), std::vector<std::string>{"orvanta"});

  // At least one Started, one Progress and one Finished. The number of Progress events depends on
  // how the download is split into chunks, so only their sum is checked below.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
  size_t total = 0;
  for (const Json& e : events)
    if (e["event"] == "Progress") total += e["data"]["chunkLength"].get<size_t>();
  EXPECT_EQ(total, package.size());
}

TEST_F(UpdateServer, NothingPublishedOrNoKeyOrNoServer) {
  EXPECT_FALSE(*updater(signer_.public_key_setting()).check());  // 404: no update
  EXPECT_EQ(updater("").check().error(),
            "Mises à jour désactivées : aucune clé publique n'est configurée dans cette version.");
  // The one request comes from the first check, the one answered with 404.
  EXPECT_EQ(feed_requests_, 1);  // without a key nothing is even asked

  // Port 1 on the loopback address stands for a server that can't be reached, so the connection
  // fails without leaving this machine.
  Updater nowhere(UpdaterSettings{"http://127.0.0.1:1/update/latest.json", signer_.public_key_setting(), "1.0.8",
                                  program_, "linux-x86_64"});
  EXPECT_EQ(nowhere.check().error(),
            "Recherche de mise à jour impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.");
}

// The page's two updater operations end to end, as serve mode runs them (inline).
TEST_F(UpdateServer, ThroughTheShellOperations) {
  const std::string package = "programme signé";
  // Signed in the legacy form without prehashing, so that form is also taken through a whole
  // install.
  publish(package, signer_.signature_file(package, /*prehashed=*/false));
  ShellServices services;
  services.updater = std::make_shared<Updater>(updater(signer_.public_key_setting()));
  std::vector<std::string> seen;
  services.update_event = [&](const Json& e) { seen.push_back(e["event"].get<std::string>()); };
  ShellOperations ops(std::move(services));
  // The published feed has no `pub_date`, and the page gets `date` as null, not a missing field.
  EXPECT_EQ(
      ops.run_now("plugin:updater|check", Json::object()),
      Json({{"ok", {{"version", "1.0.9"}, {"currentVersion", "1.0.8"}, {"date", nullptr}, {"body", "Corrections"}}}}));
  // The page sends no arguments, so neither the address nor the signature of the package comes
  // from it.
  EXPECT_EQ(ops.run_now("plugin:updater|download_and_install", Json::object()), Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(program_), package);
  // The package is only 16 bytes long, so a single Progress event is expected.
  EXPECT_EQ(seen, (std::vector<std::string>{"Started", "Progress", "Finished"}));

  ShellServices serve_like;
  serve_like.updater = std::make_shared<Updater>(updater(signer_.public_key_setting()));
  // The updater is present, so the refusal below comes from this switch and not from a missing
  // service.
  serve_like.install_updates = false;
  ShellOperations serve_ops(std::move(serve_like));
  EXPECT_EQ(
      serve_ops.run_now("plugin:updater|download_and_install", Json::object()),
      Json({{"error", "L'installation des mises à jour n'est possible que depuis la fenêtre de l'application."}}));
}

}  // namespace
}  // namespace orv::shell
