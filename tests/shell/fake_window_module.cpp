// A stand-in for the window's module, built for the loader's tests in two versions: the program's
// own (FAKE_MODULE_VERSION = ORVANTA_VERSION) and another. Its window is never available.
#include <string>

#include "shell/desktop.h"

namespace {

bool available(std::string* why) {
  *why = "module d'essai sans fenêtre";
  return false;
}

orv::Result<void> run(orv::shell::DesktopRun) { return orv::fail("module d'essai sans fenêtre"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const orv::shell::DesktopModule* orvanta_window_module() {
  static const orv::shell::DesktopModule module{FAKE_MODULE_VERSION, &available, &run};
  return &module;
}
