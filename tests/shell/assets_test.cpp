// The embedded front end as the window and serve mode hand it out, and the page's policy.
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "brotli_util.h"
#include "shell/assets.h"
#include "shell/shell_context.h"

namespace orv::shell {
namespace {

// Checks how the embedded front end is looked up and decoded, and what the page may load.
// Compressed entries built by hand give known answers for paths, types and a damaged file; the
// program's own table is then checked against the files its page names. The last tests compare the
// policy text for several marketplace addresses, then follow an override from the environment into
// both the update feed and the policy.
TEST(Assets, DecodesByPathWithItsType) {
  const std::string page = "<!doctype html><title>MiravexBelvano</title>", script = "console.log('é');";
  const std::string packed_page = brotli(page), packed_script = brotli(script);
  // Half of a valid stream, listed with the full decoded size: the lookup has to yield nothing
  // rather than a shortened script.
  const std::string corrupt = packed_script.substr(0, packed_script.size() / 2);
  const EmbeddedAsset files[] = {
      {"/assets/broken.js", corrupt, script.size()},
      {"/assets/index-1a2b.js", packed_script, script.size()},
      {"/index.html", packed_page, page.size()},
  };
  AssetTable table(files);
  ASSERT_TRUE(table.has_page());
  // The query and the fragment are not part of the lookup, so "/#/x" comes down to "/", which
  // stands for the page.
  for (const char* path : {"/", "/index.html", "/index.html?token=abc", "/#/x"}) {
    auto f = table.find(path);
    ASSERT_TRUE(f) << path;
    EXPECT_EQ(f->body, page);
    EXPECT_EQ(f->content_type, "text/html; charset=utf-8");
  }
  auto js = table.find("/assets/index-1a2b.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, script);
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(table.find("/assets/broken.js"));
  EXPECT_FALSE(table.find("/assets/missing.js"));
  EXPECT_FALSE(table.find("/../index.html"));
  EXPECT_FALSE(AssetTable({}).has_page());

  // The extension is matched whatever its case, and a dot in a folder name is not one:
  // "/dir.v2/file" gets the fallback type.
  const std::vector<std::pair<std::string, std::string>> types = {{"/a/style-x.CSS", "text/css; charset=utf-8"},
                                                                  {"/logo.svg", "image/svg+xml"},
                                                                  {"/f.woff2", "font/woff2"},
                                                                  {"/dir.v2/file", "application/octet-stream"},
                                                                  {"/x.bin", "application/octet-stream"}};
  for (const auto& [path, type] : types) EXPECT_EQ(content_type_for(path), type) << path;
}

// Whatever front end this program was built with, every file its page names is in the table.
TEST(Assets, EmbeddedPageIsComplete) {
  AssetTable table(embedded_assets());
  if (!table.has_page()) GTEST_SKIP() << "built without ui/dist: the page is absent";
  auto page = table.find("/index.html");
  ASSERT_TRUE(page);
  std::regex ref(R"re((?:src|href)="(/assets/[^"]+)")re");
  int refs = 0;
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), ref), end; it != end; ++it) {
    ++refs;
    auto f = table.find((*it)[1].str());
    ASSERT_TRUE(f) << (*it)[1];
    EXPECT_FALSE(f->body.empty());
  }
  // Without this count, a page whose references no longer match the pattern would pass with the
  // loop never entered.
  EXPECT_GE(refs, 2) << "the page names its script and its style sheet";
  EXPECT_LT(table.compressed_bytes(), table.decoded_bytes());
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithTheMarketplaceOrigin) {
  EXPECT_EQ(content_security_policy("https://market.example.com/api"),
            "default-src 'self'; connect-src 'self' https://market.example.com; img-src 'self' data: blob:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'");
  // Plain HTTP is accepted for the loopback address, and the port stays in the source.
  EXPECT_EQ(content_security_policy("http://127.0.0.1:8455"),
            "default-src 'self'; connect-src 'self' http://127.0.0.1:8455; img-src 'self' data: blob:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'");
  // Plain HTTP to another machine is never an allowed source.
  EXPECT_EQ(content_security_policy("http://market.example.com"),
            "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'");
}

TEST(ShellContext, MarketplaceOverrideMovesFeedAndPolicy) {
  ::setenv("ORVANTA_MARKETPLACE_URL", "http://127.0.0.1:8455/", 1);
  // The override is read during this call, so it is set just before and removed before the first
  // assertion that could leave the test.
  auto ctx = build_shell_context({});
  ::unsetenv("ORVANTA_MARKETPLACE_URL");
  ASSERT_TRUE(ctx) << ctx.error();
  // The override ends in a slash, yet the feed address has a single one before "update".
  EXPECT_EQ(ctx->update_feed_url, "http://127.0.0.1:8455/update/latest.json");
  EXPECT_NE(ctx->content_security_policy.find("connect-src 'self' http://127.0.0.1:8455;"), std::string::npos);
}

}  // namespace
}  // namespace orv::shell
