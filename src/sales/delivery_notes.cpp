/*
 * Stores, reads, lists and deletes delivery notes. A save validates its input before it takes the
 * database lock, checks permissions, then in one immediate transaction writes the note, replaces
 * its lines and, for a note saved as delivered, takes the goods out of stock; the commit is
 * reached only when each of these steps has succeeded. Reads go through NoteReader, which turns a
 * joined note row into a DeliveryNote and runs its own lines statement for that note. The single
 * read and the list share the same columns, so both depend on one column order.
 */
#include <cmath>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "db/db_state.h"
#include "schema/numbering_series.h"
#include "sales/delivery_work.h"
#include "sales/json_rows.h"

namespace orv {
namespace {

// map_delivery_note_row reads these columns by index, 0 for n.id to 17 for n.updated_at, so a
// column added or moved here must be moved there too. The LEFT JOIN keeps a note whose client row
// is gone: its client details then come back as NULL. It is a macro so that both statements below
// are joined from literals at compile time.
#define ORV_NOTE_QUERY                                                                                      \
  "SELECT n.id, n.number, n.client_id, c.contact_name, c.company_name, c.address, c.phone, c.email, c.nif," \
  " c.nis, c.ai, c.rc, n.issue_date, n.status, n.converted_to, n.notes, n.created_at, n.updated_at"         \
  " FROM delivery_notes n LEFT JOIN clients c ON c.id = n.client_id"
constexpr std::string_view kNoteByIdSql = ORV_NOTE_QUERY " WHERE n.id = ?1";
// No ORDER BY here: list_delivery_notes hands the issue dates to newest_first_json_list, which
// puts the notes in order.
constexpr std::string_view kAllNotesSql = ORV_NOTE_QUERY;
// The columns follow the member order of DeliveryNoteLine, which load_delivery_lines fills by
// position. The id settles the order of lines that share a position.
constexpr std::string_view kNoteLinesSql =
    "SELECT id, delivery_note_id, item_id, position, designation, quantity FROM delivery_note_lines"
    " WHERE delivery_note_id = ?1 ORDER BY position, id";

// The lines statement is prepared once per command: the list reads every note's lines.
class NoteReader {
 public:
  static Result<NoteReader> prepare(db::Connection& conn) {
    auto st = conn.prepare(kNoteLinesSql);
    if (!st) return fail_fmt("Préparation lignes BL : {}", st.error());
    return NoteReader(std::move(*st));
  }

  // The eighteen columns in order, then the note's lines; lines that cannot be read fail the note,
  // since a form shown without them would save over them.
  Result<DeliveryNote> map_delivery_note_row(const db::Row& r) {
    DeliveryNote n;
    n.id = TRY(r.get<int64_t>(0));
    n.number = TRY(r.get<std::string>(1));
    n.client_id = TRY(r.get<int64_t>(2));
    n.client_name = TRY(r.get<std::optional<std::string>>(3));
    n.client_company_name = TRY(r.get<std::optional<std::string>>(4));
    n.client_address = TRY(r.get<std::optional<std::string>>(5));
    n.client_phone = TRY(r.get<std::optional<std::string>>(6));
    n.client_email = TRY(r.get<std::optional<std::string>>(7));
    n.client_nif = TRY(r.get<std::optional<std::string>>(8));
    n.client_nis = TRY(r.get<std::optional<std::string>>(9));
    n.client_ai = TRY(r.get<std::optional<std::string>>(10));
    n.client_rc = TRY(r.get<std::optional<std::string>>(11));
    n.issue_date = TRY(r.get<std::string>(12));
    n.status = TRY(r.get<std::string>(13));
    n.converted_to = TRY(r.get<std::optional<int64_t>>(14));
    n.notes = TRY(r.get<std::optional<std::string>>(15));
    n.created_at = TRY(r.get<std::string>(16));
    n.updated_at = TRY(r.get<std::string>(17));
    // Runs the lines statement while the note's own row is still being read; they are two separate
    // statements, so neither disturbs the other.
    n.lines = TRY(load_delivery_lines(n.id));
    return n;
  }

 private:
  explicit NoteReader(db::Statement st) : lines_(std::move(st)) {}

