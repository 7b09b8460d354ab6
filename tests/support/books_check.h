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

}  // namespace orv::test
