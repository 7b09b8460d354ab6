// The shell's compiled-in configuration: product, window, page security policy, update feed and
// the embedded front end. Built once at start-up (off the main thread, see app/main.cpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/marketplace_address.h"
#include "core/result.h"
#include "shell/assets.h"

namespace orv::shell {

struct WindowSettings {
  std::string label = "main";
  std::string title = "MiravexBelvano";
  std::string page = "index.html";
  int width = 1280;  // when restored
  int height = 820;
  int min_width = 1024;
  int min_height = 520;  // a 1024×600 screen less its panel and the title bar
  bool centred = true;
  bool maximised = true;
};

struct ShellContext {
  std::string product_name = "MiravexBelvano";
  std::string version = ORVANTA_VERSION;
  std::string identifier = "com.orvanta.app";
  WindowSettings window;
  std::string marketplace_url;
  std::string content_security_policy;
  std::string update_feed_url;
  std::string update_public_key;  // Base64 of the minisign key file; empty: updates disabled
  AssetTable assets{{}};
};

// The marketplace server's address is the core's setting (core/marketplace_address.h).
using orv::marketplace_url;

// The page's policy. The command channel needs no entry of its own: in the window it is a
// script-message handler, in serve mode a same-origin POST, both covered by 'self'.
std::string content_security_policy(std::string_view marketplace_url);

// Fails when the build's settings cannot be used (an update key that is not a minisign key).
Result<ShellContext> build_shell_context(std::span<const EmbeddedAsset> files);

}  // namespace orv::shell
