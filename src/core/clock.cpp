#include "core/clock.h"

#include <ctime>

namespace orv {
namespace {

std::string format_now(const char* pattern) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  size_t n = std::strftime(text, sizeof text, pattern, &local);
  return std::string(text, n);
}

}  // namespace

std::string local_date_today() { return format_now("%Y-%m-%d"); }
std::string local_file_stamp() { return format_now("%Y%m%d-%H%M%S"); }
std::string local_period_today() { return format_now("%Y-%m"); }

}  // namespace orv