  // The one statement serves note after note. The reset must come before the bind, since SQLite
  // refuses to bind a statement that has been stepped and not reset. A note without lines gives an
  // empty list, not an error.
  Result<std::vector<DeliveryNoteLine>> load_delivery_lines(int64_t note_id) {
    lines_.reset();
    TRY_PREFIX("Lecture lignes BL", lines_.bind(note_id));
    std::vector<DeliveryNoteLine> lines;
    while (TRY_PREFIX("Lecture lignes BL", lines_.step())) {
      const db::Row r = lines_.row();
      // The lambda gives TRY somewhere to return to, so that a column that cannot be read is
      // caught below and reported with the prefix instead of leaving the function bare.
      auto line = [&]() -> Result<DeliveryNoteLine> {
        return DeliveryNoteLine{
            TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)),     TRY(r.get<std::optional<int64_t>>(2)),
            TRY(r.get<int64_t>(3)), TRY(r.get<std::string>(4)), TRY(r.get<double>(5))};
      }();
      if (!line) return fail_fmt("Lecture lignes BL : {}", line.error());
      lines.push_back(std::move(*line));
    }
    return lines;
  }

  db::Statement lines_;
};

// Needs no connection, so bad input is refused before the lock is taken. It does not ask for a
// product on each line: a free line can be saved in a draft, but apply_delivery_stock_exit refuses
// it once the note is to be delivered.
Result<void> validate_delivery_input(const DeliveryNoteInput& in) {
  if (in.client_id <= 0) return fail("Le client est obligatoire.");
  if (text::is_blank(in.issue_date)) return fail("La date est obligatoire.");
  TRY(check_calendar_date(in.issue_date, "issueDate"));
  TRY(check_not_after_today(in.issue_date));
  if (in.status != "draft" && in.status != "delivered") return fail("Statut de bon de livraison invalide.");
  if (in.lines.empty()) return fail("Ajoutez au moins un article.");
  for (const DeliveryNoteLine& l : in.lines) {
    if (text::is_blank(l.designation)) return fail("La désignation de chaque article est obligatoire.");
    if (!within_amount_limit(l.quantity) || l.quantity <= 0) return fail("La quantité doit être supérieure à zéro.");
  }
  return {};
}

// Saved as delivered, the note takes its goods out of stock: that needs what marking it delivered
// needs.
Result<void> require_saving_permissions(db::Connection& conn, const DeliveryNoteInput& in) {
  TRY(require_permission(conn, "delivery_notes.create"));
  if (in.status == "delivered") TRY(require_permission(conn, "delivery_notes.validate"));
  return {};
}

// Goods of a note saved as delivered leave stock now: stored delivered without it, they would
// never leave, since the note can no longer be marked.
Result<void> exit_when_delivered(db::Connection& conn, int64_t note_id, const DeliveryNoteInput& in) {
  if (in.status == "delivered") TRY(apply_delivery_stock_exit(conn, note_id));
  return {};
}

}  // namespace

// update_delivery_note and set_delivery_note_status call this after opening their immediate
// transaction, so no other connection can change the status between their check and their write.
Result<DeliveryNoteState> read_delivery_note_state(db::Connection& conn, int64_t note_id) {
  return conn.query_one(
      "SELECT status, converted_to FROM delivery_notes WHERE id = ?1",
      [](const db::Row& r) -> Result<DeliveryNoteState> {
        return DeliveryNoteState{TRY(r.get<std::string>(0)), TRY(r.get<std::optional<int64_t>>(1))};
      },
      note_id);
}

// Call it inside the transaction that inserts the note, so that the counter's advance and the note
// that uses the number are committed together.
Result<std::string> next_delivery_number(db::Connection& conn) {
  return TRY_PREFIX("Compteur bons de livraison", db::next_series_number(conn, "delivery"));
}

// Rewrites the whole list instead of comparing it with the stored one, so lines get new rows at
// each save and the ids sent in are ignored. Positions come from the index: three lines sent with
// positions 7, 7 and 2 are stored as 0, 1 and 2. The caller must hold a transaction, or a failed
// insert would leave the note with its old lines gone.
Result<void> replace_delivery_lines(db::Connection& conn, int64_t note_id, const std::vector<DeliveryNoteLine>& lines) {
  TRY_PREFIX("Nettoyage lignes BL", conn.run("DELETE FROM delivery_note_lines WHERE delivery_note_id = ?1", note_id));
  auto st = TRY_PREFIX("Création ligne BL",
                       conn.prepare("INSERT INTO delivery_note_lines (delivery_note_id, item_id, position, designation,"
                                    " quantity) VALUES (?1, ?2, ?3, ?4, ?5)"));
  for (size_t i = 0; i < lines.size(); ++i) {
    // The prepared insert is used again for each line and must be reset before it takes new
    // values.
    st.reset();
    TRY_PREFIX("Création ligne BL", st.bind(note_id, lines[i].item_id, static_cast<int64_t>(i),
                                            text::trim(lines[i].designation), lines[i].quantity));
    TRY_PREFIX("Création ligne BL", st.step());
  }
  return {};
}

