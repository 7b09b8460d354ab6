#include "accounting/posting.h"
#include "core/money.h"
#include "db/connection.h"
#include "sales/document_work.h"

namespace orv {

Result<int64_t> find_postable_account(db::Connection& conn, std::string_view code) {
  auto id =
      conn.query_value<int64_t>("SELECT id FROM accounts WHERE code = ?1 AND is_active = 1 AND is_group = 0", code);
  if (!id) return fail_fmt("Compte {} introuvable : {}", code, id.error());
  return *id;
}

Result<void> post_invoice_journal_entry(db::Connection& conn, int64_t document_id, std::string_view reference,
                                        std::string_view entry_date, const DocumentTotals& totals) {
  // The VAT line takes what the totals leave: the stored VAT itself, since the totals are sums of
  // the lines' cents; an invoice stored before that rule, whose VAT is a cent off the total less
  // the net, still gives an entry that balances.
  const double vat = round2(totals.total_ttc - totals.subtotal_ht);
  std::vector<JournalLineInput> lines;
  // The receivable names the kind of party only: the client is on the invoice.
  lines.push_back(JournalLineInput{TRY(find_postable_account(conn, "411000")), "Créance client", totals.total_ttc, 0,
                                   "client", std::nullopt});
  lines.push_back(JournalLineInput{TRY(find_postable_account(conn, "700000")), "Vente", 0, totals.subtotal_ht,
                                   std::nullopt, std::nullopt});
  if (vat > kMoneyTolerance) {
    lines.push_back(JournalLineInput{TRY(find_postable_account(conn, "445700")), "TVA collectée", 0, vat, std::nullopt,
                                     std::nullopt});
  }
  TRY(post_source_entry(conn, "VE", entry_date, reference, "Facture client", "invoice", document_id,
                        balanced_posting_lines(std::move(lines))));
  return {};
}

Result<void> post_issued_invoice(db::Connection& conn, int64_t document_id, std::string_view reference,
                                 std::string_view entry_date, const DocumentTotals& totals) {
  if (totals.total_ttc <= kMoneyTolerance) return {};
  return post_invoice_journal_entry(conn, document_id, reference, entry_date, totals);
}

}  // namespace orv
