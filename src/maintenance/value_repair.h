// The correction of values stored under another kind than their column's (a price as text, a
// name as a blob), which the data-health report names: one of them keeps a whole list from opening.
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

struct ValueRepairReport {
  // Each value corrected: "table items, ligne 12, colonne unit_price_ht : « 12,50 » devient 12.5".
  std::vector<std::string> corrected;
  std::string backup_path;  // the safety copy taken before

  static constexpr std::string_view record_name = "ValueRepairReport";
  static constexpr auto fields() {
    return std::tuple{field("corrected", &ValueRepairReport::corrected),
                      field("backupPath", &ValueRepairReport::backup_path)};
  }
};

// The run log's code of this correction (data_repair_runs).
inline constexpr std::string_view kValueRepairCode = "values-of-another-kind";

// Command ("data_health.repair"), through the protected run of the client repair (a sound file,
// a safety copy, the run log, one transaction, the sync outbox silenced: the marketplace keeps
// its own value). A number column's text that reads as a number (a comma for the decimal point
// too) becomes that number; any other becomes NULL where the column allows it, else the column's
// default, else 0. A text column's blob becomes the text of its bytes. Each value is named with
// what it became; one audit row records the correction. None to correct: "Aucune valeur d'un
// autre type n'a été trouvée."
Result<ValueRepairReport> repair_values_of_another_kind(DbState& db);

}  // namespace orv
