// The numbering series of this computer. Every computer of one shop numbers its invoices, quotes,
// delivery notes and till sales in a series of its own, so that two computers never issue the
// same number, offline included. The first computer of a shop has no mark: its numbers are
// "FAC000001", "DEV000001", "BL000001", "POS-20261217-000001". A computer added beside it has a
// one-letter mark from B to Z, written after the prefix and a hyphen: "FAC-B000001",
// "DEV-B000001", "BL-B000001", "POS-B-20261217-000001". The prefix stays first (the lists sort
// and search by it), each series sorts on its own, and an issued number never changes: the mark
// only decides the numbers issued from then on.
//
// The mark is the `app_settings` row kNumberingSeriesKey of the file (no row or an empty value:
// the first computer). Each series counts in `document_counters` under its own key: the doc_type
// for the first computer ("invoice"), "invoice:B" for series B.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

inline constexpr std::string_view kNumberingSeriesKey = "numbering_series";
// "1" once the question of what this computer is to the shop (first, replacing one, added beside
// another) has been answered at a sign-in or a restore.
inline constexpr std::string_view kNumberingRoleAnsweredKey = "numbering_role_answered";

// The mark of this computer's series: "" for the first computer, else one letter B–Z.
Result<std::string> numbering_series(Connection& conn);

// A mark as the user may give it: "" or one letter B–Z (a lower-case letter is taken as its
// capital). Anything else is refused with a French text.
Result<std::string> checked_series_mark(std::string_view mark);

// Stores the mark and records that the question has been answered.
Result<void> store_numbering_series(Connection& conn, std::string_view mark);

// True when this file has issued an invoice, quote, delivery note or till number in any series.
Result<bool> has_issued_numbers(Connection& conn);

// The kinds of number a series gives out through `document_counters` (the till's are the sales
// table's own sequence).
inline constexpr std::string_view kSeriesDocTypes[] = {"invoice", "quote", "delivery", "draft"};

// The `document_counters` key of `doc_type` in series `mark`.
std::string series_counter_key(std::string_view doc_type, std::string_view mark);

// The number of a document of `doc_type` ("invoice", "quote", "delivery", "draft") and sequence
// `seq` in series `mark`.
std::string series_number_text(std::string_view doc_type, int64_t seq, std::string_view mark);

// A till sale's number: "POS-" (the mark and a hyphen) the local date "-" the sequence.
std::string pos_number_text(std::string_view compact_date, int64_t seq, std::string_view mark);

// The sequence `doc_type`'s counter of series `mark` gives out next. It never gives a number the
// file already holds: met with one (or with no counter row at all), it goes on after the highest
// stored number of the series.
Result<int64_t> next_series_seq(Connection& conn, std::string_view doc_type, std::string_view mark);

// Advances `doc_type`'s counter of the file's series in the caller's transaction and answers the
// number it gives out (the counter's row is added when it is missing).
Result<std::string> next_series_number(Connection& conn, std::string_view doc_type);

// A till sale's number at `now`: pos_number_text of the local date of `now` and the id the sale is
// about to get (the highest sale id + 1, never reset), in the file's series. Runs on the caller's
// transaction and writes nothing.
Result<std::string> next_pos_sale_number(Connection& conn, std::time_t now);

// At the start: every invoice, quote and delivery-note counter, of every series, that would give a
// number the file already holds is raised past the highest stored number of its series.
Result<void> raise_counters_past_stored_numbers(Connection& conn);

}  // namespace orv::db

namespace orv::db {

// The answer to what this computer is to the shop, with the mark it numbers under from then on:
// "first" (the first computer: no mark), "replace" (it replaces a computer: that computer's mark,
// "" for the first one) or "added" (beside another: a letter of its own, which the user gives:
// none is taken for them). Anything else is refused with a French text.
Result<std::string> mark_for_computer_role(std::string_view role, const std::optional<std::string>& series);

// The letters of the series this file has numbered in or been given (its counters' keys and its
// own mark), sorted: another computer of the shop may hold any of them.
Result<std::vector<std::string>> seen_series_marks(Connection& conn);

// The least number series `mark` may continue from in this file: past every number of it the file
// gave out (invoices, quotes, delivery notes, drafts and till sales).
Result<int64_t> series_floor(Connection& conn, std::string_view mark);

// Makes every number series `mark` gives out from now on at least `from` (its invoices, quotes,
// delivery notes, drafts and till sales), in the caller's transaction. A number already given out
// never changes.
Result<void> continue_series_from(Connection& conn, std::string_view mark, int64_t from);

// The numbers this file gave out in the first computer's series, as ranges of each kind
// ("FAC000001 à FAC000003", "POS-20261217-000004").
Result<std::vector<std::string>> issued_first_series_ranges(Connection& conn);

}  // namespace orv::db
