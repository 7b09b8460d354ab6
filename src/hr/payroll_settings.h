// Payroll settings: the CNAS rates, the IRG thresholds, the abatement (a percentage of the tax,
// held between a monthly floor and cap) and the yearly IRG brackets. Each row is in force from its month (a YYYY-MM text) until the month of the next row; months are
// compared as text. Rows are added or replaced, never deleted, and a payroll run keeps the JSON
// text of the row it was calculated with, so replacing a row never changes a run already made.
//
// The brackets are kept as the JSON text the user sent, never rewritten: the text read back is the
// text stored, spaces and unknown keys included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
class Row;
}  // namespace db

// One bracket of yearly taxable amount; no `upTo` is the open top bracket.
struct IrgBracket {
  std::optional<double> up_to;
  double rate = 0;

  static constexpr std::string_view record_name = "IrgBracket";
  static constexpr auto fields() {
    return std::tuple{field("upTo", &IrgBracket::up_to), field("rate", &IrgBracket::rate)};
  }
};

// The values a new database starts with; a row made for a month before every stored row starts
// from them too.
inline constexpr std::string_view kSeedIrgBracketsJson =
    R"([{"upTo":240000,"rate":0},{"upTo":480000,"rate":23},{"upTo":960000,"rate":27},)"
    R"({"upTo":1920000,"rate":30},{"upTo":3840000,"rate":33},{"upTo":null,"rate":35}])";
inline constexpr double kSeedIrgAbatementFloor = 1000;
inline constexpr double kSeedIrgAbatementCap = 1500;

struct PayrollSettingsInput {
  std::string effective_from;
  double cnas_employee_rate = 0;
  double cnas_employer_rate = 0;
  double irg_exemption_threshold = 0;
  double irg_special_threshold = 0;
  double irg_abatement_rate = 0;
  // Absent: the brackets of the row in force at `effective_from` are copied.
  std::optional<std::string> irg_brackets_json;
  // Monthly amounts in DZD. Absent (also from an array of the first 7 values): those of the row in
  // force at `effective_from`, or the seed's before every row.
  std::optional<double> irg_abatement_floor;
  std::optional<double> irg_abatement_cap;

  static constexpr std::string_view record_name = "PayrollSettingsInput";
  static constexpr auto fields() {
    return std::tuple{field("effectiveFrom", &PayrollSettingsInput::effective_from),
                      field("cnasEmployeeRate", &PayrollSettingsInput::cnas_employee_rate),
                      field("cnasEmployerRate", &PayrollSettingsInput::cnas_employer_rate),
                      field("irgExemptionThreshold", &PayrollSettingsInput::irg_exemption_threshold),
                      field("irgSpecialThreshold", &PayrollSettingsInput::irg_special_threshold),
                      field("irgAbatementRate", &PayrollSettingsInput::irg_abatement_rate),
                      field("irgBracketsJson", &PayrollSettingsInput::irg_brackets_json),
                      field_default("irgAbatementFloor", &PayrollSettingsInput::irg_abatement_floor),
                      field_default("irgAbatementCap", &PayrollSettingsInput::irg_abatement_cap)};
  }
};

// One row as read. Its compact JSON text is also the settings snapshot a payroll run keeps; a
// snapshot taken before the floor and the cap existed reads with the seed's values for them.
struct PayrollSettings {
  int64_t id = 0;
  std::string effective_from;
  double cnas_employee_rate = 0;
  double cnas_employer_rate = 0;
  double irg_exemption_threshold = 0;
  double irg_special_threshold = 0;
  double irg_abatement_rate = 0;  // percent of the tax
  std::string irg_brackets_json;
  double irg_abatement_floor = kSeedIrgAbatementFloor;
  double irg_abatement_cap = kSeedIrgAbatementCap;

  static constexpr std::string_view record_name = "PayrollSettings";
  static constexpr auto fields() {
    return std::tuple{field("id", &PayrollSettings::id),
                      field("effectiveFrom", &PayrollSettings::effective_from),
                      field("cnasEmployeeRate", &PayrollSettings::cnas_employee_rate),
                      field("cnasEmployerRate", &PayrollSettings::cnas_employer_rate),
                      field("irgExemptionThreshold", &PayrollSettings::irg_exemption_threshold),
                      field("irgSpecialThreshold", &PayrollSettings::irg_special_threshold),
                      field("irgAbatementRate", &PayrollSettings::irg_abatement_rate),
                      field("irgBracketsJson", &PayrollSettings::irg_brackets_json),
                      field_default("irgAbatementFloor", &PayrollSettings::irg_abatement_floor),
                      field_default("irgAbatementCap", &PayrollSettings::irg_abatement_cap)};
  }
};

Result<PayrollSettings> map_payroll_settings_row(const db::Row& r);

// The row in force at `period`: the latest `effective_from` not after it. The caller holds the
// lock; the period is not checked ("Paramètres paie introuvables : …" when no row is in force).
Result<PayrollSettings> load_payroll_settings_at(db::Connection& conn, std::string_view period);

// Latest month first.
Result<std::vector<PayrollSettings>> list_payroll_settings(DbState& db);
// Adds the row of `effectiveFrom`, or replaces the values of the row already there (it keeps its
// id and creation time). What the input leaves out is taken from the row in force at the month,
// or from the seed's values for a month before every stored row.
Result<void> create_payroll_settings(DbState& db, PayrollSettingsInput input);

}  // namespace orv
