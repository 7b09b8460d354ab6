// The window a screen reads of a long list: at most kMaxPageLimit rows from an offset. A limit
// outside 1..kMaxPageLimit (or none) reads kDefaultPageLimit rows, a negative or absent offset
// reads from the first row: a screen's page is normalised, never refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

inline constexpr int64_t kDefaultPageLimit = 50;
inline constexpr int64_t kMaxPageLimit = 200;

struct PageWindow {
  int64_t limit = kDefaultPageLimit;
  int64_t offset = 0;
};

inline PageWindow page_window(std::optional<int64_t> limit, std::optional<int64_t> offset) {
  PageWindow w;
  if (limit && *limit >= 1 && *limit <= kMaxPageLimit) w.limit = *limit;
  if (offset && *offset > 0) w.offset = *offset;
  return w;
}

// One page of a list: its rows, the number of rows of the whole filtered list, and the window
// the rows were read with (after normalisation).
template <class T>
struct RowPage {
  std::vector<T> rows;
  int64_t total = 0;
  int64_t limit = kDefaultPageLimit;
  int64_t offset = 0;

  static constexpr std::string_view record_name = "RowPage";
  static constexpr auto fields() {
    return std::tuple{field("rows", &RowPage::rows), field("total", &RowPage::total), field("limit", &RowPage::limit),
                      field("offset", &RowPage::offset)};
  }
};

}  // namespace orv
