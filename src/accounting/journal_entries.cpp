/*
 * Writes, reads, posts and reverses journal entries. New entries, drafts and counter-entries
 * alike, go through insert_journal_entry, which checks everything before it writes the header and
 * its lines under a savepoint. Reading goes through EntryReader, for one entry as for a list. The
 * status moves from "draft" to "posted" to "reversed", and a reversal adds a mirrored entry
 * instead of altering lines. The public commands lock the connection, check the permission and
 * open the transaction; the helpers taking a Connection rely on their caller for that.
 */
#include "accounting/journal_entries.h"

#include <cmath>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Columns 0 to 11 are read by position in EntryReader::load. The inner join means that an entry
// whose journal row is missing would come back as no row.
constexpr std::string_view kEntryHeaderSql =
    "SELECT e.id, e.journal_id, j.code, j.name, e.entry_date, e.reference, e.description, e.source_type, "
    "e.source_id, e.status, e.total_debit, e.total_credit "
    "FROM journal_entries e JOIN accounting_journals j ON j.id = e.journal_id WHERE e.id = ?1";

// Ordered by line id, which follows the order of insertion, so lines come back as they were
// entered.
constexpr std::string_view kEntryLinesSql =
    "SELECT l.id, l.account_id, a.code, a.name, l.label, l.debit, l.credit "
    "FROM journal_lines l JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = ?1 ORDER BY l.id";

// (10, 0) and (0, 10) pass; (0, 0), (5, 5) and (-1, 0) do not. A NaN fails too, since NaN >= 0 is
// false.
bool one_sided(const JournalLineInput& line) {
  return line.debit >= 0 && line.credit >= 0 && ((line.debit > 0) != (line.credit > 0));
}

// Reads entries with its two statements prepared once, so that listing every entry costs two
// steps per entry rather than two preparations.
class EntryReader {
 public:
  // A factory rather than a public constructor, because preparing a statement can fail and a
  // constructor could not answer a Result.
  static Result<EntryReader> open(db::Connection& conn) {
    return EntryReader(TRY(conn.prepare(kEntryHeaderSql)), TRY(conn.prepare(kEntryLinesSql)));
  }

  // Starts by resetting both statements as it comes to them, so the reader can be used again after
  // a load that failed halfway.
  Result<JournalEntry> load(int64_t id) {
    header_.reset();
    TRY(header_.bind(id));
    if (!TRY(header_.step())) return fail(std::string(db::kNoRows));
    // A view on the statement's current row: the values are copied into `e` before the statement
    // is reset.
    const db::Row h = header_.row();
    JournalEntry e{.id = TRY(h.get<int64_t>(0)),
                   .journal_id = TRY(h.get<int64_t>(1)),
                   .journal_code = TRY(h.get<std::string>(2)),
                   .journal_name = TRY(h.get<std::string>(3)),
                   .entry_date = TRY(h.get<std::string>(4)),
                   .reference = TRY(h.get<std::optional<std::string>>(5)),
                   .description = TRY(h.get<std::string>(6)),
                   .source_type = TRY(h.get<std::optional<std::string>>(7)),
                   .source_id = TRY(h.get<std::optional<int64_t>>(8)),
                   .status = TRY(h.get<std::string>(9)),
                   .total_debit = TRY(h.get<double>(10)),
                   .total_credit = TRY(h.get<double>(11)),
                   .lines = {}};
    // One row is expected, so the statement is not stepped to its end; the reset closes the read
    // that would otherwise stay open.
    header_.reset();
    lines_.reset();
    TRY(lines_.bind(id));
    while (TRY(lines_.step())) {
      const db::Row l = lines_.row();
      e.lines.push_back(JournalLine{.id = TRY(l.get<int64_t>(0)),
                                    .account_id = TRY(l.get<int64_t>(1)),
                                    .account_code = TRY(l.get<std::string>(2)),
                                    .account_name = TRY(l.get<std::string>(3)),
                                    .label = TRY(l.get<std::optional<std::string>>(4)),
                                    .debit = TRY(l.get<double>(5)),
                                    .credit = TRY(l.get<double>(6))});
    }
    lines_.reset();
    return e;
  }

 private:
  EntryReader(db::Statement header, db::Statement lines) : header_(std::move(header)), lines_(std::move(lines)) {}
  db::Statement header_;
  db::Statement lines_;
};

}  // namespace

