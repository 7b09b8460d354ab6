// Statements that the pull's appliers run once per received element come from the connection's
// statement cache (db/cached_sql.h), so that a page of a thousand elements is not parsed a
// thousand times over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/cached_sql.h"
#include "db/connection.h"

namespace orv::pulled {

using db::insert_cached;
using db::run_cached;
using db::value_cached;

// A record's waiting entries whose echo has been pulled (?1 the entity type, ?2 the local id): the
// server holds them already, and they need not go once a later operation of the server is
// applied over them.
inline constexpr std::string_view kSettleEchoedEntriesSql =
    "UPDATE sync_queue SET status='sent', last_error=NULL WHERE entity_type=?1 AND local_id=?2 AND status IN "
    "('pending','failed') AND sync_id IN (SELECT sync_id FROM sync_sent_ids WHERE echo_pulled=1)";

}  // namespace orv::pulled

namespace orv::pulled {

// Runs `apply` in one transaction that is committed whatever it answers, when the caller has
// none open: the appliers that keep every statement written before a failure then commit a whole
// list at once instead of once per statement, with the same rows left behind either way. Inside
// a caller's transaction it just runs. A failure of `apply` is answered before one of the commit.
template <class F>
Result<void> commit_whatever_happens(db::Connection& conn, F&& apply) {
  if (conn.in_transaction()) return apply();
  auto tx = TRY(db::Transaction::begin(conn, db::Transaction::Mode::immediate));
  Result<void> applied = apply();
  // A failure that made SQLite undo the transaction itself leaves nothing to commit.
  Result<void> committed = conn.in_transaction() ? tx.commit() : Result<void>{};
  if (!applied) return applied;
  return committed;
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
