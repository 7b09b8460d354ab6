/*
 * Keeps a usable reference or builds one; if no random UUID can be had, it fails rather than
 * answer the bare prefix.
 */
#include "stock/references.h"

#include "core/ids.h"
#include "core/text.h"

namespace orv {

Result<std::string> stock_reference(std::string_view prefix, const std::optional<std::string>& given) {
  if (given && !text::is_blank(*given)) return *given;
  auto u = random_uuid();
  if (!u) return fail("source aléatoire du système indisponible");
  return std::string(prefix) + uuid_hex(*u);
}

}  // namespace orv
