// The schema work that follows the schema script in init_schema: the versioned migrations, and
// the start-up additions that bring databases of earlier releases to the current shape.
#pragma once

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// Reads user_version and refuses a file written by a newer release, writing nothing. Runs before
// anything else touches the file, so such a file is left exactly as it was.
Result<void> refuse_newer_schema(Connection& conn);

// The record of applied migrations, the refusal of newer schemas, migration 109 and
// user_version. Its own error texts.
Result<void> run_migrations(Connection& conn);

// The start-up steps (startup_additions.h, then the search indexes), in their fixed order; the
// first failure ends the start with its step's text.
Result<void> run_startup_additions(Connection& conn);

}  // namespace orv::db
