/*
 * Turns the lines of a business document into a balanced journal entry and records that entry once
 * per source. Balancing is pure computation on the lines, while posting does the database work:
 * look for a live entry, find the journal, then insert and link. Posting does not balance by
 * itself, so a caller that wants the last line adjusted passes its lines through the balancing
 * first.
 */
#include "accounting/posting.h"

#include <cmath>

#include <fmt/format.h>

namespace orv {
namespace {

bool rounds_to_nothing(double amount) { return std::fabs(amount) < 0.005; }

}  // namespace

std::vector<JournalLineInput> balanced_posting_lines(std::vector<JournalLineInput> lines) {
  if (lines.size() < 2) return lines;
  const bool last_is_debit = lines.back().debit > 0;
  std::vector<JournalLineInput> out;
  out.reserve(lines.size());
  double debits = 0;
  double credits = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (rounds_to_nothing(lines[i].debit) && rounds_to_nothing(lines[i].credit)) continue;
    debits += lines[i].debit;
    credits += lines[i].credit;
    // Copied, not moved, because the untouched input may still be the answer at the end.
    out.push_back(lines[i]);
  }
  JournalLineInput last = lines.back();
  // With 120.00 debited and 100.00 credited before it, a last line on the credit side gets 20.00;
  // on the debit side the rest is -20.00 and the line is dropped.
  const double rest = last_is_debit ? credits - debits : debits - credits;
  if (!rounds_to_nothing(rest) && rest > 0) {
    // An amount that already balances is kept as given: the difference of two amounts in cents
    // carries the noise of the subtraction (24.13 - 20.33 is 3.8000000000000007).
    double& amount = last_is_debit ? last.debit : last.credit;
    // The negated comparison also replaces a NaN amount, which a plain "greater than" would let
    // through.
    if (!(std::fabs(amount - rest) <= kEntryBalanceTolerance / 2)) amount = rest;
    (last_is_debit ? last.credit : last.debit) = 0;
    out.push_back(std::move(last));
  }
  if (out.size() < 2) return lines;
  return out;
}

Result<int64_t> post_source_entry(db::Connection& conn, std::string_view journal_code, std::string_view entry_date,
                                  std::string_view reference, std::string_view description,
                                  std::string_view source_type, int64_t source_id,
                                  std::vector<JournalLineInput> lines) {
  const std::optional<int64_t> existing = TRY(conn.query_optional(
      "SELECT id FROM journal_entries WHERE source_type = ?1 AND source_id = ?2 AND status IN ('draft', 'posted') "
      "LIMIT 1",
      [](const db::Row& r) { return r.get<int64_t>(0); }, source_type, source_id));
  // Answered before the journal lookup, so a repeated call succeeds even if the journal has since
  // been deactivated.
  if (existing) return *existing;

  auto journal_id =
      conn.query_value<int64_t>("SELECT id FROM accounting_journals WHERE code = ?1 AND is_active = 1", journal_code);
  if (!journal_id) return fail_fmt("Journal {} introuvable : {}", journal_code, journal_id.error());

  const JournalEntryInput entry{.journal_id = *journal_id,
                                .entry_date = std::string(entry_date),
                                .reference = std::string(reference),
                                .description = std::string(description),
                                .lines = std::move(lines)};
  // Without its source the entry would not be found again and the document would be posted twice.
  auto sp = TRY(db::Savepoint::begin(conn));
  const int64_t id = TRY(insert_journal_entry(conn, entry, "posted"));
  TRY(conn.run("UPDATE journal_entries SET source_type = ?1, source_id = ?2 WHERE id = ?3", source_type, source_id,
               id));
  TRY(sp.release());
  return id;
}

}  // namespace orv
