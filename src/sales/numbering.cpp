#include "core/money.h"
#include "db/cached_sql.h"
#include "db/connection.h"
#include "db/restore_identities.h"
#include "sales/document_work.h"

namespace orv {

namespace {

// The counter's value, advanced by one in the caller's transaction.
Result<int64_t> advance_counter(db::Connection& conn, std::string_view counter) {
  const int64_t seq = TRY_PREFIX(
      "Lecture compteur",
      db::one_value_cached<int64_t>(conn, "SELECT next_seq FROM document_counters WHERE doc_type = ?1", counter));
  TRY_PREFIX(
      "Incrément compteur",
      db::run_cached(conn, "UPDATE document_counters SET next_seq = next_seq + 1 WHERE doc_type = ?1", counter));
  return seq;
}

}  // namespace

Result<std::string> next_document_number(db::Connection& conn, std::string_view doc_type) {
  if (doc_type != "quote" && doc_type != "invoice") return fail_fmt("Type de document inconnu : {}", doc_type);
  return db::document_number_text(doc_type, TRY(advance_counter(conn, doc_type)));
}

bool is_draft_reference(std::string_view number) { return number.starts_with(kDraftReferencePrefix); }

Result<std::string> next_draft_reference(db::Connection& conn) {
  return fmt::format("{}{:06}", kDraftReferencePrefix, TRY(advance_counter(conn, "draft")));
}

DocumentTotals compute_document_totals(const std::vector<DocumentLine>& lines) {
  CentTotals sum;
  for (const DocumentLine& l : lines) sum.add(cent_line(l.quantity, l.unit_price_ht, l.tax_rate));
  return {sum.ht, sum.tax, sum.ttc};
}

Result<void> check_document_totals(const DocumentTotals& totals) {
  TRY(check_amount(totals.subtotal_ht, "subtotalHt"));
  TRY(check_amount(totals.tax_total, "taxTotal"));
  return check_amount(totals.total_ttc, "totalTtc");
}

double line_total_ht(double quantity, double unit_price_ht) { return cent_line(quantity, unit_price_ht, 0).ht; }

double line_total_ttc(double quantity, double unit_price_ht, double tax_rate) {
  return cent_line(quantity, unit_price_ht, tax_rate).ttc;
}

}  // namespace orv
