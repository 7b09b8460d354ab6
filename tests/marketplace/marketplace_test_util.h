// Helpers of the marketplace tests: SQL straight on the program's connection, the link keys, and
// scripted replies the account and catalogue tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>

#include <httplib.h>

#include "app/command_table.h"
#include "db/db_state.h"
#include "app/command_table.h"
#include "marketplace/sync_run_lock.h"
#include "shell/serve.h"
#include "support/app_fixture.h"
#include "support/marketplace_double.h"

namespace orv::test {

// The sub-account login's reply for cashier "caisse" (id 11) of seller 7 and shop 3.
inline Reply cashier_login_reply(const Json& permissions, const Json& shop = {{"id", 3}, {"name", "S"}}) {
  return Reply::json(200, {{"result", true},
                           {"access_token", "sub-tok"},
                           {"subaccount",
                            {{"id", 11},
                             {"username", "caisse"},
                             {"display_name", "Caisse 1"},
                             {"role_code", "vente"},
                             {"status", "active"}}},
                           {"permissions", permissions},
                           {"seller", {{"id", 7}, {"name", "Ali"}}},
                           {"shop", shop}});
}

// A holder of the run lock ends by an exception: the lock stays broken for the process. Exits the
// (child) process with 2 when the lock could not be taken.
inline void break_run_lock() {
  try {
    auto guard = sync_run_lock().acquire();
    if (!guard) std::_Exit(2);
    throw std::runtime_error("fault inside a run");
  } catch (const std::runtime_error&) {
  }
}

inline void exec_sql(TestApp& app, std::string_view sql) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto r = (*conn)->exec(sql);
  ASSERT_TRUE(r) << r.error() << " in " << sql;
}

// The stored value of a link key, "<absent>" without a row, "<null>" for NULL.
inline std::string link_key(TestApp& app, std::string_view key) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto v = (*conn)->query_optional(
      "SELECT value FROM sync_state WHERE key=?1",
      [](const db::Row& r) { return r.get<std::optional<std::string>>(0); }, key);
  EXPECT_TRUE(v) << v.error();
  if (!v || !*v) return "<absent>";
  return **v ? ***v : std::string("<null>");
}

inline void set_link_key(TestApp& app, std::string_view key, std::string_view value) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto r = (*conn)->run("INSERT OR REPLACE INTO sync_state(key,value) VALUES(?1,?2)", key, value);
  ASSERT_TRUE(r) << r.error();
}

// Every row of the link store as "key=value", by key.
inline std::vector<std::string> link_rows(TestApp& app) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto rows = (*conn)->query_all("SELECT key, COALESCE(value,'<null>') FROM sync_state ORDER BY key",
                                 [](const db::Row& r) -> Result<std::string> {
                                   return TRY(r.get<std::string>(0)) + "=" + TRY(r.get<std::string>(1));
                                 });
  EXPECT_TRUE(rows) << rows.error();
  return rows ? *rows : std::vector<std::string>{};
}

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when the token's bytes appear in the database file or its write-ahead log.
inline bool database_files_hold(TestApp& app, std::string_view needle) {
  for (const char* name : {"orvanta.db", "orvanta.db-wal"}) {
    auto p = app.data_dir() / name;
    if (std::filesystem::exists(p) && file_bytes(p).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Serve mode in front of the program, as the page reaches it: the marketplace commands run apart
// from the one-call channel.
class ServeFront {
 public:
  explicit ServeFront(TestApp& app) {
    shell::ServeHandlers h;
    h.call = [&app](std::string_view name, const Json* args) { return run_call_text(app.state(), name, args); };
    h.runs_apart = waits_on_marketplace;
    server_ = std::make_unique<shell::ServeServer>(std::move(h));
    std::string why;
    if (!server_->bind(0, &why)) throw std::runtime_error(why);
    server_->listen_in_background();
  }
  ~ServeFront() { server_->stop(); }

  // The body of the answer, or "<no reply>".
  std::string post(const std::string& command, const std::string& body) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(20, 0);
    httplib::Headers auth{{"X-Orvanta-Token", server_->token()}};
    auto r = c.Post("/ipc/" + command, auth, body, "application/json");
    return r ? r->body : std::string("<no reply>");
  }

 private:
  std::unique_ptr<shell::ServeServer> server_;
};

}  // namespace orv::test
