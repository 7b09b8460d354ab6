// Whether the data folder is open in another window (another process, or another start in this
// one), for the commands that must not act behind its back.
#pragma once

#include <filesystem>

namespace orv::db {

// True when a FolderLock other than this process's single one holds `folder`'s lock: another
// process, or a second live FolderLock of this process. This process's own hold is shared again
// before it answers. False when this process holds no lock on the folder.
bool folder_used_by_others(const std::filesystem::path& folder);

}  // namespace orv::db
