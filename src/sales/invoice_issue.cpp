/*
 * Issues an invoice: issue_invoice checks the exchange rate, settles the date, gives a draft its
 * number, copies the parties, then hands over to take_stock_and_post, which takes the goods and
 * posts the journal entry in dinars. The steps share the documents row: number and date are
 * written there first, and the later steps read them back. Each step stops at the first error, and
 * no transaction is begun in this code, so undoing earlier writes is up to the caller. The
 * remaining functions are the date and currency rules that the steps rely on.
 */
#include <chrono>
#include <cmath>

#include "core/clock.h"
#include "core/money.h"
#include "db/cached_sql.h"
#include "db/connection.h"
#include "sales/document_work.h"

namespace orv {
namespace {

// "31/12/2026" for a calendar day, the text itself otherwise.
std::string french_date(std::string_view day) {
  if (!is_calendar_date(day)) return std::string(day);
  // The offsets need the YYYY-MM-DD layout checked above: in "2026-12-31", positions 8, 5 and 0
  // start the day, the month and the year. On a shorter text, substr could throw.
  return fmt::format("{}/{}/{}", day.substr(8, 2), day.substr(5, 2), day.substr(0, 4));
}

// The client's and the company's identifying fields as they stand, kept beside the invoice. An
// invoice that already has its copy keeps the first one.
Result<void> keep_issue_parties(db::Connection& conn, int64_t document_id) {
  // The LEFT JOIN lets an invoice without a client still get its copy, with empty client fields,
  // while the company row with id 1 must exist for a row to be inserted.
  TRY_PREFIX("Conservation des parties de la facture",
             db::run_cached(
                 conn,
                 "INSERT OR IGNORE INTO document_issue_parties (document_id, client_name, client_company_name,"
                 " client_address, client_phone, client_email, client_nif, client_nis, client_ai, client_rc,"
                 " company_name, company_contact_name, company_address, company_phone, company_email, company_nin,"
                 " company_nif, company_nis, company_ai, company_rc, company_fiscal_regime)"
                 " SELECT d.id, c.contact_name, c.company_name, c.address, c.phone, c.email, c.nif, c.nis, c.ai,"
                 " c.rc, co.name, co.contact_name, co.address, co.phone, co.email, co.nin, co.nif, co.nis, co.ai,"
                 " co.rc, co.fiscal_regime FROM documents d LEFT JOIN clients c ON c.id = d.client_id"
                 " JOIN company co ON co.id = 1 WHERE d.id = ?1",
                 document_id));
  return {};
}

}  // namespace

Result<std::string> invoice_issue_date(db::Connection& conn, std::optional<std::string_view> requested,
                                       int64_t document_id) {
  // The latest invoice that binds the date. The document itself is left out, so that its own
  // stored date does not hold it back, and a draft counts as soon as its stock has been applied.
  // With no such invoice, a day that passes the check against today is accepted.
  struct Last {
    std::string date, number;
  };
  // A cancelled invoice no longer holds the order: a day typed in the future gets out by its
  // cancellation.
  const std::optional<Last> last = TRY_PREFIX(
      "Lecture de la dernière facture émise",
      db::optional_cached(
          conn,
          "SELECT issue_date, number FROM documents WHERE doc_type = 'invoice' AND id <> ?1"
          " AND number GLOB 'FAC[0-9]*' AND status <> 'cancelled'"
          " AND (status <> 'draft' OR COALESCE(stock_applied, 0) <> 0) ORDER BY issue_date DESC, id DESC LIMIT 1",
          [](const db::Row& r) -> Result<Last> { return Last{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))}; },
          document_id));
  const std::string today = local_date_today();
  const std::string day = requested ? std::string(*requested) : today;
  TRY(check_not_after_today(day));
  // The days are compared as texts, which follows the calendar for YYYY-MM-DD. The test is strict,
  // so several invoices may share a day: after one of 2026-03-10, another of 2026-03-10 passes and
  // one of 2026-03-09 fails.
  if (last && day < last->date) {
    // Only a file written before the day was checked holds an invoice dated after today: it would
    // hold every later one back.
    if (last->date > today) {
      return fail_fmt("La facture {} est datée du {}, après aujourd'hui : annulez-la pour émettre de nouvelles factures.",
                      last->number, french_date(last->date));
    }
    return fail_fmt("La date d'émission ({}) ne peut pas précéder celle de la dernière facture émise ({}).",
                    french_date(day), french_date(last->date));
  }
  return day;
}

