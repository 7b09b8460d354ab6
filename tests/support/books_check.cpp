/*
 * Reads the accounting tables and describes in words whatever does not add up, so a test can
 * expect an empty list. One check takes the journal by itself: the lines of an entry, its stored
 * totals, then the trial balance over all of them. The other compares invoice entries with their
 * documents, converting foreign amounts to dinars in integer arithmetic. Neither writes to the
 * database, and a failed read is returned as a fault, so an empty list means that the queries ran.
 */
#include "support/books_check.h"

#include <cmath>

#include <fmt/format.h>

#include "accounting/journal_entries.h"
#include "core/money.h"
#include "db/connection.h"

namespace orv::test {

std::vector<std::string> books_faults(db::Connection& conn) {
  std::vector<std::string> faults;
  auto fail_read = [&](const std::string& what, const std::string& error) {
    faults.push_back(fmt::format("{} could not be read: {}", what, error));
  };
  struct Entry {
    int64_t id;
    std::string source;
    // `total_debit` and `total_credit` are stored on the entry, while `debits` and `credits` are
    // summed from its lines.
    double total_debit, total_credit, debits, credits;
    // A line is bad when both sides are positive, when neither is, or when one is negative: 100 /
    // 0 is good, 0 / 0 and 50 / 50 are not. The left join keeps an entry without lines, which then
    // counts 0 lines and is reported.
    int64_t lines, bad_lines;
  };
  // Every entry, whatever its status: a reversed or cancelled one was balanced when it was written.
  auto entries = conn.query_all(
      "SELECT e.id, COALESCE(e.source_type || ' ' || e.source_id, 'manual'), e.total_debit, e.total_credit, "
      "COALESCE(SUM(l.debit), 0), COALESCE(SUM(l.credit), 0), COUNT(l.id), "
      "COALESCE(SUM(NOT ((l.debit > 0) <> (l.credit > 0)) OR l.debit < 0 OR l.credit < 0), 0) "
      "FROM journal_entries e LEFT JOIN journal_lines l ON l.entry_id = e.id GROUP BY e.id ORDER BY e.id",
      [](const db::Row& r) -> Result<Entry> {
        return Entry{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1)), TRY(r.get<double>(2)),
                     TRY(r.get<double>(3)),  TRY(r.get<double>(4)),      TRY(r.get<double>(5)),
                     TRY(r.get<int64_t>(6)), TRY(r.get<int64_t>(7))};
      });
  if (!entries) {
    fail_read("the entries", entries.error());
    return faults;
  }
  for (const Entry& e : *entries) {
    const std::string name = fmt::format("entry {} ({})", e.id, e.source);
    // Written as a negated "within tolerance" so that a NaN, for which every comparison is false,
    // is reported too.
    if (!(std::fabs(e.debits - e.credits) <= kEntryBalanceTolerance)) {
      faults.push_back(fmt::format("{}: debits {} against credits {}", name, e.debits, e.credits));
    }
    // Much tighter than the balance test: both figures should be the same sum, so only
    // floating-point noise is allowed.
    if (std::fabs(e.total_debit - e.debits) > 1e-9 || std::fabs(e.total_credit - e.credits) > 1e-9) {
      faults.push_back(fmt::format("{}: stored totals {} / {} for lines of {} / {}", name, e.total_debit,
                                   e.total_credit, e.debits, e.credits));
    }
    if (e.lines < 2) faults.push_back(fmt::format("{}: {} line(s)", name, e.lines));
    if (e.bad_lines > 0) faults.push_back(fmt::format("{}: {} line(s) without one positive side", name, e.bad_lines));
  }
  // The trial balance counts the posted entries and the reversed ones that have their counter-entry.
  struct Totals {
    // The query tests for a counter-entry with EXISTS instead of a join, so lines are not counted
    // twice if an entry has several.
    double debits, credits;
    int64_t entries;
  };
  auto totals = conn.query_one(
      "SELECT COALESCE(SUM(l.debit), 0), COALESCE(SUM(l.credit), 0), COUNT(DISTINCT e.id) "
      "FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
      "WHERE e.status = 'posted' OR (e.status = 'reversed' AND EXISTS "
      "(SELECT 1 FROM journal_entries c WHERE c.reverses_entry_id = e.id))",
      [](const db::Row& r) -> Result<Totals> {
        return Totals{TRY(r.get<double>(0)), TRY(r.get<double>(1)), TRY(r.get<int64_t>(2))};
      });
  if (!totals) {
    // Each entry may be off by the tolerance, so the allowance grows with their number. The
    // minimum of 1 keeps it above zero for empty books.
    fail_read("the trial balance", totals.error());
  } else if (!(std::fabs(totals->debits - totals->credits) <=
               kEntryBalanceTolerance * static_cast<double>(std::max<int64_t>(totals->entries, 1)))) {
    faults.push_back(fmt::format("trial balance: debits {} against credits {} over {} entries", totals->debits,
                                 totals->credits, totals->entries));
  }
  return faults;
}

