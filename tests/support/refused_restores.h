// Database files that pass every check of a backup file yet cannot become the live database,
// shared by the restore and start-up tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/connection.h"

namespace orv::test {

namespace detail {
inline void exec_on(const std::filesystem::path& file, std::string_view sql) {
  auto conn = db::Connection::open(file);
  ASSERT_TRUE(conn) << conn.error();
  auto done = conn->exec(sql);
  ASSERT_TRUE(done) << done.error();
}
}  // namespace detail

// A file of another program that merely has tables under the four names a backup must hold.
// The schema work stops on it: "no such column: doc_type".
inline void write_foreign_tables(const std::filesystem::path& file) {
  detail::exec_on(file,
                  "CREATE TABLE clients (id INTEGER PRIMARY KEY, nom TEXT);"
                  "CREATE TABLE documents (id INTEGER PRIMARY KEY, titre TEXT);"
                  "CREATE TABLE items (id INTEGER PRIMARY KEY, libelle TEXT);"
                  "CREATE TABLE app_settings (cle TEXT PRIMARY KEY, valeur TEXT);"
                  "INSERT INTO clients (nom) VALUES ('Client étranger');");
}

// Turns a database of this program into one without the unique SKU index and with one SKU on two
// products: the schema work's index creation refuses it ("UNIQUE constraint failed:
// item_variants.sku").
inline void share_one_sku(const std::filesystem::path& file) {
  detail::exec_on(file,
                  "DROP INDEX idx_item_variants_sku;"
                  "INSERT INTO items (id, designation) VALUES (9001, 'Filtre A'), (9002, 'Filtre B');"
                  "INSERT INTO item_variants (item_id, sku) VALUES (9001, 'SKU-DOUBLE'), (9002, 'SKU-DOUBLE');");
}

// Overwrites the page in the middle of a database file, as a disk fault does.
inline void overwrite_middle_page(const std::filesystem::path& file) {
  constexpr std::streamoff kPage = 4096;
  const auto size = static_cast<std::streamoff>(std::filesystem::file_size(file));
  ASSERT_GE(size, 3 * kPage);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  f.seekp((size / kPage / 2) * kPage);
  const std::string garbage(static_cast<size_t>(kPage), '\x5a');
  f.write(garbage.data(), kPage);
  ASSERT_TRUE(f);
}

}  // namespace orv::test
