/*
 * Collects names from a caller's query row by row, then finds one by linear, case-sensitive
 * search.
 */
#include "schema/columns.h"

#include <algorithm>

namespace orv::db {

Result<std::vector<std::string>> read_column_names(Connection& conn, std::string_view sql, int name_column,
                                                   std::string_view prepare_step, std::string_view read_step) {
  auto st = TRY_PREFIX(prepare_step, conn.prepare(sql));
  std::vector<std::string> names;
  // step() is true while a row is ready; a failure midway returns the error and drops the names
  // read so far.
  while (TRY_PREFIX(read_step, st.step()))
    names.push_back(TRY_PREFIX(read_step, st.row().get<std::string>(name_column)));
  return names;
}

bool has_column(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace orv::db
