// Migration 109 ("client_scope_web_local_sync", shipped with 1.0.7): splits clients into local
// and web clients, builds the identities that link clients to marketplace customers, and adds two
// document columns, two settings and six permissions. run_migrations (migrations.h) applies it
// once per database.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// The schema version this program writes into user_version; a higher one is refused.
inline constexpr int64_t kSchemaVersion = 109;
inline constexpr std::string_view kMigration109Name = "client_scope_web_local_sync";
inline constexpr std::string_view kMigration109Checksum = "v109-client-scope-web-local-sync-20260804";

// Whether `table` has a column named `column` (exact comparison). `table` is written into the
// SQL text, so callers pass only fixed table names; the column is bound.
Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column);

// Records an applied migration in schema_migrations.
Result<void> record_migration(Connection& conn, int64_t version, std::string_view name, std::string_view checksum);

// Migration 109 itself, on a connection inside the immediate transaction that run_migrations
// opened and will commit or roll back. Its error is the text of the failed step.
Result<void> apply_migration_v109(Connection& conn);

}  // namespace orv::db
