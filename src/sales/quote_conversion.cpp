/*
 * Turns a quote into an issued invoice within one immediate transaction. The quote is loaded and
 * checked, its amounts and lines are copied to a new invoice, the invoice is issued, and the quote
 * is linked to it. Because the write lock is taken before the quote is read, two conversions of
 * one quote cannot both find it without a link.
 */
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
  // Issued today (never before the last invoice), with the quote's term of payment.
  const std::string issue_date = TRY(invoice_issue_date(*conn, std::nullopt, 0));
  const std::optional<std::string> due_date = shift_due_date(quote->due_date, quote->issue_date, issue_date);
  // Drawn after the checks above, so a refused quote takes no invoice number.
  const std::string number = TRY(next_document_number(*conn, "invoice"));
  // The totals and exchange rate are copied as the quote stores them, not worked out again from
  // the lines.
  const int64_t invoice_id = TRY_PREFIX(
      "Création facture depuis devis",
      conn->insert("INSERT INTO documents (doc_type, number, client_id, currency_code, exchange_rate, issue_date,"
                   " due_date, status, subtotal_ht, tax_total, total_ttc, notes)"
                   " VALUES ('invoice', ?1, ?2, ?3, ?4, ?5, ?6, 'sent', ?7, ?8, ?9, ?10)",
                   number, quote->client_id, quote->currency_code, quote->exchange_rate, issue_date, due_date,
                   quote->subtotal_ht, quote->tax_total, quote->total_ttc, quote->notes));
  TRY(replace_document_lines(*conn, invoice_id, quote->lines));
  TRY(issue_invoice(*conn, invoice_id, issue_date));
  // This link blocks a second conversion and also lets payments count from the quote's date: with
  // a quote of 3 May and an invoice of 10 May, a deposit dated 5 May is accepted.
  TRY_PREFIX("Marquage devis converti",
             conn->run("UPDATE documents SET status = 'converted', converted_to = ?1, updated_at = datetime('now')"
                       " WHERE id = ?2",
                       invoice_id, quote_id));
  TRY_PREFIX("Commit", tx.commit());
  return invoice_id;
}

}  // namespace orv
