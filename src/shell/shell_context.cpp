/*
 * Derives the shell's start-up configuration from the marketplace address and the build's
 * constants, and fails instead of returning a context when the update key cannot be parsed.
 */
#include "shell/shell_context.h"

#include "shell/http_fetch.h"
#include "shell/minisign.h"

namespace orv::shell {

std::string content_security_policy(std::string_view marketplace) {
  std::string connect = "'self'";
  // Only an address the program would really talk to is allowed; plain http only on loopback.
  if (auto origin = origin_of(marketplace); origin && check_transport_url(marketplace)) connect += " " + *origin;
  return fmt::format(
      "default-src 'self'; connect-src {}; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; script-src 'self'",
      connect);
}

Result<ShellContext> build_shell_context(std::span<const EmbeddedAsset> files) {
  ShellContext ctx;
  ctx.marketplace_url = marketplace_url();
  ctx.content_security_policy = content_security_policy(ctx.marketplace_url);
  ctx.update_feed_url = ctx.marketplace_url + "/update/latest.json";
  ctx.update_public_key = ORVANTA_UPDATE_PUBKEY;
  // An empty key is accepted and leaves updates disabled. Any other is parsed here just to prove
  // it usable: the result is dropped and the text kept.
  if (!ctx.update_public_key.empty()) TRY(minisign::parse_public_key(ctx.update_public_key));
  ctx.assets = AssetTable(files);
  return ctx;
}

}  // namespace orv::shell
