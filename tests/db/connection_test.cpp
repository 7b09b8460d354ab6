/*
 * Pins down how the SQLite wrapper behaves, down to the exact text of its errors. The fixture
 * opens a new database file and fills table t with two rows; its tests then work through the
 * one-shot helpers, through prepared or cached statements, or through Transaction guards. Failures
 * come back as Result values, so a test compares error() with the expected text instead of
 * catching an exception. Ids and row counts expected late in a test build on its earlier writes,
 * so statements within one test cannot be reordered freely.
 */
#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <vector>

#include "support/app_fixture.h"

namespace orv::db {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  // Row 1 holds one value of each SQLite storage class, and row 2 an integer too large for 32
  // bits. Columns left out of the inserts take NULL, or 'x' for nn; NULLs do not clash under
  // UNIQUE and pass the CHECK. A failed ASSERT here is fatal, so gtest skips the test body and
  // conn() is not called on an empty optional.
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "t.db");
    ASSERT_TRUE(opened) << opened.error();
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(conn_->exec(R"(
      CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB, n INTEGER,
                      u TEXT UNIQUE, nn TEXT NOT NULL DEFAULT 'x', c INTEGER CHECK (c > 0));
      INSERT INTO t (id, i, r, s, b, n) VALUES (1, 42, 2.5, 'texte é', x'00ff', NULL);
      INSERT INTO t (id, i) VALUES (2, 5000000000);
    )"));
  }
  Connection& conn() { return *conn_; }

  // Declared before conn_ so that it is destroyed after it: the connection is gone before the
  // folder that holds its file.
  test::TempDir dir_;
  std::optional<Connection> conn_;
};

// What each typed read gives for each storage class: the value, or the exact error text.
TEST_F(ConnectionTest, TypedReadsAcceptTheirStorageClassesAndNameTheOthers) {
  // The select list fixes the indexes used below: i is 0, r 1, s 2, b 3, n 4 and id 5, so index 6
  // is the first one out of range.
  auto row1 = [&](auto read) { return conn().query_one("SELECT i, r, s, b, n, id FROM t WHERE id = 1", read); };
  EXPECT_EQ(*row1([](const Row& r) { return r.get<int64_t>(0); }), 42);
  EXPECT_EQ(*row1([](const Row& r) { return r.get<int>(0); }), 42);
  EXPECT_EQ(*row1([](const Row& r) { return r.get<double>(0); }), 42.0);  // an integer read as a number
  EXPECT_EQ(*row1([](const Row& r) { return r.get<double>(1); }), 2.5);
  EXPECT_EQ(*row1([](const Row& r) { return r.get<std::string>(2); }), "texte é");
  EXPECT_EQ(*row1([](const Row& r) { return r.get<bool>(0); }), true);
  EXPECT_EQ(*row1([](const Row& r) { return r.get<std::optional<int64_t>>(4); }), std::nullopt);
  EXPECT_EQ(*row1([](const Row& r) { return r.get<std::optional<std::string>>(2); }), "texte é");
  EXPECT_EQ(*row1([](const Row& r) { return r.get<int64_t>("ID"); }), 1);  // names ignore ASCII case

  // The error text of a read of row 1 (empty when the read succeeds).
  auto read_error = [&](std::function<std::string(const Row&)> read) {
    // The mapper returns the error text as an ordinary string, so query_one succeeds even when the
    // read inside it fails. The prefix keeps a failure of the query itself from passing for the
    // expected read error.
    auto got = conn().query_one("SELECT i, r, s, b, n, id FROM t WHERE id = 1", read);
    return got ? *got : "query failed: " + got.error();
  };
  auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
  const std::vector<std::pair<std::function<std::string(const Row&)>, std::string>> failures = {
      {[&](const Row& r) { return error_of(r.get<int64_t>(1)); }, "Invalid column type Real at index: 1, name: r"},
      {[&](const Row& r) { return error_of(r.get<int64_t>(2)); }, "Invalid column type Text at index: 2, name: s"},
      {[&](const Row& r) { return error_of(r.get<std::string>(0)); },
       "Invalid column type Integer at index: 0, name: i"},
      {[&](const Row& r) { return error_of(r.get<std::string>(3)); }, "Invalid column type Blob at index: 3, name: b"},
      {[&](const Row& r) { return error_of(r.get<double>(4)); }, "Invalid column type Null at index: 4, name: n"},
      {[&](const Row& r) { return error_of(r.get<bool>(1)); }, "Invalid column type Real at index: 1, name: r"},
      {[&](const Row& r) { return error_of(r.get<std::optional<int64_t>>(2)); },
       "Invalid column type Text at index: 2, name: s"},
      {[&](const Row& r) { return error_of(r.get<int64_t>(6)); }, "Invalid column index: 6"},
      {[&](const Row& r) { return error_of(r.get<int64_t>("nope")); }, "Invalid column name: nope"},
  };
  for (const auto& [read, text] : failures) EXPECT_EQ(read_error(read), text);

  // The column value is a valid integer but exceeds the 32-bit maximum of 2147483647. The read
  // must fail and not truncate, and the text names the value and the index instead of a column
  // type.
  auto big = conn().query_value<int>("SELECT i FROM t WHERE id = 2");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Integer 5000000000 out of range at index 0");
}

