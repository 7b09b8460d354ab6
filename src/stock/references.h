// References of stock documents: the caller's own text when it holds more than white space (kept
// exactly as typed, spaces included), otherwise the prefix and a fresh random UUID in 32 hex digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// `prefix` is "STK-", "TRF-" or "INV-".
Result<std::string> stock_reference(std::string_view prefix, const std::optional<std::string>& given);

}  // namespace orv
