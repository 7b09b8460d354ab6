// The schema: the script that creates every table, index, seed row and outbox trigger, and
// init_schema, which brings any database the program opens to the current schema at every start.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// The whole schema script: tables, indexes and seeds (schema.sql), then the 22 outbox triggers,
// in that order. Every statement only creates what is missing or inserts what is missing.
const std::string& schema_script();

// The script's own statements for the named objects, in the order named, as one batch: a table,
// index or trigger by its name, or "seed:<table>" for every seed statement of that table. For
// start-up steps that create an object again "as the script does". An unknown name is an error.
Result<std::string> schema_statements(std::initializer_list<std::string_view> names);

// Splits an SQL text into its complete statements (each with its terminating semicolon).
std::vector<std::string_view> split_sql_statements(std::string_view sql);

// Brings the open live connection to the current schema: the script, the versioned migrations,
// the company and document columns, the invoice cancellations, the start-up additions, the
// tax-rate clean-up and the outbox switched back on; then logs its duration on the error output.
// The first failing step ends it with that step's text; what the steps before it did stays applied.
Result<void> init_schema(Connection& conn);

}  // namespace orv::db
