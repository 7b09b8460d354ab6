// Helpers shared by the database tests: raw connections beside the program's, and dumps of what
// a database holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "schema/open.h"

namespace orv::test {

// A connection of the test's own to a database file (the program's one stays untouched).
inline db::Connection raw_open(const std::filesystem::path& file) {
  auto conn = db::Connection::open(file);
  EXPECT_TRUE(conn) << conn.error();
  return std::move(*conn);
}

// Opens the program's database on `dir`, failing the test when it does not open.
inline std::unique_ptr<DbState> start(const std::filesystem::path& dir) {
  auto opened = db::open_database(dir);
  EXPECT_TRUE(opened) << opened.error();
  return opened ? std::move(*opened) : nullptr;
}

inline std::vector<std::string> strings(db::Connection& conn, std::string_view sql) {
  auto rows = conn.query_all(sql, [](const db::Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(rows) << rows.error() << " in " << sql;
  return rows ? *rows : std::vector<std::string>{};
}

inline int64_t count(db::Connection& conn, std::string_view sql) {
  auto n = conn.query_value<int64_t>(sql);
  EXPECT_TRUE(n) << n.error() << " in " << sql;
  return n.value_or(-1);
}

// Every row of a table as one text per row (its quoted values joined by "|"), sorted.
inline std::vector<std::string> table_rows(db::Connection& conn, const std::string& table) {
  auto cols = strings(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  std::string expr;
  for (const auto& c : cols) expr += (expr.empty() ? "" : " || '|' || ") + ("COALESCE(quote(\"" + c + "\"),'')");
  return strings(conn, "SELECT " + expr + " FROM \"" + table + "\" ORDER BY 1");
}

// Schema objects (without SQLite's own) and the rows of every table.
struct Dump {
  std::vector<std::string> schema;
  std::map<std::string, std::vector<std::string>> rows;
};

inline Dump dump(const std::filesystem::path& file) {
  auto conn = raw_open(file);
  Dump d;
  d.schema = strings(conn,
                     "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || COALESCE(sql,'') FROM sqlite_master "
                     "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
  for (const auto& t : strings(conn, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    d.rows[t] = table_rows(conn, t);
  }
  return d;
}

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orv::test
