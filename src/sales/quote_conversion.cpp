#include "access/permission_gate.h"
#include "db/db_state.h"
#include "sales/document_work.h"

namespace orv {

Result<int64_t> convert_quote_to_invoice(DbState& db, int64_t quote_id) {
  auto conn = TRY(db.lock());
  TRY(require_any_permission(*conn, {"quotes.create", "quotes.edit", "invoices.create"}));
  auto tx = TRY_PREFIX("TX", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  auto quote = load_document(*conn, quote_id);
  if (!quote) return fail_fmt("Document introuvable ({}) : {}", quote_id, quote.error());
  if (quote->doc_type != "quote") return fail_fmt("Le document {} n'est pas un devis.", quote_id);
  // Only the link counts: a quote set to "converted" by hand, or whose invoice was deleted, converts.
  if (quote->converted_to) return fail("Ce devis a déjà été converti en facture.");
  TRY(check_ifu_lines(*conn, quote->lines));
  const std::string number = TRY(next_document_number(*conn, "invoice"));
  const DocumentTotals totals{quote->subtotal_ht, quote->tax_total, quote->total_ttc};
  const int64_t invoice_id = TRY_PREFIX(
      "Création facture depuis devis",
      conn->insert("INSERT INTO documents (doc_type, number, client_id, currency_code, issue_date, due_date, status,"
                   " subtotal_ht, tax_total, total_ttc, notes)"
                   " VALUES ('invoice', ?1, ?2, ?3, ?4, ?5, 'sent', ?6, ?7, ?8, ?9)",
                   number, quote->client_id, quote->currency_code, quote->issue_date, quote->due_date,
                   totals.subtotal_ht, totals.tax_total, totals.total_ttc, quote->notes));
  TRY(replace_document_lines(*conn, invoice_id, quote->lines));
  TRY(apply_document_stock(*conn, invoice_id));
  TRY(post_issued_invoice(*conn, invoice_id, number, quote->issue_date, totals));
  TRY_PREFIX("Marquage devis converti",
             conn->run("UPDATE documents SET status = 'converted', converted_to = ?1, updated_at = datetime('now')"
                       " WHERE id = ?2",
                       invoice_id, quote_id));
  TRY_PREFIX("Commit", tx.commit());
  return invoice_id;
}

}  // namespace orv
