#include <cmath>

#include "access/permission_gate.h"
#include "accounting/journal_entries.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "db/db_state.h"
#include "sales/document_work.h"
#include "sales/json_rows.h"
#include "sales/payments.h"

namespace orv {
namespace {

constexpr std::string_view kPostedTotalSql =
    "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE document_type = ?1 AND document_id = ?2 AND status = 'posted'";

#define ORV_PAYMENT_QUERY                                                                            \
  "SELECT id, document_type, document_id, payment_date, amount, currency_code, treasury_account_id," \
  " payment_method, reference, notes, status FROM payments WHERE status <> 'cancelled'"

struct PaymentCheck {
  double total = 0;
  int64_t treasury_account_id = 0;
  int64_t counterpart_account_id = 0;
  std::string journal_code;  // "CA" for a till (53), "BQ" for a bank (51)
};

struct PaidRecord {
  double total = 0;
  std::string status;
  std::string date;      // the first day it may be paid: see read_paid_record
  std::string currency;  // an expense is in the books' currency
};

// The currency the books are kept in; an expense carries no other.
constexpr std::string_view kBooksCurrency = "DZD";

bool is_payment_method(std::string_view m) {
  return m == "bank_transfer" || m == "cheque" || m == "cash" || m == "card";
}

Result<PaidRecord> read_paid_record(db::Connection& conn, const PaymentInput& in) {
  auto map = [](const db::Row& r) -> Result<PaidRecord> {
    return PaidRecord{TRY(r.get<double>(0)), TRY(r.get<std::string>(1)), TRY(r.get<std::string>(2)),
                      TRY(r.get<std::string>(3))};
  };
  // Only an invoice can be paid under that name: a quote holds no receivable. Money taken at the
  // delivery, or as a deposit on the quote, is received from the day of the note or the quote the
  // invoice was made from.
  if (in.document_type == "invoice") {
    return conn.query_one(
        "SELECT d.total_ttc, d.status, MIN(d.issue_date,"
        " COALESCE((SELECT MIN(q.issue_date) FROM documents q WHERE q.doc_type = 'quote' AND q.converted_to = d.id),"
        " d.issue_date),"
        " COALESCE((SELECT MIN(n.issue_date) FROM delivery_notes n WHERE n.converted_to = d.id), d.issue_date)),"
        " d.currency_code FROM documents d WHERE d.id = ?1 AND d.doc_type = 'invoice'",
        map, in.document_id);
  }
  return conn.query_one(
      "SELECT amount_ttc, status, expense_date, ?2 FROM expenses WHERE id = ?1 AND deleted_at IS NULL", map,
      in.document_id, kBooksCurrency);
}

// dd/mm/yyyy of a YYYY-MM-DD text, as the screens show dates; any other text as it is.
std::string shown_date(std::string_view iso) {
  if (!is_calendar_date(iso)) return std::string(iso);
  return fmt::format("{}/{}/{}", iso.substr(8, 2), iso.substr(5, 2), iso.substr(0, 4));
}

// Money in cash goes through a till (53), every other way through a bank (51).
Result<void> check_method_fits_account(std::string_view method, std::string_view code) {
  if (method == "cash") {
    if (!code.starts_with("53")) return fail("Un paiement en espèces se porte sur un compte de caisse (53).");
  } else if (!code.starts_with("51")) {
    return fail("Un paiement par virement, chèque ou carte se porte sur un compte bancaire (51).");
  }
  return {};
}

Result<PaymentCheck> validate_payment_input(db::Connection& conn, const PaymentInput& in) {
  const bool invoice = in.document_type == "invoice";
  if (!invoice && in.document_type != "expense") return fail("Type de paiement invalide.");
  if (text::is_blank(in.payment_date) || !within_amount_limit(in.amount) || in.amount <= 0) {
    return fail("Date et montant du paiement obligatoires.");
  }
  TRY(check_calendar_date(in.payment_date, "paymentDate"));
  // Money not yet received is no payment: it would sit in the books of a month still to come.
  if (in.payment_date > local_date_today()) {
    return fail("La date du paiement ne peut pas être postérieure à aujourd'hui.");
  }
  // A fraction of a cent paid would leave dust on the client or supplier account for good.
  if (!is_in_cents(in.amount)) return fail("Le montant du paiement s'exprime en centimes : deux décimales au plus.");
  if (!is_payment_method(in.payment_method)) return fail("Mode de paiement invalide.");
  const PaidRecord paid = TRY_PREFIX("Document de paiement introuvable", read_paid_record(conn, in));
  // A draft expense is not yet in the books: paid, it would debit the supplier with nothing owed.
  if (paid.status == "draft" || (invoice && paid.status == "cancelled")) {
    return fail("Le document n'est pas dans un état permettant un paiement.");
  }
  // An expense whose entry an earlier release let be reversed by hand owes nothing in the books:
  // paid, it would debit the supplier. Saved again, it is posted anew and may be paid.
  if (!invoice && TRY(conn.query_value<bool>(
                      "SELECT EXISTS(SELECT 1 FROM journal_entries WHERE source_type = 'expense' AND source_id = ?1 "
                      "AND status = 'reversed') AND NOT EXISTS(SELECT 1 FROM journal_entries WHERE source_type = "
                      "'expense' AND source_id = ?1 AND status IN ('draft', 'posted'))",
                      in.document_id))) {
    return fail("Cette dépense n'est plus comptabilisée : enregistrez-la de nouveau avant de la payer.");
  }
  if (in.payment_date < paid.date) {
    return fail_fmt("La date du paiement ne peut pas précéder celle du document ({}).", shown_date(paid.date));
  }
  // Amounts of another currency do not add up with the document's.
  if (in.currency_code != paid.currency) {
    return fail_fmt("Le paiement se fait dans la devise du document ({}).", paid.currency);
  }
  const double remaining = paid.total - TRY(posted_payments_total(conn, in.document_type, in.document_id));
  if (in.amount > remaining + kMoneyTolerance) {
    // Adding 0 shows a remainder that rounds to nothing as 0.00, not -0.00.
    return fail_fmt("Le paiement dépasse le reste dû ({:.2f}).", round2(remaining) + 0.0);
  }
  const auto treasury_code = TRY(conn.query_optional(
      "SELECT code FROM accounts WHERE id = ?1 AND is_active = 1 AND is_group = 0",
      [](const db::Row& r) { return r.get<std::string>(0); }, in.treasury_account_id));
  if (!treasury_code) return fail("Le compte de trésorerie est invalide.");
  // Money passes through a bank or a till: paid "through" 411000 the invoice would read paid while
  // the receivable stays.
  if (!treasury_code->starts_with('5')) return fail("Le compte de trésorerie doit être un compte de classe 5.");
  TRY(check_method_fits_account(in.payment_method, *treasury_code));
  const int64_t counterpart =
      TRY(conn.query_value<int64_t>("SELECT id FROM accounts WHERE code = ?1", invoice ? "411000" : "401000"));
  return PaymentCheck{paid.total, in.treasury_account_id, counterpart,
                      treasury_code->starts_with("53") ? "CA" : "BQ"};
}

// The status the record's posted payments give it: paid once they reach its total within 0.005.
std::string_view settled_status(std::string_view document_type, double paid, double total) {
  const bool open = paid + kMoneyTolerance < total;
  if (document_type == "invoice") return open ? "sent" : "paid";
  return open ? "unpaid" : "paid";
}

// The status rule after a payment is recorded or cancelled. A cancelled invoice, or one set back
// to draft, keeps its status: only the payment states are worked out again. Of an invoice's, only
// "paid" follows from the payments: one not settled keeps its own ("overdue" stays overdue), but a
// paid one that no longer is goes back to "sent".
Result<void> write_settled_status(db::Connection& conn, std::string_view document_type, int64_t document_id,
                                  double paid, double total) {
  const std::string_view status = settled_status(document_type, paid, total);
  if (document_type == "invoice") {
    TRY(
        conn.run("UPDATE documents SET status = ?1, updated_at = datetime('now')"
                 " WHERE id = ?2 AND status IN ('sent', 'overdue', 'paid') AND NOT (status = 'overdue' AND ?1 = 'sent')",
                 status, document_id));
  } else {
    TRY(conn.run("UPDATE expenses SET status = ?1, updated_at = datetime('now') WHERE id = ?2", status, document_id));
  }
  return {};
}

// What the payment posts in dinars. A payment of an invoice in another currency posts its value at
// the invoice's rate, and the one that settles the invoice what its receivable still holds, so
// that nothing is left on 411000 by the rounding of each payment.
Result<double> payment_in_dinars(db::Connection& conn, const PaymentInput& in, const PaymentCheck& check) {
  if (in.document_type != "invoice") return in.amount;
  struct Rated {
    std::optional<double> rate;
    DocumentTotals totals;
  };
  const Rated doc = TRY(conn.query_one(
      "SELECT exchange_rate, subtotal_ht, tax_total, total_ttc FROM documents WHERE id = ?1",
      [](const db::Row& r) -> Result<Rated> {
        return Rated{TRY(r.get<std::optional<double>>(0)),
                     DocumentTotals{TRY(r.get<double>(1)), TRY(r.get<double>(2)), TRY(r.get<double>(3))}};
      },
      in.document_id));
  if (!doc.rate) return in.amount;
  const double paid_before = TRY(posted_payments_total(conn, in.document_type, in.document_id));
  if (paid_before + in.amount + kMoneyTolerance < check.total) return round2_product(in.amount, *doc.rate);
  const double posted_before = TRY(conn.query_value<double>(
      "SELECT COALESCE(SUM(e.total_debit), 0) FROM payments p JOIN journal_entries e ON e.id = p.journal_entry_id"
      " WHERE p.document_type = 'invoice' AND p.document_id = ?1 AND p.status = 'posted'",
      in.document_id));
  return round2(dinar_totals(doc.totals, doc.rate).total_ttc - posted_before);
}

Result<Payment> map_payment_row(const db::Row& r) {
  return Payment{TRY(r.get<int64_t>(0)),
                 TRY(r.get<std::string>(1)),
                 TRY(r.get<int64_t>(2)),
                 TRY(r.get<std::string>(3)),
                 TRY(r.get<double>(4)),
                 TRY(r.get<std::string>(5)),
                 TRY(r.get<int64_t>(6)),
                 TRY(r.get<std::string>(7)),
                 TRY(r.get<std::optional<std::string>>(8)),
                 TRY(r.get<std::optional<std::string>>(9)),
                 TRY(r.get<std::string>(10))};
}

}  // namespace

Result<double> posted_payments_total(db::Connection& conn, std::string_view document_type, int64_t document_id) {
  return conn.query_value<double>(kPostedTotalSql, document_type, document_id);
}

Result<std::optional<double>> document_total_ttc(db::Connection& conn, int64_t document_id) {
  return conn.query_optional(
      "SELECT total_ttc FROM documents WHERE id = ?1", [](const db::Row& r) { return r.get<double>(0); }, document_id);
}

Result<std::optional<double>> expense_amount_ttc(db::Connection& conn, int64_t expense_id) {
  return conn.query_optional(
      "SELECT amount_ttc FROM expenses WHERE id = ?1", [](const db::Row& r) { return r.get<double>(0); }, expense_id);
}

Result<JsonText> list_payments(DbState& db, std::optional<std::string> document_type,
                               std::optional<int64_t> document_id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.view"));
  // One fixed text per combination of filters, so that the paid record's index serves.
  Result<db::Statement> st = fail("");
  if (document_type && document_id) {
    st = conn->prepare(ORV_PAYMENT_QUERY " AND document_type = ?1 AND document_id = ?2");
    if (st) TRY(st->bind(*document_type, *document_id));
  } else if (document_type) {
    st = conn->prepare(ORV_PAYMENT_QUERY " AND document_type = ?1");
    if (st) TRY(st->bind(*document_type));
  } else if (document_id) {
    st = conn->prepare(ORV_PAYMENT_QUERY " AND document_id = ?1");
    if (st) TRY(st->bind(*document_id));
  } else {
    st = conn->prepare(ORV_PAYMENT_QUERY);
  }
  if (!st) return fail(st.error());
  // Only the whole list is long enough to be worth a size hint.
  const size_t expected =
      document_type || document_id ? 0 : expected_list_bytes(*conn, "SELECT COUNT(*) FROM payments", 240);
  return newest_first_json_list(
      *st, "", map_payment_row, [](const Payment& p) -> std::string_view { return p.payment_date; }, expected);
}

Result<int64_t> create_payment(DbState& db, PaymentInput in) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.create"));
  // Checked under the write lock: another process's payment of the same record cannot come
  // between the check of what remains due and this one.
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const PaymentCheck check = TRY(validate_payment_input(*conn, in));
  // Stored as the cents it stands for, without the binary dust of the figure as sent.
  in.amount = round2(in.amount);
  const double dinars = TRY(payment_in_dinars(*conn, in, check));
  const int64_t journal_id =
      TRY(conn->query_value<int64_t>("SELECT id FROM accounting_journals WHERE code = ?1", check.journal_code));
  const int64_t entry_id = TRY(conn->insert(
      "INSERT INTO journal_entries (journal_id, entry_date, reference, description, source_type, source_id, status,"
      " total_debit, total_credit, posted_at) VALUES (?1, ?2, ?3, ?4, 'payment', ?5, 'posted', ?6, ?6, "
      "datetime('now'))",
      journal_id, in.payment_date, in.reference, fmt::format("Paiement {} #{}", in.document_type, in.document_id),
      in.document_id, dinars));
  const bool invoice = in.document_type == "invoice";
  const int64_t debit_account = invoice ? check.treasury_account_id : check.counterpart_account_id;
  const int64_t credit_account = invoice ? check.counterpart_account_id : check.treasury_account_id;
  constexpr std::string_view kLineSql =
      "INSERT INTO journal_lines (entry_id, account_id, label, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)";
  TRY(conn->run(kLineSql, entry_id, debit_account, in.notes, dinars, 0.0));
  TRY(conn->run(kLineSql, entry_id, credit_account, in.notes, 0.0, dinars));
  const int64_t payment_id = TRY(conn->insert(
      "INSERT INTO payments (document_type, document_id, payment_date, amount, currency_code, treasury_account_id,"
      " journal_entry_id, payment_method, reference, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      in.document_type, in.document_id, in.payment_date, in.amount, in.currency_code, in.treasury_account_id, entry_id,
      in.payment_method, in.reference, in.notes));
  const double paid = TRY(posted_payments_total(*conn, in.document_type, in.document_id));
  const std::string_view status = settled_status(in.document_type, paid, check.total);
  if (invoice) {
    // A payment that does not settle it leaves an overdue invoice overdue.
    TRY(conn->run("UPDATE documents SET status = ?1, updated_at = datetime('now') WHERE id = ?2"
                  " AND NOT (status = 'overdue' AND ?1 = 'sent')",
                  status, in.document_id));
  } else {
    TRY(conn->run(
        "UPDATE expenses SET status = ?1, payment_date = ?2, payment_method = ?3, updated_at = datetime('now')"
        " WHERE id = ?4",
        status, in.payment_date, in.payment_method, in.document_id));
  }
  TRY_PREFIX("Commit paiement", tx.commit());
  return payment_id;
}

