// A shop of an earlier release at a size where the journal of one statement outgrows what SQLite
// keeps in memory (several MiB of clients and of documents): the first start upgrades it, and the
// repair and the purge of its client file run through on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evolution_support.h"

namespace orv::evo {
namespace {

constexpr int kClients = 3000;
constexpr int kDocuments = 3000;

// Every client mapped to the marketplace (the scope migration rewrites each of them) and every
// document issued (the stock marking rewrites each of them), each row about 2 KiB.
void build_large_earlier_shop(db::Connection& conn) {
  exec(conn, kClientsOldest);
  exec(conn, kOldReleaseTables);
  create_sync_tables(conn);
  create_later_tables(conn);
  exec(conn, "BEGIN");
  exec(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kClients) +
                 ") INSERT INTO clients(id, contact_name, phone, notes) "
                 "SELECT i, 'Client ' || i, printf('0550 %06d', i), replace(hex(zeroblob(1000)), '0', 'n') FROM n");
  exec(conn,
       "INSERT INTO remote_mappings(entity_type, local_id, remote_id) "
       "SELECT 'client', id, 'web:' || id FROM clients");
  exec(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kDocuments) +
                 ") INSERT INTO documents(id, doc_type, number, client_id, issue_date, status, total_ttc, notes) "
                 "SELECT i, 'invoice', printf('FAC-%06d', i), 1 + i % " +
                 std::to_string(kClients) +
                 ", '2025-03-01', CASE WHEN i % 10 = 0 THEN 'draft' ELSE 'paid' END, 1190, "
                 "replace(hex(zeroblob(1000)), '0', 'd') "
                 "FROM n");
  exec(conn, "COMMIT");
}

TEST(EarlierShop, ALargeShopOfAnEarlierReleaseOpensAndItsClientFileIsRepairedAndPurged) {
  test::TempDir dir;
  {
    auto conn = raw(dir.path());
    build_large_earlier_shop(conn);
  }
  StartResult first = start_program(dir.path());
  ASSERT_TRUE(first.ready) << first.error;
  {
    auto conn = raw(dir.path());
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM clients WHERE client_scope = 'web'"), kClients);
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM documents WHERE stock_applied = 1"), kDocuments * 9 / 10);
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sync_queue"), 0);
    // What an earlier synchronisation did to such a shop: its web clients archived.
    exec(conn, "UPDATE sync_runtime SET value = '1' WHERE key = 'suppress_outbox'");
    exec(conn, "UPDATE clients SET archived_at = '2026-01-01 00:00:00' WHERE is_system = 0");
    exec(conn, "UPDATE sync_runtime SET value = '0' WHERE key = 'suppress_outbox'");
  }

  test::TestApp app(dir.path());
  const Json repaired = app.ok("repair_client_sync_incident", {{"preview", false}});
  EXPECT_EQ(repaired["restoredClients"], kClients);
  const Json purged = app.ok("purge_all_clients");
  EXPECT_EQ(purged["clientsDeleted"], kClients);
  EXPECT_EQ(purged["documentsPreserved"], kDocuments);
  auto conn = raw(dir.path());
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM clients WHERE is_system = 0"), 0);
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM documents"), kDocuments);
}

}  // namespace
}  // namespace orv::evo
