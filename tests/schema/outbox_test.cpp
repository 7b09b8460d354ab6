// The outbox triggers in the form every start leaves them, driven through the program's own
// connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_test_util.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

using test::count;
using test::strings;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Gives each test a database of its own, started in a temporary directory, and keeps its lock from
// SetUp until the fixture is destroyed. Members are destroyed in reverse order of declaration, so
// guard_ releases the lock before db_ goes away, and the directory goes last. Keep that order when
// adding members.
class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::start(dir_.path());
    // A fatal failure here makes GoogleTest skip the test body, so no test reaches conn() with
    // guard_ still empty.
    ASSERT_TRUE(db_);
    auto guard = db_->lock();
    ASSERT_TRUE(guard);
    guard_.emplace(std::move(*guard));
    // Rows the writes below refer to, queued and then forgotten.
    exec(R"(
      INSERT INTO clients (id, contact_name) VALUES (1, 'Client');
      INSERT INTO suppliers (id, company_name) VALUES (1, 'Fournisseur');
      INSERT INTO supplier_purchase_orders (id, supplier_id, number, order_date) VALUES (1, 1, 'BC1', '2026-01-01');
      INSERT INTO supplier_invoices (id, supplier_id, number, issue_date) VALUES (1, 1, 'FF1', '2026-01-01');
      DELETE FROM sync_queue;
    )");
  }

  db::Connection& conn() { return **guard_; }
  // ASSERT_TRUE returns from this helper only, not from the test that called it: after a failed
  // statement the test is marked failed but runs on, so later mismatches may just be consequences
  // of the first one.
  void exec(const std::string& sql) { ASSERT_TRUE(conn().exec(sql)) << sql; }
  // Changes an existing row only. If the suppress_outbox key is absent, the UPDATE succeeds and
  // touches nothing.
  void set_switch(const std::string& value) {
    exec("UPDATE sync_runtime SET value='" + value + "' WHERE key='suppress_outbox'");
  }
  // entity_type|local_id|operation|status of every queue row, oldest first.
  std::vector<std::string> queue() {
    return strings(
        conn(),
        "SELECT entity_type || '|' || local_id || '|' || operation || '|' || status FROM sync_queue ORDER BY id");
  }

  test::TempDir dir_;
  std::unique_ptr<DbState> db_;
  std::optional<DbState::Guard> guard_;
};

struct Write {
  const char* what;
  const char* sql;
  const char* queued;  // the row it queues while the outbox is on
  bool always;         // also queued while the outbox is switched off
};

// Id 50 stays clear of the parent rows that SetUp creates with id 1, which the documents, receipts
// and payments here refer to. Warehouse 1 is not created by SetUp, so it has to exist once the
// database has started. Quotes and invoices share the documents table, and doc_type decides the
// entity type that is queued.
const Write kInserts[] = {
    {"supplier", "INSERT INTO suppliers (id, company_name) VALUES (50, 'F')", "supplier|50|upsert|pending", true},
    {"expense",
     "INSERT INTO expenses (id, designation, category, expense_date) VALUES (50, 'Loyer', 'charges', '2026-01-05')",
     "expense|50|upsert|pending", true},
    {"stock movement",
     "INSERT INTO stock_movements (id, reference, movement_type, warehouse_id, movement_date) VALUES (50, 'MV1', "
     "'entry', 1, '2026-01-05')",
     "stock_movement|50|upsert|pending", true},
    {"client", "INSERT INTO clients (id, contact_name) VALUES (50, 'C')", "client|50|upsert|pending", false},
    {"product", "INSERT INTO items (id, designation) VALUES (50, 'Filtre')", "item|50|upsert|pending", false},
    {"quote",
     "INSERT INTO documents (id, doc_type, number, client_id, issue_date) VALUES (50, 'quote', 'DEV1', 1, "
     "'2026-01-05')",
     "quote|50|upsert|pending", false},
    {"invoice",
     "INSERT INTO documents (id, doc_type, number, client_id, issue_date) VALUES (50, 'invoice', 'FAC1', 1, "
     "'2026-01-05')",
     "invoice|50|upsert|pending", false},
    {"purchase order",
     "INSERT INTO supplier_purchase_orders (id, supplier_id, number, order_date) VALUES (50, 1, 'BC2', '2026-01-05')",
     "purchase_order|50|upsert|pending", false},
    {"receipt",
     "INSERT INTO supplier_purchase_receipts (id, purchase_order_id, number, received_at) VALUES (50, 1, 'BR1', "
     "'2026-01-05')",
     "purchase_receipt|50|upsert|pending", false},
    {"supplier invoice",
     "INSERT INTO supplier_invoices (id, supplier_id, number, issue_date) VALUES (50, 1, 'FF2', '2026-01-05')",
     "supplier_invoice|50|upsert|pending", false},
    {"supplier payment",
     "INSERT INTO supplier_invoice_payments (id, supplier_invoice_id, amount, paid_at) VALUES (50, 1, 10, "
     "'2026-01-05')",
     "supplier_payment|50|upsert|pending", false},
};

