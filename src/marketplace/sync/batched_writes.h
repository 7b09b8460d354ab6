// Appliers that write a pulled list statement by statement, each statement for good, as the
// pull expects (what was written before a failure stays written). Committing each statement on
// its own costs one disk sync per statement, thousands for one page; grouping them in one
// transaction that is committed whether or not the list then fails keeps the same outcome at
// the cost of one sync.
#pragma once

#include <optional>
#include <utility>

#include "db/connection.h"

namespace orv {

// Runs `write` inside one transaction committed at its end, success or not, and answers its
// result (or the commit's failure). Inside a caller's transaction it simply runs `write`.
template <class F>
Result<void> write_keeping_each_statement(db::Connection& conn, F&& write) {
  if (conn.in_transaction()) return std::forward<F>(write)();
  TRY(conn.exec("BEGIN IMMEDIATE;"));
  Result<void> written = std::forward<F>(write)();
  // A statement failure that made SQLite undo the whole transaction leaves nothing to commit.
  if (!conn.in_transaction()) return written;
  if (auto committed = conn.exec("COMMIT;"); !committed) {
    (void)conn.exec("ROLLBACK;");
    if (written) return committed;
  }
  return written;
}

// Runs `work` (a function giving a Result) all or nothing: in a transaction of its own, or in a
// savepoint inside the caller's transaction, which then decides about the rest.
template <class F>
auto all_or_nothing(db::Connection& conn, F&& work) -> decltype(work()) {
  std::optional<db::Transaction> tx;
  std::optional<db::Savepoint> sp;
  if (conn.in_transaction()) {
    sp.emplace(TRY(db::Savepoint::begin(conn)));
  } else {
    tx.emplace(TRY(db::Transaction::begin(conn, db::Transaction::Mode::immediate)));
  }
  auto outcome = TRY(work());
  if (sp) TRY(sp->release());
  if (tx) TRY(tx->commit());
  return outcome;
}

}  // namespace orv
