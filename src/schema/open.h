// Opening the database at start-up: the data folder, a restore staged by the maintenance
// commands, the one live connection, its pragmas and the whole schema work.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "db/db_state.h"

namespace orv::db {

// The per-user data folder: $XDG_DATA_HOME/com.orvanta.app, else ~/.local/share/com.orvanta.app.
// Empty when no home folder can be found (open_database then refuses it).
std::filesystem::path default_data_dir();

// Opens `path` as the live database is opened: the connection settings, the refusal of a newer
// schema, foreign keys on, write-ahead logging, the page cache and init_schema. Also the trial
// that a restore runs on its copy before staging it. The first failing step's text; no
// connection stays open after a failure.
Result<Connection> open_at_current_schema(const std::filesystem::path& path);

// Creates the data folder (0700; the database files are made 0600), takes the folder's lock,
// switches in a staged restore ("orvanta.restore-pending.db") when one waits and no other
// process has the folder open (else it waits for a later start, saying so on the error output),
// opens "orvanta.db" with open_at_current_schema (without its schema work while another program
// holds the write lock on a file that needs none: such a start writes nothing), and writes "[Orvanta] SQLite prête en {} ms" to
// the error output. A staged file that fails its checks, or that the schema work refuses once
// switched in, never ends the start: it is kept as "orvanta.restore-refused-<time>.db", the live
// database goes back in place, the reason goes to the error output and the live database opens.
// The error is the one text that the start-up reports; no connection stays open after a failure.
// A start refused for want of room gives start_failure_text's text.
Result<std::unique_ptr<DbState>> open_database(const std::filesystem::path& data_dir);

// The text of a failed start in `folder`: "La base est occupée par un autre programme ;
// réessayez." when the write lock stayed taken by another program; "Le disque du dossier de données {folder} est plein :
// libérez de la place puis relancez." when the database met a full disk or the folder's file
// system has no free block or no free inode left; else `error` itself.
std::string start_failure_text(const std::filesystem::path& folder, std::string error);

// The same sentences for a command that met a busy base, or a full disk (SQLite's SQLITE_FULL, the
// system's ENOSPC) on the database's folder `folder`; nullopt for any other failure.
std::optional<std::string> storage_failure_text(const std::filesystem::path& folder, std::string_view error);

}  // namespace orv::db
