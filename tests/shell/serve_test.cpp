// Serve mode's answers as a browser receives them: the stored compressed files sent as they are to
// a browser that accepts them, every body exactly as given with its length, never compressed again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <brotli/decode.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "brotli_util.h"
#include "loopback.h"
#include "core/json.h"
#include "shell/assets.h"
#include "shell/serve.h"

namespace orv::shell {
namespace {

std::string unbrotli(std::string_view packed, size_t size) {
  std::string out(size, '\0');
  size_t n = size;
  EXPECT_EQ(BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(n);
  return out;
}

// Text that compresses well but not to nothing, like a bundled script.
std::string script_text(size_t lines) {
  std::string s;
  for (size_t i = 0; i < lines; ++i) s += fmt::format("export const v{0} = () => \"ligne {0} é\" + {1};\n", i, i * 7);
  return s;
}

class ServeWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    page_ = new std::string("<!doctype html><title>Orvanta</title>" + std::string(2000, ' ') + "</html>");
    script_ = new std::string(script_text(20000));
    packed_page_ = new std::string(brotli(*page_));
    packed_script_ = new std::string(brotli(*script_));
    answer_ = new std::string(big_answer());
    files_ = new std::vector<EmbeddedAsset>{{"/assets/index-1a2b.js", *packed_script_, script_->size()},
                                            {"/index.html", *packed_page_, page_->size()}};
    table_ = new AssetTable(*files_);
    ServeHandlers h;
    h.call = [](std::string_view name, const Json*) {
      return name == "list_clients" ? *answer_ : std::string(R"({"ok":null})");
    };
    h.asset = [](std::string_view path, bool brotli_accepted) {
      return brotli_accepted ? table_->find_compressed(path) : table_->find(path);
    };
    h.content_security_policy = "default-src 'self'";
    server_ = new ServeServer(std::move(h));
    std::string why;
    ASSERT_TRUE(server_->bind(0, &why)) << why;
    server_->listen_in_background();
  }
  static void TearDownTestSuite() {
    server_->stop();
    delete server_;
    delete table_;
    delete files_;
    for (std::string* s : {page_, script_, packed_page_, packed_script_, answer_}) delete s;
  }

  // About 6 MB of rows, accented letters included, in the core's answer shape.
  static std::string big_answer() {
    Json rows = Json::array();
    for (int i = 1; i <= 24000; ++i)
      rows.push_back(Json{{"id", i},
                          {"contactName", fmt::format("Client {}", i)},
                          {"companyName", "Société générale"},
                          {"notes", std::string(180, 'n')}});
    return dump_json(Json{{"ok", rows}});
  }

  // The raw reply: no decoding by the client, so the test sees the bytes on the wire.
  static httplib::Result fetch(const std::string& path, const std::string& accept_encoding) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_decompress(false);
    client.set_read_timeout(60, 0);
    return client.Get(path, httplib::Headers{{"Accept-Encoding", accept_encoding}});
  }

  static inline std::string* page_ = nullptr;
  static inline std::string* script_ = nullptr;
  static inline std::string* packed_page_ = nullptr;
  static inline std::string* packed_script_ = nullptr;
  static inline std::string* answer_ = nullptr;
  static inline std::vector<EmbeddedAsset>* files_ = nullptr;
  static inline AssetTable* table_ = nullptr;
  static inline ServeServer* server_ = nullptr;
};

TEST_F(ServeWire, FilesGoCompressedAsStoredOnlyToBrowsersThatAcceptBrotli) {
  for (const char* accepted : {"gzip, deflate, br, zstd", "br", "BR;Q=0.5", "gzip;q=1.0, br;q=0.1"}) {
    auto reply = fetch("/assets/index-1a2b.js", accepted);
    ASSERT_TRUE(reply) << accepted;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Encoding"), "br") << accepted;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(packed_script_->size()));
    EXPECT_EQ(reply->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_TRUE(reply->body == *packed_script_) << accepted;
    EXPECT_TRUE(unbrotli(reply->body, script_->size()) == *script_);
  }
  // Refused, or not offered: the decoded file, and no compression of the library's own either.
  for (const char* accepted : {"br;q=0", "gzip, br;q=0.0", "gzip, deflate", "identity", "", "brotli"}) {
    auto reply = fetch("/assets/index-1a2b.js", accepted);
    ASSERT_TRUE(reply) << accepted;
    EXPECT_EQ(reply->status, 200);
    EXPECT_FALSE(reply->has_header("Content-Encoding")) << accepted;
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(script_->size())) << accepted;
    EXPECT_TRUE(reply->body == *script_) << accepted;
  }
}

