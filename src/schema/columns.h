// Column checks of the start-up steps: a step reads a table's column names once, then adds each
// wanted column that no name equals byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// The names in column `name_column` of every row of `sql` ("PRAGMA table_info(t)" gives them in
// column 1, "SELECT name FROM pragma_table_info('t')" in column 0). A statement that cannot be
// prepared fails with "<prepare_step> : <error>", a row that cannot be read with
// "<read_step> : <error>".
Result<std::vector<std::string>> read_column_names(Connection& conn, std::string_view sql, int name_column,
                                                   std::string_view prepare_step, std::string_view read_step);

bool has_column(const std::vector<std::string>& names, std::string_view name);

}  // namespace orv::db
