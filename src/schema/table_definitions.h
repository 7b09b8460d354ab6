// The program's own definitions of its tables, compared with those a file holds.
//
// A file whose tables were redefined outside the program (a backup edited by hand: a foreign key
// turned to ON DELETE CASCADE, another column default, a UNIQUE constraint dropped, a CHECK or a
// NOT NULL column added) passes every integrity check, and then keeps its own rules in the live
// database: deleting a product erases its stock rows, invoices issue without taking stock, two
// users share one name. The reference is a database that the program's own start-up builds from
// nothing in memory; a file is compared after its own start-up work has run on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// The CHECK expressions of a CREATE TABLE statement (column and table constraints alike), each
// with its parentheses and without white space outside quotes.
std::vector<std::string> check_clauses(std::string_view create_table_sql);

// The tables that `own` defines (a database built by the program's own start-up) whose
// definition in `file` differs, in the order of their names. A table differs when it is missing;
// when a column `own` defines is missing, generated, or has another declared type, NOT NULL,
// default or primary key position (column order is free); when a column of its own is generated,
// or NOT NULL without a default; when it has a foreign key that is not one of `own`'s (columns,
// target, ON UPDATE, ON DELETE; an older file whose added columns came without their REFERENCES
// lacks some), when its UNIQUE and primary key constraints, WITHOUT ROWID or STRICT differ; or
// when it has a CHECK that `own` does not have. Defaults and CHECKs compare without white space. `reasons`, when given, receives for each such table "{table} : {what
// differs first}".
// With `Absent::allowed`, a missing table or column is no difference: how a file is read before
// its start-up work, which adds the tables and columns the program gained since the file was
// written (at one schema version, a file of an earlier release lacks them).
enum class Absent { refused, allowed };
Result<std::vector<std::string>> tables_differing_from(Connection& file, Connection& own,
                                                       std::vector<std::string>* reasons = nullptr,
                                                       Absent absent = Absent::refused);

// tables_differing_from against a database of the program's own schema built in memory.
Result<std::vector<std::string>> tables_differing_from_own(Connection& file,
                                                           std::vector<std::string>* reasons = nullptr,
                                                           Absent absent = Absent::refused);

// "La table {table} de cette sauvegarde n'a pas la définition attendue."
std::string altered_backup_table_text(std::string_view table);

// Whether a start would find nothing to write in `file`: the schema version is the program's,
// every table has the program's definition, every index, view and trigger of the program is there
// as the program writes it, every seed row of the schema script is there (by one of its table's
// unique keys) and the outbox is switched on. Only reads.
Result<bool> schema_needs_no_work(Connection& file);

}  // namespace orv::db
