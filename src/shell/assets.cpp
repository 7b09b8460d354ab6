/*
 * Answers requests for front-end files from a table of Brotli-compressed entries held in memory. A
 * requested path is first reduced to a table key, then looked up by binary search, and the result
 * is either decoded into a fresh body or handed on still compressed. Both routes take the content
 * type from the reduced path, so "/" is typed as HTML.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace orv::shell {

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  // The table's extensions are lower case, so ".PNG" must be folded to match.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

const EmbeddedAsset* AssetTable::find_entry(std::string_view path) const {
  // Binary search relies on files_ being sorted by path in the same byte order as this comparison.
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound may stop at a neighbouring entry, hence the equality check.
  return it != files_.end() && it->path == path ? &*it : nullptr;
}

namespace {

std::string_view file_path(std::string_view path) {
  // "/?tab=1" becomes "/", then "/index.html"; without "?" or "#", find_first_of gives npos and
  // the whole path is kept.
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() || path == "/" ? std::string_view("/index.html") : path;
}

}  // namespace

std::optional<StaticFile> AssetTable::find_compressed(std::string_view path) const {
  path = file_path(path);
  const EmbeddedAsset* entry = find_entry(path);
  if (entry == nullptr) return std::nullopt;
  return StaticFile{{}, content_type_for(path), entry->brotli};
}

std::optional<StaticFile> AssetTable::find(std::string_view path) const {
  path = file_path(path);
  const EmbeddedAsset* entry = find_entry(path);
  if (entry == nullptr) return std::nullopt;
  StaticFile file;
  file.body.resize(entry->size);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t decoded = entry->size;
  BrotliDecoderResult r =
      BrotliDecoderDecompress(entry->brotli.size(), reinterpret_cast<const uint8_t*>(entry->brotli.data()), &decoded,
                              reinterpret_cast<uint8_t*>(file.body.data()));
  // A stream longer than the recorded size fails to decode; a shorter one succeeds, and only the
  // length comparison catches it.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) return std::nullopt;
  file.content_type = content_type_for(path);
  return file;
}

size_t AssetTable::compressed_bytes() const {
  size_t n = 0;
  for (const auto& f : files_) n += f.brotli.size();
  return n;
}

size_t AssetTable::decoded_bytes() const {
  size_t n = 0;
  for (const auto& f : files_) n += f.size;
  return n;
}

}  // namespace orv::shell
