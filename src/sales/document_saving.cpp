/*
 * Validates quotes and invoices and writes them, with their lines, to the database. Creating and
 * updating both take the connection lock, check the permission, open an immediate transaction,
 * validate the input, compute totals, write the document row, replace its lines and commit last.
 * An invoice saved with a status other than draft is also issued inside that transaction. The IFU
 * tax checks can be called on their own as well as through validation. Failures travel back as
 * Result values carrying a French message for the user.
 */
#include <cmath>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "db/cached_sql.h"
#include "db/db_state.h"
#include "sales/document_work.h"
#include "sales/payments.h"

namespace orv {
namespace {

// The match is exact and case-sensitive, so "Draft" is refused.
bool is_quote_status(std::string_view s) {
  return s == "draft" || s == "sent" || s == "accepted" || s == "refused" || s == "converted";
}
// "paid" is in the list although validate_document_input refuses it: it gets past the status check
// there and then meets its own message about payments.
bool is_invoice_status(std::string_view s) {
  return s == "draft" || s == "sent" || s == "paid" || s == "overdue" || s == "cancelled";
}

Result<void> validate_line(db::Connection& conn, const DocumentLine& l, bool ifu) {
  if (text::is_blank(l.designation)) return fail("Chaque ligne doit avoir une désignation.");
  if (!within_amount_limit(l.quantity)) return fail("Les montants de la ligne sont trop grands ou invalides.");
  if (l.quantity <= 0) return fail("La quantité doit être supérieure à zéro.");
  if (!within_amount_limit(l.unit_price_ht) || l.unit_price_ht < 0) {
    return fail("Le prix unitaire ne peut pas être négatif.");
  }
  // The finite test has to stay: NaN compares false with both bounds and would otherwise pass as a
  // rate in range.
  if (!std::isfinite(l.tax_rate) || l.tax_rate < 0 || l.tax_rate > 100) {
    return fail("Le taux TVA doit être compris entre 0 et 100 %.");
  }
  // Two factors that are each within the limit can still have a product that is not finite. The
  // tax-inclusive amount is tested too: 3 x 1000 at 18 % gives 3000, then 3000 x 1.18 = 3540.
  const double amount = l.quantity * l.unit_price_ht;
  if (!std::isfinite(amount) || !std::isfinite(amount * (l.tax_rate / 100.0 + 1.0))) {
    return fail("Les montants de la ligne sont trop grands ou invalides.");
  }
  if (l.variant_id) {
    // The variant is looked up together with its product, so a variant of another product is
    // refused like one that does not exist.
    if (!l.item_id) return fail("Une variante doit être rattachée à un produit.");
    auto variant = variant_active_and_sku(conn, *l.variant_id, *l.item_id);
    if (!variant || !*variant) return fail("La variante sélectionnée n'existe pas pour ce produit.");
    if (!(*variant)->active) return fail("La variante sélectionnée est inactive.");
    // A line without a SKU skips this check; one that carries a SKU must match the variant's
    // exactly.
    if (l.sku && *l.sku != (*variant)->sku.value_or("")) {
      return fail("Le SKU de la ligne ne correspond pas à la variante.");
    }
  }
  if (ifu) TRY(check_ifu_line(conn, l));
  return {};
}

}  // namespace

// A missing regime row is an error, not a "no": otherwise the IFU tax rule would be skipped
// silently.
Result<bool> company_is_ifu(db::Connection& conn) {
  auto regime = company_fiscal_regime(conn);
  if (!regime) return fail_fmt("Lecture régime fiscal : {}", regime.error());
  if (!*regime) return fail_fmt("Lecture régime fiscal : {}", db::kNoRows);
  return **regime == "ifu";
}

// Does not look at the company's regime, so callers must first know that IFU applies. A rate of 0
// passes without a query; a rate of 18 passes only when the line has a product and that product
// has a special tax.
Result<void> check_ifu_rate(db::Connection& conn, std::optional<int64_t> item_id, double tax_rate) {
  if (tax_rate == 0) return {};
  constexpr std::string_view kIfuRefusal =
      "La TVA de base doit être à 0 % sous le régime IFU ; utilisez une taxe spéciale produit.";
  if (!item_id) return fail(std::string(kIfuRefusal));
  if (!TRY_PREFIX("Vérification de la taxe spéciale", item_has_special_tax(conn, *item_id))) {
    return fail(std::string(kIfuRefusal));
  }
  return {};
}

Result<void> check_ifu_line(db::Connection& conn, const DocumentLine& l) {
  return check_ifu_rate(conn, l.item_id, l.tax_rate);
}

// For callers that hold only lines. The regime is read once, and under any other regime no line is
// examined.
Result<void> check_ifu_lines(db::Connection& conn, const std::vector<DocumentLine>& lines) {
  if (!TRY(company_is_ifu(conn))) return {};
  for (const DocumentLine& l : lines) TRY(check_ifu_line(conn, l));
  return {};
}

// Expects to run inside the caller's transaction, so that what it reads about the client and the
// products still holds when the document is written. It stops at the first failure and does not
// check document totals, which callers do afterwards.
Result<void> validate_document_input(db::Connection& conn, const DocumentInput& in) {
  const bool quote = in.doc_type == "quote";
  if (!quote && in.doc_type != "invoice") return fail("Type de document invalide.");
  // The list follows the type: "accepted" is valid for a quote and refused for an invoice.
  if (!(quote ? is_quote_status(in.status) : is_invoice_status(in.status))) return fail("Statut de document invalide.");
  TRY(check_calendar_date(in.issue_date, "issueDate"));
  TRY(check_not_after_today(in.issue_date));
  // Only a payment settles an invoice.
  if (!quote && in.status == "paid") return fail(std::string(kPaidThroughPayment));
  const bool client_ok = TRY_PREFIX(
      "Vérification client",
      db::one_value_cached<bool>(conn,
                                 "SELECT EXISTS(SELECT 1 FROM clients WHERE id = ?1 AND COALESCE(is_system, 0) = 0"
                                 " AND archived_at IS NULL AND merged_into_id IS NULL)",
                                 in.client_id));
  if (!client_ok) return fail("Le client sélectionné n'existe pas.");
  if (in.lines.empty()) return fail("Un document doit contenir au moins une ligne.");
  // Read once here and passed down, so the regime is not queried again for each line.
  const bool ifu = TRY(company_is_ifu(conn));
  for (const DocumentLine& l : in.lines) TRY(validate_line(conn, l, ifu));
  return {};
}

// Only adds rows; existing lines stay. The step text prefixes the database errors, so the caller
// chooses how a failure is described.
Result<void> insert_document_lines(db::Connection& conn, int64_t document_id, const std::vector<DocumentLine>& lines,
                                   std::string_view step) {
  auto st =
      TRY_PREFIX(step, conn.cached("INSERT INTO document_lines (document_id, item_id, variant_id, sku, position,"
                                   " designation, quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  for (size_t i = 0; i < lines.size(); ++i) {
    const DocumentLine& l = lines[i];
    // A negative position means "use the index in the list": positions -1, 5, -1 are stored as 0,
    // 5, 2.
    const int64_t position = l.position >= 0 ? l.position : static_cast<int64_t>(i);
    // The one prepared statement serves every line, and it must be reset after a step before new
    // values can be bound.
    st->reset();
    TRY_PREFIX(step, st->bind(document_id, l.item_id, l.variant_id, l.sku, position, l.designation, l.quantity,
                              l.unit_price_ht, l.tax_rate, line_total_ht(l.quantity, l.unit_price_ht),
                              line_total_ttc(l.quantity, l.unit_price_ht, l.tax_rate)));
    TRY_PREFIX(step, st->step());
  }
  return {};
}

// Needs an open transaction: if an insert fails after the delete, only a rollback brings the old
// lines back.
Result<void> replace_document_lines(db::Connection& conn, int64_t document_id, const std::vector<DocumentLine>& lines) {
  TRY_PREFIX("Nettoyage lignes",
             db::run_cached(conn, "DELETE FROM document_lines WHERE document_id = ?1", document_id));
  return insert_document_lines(conn, document_id, lines, "Insertion ligne");
}

Result<int64_t> create_document(DbState& db, DocumentInput in, std::optional<double> exchange_rate) {
  auto conn = TRY(db.lock());
  // Validation accepts "cancelled" as an invoice status, so creation has to refuse it here.
  if (in.doc_type == "invoice" && in.status == "cancelled") {
    return fail("Une facture ne peut pas être créée directement comme annulée.");
  }
  TRY(require_permission(*conn, in.doc_type == "invoice" ? "invoices.create" : "quotes.create"));
  // Immediate mode takes the write lock at the start, so no other writer can come between reading
  // the next number and inserting the document that uses it.
  auto tx = TRY_PREFIX("TX", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(validate_document_input(*conn, in));
  const bool invoice = in.doc_type == "invoice";
  const bool issued = invoice && in.status != "draft";
  // An invoice takes its number when it is issued; a draft carries a provisional reference.
  if (issued) in.issue_date = TRY(invoice_issue_date(*conn, in.issue_date, 0));
  // A quote takes a document number even as a draft; only a draft invoice gets the provisional
  // reference.
  const std::string number =
      invoice && !issued ? TRY(next_draft_reference(*conn)) : TRY(next_document_number(*conn, in.doc_type));
  const std::optional<double> rate = TRY(document_exchange_rate(in.currency_code, exchange_rate));
  const DocumentTotals totals = compute_document_totals(in.lines);
  // Line validation looks at each line alone, so the sums need their own check.
  TRY(check_document_totals(totals));
  const int64_t id =
      TRY_PREFIX("Création document",
                 db::insert_cached(*conn,
                                   "INSERT INTO documents (doc_type, number, client_id, currency_code, exchange_rate,"
                                   " issue_date, due_date, status, subtotal_ht, tax_total, total_ttc, notes)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                                   in.doc_type, number, in.client_id, in.currency_code, rate, in.issue_date,
                                   in.due_date, in.status, totals.subtotal_ht, totals.tax_total, totals.total_ttc,
                                   in.notes));
  TRY(replace_document_lines(*conn, id, in.lines));
  // Must follow the insertion of the lines: the call receives only the id and the date, so the
  // lines can reach it only through the database.
  if (issued) TRY(issue_invoice(*conn, id, in.issue_date));
  TRY_PREFIX("Commit", tx.commit());
  return id;
}

Result<void> update_document(DbState& db, int64_t id, DocumentInput in, std::optional<double> exchange_rate) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, in.doc_type == "invoice" ? "invoices.edit" : "quotes.edit"));
  auto tx = TRY_PREFIX("TX", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(validate_document_input(*conn, in));
  struct Stored {
    std::string doc_type;
    std::string status;
    bool stock_applied = false;
  };
  // Read inside the write transaction, so the status and stock flag tested below cannot change
  // before the update.
  auto stored = db::one_cached(
      *conn, "SELECT doc_type, status, COALESCE(stock_applied, 0) <> 0 FROM documents WHERE id = ?1",
      [](const db::Row& r) -> Result<Stored> {
        return Stored{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)), TRY(r.get<bool>(2))};
      },
      id);
  if (!stored) return fail_fmt("Document introuvable ({}) : {}", id, stored.error());
  // The permission and the status list followed the input's type; the stored type decides the
  // stock and the posting, so both must be the same type.
  if (stored->doc_type != in.doc_type) return fail("Type de document invalide.");
  // An invoice set back to draft after its issue keeps its first stock exit and entry: edited, it
  // would no longer agree with them.
  if (stored->status != "draft" || stored->stock_applied) {
    return fail("Ce document est verrouillé et ne peut plus être modifié.");
  }
  // Reached only when the stored document is still a draft: an edit cannot move a draft invoice to
  // "cancelled", though validation lets that status through.
  if (in.status == "cancelled") return fail("Cette facture est annulée et ne peut plus être modifiée.");
  const DocumentTotals totals = compute_document_totals(in.lines);
  TRY(check_document_totals(totals));
  const std::optional<double> rate = TRY(document_exchange_rate(in.currency_code, exchange_rate));
  // The type and the number are not among the columns written, so an edit leaves both as they are
  // at this point.
  TRY_PREFIX("Modification document",
             db::run_cached(*conn,
                            "UPDATE documents SET client_id = ?1, currency_code = ?2, exchange_rate = ?3,"
                            " issue_date = ?4, due_date = ?5, status = ?6, subtotal_ht = ?7, tax_total = ?8,"
                            " total_ttc = ?9, notes = ?10, updated_at = datetime('now') WHERE id = ?11",
                            in.client_id, in.currency_code, rate, in.issue_date, in.due_date, in.status,
                            totals.subtotal_ht, totals.tax_total, totals.total_ttc, in.notes, id));
  TRY(replace_document_lines(*conn, id, in.lines));
  // The checks above leave only drafts with no stock applied, so a status other than draft here
  // means the invoice is leaving draft. It is issued after its new lines are in place, as in
  // create_document.
  if (stored->doc_type == "invoice" && in.status != "draft") TRY(issue_invoice(*conn, id, in.issue_date));
  TRY_PREFIX("Commit", tx.commit());
  return {};
}

}  // namespace orv
