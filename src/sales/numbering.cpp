/*
 * Gives quotes, invoices and drafts their numbers, adds up document lines in cents, and settles
 * which numbering series this computer uses. The counters and the chosen mark are kept in the
 * database, so nothing is held here between calls. A sign-in uses two functions in order:
 * sign_in_answer_of checks the answer and builds a SignInAnswer, then store_sign_in_answer writes
 * it in one transaction. get_numbering_series reads the same settings back for display.
 */
#include "sales/numbering.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "core/clock.h"
#include "core/money.h"
#include "schema/app_settings.h"
#include "db/cached_sql.h"
#include "db/connection.h"
#include "db/db_state.h"
#include "schema/numbering_series.h"
#include "schema/restore_identities.h"
#include "sales/document_work.h"

namespace orv {

Result<std::string> next_document_number(db::Connection& conn, std::string_view doc_type) {
  // "draft" is refused here as well, though it has a counter: drafts go through
  // next_draft_reference.
  if (doc_type != "quote" && doc_type != "invoice") return fail_fmt("Type de document inconnu : {}", doc_type);
  return db::next_series_number(conn, doc_type);
}

bool is_draft_reference(std::string_view number) { return number.starts_with(kDraftReferencePrefix); }

Result<std::string> next_draft_reference(db::Connection& conn) {
  // Drafts reach the server under their reference: each computer's are in its own series too.
  return db::next_series_number(conn, "draft");
}

// Uses the same cent_line as line_total_ht and line_total_ttc, so a document's totals and its
// single-line figures come from one calculation.
DocumentTotals compute_document_totals(const std::vector<DocumentLine>& lines) {
  CentTotals sum;
  for (const DocumentLine& l : lines) sum.add(cent_line(l.quantity, l.unit_price_ht, l.tax_rate));
  return {sum.ht, sum.tax, sum.ttc};
}

// Stops at the first amount refused, in the order HT, tax, TTC; a later one is not looked at.
Result<void> check_document_totals(const DocumentTotals& totals) {
  TRY(check_amount(totals.subtotal_ht, "subtotalHt"));
  TRY(check_amount(totals.tax_total, "taxTotal"));
  return check_amount(totals.total_ttc, "totalTtc");
}

// The rate passed is 0 because only the ht part of the result is read.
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
  // The series must be read first: it selects the counter and also goes into the number's text.
  info.next_invoice =
      db::series_number_text("invoice", TRY(db::next_series_seq(*conn, "invoice", info.series)), info.series);
  info.example_pos = TRY(db::next_pos_sale_number(*conn, clock_now()));
  info.has_issued = TRY(db::has_issued_numbers(*conn));
  // Any value other than "1" counts as not answered, which leaves can_choose true.
  info.role_answered = db::setting_if_readable(*conn, db::kNumberingRoleAnsweredKey) == "1";
  // A computer that sold or issued before its first sign-in is asked too: otherwise it would go on
  // numbering as the first computer beside it.
  info.can_choose = !info.role_answered;
  info.seen_series = TRY(db::seen_series_marks(*conn));
  return info;
}

}  // namespace orv

namespace orv {

// Both bounds are accepted: with a floor of 120, 119 is refused and 120 passes, as does
// kLargestCounter itself.
Result<void> check_continue_from(std::optional<int64_t> continue_from, int64_t floor) {
  if (!continue_from) {
    return fail(
        "Indiquez le numéro à partir duquel cet ordinateur reprend la numérotation de celui qu'il remplace (au-delà "
        "du dernier numéro que celui-ci a émis), ou ajoutez-le avec une série à lui.");
  }
  if (*continue_from < floor || *continue_from > db::kLargestCounter) {
    return fail_fmt("La numérotation reprend au moins au numéro {} : ce fichier en a déjà émis jusque-là.", floor);
  }
  return {};
}

Result<std::optional<SignInAnswer>> sign_in_answer_of(DbState& db, const std::optional<std::string>& role,
                                                      const std::optional<std::string>& series,
                                                      std::optional<int64_t> continue_from) {
  // No role is a success holding nothing, which store_sign_in_answer then takes as nothing to
  // write.
  if (!role) return std::optional<SignInAnswer>{};
  auto conn = TRY(db.lock());
  const std::string current = TRY(db::numbering_series(*conn));
  SignInAnswer answer{.mark = TRY(db::mark_for_computer_role(*role, series))};
  const bool answered = db::setting_if_readable(*conn, db::kNumberingRoleAnsweredKey) == "1";
  // Giving the same mark again passes. A computer that answered B and has issued numbers may sign
  // in with B, but C is refused.
  if (answered && answer.mark != current && TRY(db::has_issued_numbers(*conn))) {
    return fail(
        "Cet ordinateur a déjà émis des numéros : il garde sa série de numérotation. Connectez-vous sans changer "
        "de série.");
  }
  if (*role == "replace") {
    // The floor is that of the series being taken over, not of the one this computer uses now. A
    // number given with another role is not kept in the answer.
    TRY(check_continue_from(continue_from, TRY(db::series_floor(*conn, answer.mark))));
    answer.continue_from = continue_from;
  } else if (*role == "added" && answer.mark != current) {
    const auto seen = TRY(db::seen_series_marks(*conn));
    if (std::find(seen.begin(), seen.end(), answer.mark) != seen.end()) {
      return fail_fmt("La série {} a déjà servi dans ce fichier : choisissez une autre lettre pour cet ordinateur.",
                      answer.mark);
    }
  }
  return std::optional<SignInAnswer>(std::move(answer));
}

Result<void> store_sign_in_answer(DbState& db, const std::optional<SignInAnswer>& answer) {
  if (!answer) return {};
  auto conn = TRY(db.lock());
  // Taking the write lock at once keeps another process from changing the series between the reads
  // below and the writes.
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // Both values are read before the new mark is stored, because the notice depends on the state
  // the sign-in found.
  const std::string before = TRY(db::numbering_series(*conn));
  const bool answered = db::setting_if_readable(*conn, db::kNumberingRoleAnsweredKey) == "1";
  TRY(db::store_numbering_series(*conn, answer->mark));
  if (answer->continue_from) TRY(db::continue_series_from(*conn, answer->mark, *answer->continue_from));
  // Only a first answer from a computer in the unlettered series gets the notice. Going from "" to
  // B qualifies, as does staying in "" with a number to continue from; staying in "" without one
  // does not.
  if (!answered && before.empty() && !(answer->mark.empty() && !answer->continue_from)) {
    const auto issued = TRY(db::issued_first_series_ranges(*conn));
    if (!issued.empty()) {
      const std::string notice = fmt::format(
          "Avant sa première connexion, cet ordinateur a émis dans la série du premier ordinateur de la boutique : "
          "{}. Ces numéros restent tels quels ; vérifiez qu’un autre ordinateur ne les a pas émis aussi. Ses "
          "numéros suivants sont dans la série {}.",
          fmt::join(issued, ", "), answer->mark.empty() ? "du premier ordinateur" : answer->mark);
      TRY(db::append_to_setting_list(*conn, db::kRestoreNoticesKey, notice));
    }
  }
  // The mark, the number continued from and the notice are committed together.
  return tx.commit();
}

}  // namespace orv