TEST_F(ConnectionTest, BindsByNumberWithEveryValueKind) {
  std::optional<std::string> none;
  std::optional<double> some = 1.25;
  // Ids 1 and 2 are taken by the fixture, so SQLite gives this row id 3. The empty optional has to
  // arrive as NULL, and true as 1, which also satisfies CHECK (c > 0).
  auto id = conn().insert("INSERT INTO t (i, r, s, n, c) VALUES (?1, ?2, ?3, ?4, ?5)", int64_t{7}, some,
                          std::string_view("vue"), none, true);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 3);
  EXPECT_EQ(conn().changes(), 1);
  EXPECT_EQ(conn().last_insert_rowid(), 3);

  struct Back {
    int64_t i;
    double r;
    std::string s;
    std::optional<int64_t> n;
    bool c;
  };
  // This mapper returns a Result itself, so a failed TRY leaves it early and the error becomes
  // that of query_one, with no nested Result to unwrap.
  auto back = conn().query_one(
      "SELECT i, r, s, n, c FROM t WHERE id = ?1",
      [](const Row& r) -> Result<Back> {
        return Back{TRY(r.get<int64_t>(0)), TRY(r.get<double>(1)), TRY(r.get<std::string>(2)),
                    TRY(r.get<std::optional<int64_t>>(3)), TRY(r.get<bool>(4))};
      },
      3);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->i, 7);
  EXPECT_EQ(back->r, 1.25);
  EXPECT_EQ(back->s, "vue");
  EXPECT_EQ(back->n, std::nullopt);
  EXPECT_TRUE(back->c);

  // The same prepared statement bound and run twice.
  auto st = conn().prepare("SELECT s FROM t WHERE id = ?1");
  ASSERT_TRUE(st);
  // The first round leaves the statement standing on a row. SQLite refuses new bindings on a
  // stepped statement until it is reset, and the test calls no reset, so bind has to rewind it for
  // the second round to work.
  for (auto [id_, text] : {std::pair{1, "texte é"}, std::pair{3, "vue"}}) {
    ASSERT_TRUE(st->bind(id_));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->row().get<std::string>(0), text);
  }
}

TEST_F(ConnectionTest, QueryHelpersAndTheirMisuseTexts) {
  auto all = conn().query_all("SELECT id FROM t ORDER BY id", [](const Row& r) { return r.get<int64_t>(0); });
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<int64_t>{1, 2}));

  // No matching row is a success with an empty optional here, whereas query_value below reports
  // the same situation as an error.
  auto none = conn().query_optional(
      "SELECT id FROM t WHERE id = ?1", [](const Row& r) { return r.get<int64_t>(0); }, 99);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Mappers may also return plain values.
  auto plain = conn().query_one("SELECT 3", [](const Row&) { return 3; });
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, 3);

  // The braces run these calls in order on one table before the loop checks them. A failing
  // statement undoes its own partial work: in the UNIQUE case row 10 goes in first, then row 11
  // repeats 'a', and SQLite's default conflict handling takes both back.
  const std::vector<std::pair<Result<int64_t>, std::string>> errors = {
      {conn().query_value<int64_t>("SELECT id FROM t WHERE id = 99"), "Query returned no rows"},
      {conn().query_value<int64_t>("SELECT id FROM t WHERE id = ?1"),
       "Wrong number of parameters passed to query. Got 0, needed 1"},
      {conn().run("UPDATE t SET i = ?1 WHERE id = ?2", 1),
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {conn().run("SELECT 1"), "Execute returned results - did you mean to call query?"},
      {conn().run("UPDATE t SET i = 1; UPDATE t SET i = 2"), "Multiple statements provided"},
      {conn().run("INSERT INTO t (id, u) VALUES (10, 'a'), (11, 'a')"), "UNIQUE constraint failed: t.u"},
      {conn().run("INSERT INTO t (id, nn) VALUES (12, NULL)"), "NOT NULL constraint failed: t.nn"},
      {conn().run("INSERT INTO t (id, c) VALUES (13, 0)"), "CHECK constraint failed: c > 0"},
      {conn().run("SELECT * FROM missing"), "no such table: missing"},
  };
  for (const auto& [got, text] : errors) {
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), text);
  }
  // A trailing semicolon or comment is not a second statement.
  EXPECT_TRUE(conn().run("UPDATE t SET i = 1 WHERE id = 1; -- done"));
}

