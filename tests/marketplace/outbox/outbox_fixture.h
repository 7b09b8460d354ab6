// One database for a whole test suite (opened by the real start-up), and one transaction per test
// that is rolled back afterwards, so each test writes its rows with SQL on the same clean state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "db/db_state.h"
#include "schema/open.h"
#include "marketplace/outbox/outbox_payload.h"
#include "support/app_fixture.h"

namespace orv::test {

// One record written with SQL and the payload (or "error: " and the text) it must give for id 1.
struct PayloadCase {
  const char* what;
  const char* rows;
  const char* type;
  const char* expected;
};

class OutboxFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto opened = db::open_database(dir_->path());
    ASSERT_TRUE(opened) << opened.error();
    db_ = opened->release();
    auto guard = db_->lock();
    ASSERT_TRUE(guard) << guard.error();
    guard_ = new DbState::Guard(std::move(*guard));
    // Fixture rows name parents that these tests never need.
    ASSERT_TRUE((**guard_).exec("PRAGMA foreign_keys=OFF"));
  }
  static void TearDownTestSuite() {
    delete guard_;
    delete db_;
    delete dir_;
    guard_ = nullptr;
    db_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override {
    auto tx = db::Transaction::begin(conn());
    ASSERT_TRUE(tx) << tx.error();
    tx_.emplace(std::move(*tx));
  }
  void TearDown() override {
    if (tx_) {
      EXPECT_TRUE(tx_->rollback());
    }
    tx_.reset();
  }

  static db::Connection& conn() { return **guard_; }
  static void exec(const std::string& sql) {
    auto done = conn().exec(sql);
    ASSERT_TRUE(done) << done.error() << "\n" << sql;
  }

  // Each case on the state the test has built so far, undone after it.
  template <size_t N>
  static void check_cases(const PayloadCase (&cases)[N]) {
    for (const PayloadCase& c : cases) {
      SCOPED_TRACE(c.what);
      exec("SAVEPOINT one_case");
      exec(c.rows);
      EXPECT_EQ(payload(c.type, 1), c.expected);
      exec("ROLLBACK TO one_case; RELEASE one_case");
    }
  }

  // The payload as compact text, or "error: " and the failure's text.
  static std::string payload(std::string_view type, int64_t id, std::string_view operation = "upsert") {
    auto p = build_outbox_payload(conn(), type, id, operation);
    if (!p) return "error: " + p.error();
    return p->dump();
  }

 private:
  static inline TempDir* dir_ = nullptr;
  static inline DbState* db_ = nullptr;
  static inline DbState::Guard* guard_ = nullptr;
  std::optional<db::Transaction> tx_;
};

}  // namespace orv::test
