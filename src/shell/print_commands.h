// The two commands that write what the page rendered: a PDF file where the user chose, and a
// printable page opened with the system's handler. Neither needs the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace orv {

// The extension must be "pdf" in any case and the bytes not empty; then the file is created or
// its content replaced, when it is a regular file (core/user_file.h). No folder is created.
Result<void> save_pdf(std::string path, std::vector<uint8_t> bytes);

// Writes the page as "orvanta-print.html" in print_folder() (the same file every time, replaced
// whole) and opens it with the installed opener, without waiting.
Result<void> print_html(std::string html);

// $XDG_RUNTIME_DIR when it is the user's own, else "orvanta-<uid>" in the temporary folder,
// created 0700 and refused unless it is a folder of this user's closed to everyone else.
Result<std::filesystem::path> print_folder();

}  // namespace orv
