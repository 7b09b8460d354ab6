// This computer's numbering series as the settings and the sign-in show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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
  bool can_choose = false;        // no answer yet: the sign-in asks, whatever was issued before
  std::vector<std::string> seen_series;  // the letters this file has seen (db::seen_series_marks)

  static constexpr std::string_view record_name = "NumberingSeriesInfo";
  static constexpr auto fields() {
    return std::tuple{field("series", &NumberingSeriesInfo::series),
                      field("nextInvoice", &NumberingSeriesInfo::next_invoice),
                      field("examplePos", &NumberingSeriesInfo::example_pos),
                      field("hasIssued", &NumberingSeriesInfo::has_issued),
                      field("roleAnswered", &NumberingSeriesInfo::role_answered),
                      field("canChoose", &NumberingSeriesInfo::can_choose),
                      field("seenSeries", &NumberingSeriesInfo::seen_series)};
  }
};

// Command.
Result<NumberingSeriesInfo> get_numbering_series(DbState& db);

}  // namespace orv

namespace orv {

// A sign-in's answer as it is stored: the mark this computer numbers under, and for a computer
// that replaces another the number from which it continues that computer's series.
struct SignInAnswer {
  std::string mark;
  std::optional<int64_t> continue_from;
};

// The answer of a sign-in (see db::mark_for_computer_role), checked before the sign-in goes to the
// server; nothing when no answer was given (today's numbering stays). A replacing computer names
// the number it continues from, past every number of that series this file gave out; an added one
// a letter this file has not seen. Once answered, a computer that has issued numbers keeps its
// series: another answer is refused.
Result<std::optional<SignInAnswer>> sign_in_answer_of(DbState& db, const std::optional<std::string>& role,
                                                      const std::optional<std::string>& series,
                                                      std::optional<int64_t> continue_from);

// Stores the answer once the sign-in has succeeded. A computer that had already numbered in the
// first computer's series and now numbers in another is told, by a notice, which numbers it gave
// out there.
Result<void> store_sign_in_answer(DbState& db, const std::optional<SignInAnswer>& answer);

// The refusal of a replacing computer's number below `floor`, or of none.
Result<void> check_continue_from(std::optional<int64_t> continue_from, int64_t floor);

}  // namespace orv
