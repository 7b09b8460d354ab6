// The window's module (GTK and WebKitGTK with the code over them) is a shared library carried
// inside the program file and loaded only when the window opens: the script and test front doors
// never bind the toolkit's libraries, and an update, which replaces the program file alone, can
// never pair a program with a window of another build.
#pragma once

#include <string_view>

#include "core/result.h"
#include "shell/desktop.h"

namespace orv::shell {

// The module's image as built with this program; defined only in the program itself (its build
// embeds the library), so that the core and its tests never depend on the window.
std::string_view embedded_desktop_module();

// Loads a module image: an anonymous in-memory file, opened by its descriptor's path with every
// symbol bound at once (no library search path is involved), and its entry point asked for its
// table, which must be of this program's version. Fails with a French text when the image, the
// libraries it needs or its entry point cannot be loaded; the image stays loaded for the process.
Result<const DesktopModule*> load_desktop_module(std::string_view image);

}  // namespace orv::shell
