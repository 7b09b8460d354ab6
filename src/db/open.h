// Opening the database at start-up: the data folder, a restore staged by the maintenance
// commands, the one live connection, its pragmas and the whole schema work.
#pragma once

#include <filesystem>
#include <memory>

#include "core/result.h"
#include "db/db_state.h"

namespace orv::db {

// The per-user data folder: $XDG_DATA_HOME/com.orvanta.app, else ~/.local/share/com.orvanta.app.
// Empty when no home folder can be found (open_database then refuses it).
std::filesystem::path default_data_dir();

// Creates the data folder (0700; the database files are made 0600), takes the folder's lock,
// switches in a staged restore ("orvanta.restore-pending.db") when one waits, is sound and no
// other process has the folder open (else it waits for a later start, saying so on the error
// output), opens "orvanta.db" with foreign keys on and write-ahead logging, runs
// init_schema, and writes "[Orvanta] SQLite prête en {} ms" to the error output. The error is
// the one text that the start-up reports; no connection stays open after a failure.
Result<std::unique_ptr<DbState>> open_database(const std::filesystem::path& data_dir);

}  // namespace orv::db
