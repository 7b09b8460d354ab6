// This computer's numbering series as the settings and the sign-in show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;

struct NumberingSeriesInfo {
  std::string series;             // "" for the first computer of the shop, else a letter B–Z
  std::string next_invoice;       // the number the next issued invoice takes
  std::string example_pos;        // a till sale's number in this series, today
  bool has_issued = false;        // an invoice, quote, delivery note or till number has been issued
  bool role_answered = false;     // the question has been answered at a sign-in or a restore
  bool can_choose = false;        // nothing issued and no answer yet: the first sign-in asks
  std::string suggested_added;    // the mark an added computer takes unless another is chosen

  static constexpr std::string_view record_name = "NumberingSeriesInfo";
  static constexpr auto fields() {
    return std::tuple{field("series", &NumberingSeriesInfo::series),
                      field("nextInvoice", &NumberingSeriesInfo::next_invoice),
                      field("examplePos", &NumberingSeriesInfo::example_pos),
                      field("hasIssued", &NumberingSeriesInfo::has_issued),
                      field("roleAnswered", &NumberingSeriesInfo::role_answered),
                      field("canChoose", &NumberingSeriesInfo::can_choose),
                      field("suggestedAdded", &NumberingSeriesInfo::suggested_added)};
  }
};

// Command.
Result<NumberingSeriesInfo> get_numbering_series(DbState& db);

}  // namespace orv

namespace orv {

// The mark a sign-in's answer gives this computer (see db::mark_for_computer_role), checked before
// the sign-in goes to the server; nothing when no answer was given (today's numbering stays). A
// computer that has issued numbers keeps its series: another answer is refused.
Result<std::optional<std::string>> mark_of_sign_in_answer(DbState& db, const std::optional<std::string>& role,
                                                          const std::optional<std::string>& series);

// Stores the mark once the sign-in has succeeded.
Result<void> store_sign_in_answer(DbState& db, const std::optional<std::string>& mark);

}  // namespace orv
