#include "schema/schema_objects.h"

#include <gtest/gtest.h>

namespace orv::db {
namespace {

// What SQLite stores for a created trigger (no "IF NOT EXISTS", no final ";", the blanks as
// written) compares equal to the program's statement; a change of a word, of a quoted text's
// blanks, of the table or of the kind does not.
TEST(SameDefinition, IgnoresOnlyBlanksOutsideQuotesIfNotExistsAndTheFinalSemicolon) {
  constexpr std::string_view wanted =
      "CREATE TRIGGER IF NOT EXISTS t_ins AFTER INSERT ON clients\n"
      "WHEN 1 <> '1'\nBEGIN\n  INSERT INTO q(a) VALUES('x  y');\nEND;";
  struct Case {
    std::string_view stored;
    bool same;
  };
  const Case cases[] = {
      {"CREATE TRIGGER t_ins AFTER INSERT ON clients\nWHEN 1 <> '1'\nBEGIN\n  INSERT INTO q(a) VALUES('x  y');\nEND",
       true},
      {"CREATE TRIGGER t_ins   AFTER INSERT ON clients WHEN 1 <> '1' BEGIN INSERT INTO q(a) VALUES('x  y'); END", true},
      {"create trigger if not exists t_ins AFTER INSERT ON clients WHEN 1 <> '1' BEGIN INSERT INTO q(a) VALUES('x  "
       "y'); "
       "END;",
       false},  // the keywords' case is part of the text SQLite stores
      {"CREATE TRIGGER t_ins AFTER INSERT ON clients WHEN 1 <> '1' BEGIN INSERT INTO q(a) VALUES('x y'); END", false},
      {"CREATE TRIGGER t_ins AFTER INSERT ON items WHEN 1 <> '1' BEGIN INSERT INTO q(a) VALUES('x  y'); END", false},
      {"CREATE TRIGGER t_ins AFTER UPDATE ON clients WHEN 1 <> '1' BEGIN INSERT INTO q(a) VALUES('x  y'); END", false},
      {"CREATE TRIGGER t_ins AFTER INSERT ON clients BEGIN INSERT INTO q(a) VALUES('x  y'); END", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_definition(c.stored, wanted), c.same) << c.stored;
  EXPECT_EQ(normalised_definition("CREATE UNIQUE INDEX IF NOT EXISTS ix ON t(a);"), "CREATE UNIQUE INDEX ix ON t(a)");
  EXPECT_EQ(normalised_definition("CREATE INDEX ix ON t(a)"), "CREATE INDEX ix ON t(a)");
}

}  // namespace
}  // namespace orv::db
