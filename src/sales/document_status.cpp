#include "access/permission_gate.h"
#include "accounting/journal_entries.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db_state.h"
#include "sales/document_work.h"
#include "sales/payments.h"

#include <unicode/utf8.h>

namespace orv {
namespace {

struct StoredDocument {
  std::string doc_type;
  std::string status;
  std::string number;
};

Result<StoredDocument> read_stored(db::Connection& conn, int64_t id) {
  return conn.query_one(
      "SELECT doc_type, status, number FROM documents WHERE id = ?1",
      [](const db::Row& r) -> Result<StoredDocument> {
        return StoredDocument{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)), TRY(r.get<std::string>(2))};
      },
      id);
}

std::string_view edit_permission(std::string_view doc_type) {
  return doc_type == "invoice" ? "invoices.edit" : "quotes.edit";
}

// While it holds "1" the document triggers queue nothing; it lives inside the transaction, so a
// rollback never leaves it set.
Result<void> switch_outbox_off(db::Connection& conn) {
  TRY(
      conn.run("INSERT OR REPLACE INTO sync_runtime (key, value, updated_at)"
               " VALUES ('suppress_outbox', '1', datetime('now'))"));
  return {};
}
Result<void> switch_outbox_on(db::Connection& conn) {
  TRY(conn.run("UPDATE sync_runtime SET value = '0', updated_at = datetime('now') WHERE key = 'suppress_outbox'"));
  return {};
}

Result<bool> has_posted_payment(db::Connection& conn, int64_t invoice_id) {
  return conn.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM payments WHERE document_type = 'invoice' AND document_id = ?1"
      " AND status = 'posted')",
      invoice_id);
}

// Its stock was taken or an entry was posted for it, whatever its status now.
Result<bool> was_issued(db::Connection& conn, int64_t invoice_id) {
  return conn.query_value<bool>(
      "SELECT COALESCE(stock_applied, 0) <> 0 OR EXISTS(SELECT 1 FROM journal_entries"
      " WHERE source_type = 'invoice' AND source_id = ?1) FROM documents WHERE id = ?1",
      invoice_id);
}

size_t character_count(std::string_view s) {
  size_t n = 0;
  int32_t i = 0;
  const int32_t size = static_cast<int32_t>(s.size());
  while (i < size) {
    UChar32 c;
    U8_NEXT(s.data(), i, size, c);
    ++n;
  }
  return n;
}

}  // namespace