TEST_F(ConnectionTest, ExecRunsAScriptAndStopsAtTheFirstFailure) {
  auto r = conn().exec(
      "INSERT INTO t (id) VALUES (20); PRAGMA journal_mode = WAL; INSERT INTO t (id) VALUES (20);"
      " INSERT INTO t (id) VALUES (21);");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: t.id");
  EXPECT_EQ(*conn().query_value<int64_t>("SELECT COUNT(*) FROM t WHERE id IN (20, 21)"), 1);
}

TEST(DbErrorText, FallsBackToTheCodeWhenSqliteGaveNoMessage) {
  // With a null handle there is no connection to ask for a message, so the text is built from the
  // code alone. An extended code keeps its full number but gets the wording of its primary code:
  // 787 is 19 + 3 * 256, and 19 is the general constraint failure.
  EXPECT_EQ(db_error_text(nullptr, SQLITE_BUSY), "Error code 5: database is locked");
  EXPECT_EQ(db_error_text(nullptr, SQLITE_CONSTRAINT_FOREIGNKEY), "Error code 787: constraint failed");
}

TEST_F(ConnectionTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(conn());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn().run("DELETE FROM t"));
    EXPECT_TRUE(conn().in_transaction());
  }  // dropped uncommitted
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(*conn().query_value<int64_t>("SELECT COUNT(*) FROM t"), 2);

  // The second insert repeats id 30, so TRY returns before commit is reached. Leaving the lambda
  // destroys tx, which takes back the first insert too; that is why the count below is 0 and not
  // 1.
  auto fail_midway = [&]() -> Result<void> {
    auto tx = TRY(Transaction::begin(conn(), Transaction::Mode::immediate));
    TRY(conn().run("INSERT INTO t (id) VALUES (30)"));
    TRY(conn().run("INSERT INTO t (id) VALUES (30)"));
    return tx.commit();
  };
  EXPECT_FALSE(fail_midway());
  EXPECT_EQ(*conn().query_value<int64_t>("SELECT COUNT(*) FROM t WHERE id = 30"), 0);

  {
    auto tx = Transaction::begin(conn());
    ASSERT_TRUE(conn().run("INSERT INTO t (id) VALUES (31)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(*conn().query_value<int64_t>("SELECT COUNT(*) FROM t WHERE id = 31"), 1);
}

// A statement or savepoint whose journal outgrows what stays in memory spills it to a temporary
// file in one large write, of several MiB here: the whole transaction commits, and a savepoint
// rolled back after its spill gives back every row as it was. Run on a file database and on one
// in memory, whose journals spill alike.
TEST(ConnectionLargeTransaction, AJournalSpilledToAFileKeepsTheTransactionWhole) {
  test::TempDir dir;
  for (const std::string& name : {(dir.path() / "big.db").string(), std::string(":memory:")}) {
    SCOPED_TRACE(name);
    auto conn = Connection::open(name);
    ASSERT_TRUE(conn) << conn.error();
    // The random part adds 48 characters to each label, and the UNIQUE index stores the labels a
    // second time, so updating them touches many pages and makes the journal large.
    ASSERT_TRUE(conn->exec(R"(
      PRAGMA journal_mode = WAL;
      CREATE TABLE rows (id INTEGER PRIMARY KEY, label TEXT NOT NULL UNIQUE, amount INTEGER NOT NULL);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000)
        INSERT INTO rows SELECT i, printf('client %06d %s', i, hex(randomblob(24))), i FROM n;
    )"));

    auto tx = Transaction::begin(*conn, Transaction::Mode::immediate);
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_TRUE(conn->exec("UPDATE rows SET amount = amount * 2, label = label || ' modifié'"));
    {
      // Leaving the block without a release rolls back to this point only. The changes at risk are
      // easy to spot: amounts of -1, labels ending in ' annulé' and 20000 deleted rows. The outer
      // update must survive them.
      auto sp = Savepoint::begin(*conn);
      ASSERT_TRUE(sp) << sp.error();
      ASSERT_TRUE(conn->exec("UPDATE rows SET amount = -1, label = label || ' annulé'"));
      ASSERT_TRUE(conn->exec("DELETE FROM rows WHERE id % 3 = 0"));
    }  // rolled back after its journal spilled
    auto committed = tx->commit();
    ASSERT_TRUE(committed) << committed.error();

    EXPECT_EQ(*conn->query_value<int64_t>("SELECT COUNT(*) FROM rows"), 60000);
    // The ids 1 to 60000 add up to 60000 * 60001 / 2, and doubling each amount cancels the
    // division, giving 3600060000. That does not fit in 32 bits, hence the int64_t factor.
    EXPECT_EQ(*conn->query_value<int64_t>("SELECT SUM(amount) FROM rows"), int64_t{60000} * 60001);
    // The pattern has no wildcard at its end, so a label still carrying ' annulé' would not match
    // and the count would fall short.
    EXPECT_EQ(*conn->query_value<int64_t>("SELECT COUNT(*) FROM rows WHERE label LIKE '% modifié'"), 60000);
    EXPECT_EQ(*conn->query_value<std::string>("PRAGMA integrity_check"), "ok");
  }
}

// A cached statement is prepared once per text, comes back rewound after each loan (so a loan
// stepped only halfway holds no read open), and does not keep the connection from closing.
TEST_F(ConnectionTest, CachedStatementsAreKeptPerTextAndRewoundAfterEachLoan) {
  constexpr std::string_view sql = "SELECT id FROM t WHERE id >= ?1 ORDER BY id";
  // Kept only to compare addresses after the first loan has ended. It is not dereferenced, since
  // the statement belongs to the cache between loans.
  Statement* first = nullptr;
  {
    auto st = conn().cached(sql);
    ASSERT_TRUE(st) << st.error();
    first = &**st;
    ASSERT_TRUE((*st)->bind(int64_t{1}));
    ASSERT_TRUE(*(*st)->step());
    EXPECT_EQ(*(*st)->row().get<int64_t>(0), 1);
  }
  // Another connection can write and checkpoint: the halfway loan left no read behind.
  auto other = Connection::open(dir_.path() / "t.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("INSERT INTO t (id, i) VALUES (3, 7)"));
  {
    auto st = conn().cached(sql);
    ASSERT_TRUE(st);
    // The same address shows that the second loan got the kept statement and not a newly prepared
    // one.
    EXPECT_EQ(&**st, first);
    // Starting from 2, the loan must find row 2 and the row 3 just written by the other
    // connection. A statement that was not rewound, or still had 1 bound, would give another list.
    ASSERT_TRUE((*st)->bind(int64_t{2}));
    std::vector<int64_t> ids;
    while (*(*st)->step()) ids.push_back(*(*st)->row().get<int64_t>(0));
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 3}));
  }
  EXPECT_FALSE(conn().cached("SELECT nope FROM t"));
  // The cache has to follow the connection through the move. From here conn_ still holds an
  // object, but a moved-from one, so the rest of the test uses moved and not conn(). The loan on
  // the next line is a temporary and ends before close.
  Connection moved = std::move(*conn_);
  ASSERT_TRUE(moved.cached(sql));
  EXPECT_TRUE(moved.close());
}

TEST(ConnectionOpen, CreatesTheFileAndReportsWhatCannotBeOpened) {
  test::TempDir dir;
  auto made = Connection::open(dir.path() / "new.db");
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->exec("CREATE TABLE x (a)"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "new.db"));

  // The path is an existing directory, which SQLite cannot open as a database file.
  auto not_a_file = Connection::open(dir.path());
  ASSERT_FALSE(not_a_file);
  EXPECT_EQ(not_a_file.error(), "unable to open database file");
}

}  // namespace
}  // namespace orv::db
