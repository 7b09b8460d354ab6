// The window's icons, compiled in from icons/ (32, 128 and 256 pixels square, PNG).
#pragma once

#include <array>
#include <string_view>

namespace orv::shell::gtk {

extern const std::array<std::string_view, 3> kWindowIcons;

}  // namespace orv::shell::gtk