// All checks come before the savepoint, so a refused entry has written nothing. The amount limit
// is not checked here but in create_journal_entry.
Result<int64_t> insert_journal_entry(db::Connection& conn, const JournalEntryInput& entry, std::string_view status) {
  // A date of another shape would be listed by no dated ledger.
  TRY(check_calendar_date(entry.entry_date, "entryDate"));
  if (entry.lines.size() < 2) return fail("Une écriture doit contenir au moins deux lignes.");
  // EXISTS gives one row holding 0 or 1, so an unknown, an inactive and a group account all answer
  // 0 and get the same message.
  auto postable =
      TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM accounts WHERE id = ?1 AND is_active = 1 AND is_group = 0)"));
  // Plain sums of doubles: debits of 0.1 and 0.2 against a credit of 0.3 leave a gap of about
  // 5.6e-17, which the tolerance accepts, while a gap of 0.01 is refused.
  double total_debit = 0;
  double total_credit = 0;
  for (const JournalLineInput& line : entry.lines) {
    if (!one_sided(line)) return fail("Chaque ligne doit contenir un débit ou un crédit positif.");
    postable.reset();
    TRY(postable.bind(line.account_id));
    const bool found = TRY(postable.step()) && TRY(postable.row().get<bool>(0));
    if (!found) return fail("Compte comptable invalide ou non imputable.");
    total_debit += line.debit;
    total_credit += line.credit;
  }
  // Written so that a gap that is not a number (infinite amounts on both sides) is refused too.
  if (!(std::fabs(total_debit - total_credit) <= kEntryBalanceTolerance)) {
    return fail("L'écriture n'est pas équilibrée.");
  }

  // A savepoint can nest in the caller's transaction, which a second BEGIN could not. If a line
  // fails, the function returns before the release and the header does not stay without its lines.
  auto sp = TRY(db::Savepoint::begin(conn));
  // ?5 serves twice, as the status and to choose posted_at; the CASE has no ELSE, so a draft gets
  // NULL. The totals stored are the sums just checked.
  const int64_t id = TRY(conn.insert(
      "INSERT INTO journal_entries (journal_id, entry_date, reference, description, status, total_debit, "
      "total_credit, posted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CASE WHEN ?5 = 'posted' THEN datetime('now') END)",
      entry.journal_id, entry.entry_date, entry.reference, entry.description, status, total_debit, total_credit));
  auto insert_line =
      TRY(conn.prepare("INSERT INTO journal_lines (entry_id, account_id, label, debit, credit, party_type, party_id) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  for (const JournalLineInput& line : entry.lines) {
    insert_line.reset();
    TRY(insert_line.bind(id, line.account_id, line.label, line.debit, line.credit, line.party_type, line.party_id));
    TRY(insert_line.step());
  }
  TRY(sp.release());
  return id;
}

Result<JournalEntry> load_journal_entry(db::Connection& conn, int64_t id) {
  auto reader = TRY(EntryReader::open(conn));
  return reader.load(id);
}

// A debit of 120 on account 7 becomes a credit of 120 on account 7. Swapping the sides keeps each
// line one-sided and exchanges the totals, so a balanced entry gives a balanced counter-entry. The
// party stays empty because JournalLine does not carry it.
std::vector<JournalLineInput> build_reversal_lines(const std::vector<JournalLine>& lines) {
  std::vector<JournalLineInput> out;
  out.reserve(lines.size());
  for (const JournalLine& l : lines) {
    out.push_back(JournalLineInput{.account_id = l.account_id,
                                   .label = l.label,
                                   .debit = l.credit,
                                   .credit = l.debit,
                                   .party_type = std::nullopt,
                                   .party_id = std::nullopt});
  }
  return out;
}

// Amounts beyond the limit are refused here, before the transaction opens and with the same
// message as a line that is not one-sided. The other checks are left to insert_journal_entry.
Result<int64_t> create_journal_entry(DbState& db, JournalEntryInput input) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.create"));
  for (const JournalLineInput& line : input.lines) {
    if (!within_amount_limit(line.debit) || !within_amount_limit(line.credit)) {
      return fail("Chaque ligne doit contenir un débit ou un crédit positif.");
    }
  }
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const int64_t id = TRY(insert_journal_entry(*conn, input, "draft"));
  TRY(tx.commit());
  return id;
}

