// Brotli-compressed bytes for building front-end files in tests, as the build embeds them.
#pragma once

#include <string>
#include <string_view>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace orv::shell {

inline std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

}  // namespace orv::shell
