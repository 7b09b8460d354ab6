/*
 * Checks the helpers that read, write, add, remove and extend values in the key/value table
 * app_settings. Each test runs on a database file of its own that holds just this table, so no
 * rows pass between tests. The strict reads answer in two layers, an error or an optional value,
 * which is why the expectations dereference once before comparing with nullopt.
 */
#include "schema/app_settings.h"

#include <gtest/gtest.h>

#include "db_test_util.h"
#include "support/app_fixture.h"

namespace orv::db {
namespace {

class AppSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.emplace(test::raw_open(dir_.path() / "t.db"));
    ASSERT_TRUE(conn_->exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);"));
  }
  Connection& conn() { return *conn_; }

  // Declared before conn_, so it is destroyed after it: the connection closes while the folder
  // object still exists.
  test::TempDir dir_;
  std::optional<Connection> conn_;
};

TEST_F(AppSettings, AMissingKeyAndANullValueReadAsNoValue) {
  ASSERT_TRUE(conn().exec("INSERT INTO app_settings VALUES ('empty', NULL), ('set', 'x'), ('days', '12 jours'), "
                          "('words', 'trente');"));
  EXPECT_EQ(*read_setting(conn(), "missing"), std::nullopt);
  EXPECT_EQ(*read_setting(conn(), "empty"), std::nullopt);
  EXPECT_EQ(*read_setting(conn(), "set"), "x");
  // The leading digits count: "12 jours" gives 12, while "trente" has none and gives 0 rather than
  // no value.
  EXPECT_EQ(*read_integer_setting(conn(), "days"), 12);
  EXPECT_EQ(*read_integer_setting(conn(), "words"), 0);
  EXPECT_EQ(*read_integer_setting(conn(), "empty"), std::nullopt);
  EXPECT_EQ(*read_integer_setting(conn(), "missing"), std::nullopt);

  // A table that cannot be read: an error for the strict read, no value for the lenient one.
  ASSERT_TRUE(conn().exec("DROP TABLE app_settings;"));
  EXPECT_FALSE(read_setting(conn(), "set"));
  EXPECT_EQ(setting_if_readable(conn(), "set"), std::nullopt);
}

TEST_F(AppSettings, WritesReplaceAddsKeepAndRemoveDeletes) {
  ASSERT_TRUE(write_setting(conn(), "k", "1"));
  ASSERT_TRUE(write_setting(conn(), "k", "2"));
  ASSERT_TRUE(add_setting(conn(), "k", "3"));
  EXPECT_EQ(*read_setting(conn(), "k"), "2");
  ASSERT_TRUE(add_setting(conn(), "new", "4"));
  EXPECT_EQ(*read_setting(conn(), "new"), "4");
  ASSERT_TRUE(write_setting(conn(), "k", std::nullopt));
  // Counted in SQL because read_setting answers nullopt for a NULL value and for a missing row
  // alike.
  EXPECT_EQ(test::count(conn(), "SELECT COUNT(*) FROM app_settings WHERE key = 'k' AND value IS NULL"), 1);
  ASSERT_TRUE(remove_setting(conn(), "k"));
  EXPECT_EQ(test::count(conn(), "SELECT COUNT(*) FROM app_settings WHERE key = 'k'"), 0);
}

TEST_F(AppSettings, AnUnchangedValueIsNotWrittenAgain) {
  ASSERT_TRUE(write_setting(conn(), "k", "0"));
  ASSERT_TRUE(write_setting(conn(), "k", "0"));
  // The first write inserted a row; 0 here shows that the second, with the same value, touched
  // none.
  EXPECT_EQ(conn().changes(), 0);
  ASSERT_TRUE(write_setting(conn(), "k", "1"));
  EXPECT_EQ(conn().changes(), 1);
}

TEST_F(AppSettings, AListGrowsAtItsEndAndAValueThatIsNoListStartsANewOne) {
  ASSERT_TRUE(append_to_setting_list(conn(), "notes", "un"));
  ASSERT_TRUE(append_to_setting_list(conn(), "notes", "deux « ok »"));
  EXPECT_EQ(*read_setting(conn(), "notes"), R"(["un","deux « ok »"])");
  // One text is not JSON, the other is valid JSON but an object; both are dropped, leaving just
  // the new entry.
  for (const char* stored : {"pas du JSON", R"({"a":1})"}) {
    ASSERT_TRUE(write_setting(conn(), "other", stored));
    ASSERT_TRUE(append_to_setting_list(conn(), "other", "trois"));
    EXPECT_EQ(*read_setting(conn(), "other"), R"(["trois"])") << stored;
  }
}

}  // namespace
}  // namespace orv::db