TEST_F(ServeWire, ScreenAddressesGetThePageWithItsPolicy) {
  for (const char* path : {"/", "/clients", "/users/roles"}) {
    auto packed = fetch(path, "gzip, deflate, br");
    ASSERT_TRUE(packed) << path;
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(unbrotli(packed->body, page_->size()), *page_) << path;
    EXPECT_EQ(packed->get_header_value("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(packed->get_header_value("Cache-Control"), "no-store");
    auto plain = fetch(path, "gzip");
    ASSERT_TRUE(plain) << path;
    EXPECT_EQ(plain->body, *page_) << path;
  }
  auto missing = fetch("/assets/absent.js", "br");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "Not found");
}

TEST_F(ServeWire, ALongAnswerArrivesWholeWithItsLength) {
  ASSERT_GT(answer_->size(), size_t{6} << 20);
  httplib::Client client("127.0.0.1", server_->port());
  client.set_decompress(false);
  client.set_read_timeout(60, 0);
  httplib::Headers headers{{"X-Orvanta-Token", server_->token()}, {"Accept-Encoding", "gzip, deflate, br"}};
  for (int round = 0; round < 2; ++round) {  // the kept-alive connection serves the next call too
    auto reply = client.Post("/ipc/list_clients", headers, "{}", "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(answer_->size()));
    EXPECT_FALSE(reply->has_header("Content-Encoding"));
    EXPECT_TRUE(reply->body == *answer_) << "an answer of " << reply->body.size() << " bytes";
  }
  auto small = client.Post("/ipc/other", headers, "{}", "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, R"({"ok":null})");
  EXPECT_EQ(small->get_header_value("Content-Length"), "11");
  auto refused =
      client.Post("/ipc/list_clients", httplib::Headers{{"Accept-Encoding", "br"}}, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, R"({"error":"Jeton de session invalide."})");
  EXPECT_FALSE(refused->has_header("Content-Encoding"));
}

// A reader that takes the long answer slowly, a few KiB at a time over several seconds, still
// receives all of it: the answer's deadline grows with its length.
TEST_F(ServeWire, ASlowReaderReceivesTheLongAnswerWhole) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 32 << 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string ask = "POST /ipc/list_clients HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: " + server_->token() +
                          "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  std::string got;
  char buf[16 << 10];
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // about 640 KiB/s
  }
  ::close(fd);
  const auto took = std::chrono::steady_clock::now() - start;
  const size_t body_at = got.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got.substr(0, 100);
  EXPECT_EQ(got.size() - body_at - 4, answer_->size());
  EXPECT_TRUE(got.substr(body_at + 4) == *answer_);
  EXPECT_GT(took, std::chrono::seconds(5)) << "the reader was not slow";
}

// A kept-alive connection left quiet past the close its answer announced still answers the next
// request: a caller whose pool is late to drop it (a loaded machine) meets no closed socket.
TEST_F(ServeWire, AKeptAliveConnectionAnswersARequestSentLateAfterItsHint) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string ask = "POST /ipc/other HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: " + server_->token() +
                          "\r\nContent-Length: 2\r\n\r\n{}";
  // One answer: its head and its 11-byte body.
  auto answer = [&]() {
    std::string got;
    char buf[4096];
    for (;;) {
      const size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos && got.size() >= end + 4 + 11) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  const std::string first = answer();
  ASSERT_TRUE(first.starts_with("HTTP/1.1 200 ")) << first;
  EXPECT_NE(first.find("Keep-Alive: timeout=5"), std::string::npos) << first;
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  const std::string second = answer();
  ::close(fd);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 ")) << "the second answer: " << second;
  EXPECT_TRUE(second.ends_with(R"({"ok":null})")) << second;
}

// The connections the server accepts are close-on-exec as every descriptor of the process: a
// program started while a page is connected (a viewer, a browser) must not take them along.
TEST_F(ServeWire, EveryConnectionItAcceptsIsCloseOnExec) {
  // The client's own socket is close-on-exec: any socket found without it is one the server holds.
  const int fd = test::connect_loopback(server_->port());
  ASSERT_GE(fd, 0);
  const std::string ask = "POST /ipc/other HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: " + server_->token() +
                          "\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  char buf[256];
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  std::vector<std::string> inherited;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && target.starts_with("socket:")) inherited.push_back(target);
  }
  ::close(fd);
  EXPECT_TRUE(inherited.empty()) << testing::PrintToString(inherited);
}

}  // namespace
}  // namespace orv::shell
