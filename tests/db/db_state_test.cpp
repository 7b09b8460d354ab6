/*
 * Checks when the database lock breaks and what commands answer afterwards. A private table of
 * probe commands goes through the same dispatcher as real ones, so an exception thrown in a body
 * passes through the lock guard before it becomes an error envelope. The broken state lives in
 * DbState, so it outlasts the command that caused it and reaches any command table run on the same
 * AppState.
 */
#include "db/db_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/command.h"
#include "schema/open.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// Bodies of a small command table of this test's own, for failures no real command makes.
Result<int64_t> list_probe(DbState& db) {
  auto conn = TRY(db.lock());
  return conn->query_value<int64_t>("SELECT COUNT(*) FROM clients");
}

// The throw comes while conn is still held, so unwinding destroys the guard during an exception;
// that is what marks the lock broken. Throwing before lock() would leave it intact.
Result<int64_t> crash_probe(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(conn->run("INSERT INTO clients (contact_name) VALUES ('à moitié écrit')"));
  throw std::runtime_error("body failed");
}

// The failure is a returned value, so the guard is destroyed in a normal return and the lock stays
// usable.
Result<int64_t> refusal_probe(DbState& db) {
  auto conn = TRY(db.lock());
  return fail("Refus ordinaire.");
}

constexpr auto kProbes = make_command_list(std::array{
    command<"list_probe", list_probe>(),
    command<"crash_probe", crash_probe>(),
    command<"refusal_probe", refusal_probe>(),
});
constexpr CommandIndex kProbeIndex = kProbes.index();

// args must outlive the dispatch, because Call holds only a pointer to it.
Json call(AppState& app, std::string_view name) {
  Json args = Json::object();
  return answer_envelope(name, dispatch_command(kProbeIndex, app, Call{name, &args}));
}

TEST(DbLock, AnExceptionEscapingTheHolderBreaksTheLockForEveryLaterCommand) {
  test::TempDir dir;
  AppState app;
  auto opened = db::open_database(dir.path());
  ASSERT_TRUE(opened) << opened.error();
  app.db = std::move(*opened);

  // An ordinary refusal releases the lock intact.
  EXPECT_EQ(call(app, "refusal_probe")["error"], "Refus ordinaire.");
  EXPECT_EQ(call(app, "list_probe")["ok"], 0);

  EXPECT_EQ(call(app, "crash_probe")["error"], "body failed");
  EXPECT_TRUE(app.db->broken());
  // Two rounds show that a refused attempt does not repair the lock. refusal_probe now gives the
  // lock's text instead of its own, since TRY returns before fail is reached.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call(app, "list_probe")["error"],
              "Verrouillage DB impossible : poisoned lock: another task failed inside");
    EXPECT_EQ(call(app, "refusal_probe")["error"],
              "Verrouillage DB impossible : poisoned lock: another task failed inside");
  }
}

// The program's own commands meet the broken lock the same way.
TEST(DbLock, ABrokenLockRefusesTheRealCommands) {
  test::TestApp app;
  ASSERT_EQ(app.ok("list_clients"), Json::array());
  // The probe runs on the real program's state, so the commands below meet the lock it broke.
  EXPECT_EQ(call(app.state(), "crash_probe")["error"], "body failed");
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"list_clients", Json::object()},
           {"get_client", Json{{"id", 1}}},
           {"list_suppliers", Json{{"includeInactive", false}}},
       }) {
    EXPECT_EQ(app.call(name, args),
              (Json{{"error", "Verrouillage DB impossible : poisoned lock: another task failed inside"}}))
        << name;
  }
  // A command that does not take the lock keeps answering.
  EXPECT_TRUE(app.call("health_check").contains("ok"));
}

TEST(DbLock, AGuardMovedOutOfLockStillBreaksOnlyOnException) {
  test::TempDir dir;
  auto opened = db::open_database(dir.path());
  ASSERT_TRUE(opened) << opened.error();
  DbState& db = **opened;
  {
    auto conn = db.lock();
    ASSERT_TRUE(conn);
    auto again = db.lock();  // the same thread: refused instead of waiting for itself
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Verrouillage DB impossible : lock already held by this thread");
  }
  EXPECT_FALSE(db.broken());
  // The guard here is a temporary, released at the end of the statement, so the later lock() is
  // not refused as already held.
  EXPECT_TRUE(db.lock());

  try {
    // This guard is destroyed by unwinding before the handler runs, so catching the exception does
    // not save the lock.
    auto conn = db.lock();
    throw std::logic_error("abnormal end");
  } catch (const std::logic_error&) {
  }
  auto refused = db.lock();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPoisonedLockText);
}

TEST(DbLock, CommandsNeedingTheDatabaseAreRefusedWhenItDidNotOpen) {
  AppState app;  // what setup_app leaves when the database could not be opened
  EXPECT_EQ(call(app, "list_probe")["error"], "state not managed for field `db` on command `list_probe`");
}

}  // namespace
}  // namespace orv
