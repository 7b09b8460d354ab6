// Values stored under another kind than their column's. SQLite keeps whatever a hand edit wrote
// (a price as text, a name as a blob), and the program's strict reads then refuse every row of the
// list that holds one: one row locks a whole screen. Read-only checks, for the restore and the
// data-health report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

struct MisplacedValue {
  std::string table;
  int64_t row = 0;  // the row's id (rowid)
  std::string column;
  std::string kind;  // what it holds: "text", "blob", …
};

// The values of `conn`'s tables stored under another kind than their column's declared one reads:
// text or a blob in an INTEGER or REAL column, a blob in a TEXT column (NULL is always allowed).
// At most `limit`, by table name then row. Only reads.
Result<std::vector<MisplacedValue>> values_of_another_kind(Connection& conn, size_t limit);

// "table products, ligne 12, colonne unit_price_ht (text)".
std::string misplaced_value_text(const MisplacedValue& value);

// "Valeur d'un autre type dans cette sauvegarde : table …, ligne …, colonne … (…). Corrigez-la ou
// choisissez une autre sauvegarde."
std::string misplaced_backup_value_text(const MisplacedValue& value);

}  // namespace orv::db
