// Helpers of the backup, restore, health, repair and purge tests: the program on a copy of a
// freshly built database (shared with the parties tests), and looks at the files left behind.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "parties/parties_test_util.h"

namespace orv::test {

// The names of a folder's entries, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The client names a database file holds, by id, read on a connection of the test's own.
inline std::vector<std::string> clients_in(const std::filesystem::path& file) {
  auto conn = db::Connection::open_existing(file);
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto rows = conn->query_all("SELECT contact_name FROM clients ORDER BY id",
                              [](const db::Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(rows) << rows.error();
  return rows.value_or(std::vector<std::string>{});
}

}  // namespace orv::test
