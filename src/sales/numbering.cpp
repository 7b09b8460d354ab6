#include "sales/numbering.h"

#include "core/clock.h"
#include "core/money.h"
#include "db/cached_sql.h"
#include "db/connection.h"
#include "db/db_state.h"
#include "db/numbering_series.h"
#include "maintenance/backup.h"
#include "pos/counter_sale.h"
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
  return db::next_series_number(conn, doc_type);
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

namespace orv {

Result<NumberingSeriesInfo> get_numbering_series(DbState& db) {
  auto conn = TRY(db.lock());
  NumberingSeriesInfo info;
  info.series = TRY(db::numbering_series(*conn));
  info.next_invoice =
      db::series_number_text("invoice", TRY(db::next_series_seq(*conn, "invoice", info.series)), info.series);
  info.example_pos = TRY(next_pos_sale_number(*conn, clock_now()));
  info.has_issued = TRY(db::has_issued_numbers(*conn));
  info.role_answered = get_app_setting(*conn, db::kNumberingRoleAnsweredKey) == "1";
  info.can_choose = !info.has_issued && !info.role_answered;
  info.suggested_added = db::next_series_mark(info.series).value_or("");
  return info;
}

}  // namespace orv

namespace orv {

Result<std::optional<std::string>> mark_of_sign_in_answer(DbState& db, const std::optional<std::string>& role,
                                                          const std::optional<std::string>& series) {
  if (!role) return std::optional<std::string>{};
  auto conn = TRY(db.lock());
  const std::string current = TRY(db::numbering_series(*conn));
  std::string mark = TRY(db::mark_for_computer_role(*role, series, db::next_series_mark(current).value_or("")));
  if (mark != current && TRY(db::has_issued_numbers(*conn))) {
    return fail(
        "Cet ordinateur a déjà émis des numéros : il garde sa série de numérotation. Connectez-vous sans changer "
        "de série.");
  }
  return std::optional<std::string>(std::move(mark));
}

Result<void> store_sign_in_answer(DbState& db, const std::optional<std::string>& mark) {
  if (!mark) return {};
  auto conn = TRY(db.lock());
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(db::store_numbering_series(*conn, *mark));
  return tx.commit();
}

}  // namespace orv
