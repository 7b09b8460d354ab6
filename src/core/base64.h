// Base64 with the standard alphabet ("+", "/") and "=" padding, decoded strictly: padding is
// required and canonical and the last symbol may carry no stray bits, so one byte string has
// exactly one accepted text. A refusal names its cause the way the stored-secret texts show it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orv::base64 {

std::string encode(std::string_view bytes);

// The bytes, or one of: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding" (offsets count from the start of
// `text`, bytes are written in decimal).
Result<std::string> decode(std::string_view text);

}  // namespace orv::base64