TEST_F(OutboxTest, WritesAreQueuedAndTheSwitchSilencesAllButSuppliersExpensesAndStock) {
  for (const char* value : {"1", "0"}) {
    for (const Write& w : kInserts) {
      // The transaction opens before the switch is set, so the rollback undoes the switch, the
      // write and its queue row together. That is what lets id 50 be used again when the second
      // value is tried.
      auto tx = db::Transaction::begin(conn());
      ASSERT_TRUE(tx);
      set_switch(value);
      exec(w.sql);
      // With the switch at 1, the client insert expects an empty queue while the supplier insert
      // still expects its row. With the switch at 0, both expect one.
      const bool queued = std::string(value) == "0" || w.always;
      EXPECT_EQ(queue(), queued ? std::vector<std::string>{w.queued} : std::vector<std::string>{})
          << w.what << " with the switch at " << value;
      // Undone, so that every write starts from the same state.
      ASSERT_TRUE(tx->rollback());
    }
  }
}

TEST_F(OutboxTest, OnlyTheValueOneSwitchesTheOutboxOff) {
  int id = 100;
  // The changes build on one another, so the DELETE has to come last: after it there is no row
  // left to update. It covers the missing setting, which counts as the outbox being on. Each pass
  // inserts one item, with ids 101 to 104, hence the count of 4.
  for (const char* change : {"UPDATE sync_runtime SET value='0'", "UPDATE sync_runtime SET value='true'",
                             "UPDATE sync_runtime SET value=''", "DELETE FROM sync_runtime"}) {
    exec(change);
    exec("INSERT INTO items (id, designation) VALUES (" + std::to_string(++id) + ", 'x')");
  }
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM sync_queue WHERE entity_type='item'"), 4);
}

TEST_F(OutboxTest, UpdatesAndDeletesQueueOneRowPerRowTouched) {
  // Assigning designation to itself still queues items 10 and 11, since a row counts as touched
  // even when its value stays the same. The next update queues item 10 again instead of merging
  // with its waiting row. That makes three item rows, then one each for the expense update, the
  // stock movement update and the two deletes: seven in all.
  exec(R"(
    INSERT INTO items (id, designation) VALUES (10, 'A'), (11, 'B');
    INSERT INTO expenses (id, designation, category, expense_date) VALUES (10, 'E', 'other', '2026-01-01');
    INSERT INTO stock_movements (id, reference, movement_type, warehouse_id, movement_date, created_at)
      VALUES (10, 'MV10', 'entry', 1, '2026-01-01', '2026-01-01 08:00:00');
    INSERT INTO suppliers (id, company_name) VALUES (60, 'Ancien');
    DELETE FROM sync_queue;
    UPDATE items SET designation = designation;
    UPDATE items SET unit_price_ht = 5 WHERE id = 10;
    UPDATE expenses SET notes = 'n', updated_at = '2026-02-02 10:00:00';
    UPDATE stock_movements SET notes = 'n';
    DELETE FROM expenses;
    DELETE FROM suppliers WHERE id = 60;
  )");
  EXPECT_THAT(queue(), ElementsAreArray({"item|10|upsert|pending", "item|11|upsert|pending", "item|10|upsert|pending",
                                         "expense|10|upsert|pending", "stock_movement|10|upsert|pending",
                                         "expense|10|delete|pending", "supplier|60|delete|pending"}));
  // Stock movements have no updated_at: their upsert carries created_at.
  EXPECT_THAT(strings(conn(),
                      "SELECT updated_at FROM sync_queue WHERE entity_type IN ('expense','stock_movement') "
                      "AND operation='upsert' ORDER BY id"),
              ElementsAre("2026-02-02 10:00:00", "2026-01-01 08:00:00"));
  // The GLOB pattern matches an id holding any character outside 0-9 and a-f, so NOT GLOB keeps
  // purely lowercase hexadecimal ones. Counting distinct values also proves that none of the seven
  // rows shares its id.
  EXPECT_EQ(count(conn(),
                  "SELECT COUNT(DISTINCT sync_id) FROM sync_queue WHERE length(sync_id) = 32 "
                  "AND sync_id NOT GLOB '*[^0-9a-f]*'"),
            7);
}

TEST_F(OutboxTest, ARefusedDeleteLeavesNoQueueRow) {
  exec(
      "INSERT INTO items (id, designation) VALUES (20, 'P'); INSERT INTO stock_items (warehouse_id, item_id) VALUES "
      "(1, 20);"
      " DELETE FROM sync_queue;");
  // Goes through run() directly because the exec() helper would fail the test on the expected
  // error. The stock_items row still refers to item 20, and SQLite undoes the whole refused
  // statement, including what its triggers wrote.
  auto refused = conn().run("DELETE FROM items WHERE id = 20");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "FOREIGN KEY constraint failed");
  EXPECT_THAT(queue(), ElementsAre());
}

