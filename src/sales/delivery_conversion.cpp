#include "access/permission_gate.h"
#include "db/db_state.h"
#include "sales/delivery_work.h"
#include "sales/document_work.h"

namespace orv {

// One invoice line at the product's current price and rate, whatever its archive marks: the note
// carries no price. A free line, or a product that cannot be read, is billed at 0 and 0 %.
Result<DocumentLine> delivery_line_to_invoice_line(db::Connection& conn, const db::Row& r) {
  DocumentLine line;
  line.item_id = TRY(r.get<std::optional<int64_t>>(0));
  if (line.item_id) {
    struct Price {
      double unit_price_ht, tax_rate;
    };
    auto price = conn.query_one(
        "SELECT unit_price_ht, tax_rate FROM items WHERE id = ?1",
        [](const db::Row& p) -> Result<Price> {
          return Price{TRY(p.get<double>(0)), TRY(p.get<double>(1))};
        },
        *line.item_id);
    if (price) {
      line.unit_price_ht = price->unit_price_ht;
      line.tax_rate = price->tax_rate;
    }
  }
  line.designation = TRY(r.get<std::string>(1));
  line.quantity = TRY(r.get<double>(2));
  return line;
}

Result<int64_t> convert_delivery_note_to_invoice(DbState& db, int64_t delivery_note_id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "invoices.create"));
  auto tx = TRY_PREFIX("Transaction conversion BL", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  struct Note {
    int64_t client_id;
    std::string issue_date, status;
    std::optional<int64_t> converted_to;
    std::optional<std::string> notes;
  };
  const Note note =
      TRY_PREFIX("Bon de livraison introuvable",
                 conn->query_one(
                     "SELECT client_id, issue_date, status, converted_to, notes FROM delivery_notes WHERE id = ?1",
                     [](const db::Row& r) -> Result<Note> {
                       return Note{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1)), TRY(r.get<std::string>(2)),
                                   TRY(r.get<std::optional<int64_t>>(3)), TRY(r.get<std::optional<std::string>>(4))};
                     },
                     delivery_note_id));
  if (note.converted_to) return fail("Ce bon de livraison est déjà converti en facture.");
  if (note.status != "delivered") return fail("Marquez d’abord le bon comme livré avant de le convertir.");
  std::vector<DocumentLine> lines =
      TRY_PREFIX("Lecture lignes BL",
                 conn->query_all(
                     "SELECT item_id, designation, quantity FROM delivery_note_lines WHERE delivery_note_id = ?1"
                     " ORDER BY position, id",
                     [&](const db::Row& r) { return delivery_line_to_invoice_line(*conn, r); }, delivery_note_id));
  if (lines.empty()) return fail("Impossible de convertir un bon sans article.");
  TRY(check_ifu_lines(*conn, lines));
  for (size_t i = 0; i < lines.size(); ++i) lines[i].position = static_cast<int64_t>(i);
  const DocumentTotals totals = compute_document_totals(lines);
  TRY(check_document_totals(totals));
  // Issued today (never before the last invoice), whatever day the goods left.
  const std::string issue_date = TRY(invoice_issue_date(*conn, std::nullopt, 0));
  const std::string number = TRY(next_document_number(*conn, "invoice"));
  // The goods left stock when the note was delivered: the invoice is stored as having taken them.
  const int64_t invoice_id = TRY_PREFIX(
      "Création facture depuis BL",
      conn->insert("INSERT INTO documents (doc_type, number, client_id, issue_date, due_date, status, subtotal_ht,"
                   " tax_total, total_ttc, notes, stock_applied)"
                   " VALUES ('invoice', ?1, ?2, ?3, NULL, 'sent', ?4, ?5, ?6, ?7, 1)",
                   number, note.client_id, issue_date, totals.subtotal_ht, totals.tax_total, totals.total_ttc,
                   note.notes));
  TRY(insert_document_lines(*conn, invoice_id, lines, "Création lignes facture"));
  // Issued without its sales entry, a payment could settle it with no receivable in the books.
  TRY(issue_invoice(*conn, invoice_id, issue_date));
  TRY_PREFIX("Marquage BL converti",
             conn->run("UPDATE delivery_notes SET converted_to = ?1, updated_at = datetime('now') WHERE id = ?2",
                       invoice_id, delivery_note_id));
  TRY_PREFIX("Validation conversion BL", tx.commit());
  return invoice_id;
}

}  // namespace orv
