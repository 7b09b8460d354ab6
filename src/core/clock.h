// Local calendar texts. Stored time stamps are SQLite's datetime('now') (UTC); these are for what
// the shop sees as "today" and for file names.
#pragma once

#include <string>

namespace orv {

// Today in the machine's time zone, "YYYY-MM-DD".
std::string local_date_today();

// Now in the machine's time zone, "%Y%m%d-%H%M%S" (backup and safety-copy names).
std::string local_file_stamp();

// The current period in the machine's time zone, "YYYY-MM".
std::string local_period_today();

}  // namespace orv
