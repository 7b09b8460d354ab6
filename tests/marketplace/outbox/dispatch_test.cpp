// The dispatch rules of build_outbox_payload, and the triggers that fill the outbox it reads.
#include <gmock/gmock.h>

#include "outbox_fixture.h"

namespace orv {
namespace {

using ::testing::ElementsAreArray;

// Checks which payload build_outbox_payload gives for each entity type and operation, then what
// the SQLite triggers write to sync_queue. The dispatch tests load one row with id 1 per source
// table and go through kOutboxEntityTypes. The trigger test is driven by kSources: for each
// source, with the suppress_outbox switch at 0 and at 1, it inserts, updates and deletes a row
// with id 9 and compares the whole queue with a list built up step by step. Each pass sits in a
// savepoint that is rolled back, so passes share the connection but not their rows.
class OutboxDispatchTest : public test::OutboxFixture {};

// One row with id 1 in every source table.
constexpr const char* kOneOfEach = R"(
  INSERT INTO items (id, designation) VALUES (1, 'P');
  INSERT INTO clients (id, contact_name) VALUES (1, 'C');
  INSERT INTO suppliers (id, company_name) VALUES (1, 'F');
  INSERT INTO documents (id, doc_type, number, client_id, issue_date) VALUES (1, 'invoice', 'F1', 1, '2026-01-01');
  INSERT INTO expenses (id, designation, category, expense_date) VALUES (1, 'E', 'autre', '2026-01-01');
  INSERT INTO stock_movements (id, reference, movement_type, warehouse_id, movement_date)
    VALUES (1, 'MV', 'entry', 1, '2026-01-01');
  INSERT INTO pos_sales (id, sale_number, session_id, cashier_user_id, warehouse_id, client_id, status,
                         payment_status) VALUES (1, 'V1', 1, 1, 1, 1, 'completed', 'paid');
  INSERT INTO supplier_purchase_orders (id, supplier_id, number, order_date) VALUES (1, 1, 'BC', '2026-01-01');
  INSERT INTO supplier_purchase_receipts (id, purchase_order_id, number, received_at) VALUES (1, 1, 'BR', 'x');
  INSERT INTO supplier_invoices (id, supplier_id, number, issue_date) VALUES (1, 1, 'FF', '2026-01-01');
  INSERT INTO supplier_invoice_payments (id, supplier_invoice_id, amount, paid_at) VALUES (1, 1, 5, 'x');
)";

// A delete needs no record content, so its payload is the empty object even while the row still
// exists. An unknown type gives the same empty object, not an error.
TEST_F(OutboxDispatchTest, DeletesAndUnknownTypesGiveTheEmptyObject) {
  exec(kOneOfEach);
  for (std::string_view type : kOutboxEntityTypes) {
    EXPECT_EQ(payload(type, 1, "delete"), "{}") << type;
    // A failure's text starts with "error: ", so looking at the first character rules it out. A
    // type added to kOutboxEntityTypes without a row in kOneOfEach fails here.
    EXPECT_EQ(payload(type, 1).front(), '{') << type;
    EXPECT_NE(payload(type, 1), "{}") << type;
    // Only the exact word deletes: any other operation builds the record.
    EXPECT_EQ(payload(type, 1, "Delete"), payload(type, 1)) << type;
  }
  // Near misses of real names: another case, a stray space, a hyphen for an underscore, a plural.
  // The match is exact, with no trimming or folding.
  for (const char* type : {"customer", "Item", "ITEM", "", "item ", " client", "stock-movement", "quotes"}) {
    EXPECT_EQ(payload(type, 1), "{}") << '"' << type << '"';
    EXPECT_EQ(payload(type, 1, "delete"), "{}") << '"' << type << '"';
  }
  // The view is five bytes long and includes the NUL. A comparison that stopped at the NUL would
  // take it for "item" and build the record of row 1.
  EXPECT_EQ(payload(std::string_view("item\0", 5), 1), "{}");
}

// Id 2 is in none of the tables kOneOfEach fills. An upsert whose row has gone must fail, while a
// delete succeeds because it does not depend on the row.
TEST_F(OutboxDispatchTest, AVanishedRecordFailsWhateverItsType) {
  exec(kOneOfEach);
  for (std::string_view type : kOutboxEntityTypes) {
    EXPECT_EQ(payload(type, 2), "error: Query returned no rows") << type;
    EXPECT_EQ(payload(type, 2, "delete"), "{}") << type;
  }
}

// ---- the triggers, against the outbox's entity table

constexpr const char* kCreated = "2026-01-01 01:00:00";
// Differs from kCreated, so an entry shows which column its time came from, and both lie far from
// the present, so neither can be read as "now".
constexpr const char* kUpdated = "2026-01-03 03:00:00";

// One table's expected trigger behaviour. A null update means the update step is skipped and
// update_at is not read.
struct Source {
  // A label for traces that starts with the table's name. The two documents entries add the
  // document type in brackets, which is cut off before the name goes into SQL.
  const char* table;
  const char* entity_type;
  const char* insert;     // a row with id 9 created at kCreated
  const char* update;     // an update of it that sets updated_at to kUpdated where the table has one
  const char* update_at;  // the change time its update entry carries
  bool deletes;           // the table has a delete trigger
  // When true, suppress_outbox at 1 keeps the table's triggers from queueing; when false, they
  // queue whatever the switch says.
  bool obeys_switch;
};

const Source kSources[] = {
    {"items", "item", "INSERT INTO items (id, designation, created_at) VALUES (9, 'P', '2026-01-01 01:00:00')",
     "UPDATE items SET updated_at = '2026-01-03 03:00:00' WHERE id = 9", kUpdated, true, true},
    {"clients", "client", "INSERT INTO clients (id, contact_name, created_at) VALUES (9, 'C', '2026-01-01 01:00:00')",
     "UPDATE clients SET updated_at = '2026-01-03 03:00:00' WHERE id = 9", kUpdated, true, true},
    {"suppliers", "supplier",
     "INSERT INTO suppliers (id, company_name, created_at) VALUES (9, 'F', '2026-01-01 01:00:00')",
     "UPDATE suppliers SET updated_at = '2026-01-03 03:00:00' WHERE id = 9", kUpdated, true, false},
    {"documents (quote)", "quote",
     "INSERT INTO documents (id, doc_type, number, client_id, issue_date, created_at) "
     "VALUES (9, 'quote', 'D9', 1, 'x', '2026-01-01 01:00:00')",
     "UPDATE documents SET updated_at = '2026-01-03 03:00:00' WHERE id = 9", kUpdated, false, true},
    {"documents (invoice)", "invoice",
     "INSERT INTO documents (id, doc_type, number, client_id, issue_date, created_at) "
     "VALUES (9, 'invoice', 'F9', 1, 'x', '2026-01-01 01:00:00')",
     "UPDATE documents SET updated_at = '2026-01-03 03:00:00' WHERE id = 9", kUpdated, false, true},
    {"expenses", "expense",
     "INSERT INTO expenses (id, designation, category, expense_date, created_at) "
     "VALUES (9, 'E', 'autre', 'x', '2026-01-01 01:00:00')",
     "UPDATE expenses SET updated_at = '2026-01-03 03:00:00' WHERE id = 9", kUpdated, true, false},
    // No updated_at column: an update carries the movement's creation time.
    {"stock_movements", "stock_movement",
     "INSERT INTO stock_movements (id, reference, movement_type, warehouse_id, movement_date, created_at) "
     "VALUES (9, 'MV9', 'entry', 1, 'x', '2026-01-01 01:00:00')",
     "UPDATE stock_movements SET notes = 'n' WHERE id = 9", kCreated, true, false},
    {"supplier_purchase_orders", "purchase_order",
     "INSERT INTO supplier_purchase_orders (id, supplier_id, number, order_date, created_at) "
     "VALUES (9, 1, 'BC9', 'x', '2026-01-01 01:00:00')",
     "UPDATE supplier_purchase_orders SET updated_at = '2026-01-03 03:00:00' WHERE id = 9", kUpdated, false, true},
    {"supplier_purchase_receipts", "purchase_receipt",
     "INSERT INTO supplier_purchase_receipts (id, purchase_order_id, number, received_at, created_at) "
     "VALUES (9, 1, 'BR9', 'x', '2026-01-01 01:00:00')",
     nullptr, nullptr, false, true},
    {"supplier_invoices", "supplier_invoice",
     "INSERT INTO supplier_invoices (id, supplier_id, number, issue_date, created_at) "
     "VALUES (9, 1, 'FF9', 'x', '2026-01-01 01:00:00')",
     nullptr, nullptr, false, true},
    // No created_at column: the insert carries the time of the write.
    {"supplier_invoice_payments", "supplier_payment",
     "INSERT INTO supplier_invoice_payments (id, supplier_invoice_id, amount, paid_at) VALUES (9, 1, 5, 'x')", nullptr,
     nullptr, false, true},
};

TEST_F(OutboxDispatchTest, TriggersQueueWhatTheEntityTableSays) {
  // Besides the fields named below, each line carries the status and ends in 1 when sync_id is 32
  // lowercase hex digits. An inserted item reads "item|9|upsert|pending|2026-01-01 01:00:00|1".
  // Times less than 30 seconds from the present become "now", since the exact second cannot be
  // predicted.
  auto queue = [] {
    // entity_type|local_id|operation|change time ("now" for the time of the write), oldest first.
    return test::OutboxFixture::conn()
        .query_all(
            "SELECT entity_type || '|' || local_id || '|' || operation || '|' || status || '|' || "
            "CASE WHEN abs(strftime('%s', updated_at) - strftime('%s', 'now')) < 30 THEN 'now' ELSE updated_at END "
            "|| '|' || (length(sync_id) = 32 AND sync_id NOT GLOB '*[^0-9a-f]*') FROM sync_queue ORDER BY id",
            [](const db::Row& r) { return r.get<std::string>(0); })
        .value();
  };
  for (const Source& s : kSources) {
    for (const char* value : {"0", "1"}) {
      SCOPED_TRACE(std::string(s.table) + " with the switch at " + value);
      // Emptying the queue inside the savepoint gives each pass a known start. The rollback at the
      // end also restores the switch and removes row 9, so the next pass can use the same id.
      exec("SAVEPOINT t; DELETE FROM sync_queue");
      exec(std::string("UPDATE sync_runtime SET value = '") + value + "' WHERE key = 'suppress_outbox'");
      // With the switch at 1, items expect an empty queue throughout, while suppliers, which
      // ignore it, still expect all three entries.
      const bool on = std::string(value) == "0" || !s.obeys_switch;
      const std::string prefix = std::string(s.entity_type) + "|9|";
      std::vector<std::string> expected;

      exec(s.insert);
      const bool timed_now = std::string(s.table) == "supplier_invoice_payments";
      if (on) expected.push_back(prefix + "upsert|pending|" + (timed_now ? "now" : kCreated) + "|1");
      EXPECT_THAT(queue(), ElementsAreArray(expected)) << "after the insert";

      if (s.update) {
        exec(s.update);
        // A client keeps one waiting upsert, brought up to date; other records add an entry.
        if (on && std::string(s.entity_type) == "client") expected.clear();
        if (on) expected.push_back(prefix + "upsert|pending|" + s.update_at + "|1");
        EXPECT_THAT(queue(), ElementsAreArray(expected)) << "after the update";
      }

      // Keeps what comes before the first space: "documents (quote)" becomes "documents". Without
      // a space, find gives npos and substr keeps the whole name.
      const std::string table = std::string(s.table).substr(0, std::string(s.table).find(' '));
      exec("DELETE FROM " + table + " WHERE id = 9");
      // Delete entries carry the time of the write, as the row's own times say nothing of when it
      // was removed.
      if (on && s.deletes) expected.push_back(prefix + "delete|pending|now|1");
      EXPECT_THAT(queue(), ElementsAreArray(expected)) << "after the delete";
      exec("ROLLBACK TO t; RELEASE t");
    }
  }
  // Guards against a trigger that kSources does not describe. Five sources with insert, update and
  // delete make 15, documents add 2 for both its types together, purchase orders 2, and the three
  // insert-only tables 3, which gives 22.
  EXPECT_EQ(conn()
                .query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name GLOB "
                                      "'sync_*'")
                .value(),
            22);
}

}  // namespace
}  // namespace orv