Result<JournalEntry> get_journal_entry(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  return load_journal_entry(*conn, id);
}

// Writes each entry into the JSON text as soon as it is loaded, so the full list of structs is not
// held in memory. A failed load drops the text built so far and answers the error.
Result<JsonText> list_journal_entries(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  // One read transaction for the whole list: without it every one of the two reads per entry
  // takes and drops the file's read lock, which costs more than the read itself.
  auto snapshot = TRY(db::Transaction::begin(*conn));
  // The ids are all collected first, then the entries are loaded in that order; the id settles the
  // order within one date.
  const std::vector<int64_t> ids =
      TRY(conn->query_all("SELECT id FROM journal_entries ORDER BY entry_date DESC, id DESC",
                          [](const db::Row& r) { return r.get<int64_t>(0); }));
  auto reader = TRY(EntryReader::open(*conn));
  JsonText out;
  // A guess at the final size, 640 bytes per entry and 2 for the brackets: 100 entries reserve
  // 64,002 bytes. Longer text makes the string grow as usual.
  out.text.reserve(ids.size() * 640 + 2);
  out.text.push_back('[');
  // The comma goes before all entries but the first, so an empty list gives "[]".
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out.text.push_back(',');
    write_json(out.text, TRY(reader.load(ids[i])));
  }
  out.text.push_back(']');
  return out;
}

// The count, the ids and the entries are read in one transaction, so the total matches the rows
// even if another connection writes meanwhile. The page reports the limit and offset really used,
// as page_window settled them.
Result<RowPage<JournalEntry>> list_journal_entries_paginated(DbState& db, std::optional<int64_t> limit,
                                                             std::optional<int64_t> offset) {
  const PageWindow window = page_window(limit, offset);
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  auto snapshot = TRY(db::Transaction::begin(*conn));
  RowPage<JournalEntry> page;
  page.limit = window.limit;
  page.offset = window.offset;
  page.total = TRY(conn->query_value<int64_t>("SELECT COUNT(*) FROM journal_entries"));
  // The id breaks ties between equal dates; without it, entries of one day could be repeated or
  // missed from page to page. A limit of 20 with an offset of 40 gives the 41st to the 60th entry.
  const std::vector<int64_t> ids = TRY(conn->query_all(
      "SELECT id FROM journal_entries ORDER BY entry_date DESC, id DESC LIMIT ?1 OFFSET ?2",
      [](const db::Row& r) { return r.get<int64_t>(0); }, window.limit, window.offset));
  auto reader = TRY(EntryReader::open(*conn));
  page.rows.reserve(ids.size());
  for (const int64_t id : ids) page.rows.push_back(TRY(reader.load(id)));
  return page;
}

// Changes the status and posted_at alone. A second call finds "posted" and is refused, so the
// first posting time is kept.
Result<void> post_journal_entry(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.create"));
  const std::string status =
      TRY(conn->query_value<std::string>("SELECT status FROM journal_entries WHERE id = ?1", id));
  if (status != "draft") return fail("Cette écriture n'est plus modifiable.");
  TRY(conn->run("UPDATE journal_entries SET status = 'posted', posted_at = datetime('now') WHERE id = ?1", id));
  return {};
}

// Accepting "posted" alone is what stops a second reversal, as the first one leaves "reversed".
// The lines go through the usual checks again, so an account since deactivated or turned into a
// group makes the reversal fail. The caller's transaction is needed because the savepoint inside
// insert_journal_entry does not cover the two updates that follow.
Result<int64_t> reverse_posted_entry(db::Connection& conn, int64_t id) {
  const JournalEntry entry = TRY(load_journal_entry(conn, id));
  if (entry.status != "posted") return fail("Seule une écriture comptabilisée peut être contrepassée.");
  const JournalEntryInput counter{.journal_id = entry.journal_id,
                                  .entry_date = local_date_today(),
                                  .reference = fmt::format("Contrepassation #{}", entry.id),
                                  .description = fmt::format("Contrepassation : {}", entry.description),
                                  .lines = build_reversal_lines(entry.lines)};
  const int64_t counter_id = TRY(insert_journal_entry(conn, counter, "posted"));
  // The link is set on the counter-entry and points back: reversing entry 12 with a new entry 15
  // gives row 15 reverses_entry_id = 12 and row 12 the status "reversed". It takes an update of
  // its own because JournalEntryInput has no field for it.
  TRY(conn.run("UPDATE journal_entries SET reverses_entry_id = ?1 WHERE id = ?2", entry.id, counter_id));
  TRY(conn.run("UPDATE journal_entries SET status = 'reversed' WHERE id = ?1", entry.id));
  return counter_id;
}

