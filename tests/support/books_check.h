// What the books must show whatever the program was asked to do: every entry balances within
// kEntryBalanceTolerance, its stored totals are the sums of its lines, each line holds one
// positive amount on one side, and the trial balance balances. Read straight from the tables on
// the caller's connection.
#pragma once

#include <string>
#include <vector>

namespace orv::db {
class Connection;
}

namespace orv::test {

// One text per fault found ("entry 12 (invoice 3): debits 0.1725 against credits 0.175"); empty
// when the books hold.
std::vector<std::string> books_faults(db::Connection& conn);

// An amount in cents at an exchange rate of at most four decimals, in dinars: the decimal product
// to the cent, half away from zero, worked out in integers.
double dinars_of(double amount, double rate);

// Each invoice's own entry posts its figures in dinars: the HT and the VAT each brought to dinars
// at the invoice's exchange rate and rounded to the cent on the decimal product (the stored
// figures themselves for an invoice in dinars), 411000 for their sum, 700000 and 445700 on the
// other side.
std::vector<std::string> invoice_entry_faults(db::Connection& conn);

}  // namespace orv::test
