// The automatic posting of a business document (an invoice, an expense) into the books.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "accounting/journal_entries.h"
#include "db/connection.h"

namespace orv {

// The lines of an entry the program writes itself, whose last line is by its nature what the
// others leave (the VAT of an invoice or a sale, the debt of an expense): every line whose amount
// rounds to 0.00 is left out, and the last line takes the others' debits less their credits, on
// the side its given amount stands, unless its given amount already balances within
// kEntryBalanceTolerance. The entry then balances whatever the rounding of the amounts it was
// built from. A last line that comes to less than half a cent (nothing left, or the others
// already over on its side) is left out as well. When fewer than two lines would remain, the
// lines are answered as given, for the entry's checks to refuse them with their own text.
std::vector<JournalLineInput> balanced_posting_lines(std::vector<JournalLineInput> lines);

// Writes one posted entry for the source (source_type, source_id) in the active journal of
// `journal_code` and answers its id. While the source has a draft or posted entry, that entry's
// id is answered and nothing is looked at or written: the lines may then be anything. A
// reversed entry no longer counts, so a reversed source is posted anew.
//
// Refusals: "Journal {code} introuvable : {database text}" when no active journal has the code,
// then every refusal of insert_journal_entry. Runs on the caller's locked connection inside the
// caller's transaction if there is one; the entry and its source are written together or not
// at all.
Result<int64_t> post_source_entry(db::Connection& conn, std::string_view journal_code, std::string_view entry_date,
                                  std::string_view reference, std::string_view description,
                                  std::string_view source_type, int64_t source_id, std::vector<JournalLineInput> lines);

}  // namespace orv
