#include "marketplace/sync/pull_bounds.h"

#include <optional>

#include <fmt/format.h>

namespace orv {

namespace {

// 50000 as "50 000": the grouping the shop's French texts use (a narrow no-break space).
std::string grouped(size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += "\u202f";
    out += digits[i];
  }
  return out;
}

// "32 Mio" for whole mebibytes, else the bytes.
std::string size_text(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return fmt::format("{} Mio", grouped(bytes >> 20));
  return fmt::format("{} octets", grouped(bytes));
}

// The first bound passed inside `value`; the parser's nesting limit keeps the recursion short.
std::optional<std::string> passed_bound(const Json& value) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().size() > kMaxPullTextBytes)
      return fmt::format("un texte dépasse {}", size_text(kMaxPullTextBytes));
    return std::nullopt;
  }
  if (value.is_array()) {
    if (value.size() > kMaxPullListLength)
      return fmt::format("une liste dépasse {} éléments", grouped(kMaxPullListLength));
    for (const Json& e : value)
      if (auto passed = passed_bound(e)) return passed;
    return std::nullopt;
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key().size() > kMaxPullTextBytes)
        return fmt::format("un nom de clé dépasse {}", size_text(kMaxPullTextBytes));
      if (auto passed = passed_bound(it.value())) return passed;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string reply_bound_text(std::string_view label, std::string_view what) {
  return fmt::format(
      "{} refusée : {}, au-delà de la limite d'une réponse. Rien n'en a été enregistré ; la prochaine "
      "synchronisation la redemandera.",
      label, what);
}

std::string pull_bound_text(std::string_view what) { return reply_bound_text("Synchronisation pull", what); }

std::string body_bound_text(std::string_view label, size_t max_body) {
  return reply_bound_text(label, fmt::format("la réponse dépasse {}", size_text(max_body)));
}

Result<void> check_pull_bounds(const Json& reply) {
  if (reply.is_object()) {
    for (auto it = reply.begin(); it != reply.end(); ++it) {
      if (it.key().size() > kMaxPullTextBytes)
        return fail(pull_bound_text(fmt::format("un nom de clé dépasse {}", size_text(kMaxPullTextBytes))));
      auto passed = passed_bound(it.value());
      if (!passed) continue;
      // A key of the reply's own form is named; a long one the server made up is not repeated.
      if (it.key().size() <= 64) return fail(pull_bound_text(fmt::format("{} (clé « {} »)", *passed, it.key())));
      return fail(pull_bound_text(*passed));
    }
    return {};
  }
  if (auto passed = passed_bound(reply)) return fail(pull_bound_text(*passed));
  return {};
}

}  // namespace orv