namespace {

// An entry with a record behind it leaves the books with that record, which also ends it, gives
// the goods back or works the status out again: an invoice's and a payment's with their
// cancellation, an expense's with its trash. Reversed by hand they would leave the invoice sent,
// the payment posted or the expense to be paid; a till sale's would leave the sale completed, its
// goods out and its cash expected in the drawer. An entry whose record is gone, and the entries
// keyed by hand, may be.
Result<void> check_reversible_by_hand(db::Connection& conn, int64_t id) {
  struct Source {
    std::string kind;
    std::string number;
  };
  // The first three branches go from the entry to its record through source_type and source_id,
  // and the inner join yields nothing once that record is gone. The fourth goes the other way,
  // from a posted payment that names the entry. Expenses have no number column here, so one is
  // made from the id: 42 gives "DEP-42".
  const std::optional<Source> source = TRY(conn.query_optional(
      "SELECT 'invoice', d.number FROM journal_entries e JOIN documents d ON d.id = e.source_id"
      " WHERE e.id = ?1 AND e.source_type = 'invoice'"
      " UNION ALL SELECT 'expense', 'DEP-' || x.id FROM journal_entries e JOIN expenses x ON x.id = e.source_id"
      " WHERE e.id = ?1 AND e.source_type = 'expense'"
      " UNION ALL SELECT 'pos_sale', s.sale_number FROM journal_entries e JOIN pos_sales s ON s.id = e.source_id"
      " WHERE e.id = ?1 AND e.source_type = 'pos_sale'"
      " UNION ALL SELECT 'payment of ' || p.document_type,"
      " CASE p.document_type WHEN 'invoice' THEN (SELECT number FROM documents WHERE id = p.document_id)"
      " ELSE 'DEP-' || p.document_id END"
      " FROM payments p WHERE p.journal_entry_id = ?1 AND p.status = 'posted'",
      [](const db::Row& r) -> Result<Source> {
        // The number can be NULL, for instance when a payment's invoice no longer exists; the
        // message then shows an empty one.
        return Source{TRY(r.get<std::string>(0)), TRY(r.get<std::optional<std::string>>(1)).value_or("")};
      },
      id));
  // No row also covers an unknown id; reverse_posted_entry then refuses it when it loads the
  // entry.
  if (!source) return {};
  if (source->kind == "invoice") {
    return fail_fmt("Cette écriture provient de la facture {} : annulez la facture pour la contrepasser.",
                    source->number);
  }
  if (source->kind == "expense") {
    return fail_fmt(
        "Cette écriture provient de la dépense {} : mettez la dépense à la corbeille pour la contrepasser.",
        source->number);
  }
  if (source->kind == "pos_sale") {
    return fail_fmt("Cette écriture provient de la vente en caisse {} : elle ne se contrepasse pas à la main.",
                    source->number);
  }
  // What is left is a payment. Its kind is built in SQL as "payment of " plus the document type,
  // so the text compared here must match that literal.
  return fail_fmt("Cette écriture provient d'un paiement {} {} : annulez le paiement pour la contrepasser.",
                  source->kind == "payment of invoice" ? "de la facture" : "de la dépense", source->number);
}

}  // namespace

Result<int64_t> reverse_journal_entry(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.create"));
  // The counter-entry, its link and the end of the original stand or fall together: a
  // counter-entry beside a still-posted original would let it be reversed twice.
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // Checked inside the immediate transaction, which already holds the write lock, so no other
  // connection can attach a payment or change the record between the check and the reversal.
  TRY(check_reversible_by_hand(*conn, id));
  const int64_t counter_id = TRY(reverse_posted_entry(*conn, id));
  TRY(tx.commit());
  return counter_id;
}

}  // namespace orv
