// Quote, invoice and expense payloads from rows of the real schema.
#include "outbox_fixture.h"

namespace orv {
namespace {

// Compares whole payload strings for quotes, invoices and expenses, so key order, number format
// and nulls are all pinned. Tests of ordinary records write to the real tables. Those of damaged
// ones first create a temporary documents table without types or constraints, which SQLite finds
// ahead of the real one, and then store values the real schema would convert or refuse. Expected
// failures are compared as text, including the column's index and name.
class DocumentsPayloadTest : public test::OutboxFixture {};

// The amounts are deliberately not consistent: the lines' line_total_ht add up to 1015.375 while
// the header says 1000. The payload must repeat the stored figures and not recompute them. Two
// cancellations of the same document test which reason is sent.
constexpr const char* kInvoice = R"(
  INSERT INTO documents (id, doc_type, number, client_id, currency_code, issue_date, due_date, status, subtotal_ht,
                         tax_total, total_ttc, notes)
    VALUES (1, 'invoice', 'FAC-2026-0001', 4, 'DZD', '2026-03-01', '2026-03-31', 'issued', 1000, 190, 1190, 'merci');
  -- Positions 1, 0, 2 and 1 again: lines come by position, a tie in the order written.
  INSERT INTO document_lines (id, document_id, item_id, variant_id, sku, position, designation, quantity,
                              unit_price_ht, tax_rate, line_total_ht, line_total_ttc) VALUES
    (10, 1, 7, NULL, 'FH-1', 1, 'Filtre à huile', 2, 500, 19, 1000, 1190),
    (11, 1, NULL, NULL, NULL, 0, 'Main d''œuvre', 1, 0, 0, 0, 0),
    (12, 1, 8, 3, 'PL-3', 2, 'Plaquettes', 1.5, 10.25, 9, 15.375, 16.75875),
    (13, 1, 7, NULL, 'FH-1', 1, 'Filtre à huile', 1, 0, 19, 0, 0);
  INSERT INTO document_cancellations (id, document_id, document_number, previous_status, reason) VALUES
    (5, 1, 'FAC-2026-0001', 'issued', 'erreur de client'), (6, 1, 'FAC-2026-0001', 'issued', 'doublon');
)";

// Keys come in alphabetical order and without spaces. Ids stay integers while quantities, rates
// and amounts are reals, so 1000 is sent as 1000.0. The lines appear as rows 11, 10, 13, 12:
// position 0 first, then the two at position 1 in id order, then position 2. The reason is that of
// cancellation 6, the later row.
constexpr const char* kInvoicePayload =
    R"({"cancellationReason":"doublon","clientId":4,"currencyCode":"DZD","dueDate":"2026-03-31",)"
    R"("issueDate":"2026-03-01","lines":[)"
    R"({"designation":"Main d'œuvre","itemId":null,"lineTotalHt":0.0,"lineTotalTtc":0.0,"quantity":1.0,)"
    R"("sku":null,"taxRate":0.0,"unitPriceHt":0.0,"variantId":null},)"
    R"({"designation":"Filtre à huile","itemId":7,"lineTotalHt":1000.0,"lineTotalTtc":1190.0,"quantity":2.0,)"
    R"("sku":"FH-1","taxRate":19.0,"unitPriceHt":500.0,"variantId":null},)"
    R"({"designation":"Filtre à huile","itemId":7,"lineTotalHt":0.0,"lineTotalTtc":0.0,"quantity":1.0,)"
    R"("sku":"FH-1","taxRate":19.0,"unitPriceHt":0.0,"variantId":null},)"
    R"({"designation":"Plaquettes","itemId":8,"lineTotalHt":15.375,"lineTotalTtc":16.75875,"quantity":1.5,)"
    R"("sku":"PL-3","taxRate":9.0,"unitPriceHt":10.25,"variantId":3}],)"
    R"("notes":"merci","number":"FAC-2026-0001","status":"issued","subtotalHt":1000.0,"taxTotal":190.0,)"
    R"("totalTtc":1190.0})";

TEST_F(DocumentsPayloadTest, AnInvoiceCarriesItsLinesByPositionAndItsLatestCancellation) {
  exec(kInvoice);
  EXPECT_EQ(payload("invoice", 1), kInvoicePayload);
  // The entry's type travels beside the payload: a quote entry of the same row reads the same.
  EXPECT_EQ(payload("quote", 1), kInvoicePayload);
}

// Columns left out of the insert take the schema's defaults: DZD, draft and zero totals. Missing
// lines give an empty array, while a missing cancellation, due date or note gives an explicit
// null, so every key is present.
TEST_F(DocumentsPayloadTest, AQuoteWithoutLinesOrCancellation) {
  exec(
      "INSERT INTO documents (id, doc_type, number, client_id, issue_date) VALUES (2, 'quote', 'DEV-1', 4, "
      "'2026-03-02')");
  EXPECT_EQ(payload("quote", 2),
            R"({"cancellationReason":null,"clientId":4,"currencyCode":"DZD","dueDate":null,"issueDate":"2026-03-02",)"
            R"("lines":[],"notes":null,"number":"DEV-1","status":"draft","subtotalHt":0.0,"taxTotal":0.0,)"
            R"("totalTtc":0.0})");
}

// A damaged table, shadowing the real one for this connection: no declared types and no NOT NULL.
constexpr const char* kLooseDocuments =
    "CREATE TEMP TABLE documents (id INTEGER PRIMARY KEY, number, client_id, currency_code, issue_date, due_date, "
    "status, subtotal_ht, tax_total, total_ttc, notes)";

// Untyped columns keep 1500 as an integer. The payload must still say 1500.0, so that the form of
// a number does not depend on how SQLite happened to store it.
TEST_F(DocumentsPayloadTest, NumbersStoredAsIntegersAreSentAsReals) {
  exec(kLooseDocuments);
  exec("INSERT INTO temp.documents VALUES (3, 'F3', 4, 'DZD', '2026-01-01', NULL, 'paid', 1500, 0, 1500, NULL)");
  // Confirms that the unqualified name reaches the temporary table and that the value is really an
  // integer; otherwise the check below would prove nothing.
  ASSERT_EQ(test::OutboxFixture::conn().query_value<std::string>("SELECT typeof(subtotal_ht) FROM documents").value(),
            "integer");
  EXPECT_EQ(payload("invoice", 3),
            R"({"cancellationReason":null,"clientId":4,"currencyCode":"DZD","dueDate":null,"issueDate":"2026-01-01",)"
            R"("lines":[],"notes":null,"number":"F3","status":"paid","subtotalHt":1500.0,"taxTotal":0.0,)"
            R"("totalTtc":1500.0})");
}

// The index in a message is the column's place in the query, not in the table: client_id is third
// in the table but reported as index 1, because the query starts at number. The cancellation's
// reason has index 0, being read by a query of its own. Several cases insert document 1, so each
// relies on starting without it.
const test::PayloadCase kFailures[] = {
    {"a document that no longer exists", "", "invoice", "error: Query returned no rows"},
    {"a NULL status", "INSERT INTO temp.documents VALUES (1, 'F1', 4, 'DZD', '2026-01-01', NULL, NULL, 0, 0, 0, NULL)",
     "invoice", "error: Invalid column type Null at index: 5, name: status"},
    {"a client id stored as a real",
     "INSERT INTO temp.documents VALUES (1, 'F1', 4.5, 'DZD', '2026-01-01', NULL, 'draft', 0, 0, 0, NULL)", "invoice",
     "error: Invalid column type Real at index: 1, name: client_id"},
    {"a total that is not a number",
     "INSERT INTO temp.documents VALUES (1, 'F1', 4, 'DZD', '2026-01-01', NULL, 'draft', 0, 0, 'x', NULL)", "invoice",
     "error: Invalid column type Text at index: 8, name: total_ttc"},
    {"a cancellation reason stored as bytes",
     "INSERT INTO temp.documents VALUES (1, 'F1', 4, 'DZD', '2026-01-01', NULL, 'draft', 0, 0, 0, NULL);"
     "INSERT INTO document_cancellations (document_id, document_number, previous_status, reason) "
     "VALUES (1, 'F1', 'issued', x'00')",
     "invoice", "error: Invalid column type Blob at index: 0, name: reason"},
    {"a line whose quantity is not a number, after a sound line",
     "INSERT INTO temp.documents VALUES (1, 'F1', 4, 'DZD', '2026-01-01', NULL, 'draft', 0, 0, 0, NULL);"
     "INSERT INTO document_lines (document_id, position, designation) VALUES (1, 0, 'ok');"
     "INSERT INTO document_lines (document_id, position, designation, quantity) VALUES (1, 1, 'bad', 'deux')",
     "invoice", "error: Invalid column type Text at index: 4, name: quantity"},
};

// No partial payload is sent: a bad second line fails the document even though its header and
// first line could be read.
TEST_F(DocumentsPayloadTest, AnyBadColumnFailsTheWholePayload) {
  exec(kLooseDocuments);
  check_cases(kFailures);
}

// An expense in the trash is still sent in full, and its deleted_at does not appear in the
// payload. The note holding a single space is sent as it is, not turned into null.
TEST_F(DocumentsPayloadTest, ExpensesInAndOutOfTheTrash) {
  exec(R"(
    INSERT INTO expenses (id, designation, reference, supplier, supplier_id, category, expense_date, due_date,
                          payment_date, payment_method, status, amount_ht, tax_rate, tax_amount, amount_ttc, notes,
                          deleted_at)
      VALUES (1, 'Loyer mars', 'L-03', 'SCI Bab', NULL, 'loyer', '2026-03-01', '2026-03-10', '2026-03-05', 'cash',
              'paid', 50000, 19, 9500, 59500, ' ', '2026-03-20 10:00:00'),
             (2, 'Électricité', NULL, NULL, 12, 'energie', '2026-03-02', NULL, NULL, NULL, 'unpaid', 100.5, 0, 0,
              100.5, NULL, NULL);
  )");
  EXPECT_EQ(payload("expense", 1),
            R"({"amountHt":50000.0,"amountTtc":59500.0,"category":"loyer","designation":"Loyer mars",)"
            R"("dueDate":"2026-03-10","expenseDate":"2026-03-01","notes":" ","paymentDate":"2026-03-05",)"
            R"("paymentMethod":"cash","reference":"L-03","status":"paid","supplier":"SCI Bab","supplierId":null,)"
            R"("taxAmount":9500.0,"taxRate":19.0})");
  EXPECT_EQ(payload("expense", 2),
            R"({"amountHt":100.5,"amountTtc":100.5,"category":"energie","designation":"Électricité",)"
            R"("dueDate":null,"expenseDate":"2026-03-02","notes":null,"paymentDate":null,"paymentMethod":null,)"
            R"("reference":null,"status":"unpaid","supplier":null,"supplierId":12,"taxAmount":0.0,"taxRate":0.0})");
  // Unlike the trash mark, a real delete leaves nothing to read, so an upsert entry for this id
  // now fails.
  exec("DELETE FROM expenses WHERE id = 2");
  EXPECT_EQ(payload("expense", 2), "error: Query returned no rows");
  // SQLite's column types are only a preference: text that does not look like a number is stored
  // as text even in a numeric column, so the reader has to check the type itself.
  exec("UPDATE expenses SET amount_ht = 'cinquante' WHERE id = 1");
  EXPECT_EQ(payload("expense", 1), "error: Invalid column type Text at index: 10, name: amount_ht");
}

}  // namespace
}  // namespace orv
