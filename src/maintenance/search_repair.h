// The repair of the search indexes the data-health report names out of step with their tables:
// each made again from its table in short steps, beside the writer, so that a sale is served
// between two of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

struct SearchIndexRepairReport {
  std::vector<std::string> rebuilt;  // the indexes made again, by name, in the order they were
  int64_t rows = 0;                  // the rows they were made from

  static constexpr std::string_view record_name = "SearchIndexRepairReport";
  static constexpr auto fields() {
    return std::tuple{field("rebuilt", &SearchIndexRepairReport::rebuilt),
                      field("rows", &SearchIndexRepairReport::rows)};
  }
};

// The run log's code of this repair (data_repair_runs).
inline constexpr std::string_view kSearchRepairCode = "search-index-rebuild";

// The search indexes out of step with their tables (db::search_indexes_out_of_step), then the
// products page's kept copies and counts out of step with what they are kept from
// (db::item_page_copies_out_of_step): what the health report names and this repair makes again.
// Only reads.
Result<std::vector<std::string>> search_data_out_of_step(db::Connection& conn);

// Command ("data_health.repair"): finds the indexes out of step (reading on a connection of its
// own), then makes each again, taking the writer for one step at a time and letting the callers
// waiting for it in between; shown under way as the work "search_repair". Writes the run log. An
// index found in step is left as it is; none out of step answers an empty list. While one runs,
// another is refused: "Une réparation des index de recherche est déjà en cours."
Result<SearchIndexRepairReport> repair_search_indexes(DbState& db);

}  // namespace orv
