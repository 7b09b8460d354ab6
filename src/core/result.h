// Result<T>: a value or the user-facing French error text. Command bodies return it and never let
// an exception cross them; TRY propagates the error so that the happy path reads straight through.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace orv {

template <class T>
using Result = std::expected<T, std::string>;

// A failure carrying its text; `return fail("Le nom est obligatoire.");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// `return fail_fmt("Création client : {}", db_error);`
template <class... A>
std::unexpected<std::string> fail_fmt(fmt::format_string<A...> f, A&&... a) {
  return std::unexpected(fmt::format(f, std::forward<A>(a)...));
}

namespace detail {
template <class T>
T take_value(std::expected<T, std::string>&& r) { return std::move(*r); }
inline void take_value(std::expected<void, std::string>&&) {}
}  // namespace detail

}  // namespace orv

// TRY(expr): evaluates to the value of a Result, or returns its error from the enclosing function.
// Works for Result<void> too (then it is a statement). Uses the GNU statement-expression extension.
#define TRY(expr)                                                     \
  ({                                                                  \
    auto&& orv_try_result_ = (expr);                                  \
    if (!orv_try_result_) return std::unexpected(std::move(orv_try_result_).error()); \
    ::orv::detail::take_value(std::move(orv_try_result_));            \
  })

// TRY_PREFIX("Création client", expr): like TRY, but the error becomes "<step> : <error>".
#define TRY_PREFIX(step, expr)                                        \
  ({                                                                  \
    auto&& orv_try_result_ = (expr);                                  \
    if (!orv_try_result_)                                             \
      return std::unexpected(std::string(step) + " : " + std::move(orv_try_result_).error()); \
    ::orv::detail::take_value(std::move(orv_try_result_));            \
  })