// A client keeps at most one waiting upsert: later writes refresh it instead of adding rows.
TEST_F(OutboxTest, ClientWritesReArmTheirWaitingUpsert) {
  exec("INSERT INTO clients (id, contact_name, updated_at) VALUES (7, 'Ali', '2026-03-01 10:00:00')");
  EXPECT_THAT(queue(), ElementsAre("client|7|upsert|pending"));
  // Holds the row id and sync id as "id|sync_id", the same prefix that the later reading starts
  // with, so the two can be compared as text.
  const auto first = strings(conn(), "SELECT id || '|' || sync_id FROM sync_queue").at(0);

  exec("UPDATE clients SET notes = 'a', updated_at = '2026-03-02 10:00:00' WHERE id = 7");
  exec("UPDATE clients SET notes = 'b', updated_at = '2026-03-03 10:00:00' WHERE id = 7");
  EXPECT_THAT(queue(), ElementsAre("client|7|upsert|pending"));
  const auto after = strings(conn(), "SELECT id || '|' || sync_id || '|' || updated_at FROM sync_queue").at(0);
  EXPECT_EQ(after.substr(0, after.find('|')), first.substr(0, first.find('|')));  // the same row
  // Cuts the later text to the length of the first one, dropping updated_at. As the row ids were
  // just found equal, a difference here can only come from the sync id.
  EXPECT_NE(after.substr(0, first.size()), first);                                // with a new sync id
  EXPECT_THAT(after, testing::EndsWith("|2026-03-03 10:00:00"));

  // A failed upsert becomes pending again, its error cleared and its attempts kept.
  exec("UPDATE sync_queue SET status='failed', last_error='refusé', attempts=3, next_attempt_at='2026-04-01'");
  exec("UPDATE clients SET notes = 'c' WHERE id = 7");
  // The retry time is kept as well: the new write does not bring the next attempt forward.
  EXPECT_THAT(strings(conn(),
                      "SELECT status || '|' || COALESCE(last_error,'-') || '|' || attempts || '|' || next_attempt_at "
                      "FROM sync_queue"),
              ElementsAre("pending|-|3|2026-04-01"));

  // Sent and conflict rows are history: a new upsert is added beside them.
  exec("UPDATE sync_queue SET status='sent'");
  exec("UPDATE clients SET notes = 'd' WHERE id = 7");
  // Only the row queued by the previous update is pending, so the sent one keeps its status and
  // the queue then holds one of each.
  exec("UPDATE sync_queue SET status='conflict' WHERE status='pending'");
  exec("UPDATE clients SET notes = 'e' WHERE id = 7");
  EXPECT_THAT(queue(), ElementsAre("client|7|upsert|sent", "client|7|upsert|conflict", "client|7|upsert|pending"));

  // Deleting the client adds its delete beside the waiting upsert; local and web clients alike.
  exec(
      "INSERT INTO clients (id, contact_name, client_scope) VALUES (8, 'Web', 'web'); DELETE FROM clients WHERE id IN "
      "(7, 8);");
  EXPECT_THAT(queue(), ElementsAre("client|7|upsert|sent", "client|7|upsert|conflict", "client|7|upsert|pending",
                                   "client|8|upsert|pending", "client|7|delete|pending", "client|8|delete|pending"));
}

TEST_F(OutboxTest, ClientWritesQueueNothingWhileTheOutboxIsOff) {
  // Covers insert, update and delete, where the table of inserts above covers only the first. The
  // update has no WHERE, so it touches client 1 from SetUp as well as client 9.
  set_switch("1");
  exec(
      "INSERT INTO clients (id, contact_name) VALUES (9, 'X'); UPDATE clients SET notes='n'; DELETE FROM clients WHERE "
      "id = 9;");
  EXPECT_THAT(queue(), ElementsAre());
}

// The lookups of a record's waiting entries (the triggers' and the pull's) find them by index, not
// by reading the whole outbox, which keeps 30 days of sent rows.
TEST_F(OutboxTest, ARecordsWaitingEntriesAreFoundByIndex) {
  for (const char* lookup :
       {"SELECT 1 FROM sync_queue WHERE entity_type='client' AND local_id=7 AND operation='upsert' AND status IN "
        "('pending','failed')",
        "SELECT EXISTS(SELECT 1 FROM sync_queue WHERE entity_type='item' AND local_id=7 AND status IN "
        "('pending','failed'))"}) {
    // EXPLAIN QUERY PLAN describes how SQLite would run the lookup without running it, so the
    // queue needs no rows. The description is the fourth column, index 3.
    auto st = conn().prepare(std::string("EXPLAIN QUERY PLAN ") + lookup);
    ASSERT_TRUE(st) << st.error();
    std::string details;
    while (true) {
      // A step can fail, or succeed with false once the rows are exhausted, so the error is
      // checked before the value.
      auto more = st->step();
      ASSERT_TRUE(more) << more.error();
      if (!*more) break;
      details += st->row().get<std::string>(3).value_or("") + "; ";
    }
    // Both columns must be matched through the index; one that narrowed by entity_type alone would
    // not pass. The searched text leaves the parenthesis open, so a plan that goes on to use
    // further index columns is accepted too.
    EXPECT_NE(details.find("INDEX idx_sync_queue_entity (entity_type=? AND local_id=?"), std::string::npos) << lookup << " : " << details;
  }
}

}  // namespace
}  // namespace orv