Result<void> delete_payment(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "accounting.edit"));
  struct Posted {
    std::string document_type;
    int64_t document_id;
    int64_t journal_entry_id;
  };
  auto posted = conn->query_one(
      "SELECT document_type, document_id, journal_entry_id FROM payments WHERE id = ?1 AND status = 'posted'",
      [](const db::Row& r) -> Result<Posted> {
        return Posted{TRY(r.get<std::string>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<int64_t>(2))};
      },
      id);
  if (!posted) return fail("Paiement comptabilisé introuvable ou déjà annulé.");
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(conn->run("UPDATE payments SET status = 'cancelled' WHERE id = ?1 AND status = 'posted'", id));
  // The month the money came in stays as it was closed: the cancellation is a counter-entry of
  // its own day. An entry the accountant has already reversed by hand is not reversed twice.
  const auto entry_status = TRY(conn->query_optional(
      "SELECT status FROM journal_entries WHERE id = ?1", [](const db::Row& r) { return r.get<std::string>(0); },
      posted->journal_entry_id));
  if (entry_status == "posted") TRY(reverse_posted_entry(*conn, posted->journal_entry_id));
  const double paid = TRY(posted_payments_total(*conn, posted->document_type, posted->document_id));
  const bool invoice = posted->document_type == "invoice";
  const std::optional<double> total = invoice ? TRY(document_total_ttc(*conn, posted->document_id))
                                              : TRY(expense_amount_ttc(*conn, posted->document_id));
  // A payment whose invoice is gone (earlier versions let an invoice under its payments be set
  // back to draft and deleted) is cancelled all the same, with no status to work out again.
  if (total) TRY(write_settled_status(*conn, posted->document_type, posted->document_id, paid, *total));
  TRY_PREFIX("Commit annulation paiement", tx.commit());
  return {};
}

Result<void> update_payment(DbState&, int64_t, PaymentInput) {
  return fail("Un paiement comptabilisé doit être annulé puis recréé pour préserver l'historique.");
}

}  // namespace orv
