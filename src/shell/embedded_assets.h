// The front end's files as the build compressed them into the program (cmake/ui_assets.cmake).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orv::shell {

struct EmbeddedAsset {
  std::string_view path;    // "/index.html", "/assets/index-Cdju8wTa.js"
  std::string_view brotli;  // the file, Brotli-compressed
  size_t size;              // its size once decoded
};

// Sorted by path; empty when the program was built without the front end.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace orv::shell
