// Journal entries: a header filed in a journal and two or more one-sided lines that balance.
//
// insert_journal_entry is the one writer of new entries of this module; the manual entry command
// writes drafts through it, the automatic posting (posting.h) and the reversal write posted
// entries. An entry is never edited: a draft is posted as it stands, a posted entry is cancelled by
// a counter-entry whose lines stand on the opposite sides and which names it (reverses_entry_id),
// so that the books keep both and they cancel out.
//
// The operations taking a Connection run on the caller's locked connection and join the
// caller's transaction; each writes its rows all or not at all (a savepoint of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/paging.h"
#include "db/connection.h"

namespace orv {

struct DbState;

// Debits and credits of one entry closer than this balance: wide enough for the error of adding
// doubles, far below a cent, so that an entry off by a fraction of a cent is refused.
inline constexpr double kEntryBalanceTolerance = 1e-6;

struct JournalLineInput {
  int64_t account_id = 0;
  std::optional<std::string> label;
  double debit = 0;
  double credit = 0;
  std::optional<std::string> party_type;
  std::optional<int64_t> party_id;

  static constexpr std::string_view record_name = "JournalLineInput";
  static constexpr auto fields() {
    return std::tuple{field("accountId", &JournalLineInput::account_id), field("label", &JournalLineInput::label),
                      field("debit", &JournalLineInput::debit),          field("credit", &JournalLineInput::credit),
                      field("partyType", &JournalLineInput::party_type), field("partyId", &JournalLineInput::party_id)};
  }
};

struct JournalEntryInput {
  int64_t journal_id = 0;
  std::string entry_date;
  std::optional<std::string> reference;
  std::string description;
  std::vector<JournalLineInput> lines;

  static constexpr std::string_view record_name = "JournalEntryInput";
  static constexpr auto fields() {
    return std::tuple{field("journalId", &JournalEntryInput::journal_id),
                      field("entryDate", &JournalEntryInput::entry_date),
                      field("reference", &JournalEntryInput::reference),
                      field("description", &JournalEntryInput::description), field("lines", &JournalEntryInput::lines)};
  }
};

// A stored line; the party is kept in the table but not read back.
struct JournalLine {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string account_code;
  std::string account_name;
  std::optional<std::string> label;
  double debit = 0;
  double credit = 0;

  static constexpr std::string_view record_name = "JournalLine";
  static constexpr auto fields() {
    return std::tuple{field("id", &JournalLine::id),
                      field("accountId", &JournalLine::account_id),
                      field("accountCode", &JournalLine::account_code),
                      field("accountName", &JournalLine::account_name),
                      field("label", &JournalLine::label),
                      field("debit", &JournalLine::debit),
                      field("credit", &JournalLine::credit)};
  }
};

// Totals as stored, not summed again from the lines; lines by ascending id.
struct JournalEntry {
  int64_t id = 0;
  int64_t journal_id = 0;
  std::string journal_code;
  std::string journal_name;
  std::string entry_date;
  std::optional<std::string> reference;
  std::string description;
  std::optional<std::string> source_type;
  std::optional<int64_t> source_id;
  std::string status;
  double total_debit = 0;
  double total_credit = 0;
  std::vector<JournalLine> lines;

  static constexpr std::string_view record_name = "JournalEntry";
  static constexpr auto fields() {
    return std::tuple{field("id", &JournalEntry::id),
                      field("journalId", &JournalEntry::journal_id),
                      field("journalCode", &JournalEntry::journal_code),
                      field("journalName", &JournalEntry::journal_name),
                      field("entryDate", &JournalEntry::entry_date),
                      field("reference", &JournalEntry::reference),
                      field("description", &JournalEntry::description),
                      field("sourceType", &JournalEntry::source_type),
                      field("sourceId", &JournalEntry::source_id),
                      field("status", &JournalEntry::status),
                      field("totalDebit", &JournalEntry::total_debit),
                      field("totalCredit", &JournalEntry::total_credit),
                      field("lines", &JournalEntry::lines)};
  }
};

// Checks the entry, then writes the header with `status` ("draft" or "posted"; a posted entry
// gets posted_at now) and its lines in input order; answers the new id. Refused, in this order:
// fewer than two lines; per line, an amount that is negative or not on exactly one side, then an
// account that is missing, inactive or a group; debit and credit totals more than
// kEntryBalanceTolerance (1e-6) apart (the totals are plain sums, never rounded). The journal is
// left to its foreign key: an unknown one is refused by the database, an inactive one accepted.
// Database failures answer the database's own text.
Result<int64_t> insert_journal_entry(db::Connection& conn, const JournalEntryInput& entry, std::string_view status);

// One entry with its lines; an unknown id answers "Query returned no rows".
Result<JournalEntry> load_journal_entry(db::Connection& conn, int64_t id);

// The counter-entry's lines: each line on the other side, same account and label, no party,
// in the same order.
std::vector<JournalLineInput> build_reversal_lines(const std::vector<JournalLine>& lines);

// The counter-entry of a posted entry, dated today in its journal, and the original marked
// reversed; answers the counter-entry's id. Runs inside the caller's transaction.
Result<int64_t> reverse_posted_entry(db::Connection& conn, int64_t id);

// ---- commands

// A draft; answers its id.
Result<int64_t> create_journal_entry(DbState& db, JournalEntryInput input);
Result<JournalEntry> get_journal_entry(DbState& db, int64_t id);
// Every entry whatever its status, latest date first (dates compare as text), then highest id.
Result<JsonText> list_journal_entries(DbState& db);
// One page of the same list, with the number of entries.
Result<RowPage<JournalEntry>> list_journal_entries_paginated(DbState& db, std::optional<int64_t> limit,
                                                             std::optional<int64_t> offset);
// Drafts only, posted as they stand (not checked again).
Result<void> post_journal_entry(DbState& db, int64_t id);
// A posted entry only: writes its counter-entry in the same journal, dated today, and marks the
// entry reversed; answers the counter-entry's id. An invoice's, an expense's, a till sale's or a
// posted payment's entry is refused, naming the record and, but for the till sale, the way that
// record leaves the books (its cancellation, the trash).
Result<int64_t> reverse_journal_entry(DbState& db, int64_t id);

}  // namespace orv