Result<int64_t> create_delivery_note(DbState& db, DeliveryNoteInput in) {
  TRY(validate_delivery_input(in));
  auto conn = TRY(db.lock());
  TRY(require_saving_permissions(*conn, in));
  // Immediate mode takes SQLite's write lock at the start, so no other writer can come between
  // taking the number and inserting the note.
  auto tx = TRY_PREFIX("Transaction BL", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const std::string number = TRY(next_delivery_number(*conn));
  const int64_t id = TRY_PREFIX("Création BL", conn->insert("INSERT INTO delivery_notes (number, client_id, issue_date,"
                                                            " status, notes) VALUES (?1, ?2, ?3, ?4, ?5)",
                                                            number, in.client_id, in.issue_date, in.status, in.notes));
  TRY(replace_delivery_lines(*conn, id, in.lines));
  // Must follow the lines: the stock exit reads them back from the table, and would refuse the
  // note as empty if it ran first.
  TRY(exit_when_delivered(*conn, id, in));
  TRY_PREFIX("Validation BL", tx.commit());
  return id;
}

Result<void> update_delivery_note(DbState& db, int64_t id, DeliveryNoteInput in) {
  TRY(validate_delivery_input(in));
  auto conn = TRY(db.lock());
  TRY(require_saving_permissions(*conn, in));
  auto tx = TRY_PREFIX("Transaction BL", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const DeliveryNoteState st = TRY_PREFIX("BL introuvable", read_delivery_note_state(*conn, id));
  // Tested on the stored state, not on the input. A note with an invoice is refused whatever its
  // status says, so its lines cannot drift from what was billed.
  if (st.status == "delivered" || st.converted_to) return fail("Ce bon de livraison ne peut plus être modifié.");
  TRY_PREFIX("Modification BL", conn->run("UPDATE delivery_notes SET client_id = ?1, issue_date = ?2, status = ?3,"
                                          " notes = ?4, updated_at = datetime('now') WHERE id = ?5",
                                          in.client_id, in.issue_date, in.status, in.notes, id));
  TRY(replace_delivery_lines(*conn, id, in.lines));
  // Runs on the lines just written. For a draft of 5 units saved as delivered with 8, an exit
  // before the replacement would take 5 out of stock while the note says 8.
  TRY(exit_when_delivered(*conn, id, in));
  TRY_PREFIX("Validation BL", tx.commit());
  return {};
}

Result<DeliveryNote> get_delivery_note(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "delivery_notes.view"));
  // Gathers a failed preparation, a missing note and an unreadable line into one result, so that
  // they share the message below with their own cause after it.
  auto note = [&]() -> Result<DeliveryNote> {
    NoteReader reader = TRY(NoteReader::prepare(*conn));
    return conn->query_one(
        kNoteByIdSql, [&](const db::Row& r) { return reader.map_delivery_note_row(r); }, id);
  }();
  if (!note) return fail_fmt("Bon de livraison introuvable : {}", note.error());
  return std::move(*note);
}

Result<JsonText> list_delivery_notes(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "delivery_notes.view"));
  auto st = TRY_PREFIX("Préparation BL", conn->prepare(kAllNotesSql));
  NoteReader reader = TRY_PREFIX("Lecture BL", NoteReader::prepare(*conn));
  // Each note row triggers one run of the reader's lines statement: 100 notes cost 100 runs but a
  // single preparation. The date is returned as a view into the note, so it is valid only as long
  // as that note is.
  return newest_first_json_list(
      st, "Lecture BL", [&](const db::Row& r) { return reader.map_delivery_note_row(r); },
      [](const DeliveryNote& n) -> std::string_view { return n.issue_date; },
      expected_list_bytes(*conn, "SELECT COUNT(*) FROM delivery_notes", 900));
}

Result<void> delete_delivery_note(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "delivery_notes.edit"));
  // A delivered note stands for goods that left stock: it stays, and saying it was deleted would lie.
  const auto status = TRY_PREFIX("Suppression BL", conn->query_optional(
                                                       "SELECT status FROM delivery_notes WHERE id = ?1",
                                                       [](const db::Row& r) { return r.get<std::string>(0); }, id));
  // A missing note has no status, which is not equal to "delivered": the call goes on, the DELETE
  // matches no row and the answer is still success.
  if (status == "delivered") return fail("Un bon de livraison livré ne peut pas être supprimé.");
  // The conditions are repeated in the statement itself, so a draft that already has an invoice is
  // left in place even though the status test let it through.
  TRY_PREFIX("Suppression BL",
             conn->run("DELETE FROM delivery_notes WHERE id = ?1 AND status = 'draft' AND converted_to IS NULL", id));
  return {};
}

}  // namespace orv
