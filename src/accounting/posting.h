// The automatic posting of a business document (an invoice, an expense) into the books.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "accounting/journal_entries.h"
#include "db/connection.h"

namespace orv {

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
