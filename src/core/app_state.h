// The program's managed state: what command bodies may ask for besides their JSON arguments.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orv {

struct DbState;  // db/db_state.h: the database path and the one connection behind its lock

// Why the database could not be opened at start-up; empty when it opened. Written once by
// setup_app, read by get_startup_status.
struct StartupState {
  std::mutex mu;
  std::optional<std::string> error;
};

// What the dispatcher hands to bodies as their managed-state arguments ("db", "state"). A state
// that is not registered (a null pointer) makes every command that asks for it refused before
// its body runs.
struct AppState {
  std::shared_ptr<StartupState> startup;
  std::shared_ptr<DbState> db;
};

}  // namespace orv
