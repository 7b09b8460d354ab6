// The file layer every connection of the program goes through: the system's own, with writes
// handed to it in pieces. SQLite's unix layer writes at most 128 KiB − 1 bytes in one call and
// reports a larger write as a full disk; a statement journal spilling its 4 MiB in-memory buffer
// to a file writes it in one call. Every other call is the system layer's own.
#pragma once

namespace orv::db {

// Registers the layer as SQLite's default, once per process; later calls do nothing. Called
// before the first connection opens.
void install_file_system();

// The largest write handed to the system layer in one call.
inline constexpr int kLargestWrite = 64 * 1024;

}  // namespace orv::db
