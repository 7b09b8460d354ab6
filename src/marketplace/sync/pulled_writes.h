// How the pull's appliers write. A pulled list is written statement by statement, each statement
// for good, as the pull expects (what was written before a failure stays written); committing each
// statement on its own would cost one disk sync per statement, thousands for one page, so they are
// grouped in one transaction that is committed whether or not the list then fails: the same
// outcome at the cost of one sync. Statements run once per received element come from the
// connection's statement cache (db/cached_sql.h), so that a page of a thousand elements is not
// parsed a thousand times over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/cached_sql.h"
#include "db/connection.h"

namespace orv {

// Runs `write` inside one transaction committed at its end, success or not, and answers its
// result (a failure of `write` before one of the commit). Inside a caller's transaction it simply
// runs `write`.
template <class F>
Result<void> write_keeping_each_statement(db::Connection& conn, F&& write) {
  if (conn.in_transaction()) return std::forward<F>(write)();
  auto tx = TRY(db::Transaction::begin(conn, db::Transaction::Mode::immediate));
  Result<void> written = std::forward<F>(write)();
  // A statement failure that made SQLite undo the whole transaction leaves nothing to commit.
  Result<void> committed = conn.in_transaction() ? tx.commit() : Result<void>{};
  if (!written) return written;
  return committed;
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

namespace orv::pulled {

using db::insert_cached;
using db::run_cached;
using db::optional_value_cached;

// A record's waiting entries whose echo has been pulled (?1 the entity type, ?2 the local id): the
// server holds them already, and they need not go once a later operation of the server is
// applied over them.
inline constexpr std::string_view kSettleEchoedEntriesSql =
    "UPDATE sync_queue SET status='sent', last_error=NULL WHERE entity_type=?1 AND local_id=?2 AND status IN "
    "('pending','failed') AND sync_id IN (SELECT sync_id FROM sync_sent_ids WHERE echo_pulled=1)";

// A record deleted here (?1 the entity type, ?2 the local id) whose deletion the server has taken,
// its echo pulled: what the server gives of it from now on came after that deletion.
inline constexpr std::string_view kDeletionTakenSql =
    "SELECT NOT EXISTS(SELECT 1 FROM clients WHERE ?1='client' AND id=?2) AND NOT EXISTS(SELECT 1 FROM items WHERE "
    "?1='item' AND id=?2) AND EXISTS(SELECT 1 FROM sync_queue q JOIN sync_sent_ids s ON s.sync_id=q.sync_id WHERE "
    "q.entity_type=?1 AND q.local_id=?2 AND q.operation='delete' AND s.echo_pulled=1)";

// A record's open conflict settled by what the server holds (?1 the entity type, ?2 the local id).
inline constexpr std::string_view kCloseConflictAsServerSql =
    "UPDATE sync_conflicts SET status='server', resolved_at=datetime('now') WHERE entity_type=?1 AND local_id=?2 AND "
    "status='open'";

inline Result<bool> deletion_taken(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  return TRY(optional_value_cached<int64_t>(conn, kDeletionTakenSql, entity_type, local_id)).value_or(0) != 0;
}

// Applies one received record. With `skipped`, the record gets a savepoint of its own: one that
// fails is undone and named there as "{what} : {failure}", and the caller goes on with the next,
// so one record the desktop cannot hold does not stop the page for good. Without it, the
// failure is the caller's.
template <class F>
Result<void> apply_or_skip(db::Connection& conn, std::vector<std::string>* skipped, std::string_view what, F&& apply) {
  if (skipped == nullptr) return apply();
  auto sp = TRY(db::Savepoint::begin(conn));
  Result<void> applied = apply();
  if (applied) return sp.release();
  skipped->push_back(fmt::format("{} : {}", what, applied.error()));
  return {};
}

}  // namespace orv::pulled