// Keeps the payment delay when the invoice date moves: due 2026-02-10, moved from 2026-01-11 to
// 2026-01-31, shifts by 20 days to 2026-03-02. Without a due date, or if one of the three days
// cannot be read, the due date comes back unchanged.
std::optional<std::string> shift_due_date(const std::optional<std::string>& due, std::string_view from,
                                          std::string_view to) {
  if (!due) return due;
  const auto due_day = calendar_day(*due);
  const auto from_day = calendar_day(from);
  const auto to_day = calendar_day(to);
  if (!due_day || !from_day || !to_day) return due;
  return calendar_date_text(*due_day + (*to_day - *from_day));
}

// Gives the rate to store. One typed for the books' own currency is dropped, and a missing one is
// accepted here, since check_issue_exchange_rate asks for it at issue. Zero and negative rates are
// refused.
Result<std::optional<double>> document_exchange_rate(std::string_view currency, std::optional<double> rate) {
  if (currency == kBooksCurrency || !rate) return std::optional<double>{};
  if (!within_amount_limit(*rate) || *rate <= 0) return fail("Taux de change invalide : exchangeRate");
  return rate;
}

Result<void> check_issue_exchange_rate(std::string_view currency, std::optional<double> rate) {
  if (currency == kBooksCurrency || (rate && *rate > 0)) return {};
  return fail_fmt("Le taux de change en dinars est obligatoire pour émettre une facture en {}.", currency);
}

// The total is the sum of the two rounded amounts, not its own product, so that the entry
// balances. At 134.4, a net of 1.01 gives 135.74 and a tax of 0.21 gives 28.22, hence 163.96,
// whereas 1.22 converted directly would give 163.97.
DocumentTotals dinar_totals(const DocumentTotals& totals, std::optional<double> rate) {
  if (!rate) return totals;
  const double ht = round2_product(totals.subtotal_ht, *rate);
  const double tax = round2_product(totals.tax_total, *rate);
  return {ht, tax, round2(ht + tax)};
}

Result<void> issue_invoice(db::Connection& conn, int64_t document_id, std::optional<std::string_view> requested_date) {
  struct Stored {
    std::string number, currency;
    std::optional<double> rate;
    std::string issue_date;
  };
  const Stored doc = TRY_PREFIX(
      "Lecture de la facture",
      db::one_cached(
          conn, "SELECT number, currency_code, exchange_rate, issue_date FROM documents WHERE id = ?1",
          [](const db::Row& r) -> Result<Stored> {
            return Stored{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)), TRY(r.get<std::optional<double>>(2)),
                          TRY(r.get<std::string>(3))};
          },
          document_id));
  // The rate and the date are settled before a number is asked for, so an invoice refused for
  // either has changed nothing yet.
  TRY(check_issue_exchange_rate(doc.currency, doc.rate));
  // Every draft is dated by the same rule when it is issued. One numbered by an earlier version
  // keeps its number, which may then lie below invoices dated before it.
  const std::string day = TRY(invoice_issue_date(conn, requested_date, document_id));
  const std::string number = is_draft_reference(doc.number) ? TRY(next_document_number(conn, "invoice")) : doc.number;
  // Written only when it changes: each write queues the invoice for the marketplace.
  if (number != doc.number || day != doc.issue_date) {
    TRY_PREFIX("Numérotation de la facture",
               db::run_cached(conn,
                              "UPDATE documents SET number = ?1, issue_date = ?2, updated_at = datetime('now')"
                              " WHERE id = ?3",
                              number, day, document_id));
  }
  TRY(keep_issue_parties(conn, document_id));
  return take_stock_and_post(conn, document_id);
}

Result<void> take_stock_and_post(db::Connection& conn, int64_t document_id) {
  struct Stored {
    std::string number, issue_date;
    std::optional<double> rate;
    DocumentTotals totals;
  };
  // Read from the row again rather than passed in, so the final number and date must be stored
  // before this is called.
  const Stored doc = TRY_PREFIX(
      "Lecture de la facture",
      db::one_cached(
          conn,
          "SELECT number, issue_date, exchange_rate, subtotal_ht, tax_total, total_ttc FROM documents WHERE id = ?1",
          [](const db::Row& r) -> Result<Stored> {
            return Stored{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)), TRY(r.get<std::optional<double>>(2)),
                          DocumentTotals{TRY(r.get<double>(3)), TRY(r.get<double>(4)), TRY(r.get<double>(5))}};
          },
          document_id));
  // Stock comes first: a shortage then ends the call before a journal entry is posted.
  TRY(apply_document_stock(conn, document_id));
  return post_issued_invoice(conn, document_id, doc.number, doc.issue_date, dinar_totals(doc.totals, doc.rate));
}

}  // namespace orv
