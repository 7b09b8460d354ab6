// Databases of earlier releases, built with SQL in the test, and the readings that compare them
// with a database the current program created.
//
// Tables that the start-up never alters are created with the schema script's own statements;
// tables of an older shape are written out here, each one being today's table without the
// columns that the migration and the start-up steps add.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/connection.h"
#include "schema/schema.h"
#include "support/app_fixture.h"

namespace orv::evo {

namespace fs = std::filesystem;

inline fs::path db_file(const fs::path& dir) { return dir / "orvanta.db"; }

// A connection of the test's own; any failure throws, which fails the test with the text.
inline db::Connection raw(const fs::path& dir) {
  auto conn = db::Connection::open(db_file(dir));
  if (!conn) throw std::runtime_error("open: " + conn.error());
  return std::move(*conn);
}

inline void exec(db::Connection& conn, std::string_view sql) {
  if (auto r = conn.exec(sql); !r) throw std::runtime_error(r.error() + " in " + std::string(sql));
}

inline std::vector<std::string> texts(db::Connection& conn, std::string_view sql) {
  auto rows = conn.query_all(sql, [](const db::Row& r) { return r.get<std::string>(0); });
  if (!rows) throw std::runtime_error(rows.error() + " in " + std::string(sql));
  return *rows;
}

inline int64_t number(db::Connection& conn, std::string_view sql) {
  auto n = conn.query_value<int64_t>(sql);
  if (!n) throw std::runtime_error(n.error() + " in " + std::string(sql));
  return *n;
}

inline std::vector<std::string> columns_of(db::Connection& conn, const std::string& table) {
  return texts(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

inline bool has_column(db::Connection& conn, const std::string& table, const std::string& column) {
  auto cols = columns_of(conn, table);
  return std::find(cols.begin(), cols.end(), column) != cols.end();
}

// The projection of a table on the given columns, one sorted text per row.
inline std::vector<std::string> projection(db::Connection& conn, const std::string& table,
                                           const std::vector<std::string>& cols) {
  std::string expr;
  for (const auto& c : cols) expr += (expr.empty() ? "" : " || '|' || ") + ("quote(\"" + c + "\")");
  return texts(conn, "SELECT " + expr + " FROM \"" + table + "\" ORDER BY 1");
}

// What the schema holds, in the terms the start-up promises: the column names of every table
// (their order and definitions may differ on an upgraded file), and every index and trigger with
// its statement.
struct Shape {
  std::map<std::string, std::set<std::string>> columns;
  std::map<std::string, std::string> indexes;
  std::map<std::string, std::string> triggers;
};

inline Shape shape_of(const fs::path& dir) {
  auto conn = raw(dir);
  Shape s;
  for (const auto& t : texts(conn, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")) {
    auto cols = columns_of(conn, t);
    s.columns[t] = std::set<std::string>(cols.begin(), cols.end());
  }
  for (const auto& line : texts(conn,
                                "SELECT type || char(1) || name || char(1) || sql FROM sqlite_master "
                                "WHERE type IN ('index','trigger') AND sql IS NOT NULL")) {
    auto a = line.find('\x01');
    auto b = line.find('\x01', a + 1);
    std::string type = line.substr(0, a);
    std::string name = line.substr(a + 1, b - a - 1);
    (type == "index" ? s.indexes : s.triggers)[name] = line.substr(b + 1);
  }
  return s;
}

// Everything a file holds: schema statements, every row of every table, and user_version.
inline std::vector<std::string> full_dump(const fs::path& dir) {
  auto conn = raw(dir);
  std::vector<std::string> out =
      texts(conn, "SELECT type || ' ' || name || ' ' || COALESCE(sql,'') FROM sqlite_master ORDER BY type, name");
  out.push_back("user_version " + std::to_string(number(conn, "PRAGMA user_version")));
  for (const auto& t : texts(conn, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    for (const auto& r : projection(conn, t, columns_of(conn, t))) out.push_back(t + ": " + r);
  }
  return out;
}

// The lines that only one of two dumps holds, for a readable failure message; empty when equal.
inline std::string dump_difference(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::multiset<std::string> a(before.begin(), before.end());
  std::multiset<std::string> b(after.begin(), after.end());
  std::string out;
  for (const auto& line : a)
    if (a.count(line) > b.count(line)) out += "- " + line + "\n";
  for (const auto& line : b)
    if (b.count(line) > a.count(line)) out += "+ " + line + "\n";
  return out;
}

// One start of the program on `dir`, as the shell makes it, with what it wrote to the error output.
struct StartResult {
  bool ready = false;
  std::string error;
  std::string log;
};

inline StartResult start_program(const fs::path& dir) {
  testing::internal::CaptureStderr();
  StartResult out;
  {
    test::TestApp app(dir);
    Json status = app.ok("get_startup_status");
    out.ready = status.value("databaseReady", false);
    if (status.contains("databaseError") && status["databaseError"].is_string()) {
      out.error = status["databaseError"].get<std::string>();
    }
  }
  out.log = testing::internal::GetCapturedStderr();
  return out;
}

// The shape of a database made by a first start on an empty folder.
inline const Shape& fresh_shape() {
  static const Shape shape = [] {
    test::TempDir dir;
    StartResult started = start_program(dir.path());
    EXPECT_TRUE(started.ready) << started.error;
    return shape_of(dir.path());
  }();
  return shape;
}

// The two timing lines, and nothing else, of a start whose database opened.
inline bool is_clean_start_log(const std::string& log) {
  static const std::regex re(
      "\\[Orvanta\\] migrations SQLite terminées en [0-9]+ ms\n"
      "\\[Orvanta\\] SQLite prête en [0-9]+ ms\n");
  return std::regex_match(log, re);
}

// Role grants as "role permission" texts.
inline std::set<std::string> grants(const fs::path& dir) {
  auto conn = raw(dir);
  auto list = texts(conn,
                    "SELECT r.code || ' ' || p.code FROM role_permissions rp JOIN roles r ON r.id = rp.role_id "
                    "JOIN permissions p ON p.id = rp.permission_id");
  return std::set<std::string>(list.begin(), list.end());
}

inline std::vector<std::string> without_grants(std::vector<std::string> dump) {
  std::erase_if(dump, [](const std::string& line) { return line.starts_with("role_permissions: "); });
  return dump;
}

// Starts the program again on a database that has been through one start, and expects nothing to
// change but the seed grants that select over permission rows which the first start added after
// them ("pos.view" and "data_health.view" for the read-only role, "clients.purge" for accounting);
// from the third start on, nothing at all.
inline void expect_restarts_change_nothing(const fs::path& dir) {
  const auto after_first = full_dump(dir);
  const auto grants_first = grants(dir);

  StartResult second = start_program(dir);
  ASSERT_TRUE(second.ready) << second.error;
  EXPECT_TRUE(is_clean_start_log(second.log)) << second.log;
  const auto after_second = full_dump(dir);
  EXPECT_EQ(dump_difference(without_grants(after_first), without_grants(after_second)), "");
  std::vector<std::string> added;
  for (const auto& g : grants(dir))
    if (!grants_first.contains(g)) added.push_back(g);
  EXPECT_THAT(added,
              ::testing::ElementsAre("accounting clients.purge", "readonly data_health.view", "readonly pos.view"));

  StartResult third = start_program(dir);
  ASSERT_TRUE(third.ready) << third.error;
  EXPECT_EQ(dump_difference(after_second, full_dump(dir)), "");
}

// Creates tables exactly as the schema script does (tables that no start-up step alters).
inline void create_as_script(db::Connection& conn, std::initializer_list<std::string_view> names) {
  auto batch = db::schema_statements(names);
  if (!batch) throw std::runtime_error(batch.error());
  exec(conn, *batch);
}

// ---- shapes of earlier releases

// Clients before the scope migration: the sync columns of the client start-up step are there.
inline constexpr std::string_view kClientsBeforeScope = R"sql(
CREATE TABLE clients (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  company_name TEXT, contact_name TEXT NOT NULL, address TEXT, phone TEXT, email TEXT,
  nif TEXT, nis TEXT, ai TEXT, rc TEXT, notes TEXT,
  external_key TEXT, remote_id TEXT, remote_source TEXT, merged_into_id INTEGER, archived_at TEXT,
  identity_key TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The oldest clients: nothing that links a client to the marketplace yet.
inline constexpr std::string_view kClientsOldest = R"sql(
CREATE TABLE clients (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  company_name TEXT, contact_name TEXT NOT NULL, address TEXT, phone TEXT, email TEXT,
  nif TEXT, nis TEXT, ai TEXT, rc TEXT, notes TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The other tables of an old release, each without the columns that later releases added.
inline constexpr std::string_view kOldReleaseTables = R"sql(
CREATE TABLE company (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL, contact_name TEXT, address TEXT, phone TEXT, email TEXT,
  nin TEXT, nif TEXT, nis TEXT, ai TEXT, rc TEXT,
  fiscal_regime TEXT NOT NULL DEFAULT 'ifu' CHECK (fiscal_regime IN ('ifu', 'real')),
  logo_path TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE tax_rates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  rate REAL NOT NULL, label TEXT NOT NULL, is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  reference TEXT, designation TEXT NOT NULL,
  unit_price_ht REAL NOT NULL DEFAULT 0, unit TEXT NOT NULL DEFAULT 'u', tax_rate REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_type TEXT NOT NULL CHECK (doc_type IN ('invoice', 'quote')),
  number TEXT NOT NULL UNIQUE,
  client_id INTEGER NOT NULL,
  issue_date TEXT NOT NULL, due_date TEXT,
  status TEXT NOT NULL DEFAULT 'draft',
  subtotal_ht REAL NOT NULL DEFAULT 0, tax_total REAL NOT NULL DEFAULT 0, total_ttc REAL NOT NULL DEFAULT 0,
  notes TEXT,
  converted_to INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (client_id) REFERENCES clients(id) ON DELETE RESTRICT,
  FOREIGN KEY (converted_to) REFERENCES documents(id) ON DELETE SET NULL
);
CREATE TABLE document_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  designation TEXT NOT NULL,
  quantity REAL NOT NULL DEFAULT 1, unit_price_ht REAL NOT NULL DEFAULT 0, tax_rate REAL NOT NULL DEFAULT 0,
  line_total_ht REAL NOT NULL DEFAULT 0, line_total_ttc REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE CASCADE
);
CREATE TABLE delivery_notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  number TEXT NOT NULL UNIQUE,
  client_id INTEGER NOT NULL,
  issue_date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'delivered')),
  notes TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (client_id) REFERENCES clients(id) ON DELETE RESTRICT
);
CREATE TABLE expenses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  designation TEXT NOT NULL, reference TEXT, supplier TEXT,
  category TEXT NOT NULL, expense_date TEXT NOT NULL, due_date TEXT, payment_date TEXT, payment_method TEXT,
  status TEXT NOT NULL DEFAULT 'unpaid' CHECK (status IN ('draft', 'unpaid', 'paid')),
  amount_ht REAL NOT NULL DEFAULT 0, tax_rate REAL NOT NULL DEFAULT 0, tax_amount REAL NOT NULL DEFAULT 0,
  amount_ttc REAL NOT NULL DEFAULT 0,
  notes TEXT, deleted_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_type TEXT NOT NULL CHECK (document_type IN ('invoice', 'expense')),
  document_id INTEGER NOT NULL,
  payment_date TEXT NOT NULL,
  amount REAL NOT NULL CHECK (amount > 0),
  currency_code TEXT NOT NULL DEFAULT 'DZD',
  treasury_account_id INTEGER NOT NULL,
  payment_method TEXT NOT NULL DEFAULT 'bank_transfer',
  reference TEXT, notes TEXT,
  status TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('draft', 'posted', 'cancelled')),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE stock_movement_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  movement_id INTEGER NOT NULL, item_id INTEGER NOT NULL,
  quantity REAL NOT NULL, lot_number TEXT, serial_number TEXT, unit_cost REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (movement_id) REFERENCES stock_movements(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT
);
CREATE TABLE pos_sale_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL, item_id INTEGER NOT NULL,
  designation TEXT NOT NULL, sku TEXT,
  quantity REAL NOT NULL CHECK (quantity > 0),
  unit_price_ht REAL NOT NULL DEFAULT 0, tax_rate REAL NOT NULL DEFAULT 0,
  line_total_ht REAL NOT NULL DEFAULT 0, line_total_ttc REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (sale_id) REFERENCES pos_sales(id) ON DELETE CASCADE,
  FOREIGN KEY (item_id) REFERENCES items(id) ON DELETE RESTRICT
);
CREATE TABLE sync_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_type TEXT NOT NULL, local_id INTEGER NOT NULL,
  operation TEXT NOT NULL CHECK (operation IN ('upsert', 'delete')),
  updated_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'sent', 'conflict', 'failed')),
  last_error TEXT,
  sync_id TEXT NOT NULL UNIQUE,
  created_at TEXT DEFAULT (datetime('now'))
);
)sql";

// The tables of the purchases, variants, parts catalogue and marketplace orders, which an old
// release may lack altogether.
inline void create_later_tables(db::Connection& conn) {
  create_as_script(conn,
                   {"item_variants", "idx_item_variants_sku", "variant_stock_items", "part_catalog_categories",
                    "part_catalog_items", "part_catalog_item_translations", "part_catalog_aliases", "seller_part_names",
                    "marketplace_orders", "marketplace_order_lines", "marketplace_invoices", "suppliers",
                    "supplier_purchase_orders", "supplier_purchase_order_lines", "supplier_purchase_receipts",
                    "supplier_purchase_receipt_lines", "supplier_invoices", "supplier_invoice_payments"});
}

// The tables that every fixture shares besides clients and the old-release tables.
inline void create_sync_tables(db::Connection& conn) { create_as_script(conn, {"sync_runtime", "remote_mappings"}); }

}  // namespace orv::evo