Result<void> set_document_status(DbState& db, int64_t id, std::string status, std::optional<std::string> issue_date) {
  if (issue_date) TRY(check_calendar_date(*issue_date, "issueDate"));
  auto conn = TRY(db.lock());
  struct Stored {
    std::string doc_type, status;
  };
  auto doc = conn->query_one(
      "SELECT doc_type, status FROM documents WHERE id = ?1",
      [](const db::Row& r) -> Result<Stored> {
        return Stored{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
      },
      id);
  if (!doc) return fail_fmt("Document introuvable ({}) : {}", id, doc.error());
  TRY(require_permission(*conn, edit_permission(doc->doc_type)));
  const bool accepted = doc->doc_type == "quote"
                            ? (status == "draft" || status == "sent" || status == "accepted" || status == "refused" ||
                               status == "converted")
                            : doc->doc_type == "invoice" &&
                                  (status == "draft" || status == "sent" || status == "paid" || status == "overdue");
  if (!accepted) return fail("Statut de document invalide.");
  if (doc->status == "paid" || doc->status == "converted") {
    return fail("Ce document est verrouillé et son statut ne peut plus changer.");
  }
  if (doc->status == "cancelled") return fail("Cette facture est annulée et son statut ne peut plus changer.");
  // An invoice reads paid once its payments reach its total, never by its status alone.
  if (doc->doc_type == "invoice" && status == "paid") return fail(std::string(kPaidThroughPayment));
  // Issued, an invoice has its number, its stock exit and its entry: back in draft it would leave
  // the revenue while all three stay, and could be neither edited, deleted nor cancelled. An order
  // invoice written by the pull took no stock and posted nothing: it may, and then be deleted.
  if (doc->doc_type == "invoice" && status == "draft" && TRY(was_issued(*conn, id))) {
    return fail("Une facture émise ne peut pas revenir en brouillon.");
  }
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY_PREFIX("Changement statut",
             conn->run("UPDATE documents SET status = ?1, updated_at = datetime('now') WHERE id = ?2", status, id));
  if (doc->doc_type == "invoice" && status != "draft") {
    if (doc->status == "draft" && !TRY(was_issued(*conn, id))) {
      // A draft saved under the real regime may be issued after the company moved to IFU.
      TRY(check_ifu_lines(*conn, TRY(load_document(*conn, id)).lines));
      TRY(issue_invoice(*conn, id, issue_date));
    } else {
      TRY(take_stock_and_post(*conn, id));
    }
  }
  TRY_PREFIX("Commit statut", tx.commit());
  return {};
}

Result<void> cancel_document(DbState& db, int64_t id, std::string reason) {
  const std::string trimmed(text::trim(reason));
  if (trimmed.empty()) return fail("Le motif d'annulation est obligatoire.");
  if (character_count(trimmed) > 500) return fail("Le motif d'annulation ne peut pas dépasser 500 caractères.");
  auto conn = TRY(db.lock());
  auto doc = read_stored(*conn, id);
  if (!doc) return fail_fmt("Facture introuvable ({}) : {}", id, doc.error());
  if (doc->doc_type != "invoice") return fail("Seules les factures peuvent être annulées.");
  if (doc->status == "paid") {
    TRY(require_permission(*conn, "invoices.admin"));
  } else if (doc->status == "sent" || doc->status == "overdue") {
    TRY(require_permission(*conn, "invoices.cancel"));
  } else if (doc->status == "draft") {
    return fail("Supprimez un brouillon au lieu de l'annuler.");
  } else if (doc->status == "cancelled") {
    return fail("Cette facture est déjà annulée.");
  } else {
    return fail("Le statut actuel ne permet pas l'annulation.");
  }
  // Cancelled under its payments, the invoice would leave money received against nothing owed.
  if (TRY(has_posted_payment(*conn, id))) return fail("Annulez d'abord les paiements de cette facture.");
  auto tx = TRY_PREFIX("TX", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(switch_outbox_off(*conn));
  TRY(conn->run("UPDATE documents SET status = 'cancelled', updated_at = datetime('now') WHERE id = ?1", id));
  TRY(
      conn->run("INSERT INTO document_cancellations (document_id, document_number, previous_status, new_status, reason)"
                " VALUES (?1, ?2, ?3, 'cancelled', ?4)",
                id, doc->number, doc->status, trimmed));
  TRY(
      conn->run("INSERT INTO audit_events (action, module, object_type, object_id, reference, before_json, after_json,"
                " context, result) VALUES ('cancel', 'invoices', 'invoice', ?1, ?2, ?3, '{\"status\":\"cancelled\"}',"
                " ?4, 'success')",
                id, doc->number, fmt::format("{{\"status\":\"{}\"}}", doc->status), trimmed));
  TRY(switch_outbox_on(*conn));
  // The sale, its VAT and the receivable leave the books, and the goods come back, with the
  // cancellation itself; the stock movement goes to the marketplace as every other does.
  const std::optional<int64_t> entry = TRY(conn->query_optional(
      "SELECT id FROM journal_entries WHERE source_type = 'invoice' AND source_id = ?1 AND status = 'posted'",
      [](const db::Row& r) { return r.get<int64_t>(0); }, id));
  if (entry) TRY(reverse_posted_entry(*conn, *entry));
  TRY(return_document_stock(*conn, id, doc->number));
  // The goods the note delivered are billed by nothing now: the note may be billed again.
  TRY(conn->run("UPDATE delivery_notes SET converted_to = NULL, updated_at = datetime('now') WHERE converted_to = ?1",
                id));
  // One upsert of the cancelled invoice, queued here rather than by the triggers kept quiet above.
  TRY(
      conn->run("INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, sync_id, last_error)"
                " VALUES ('invoice', ?1, 'upsert', datetime('now'), lower(hex(randomblob(16))), NULL)",
                id));
  TRY_PREFIX("Commit", tx.commit());
  return {};
}

Result<void> delete_document(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  auto doc = read_stored(*conn, id);
  if (!doc) return fail_fmt("Document introuvable ({}) : {}", id, doc.error());
  TRY(require_permission(*conn, edit_permission(doc->doc_type)));
  // Set back to draft, an issued invoice keeps its stock exit and its entry: deleted, it would
  // leave both behind and free its quote or delivery note to be billed again.
  if (doc->doc_type == "invoice" && (doc->status != "draft" || TRY(was_issued(*conn, id)))) {
    return fail("Une facture émise ne peut pas être supprimée. Utilisez l'annulation avec un motif.");
  }
  auto tx = TRY_PREFIX("TX", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(switch_outbox_off(*conn));
  TRY(
      conn->run("DELETE FROM sync_queue WHERE entity_type = ?1 AND local_id = ?2"
                " AND status IN ('pending', 'failed', 'conflict')",
                doc->doc_type == "quote" ? "quote" : "invoice", id));
  TRY_PREFIX("Suppression document", conn->run("DELETE FROM documents WHERE id = ?1", id));
  TRY(switch_outbox_on(*conn));
  TRY(conn->run(
      "INSERT INTO audit_events (action, module, object_type, object_id, reference, before_json, after_json,"
      " context, result) VALUES ('delete', 'invoices', ?1, ?2, ?3, ?4, NULL, 'local draft deletion', 'success')",
      doc->doc_type, id, doc->number, fmt::format("{{\"status\":\"{}\"}}", doc->status)));
  TRY_PREFIX("Commit", tx.commit());
  return {};
}

}  // namespace orv