namespace {

// An amount in cents times a rate of at most four decimals, to the cent half away from zero, in
// integers: the decimal product, not the binary one (13.35 × 146.5 is 1,955.775 and gives 1,955.78).
double cents_times_rate(double amount, double rate) {
  // With 13.35 at 146.5 this is 1,335 × 1,465,000 = 1,955,775,000. Adding 5,000 and dividing by
  // 10,000 gives 195,578 cents. The 128-bit type keeps large amounts from overflowing.
  const __int128 product = static_cast<__int128>(std::llround(amount * 100)) * std::llround(rate * 10000);
  // Integer division truncates, so the half is added to the magnitude and the sign put back
  // afterwards. That rounds negative amounts away from zero too.
  const __int128 magnitude = (product < 0 ? -product : product) + 5000;
  const auto cents = static_cast<int64_t>(magnitude / 10000);
  return static_cast<double>(product < 0 ? -cents : cents) / 100;
}

}  // namespace

double dinars_of(double amount, double rate) { return cents_times_rate(amount, rate); }

std::vector<std::string> invoice_entry_faults(db::Connection& conn) {
  std::vector<std::string> faults;
  // `ht` and `tax` are in the document's currency. `receivable`, `sales` and `vat` are the entry's
  // net movements on accounts 411000, 700000 and 445700. TOTAL gives 0 rather than NULL when an
  // entry has no line on one of them.
  struct Posted {
    int64_t entry;
    std::string number, currency;
    double rate, ht, tax, receivable, sales, vat;
  };
  auto rows = conn.query_all(
      "SELECT e.id, d.number, d.currency_code, COALESCE(d.exchange_rate, 1), d.subtotal_ht, d.tax_total,"
      " TOTAL(CASE a.code WHEN '411000' THEN l.debit - l.credit END),"
      " TOTAL(CASE a.code WHEN '700000' THEN l.credit - l.debit END),"
      " TOTAL(CASE a.code WHEN '445700' THEN l.credit - l.debit END)"
      " FROM journal_entries e JOIN documents d ON d.id = e.source_id"
      " JOIN journal_lines l ON l.entry_id = e.id JOIN accounts a ON a.id = l.account_id"
      " WHERE e.source_type = 'invoice' AND e.reverses_entry_id IS NULL GROUP BY e.id ORDER BY e.id",
      [](const db::Row& r) -> Result<Posted> {
        return Posted{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1)), TRY(r.get<std::string>(2)),
                      TRY(r.get<double>(3)),  TRY(r.get<double>(4)),      TRY(r.get<double>(5)),
                      TRY(r.get<double>(6)),  TRY(r.get<double>(7)),      TRY(r.get<double>(8))};
      });
  if (!rows) return {"the invoice entries could not be read: " + rows.error()};
  const auto cents = [](double x) { return std::llround(x * 100); };
  for (const Posted& p : *rows) {
    // For a document in DZD the stored rate is ignored.
    const bool dinars = p.currency == "DZD";
    const double ht = dinars ? p.ht : cents_times_rate(p.ht, p.rate);
    const double tax = dinars ? p.tax : cents_times_rate(p.tax, p.rate);
    // The total is the sum of the two converted amounts, not a conversion of their sum, so that
    // the entry balances. With 0.01 and 0.01 at 1.5 each part gives 0.02 and the total 0.04, where
    // converting 0.02 would give 0.03.
    const double ttc = round2(ht + tax);
    // Compared in whole cents, so binary noise in the summed lines is not taken for a difference.
    if (cents(p.receivable) != cents(ttc) || cents(p.sales) != cents(ht) || cents(p.vat) != cents(tax)) {
      faults.push_back(fmt::format("entry {} of invoice {} ({} at {}): 411000 {} / 700000 {} / 445700 {} where its "
                                   "dinars are {} / {} / {}",
                                   p.entry, p.number, p.currency, p.rate, p.receivable, p.sales, p.vat, ttc, ht, tax));
    }
  }
  return faults;
}

}  // namespace orv::test
