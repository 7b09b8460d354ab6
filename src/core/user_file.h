// Writing a file at a path the user chose (a save dialog's answer, a path typed in the page).
//
// The path is written only when nothing is there yet or it is a regular file, whose content is
// then replaced. It is opened without following a last symbolic link and without waiting, so a
// named pipe, a device or a link planted at the chosen name is refused at once rather than
// written through or left blocking the caller: "Le chemin {path} n'est pas un fichier ordinaire.".
// Other failures read "{label} : {system text}". No folder is created.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

Result<void> write_user_file(const std::string& path, std::string_view bytes, std::string_view label);

}  // namespace orv
