// Serving the embedded front end: a path as the web view or the browser asks for it, answered
// from memory with its content type. Both the window's URI scheme and serve mode go through here,
// so the two show byte-for-byte the same page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_assets.h"
#include "shell/serve.h"

namespace orv::shell {

// "text/html; charset=utf-8" for ".html", … ; "application/octet-stream" for an unknown extension.
std::string content_type_for(std::string_view path);

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> files) : files_(files) {}

  // The decoded file at `path` ("/" means "/index.html"; a query or fragment is ignored), or
  // nothing when the front end has no such file or it does not decode.
  std::optional<StaticFile> find(std::string_view path) const;
  // The same file left Brotli-compressed (`brotli` set, `body` empty): what a browser that accepts
  // that encoding is sent, with no work per request.
  std::optional<StaticFile> find_compressed(std::string_view path) const;
  bool has_page() const { return find_entry("/index.html") != nullptr; }

  size_t count() const { return files_.size(); }
  size_t compressed_bytes() const;
  size_t decoded_bytes() const;

 private:
  const EmbeddedAsset* find_entry(std::string_view path) const;
  std::span<const EmbeddedAsset> files_;
};

}  // namespace orv::shell
