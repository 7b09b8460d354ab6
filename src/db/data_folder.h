// What the program keeps in its data folder is private to the user (the business file holds
// password hashes and every client's data), and several processes may open the folder at once
// (a second window, `orvanta call` from a script).
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "core/result.h"

namespace orv::db {

// While one lives, files and folders the process creates get no access for group or others
// (umask 077): folders 0700, files 0600. The mask is the process's, so it is meant for the
// start-up and the file work of command bodies, which run one at a time.
class PrivateFileMode {
 public:
  PrivateFileMode();
  ~PrivateFileMode();
  PrivateFileMode(const PrivateFileMode&) = delete;
  PrivateFileMode& operator=(const PrivateFileMode&) = delete;

 private:
  mode_t previous_;
};

// The advisory lock on "orvanta.lock" in the data folder. Every process holds it shared for as
// long as it has the database open; switching a staged restore in needs it alone. The file is
// opened close-on-exec, so a restart by re-executing the program does not keep it.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Opens (creating when missing) the lock file of `folder`; takes no lock yet.
  static Result<FolderLock> open(const std::filesystem::path& folder);

  // The lock alone, without waiting: false when another process holds it in any mode.
  bool try_exclusive();
  // The lock shared with the other processes; waits while one holds it alone (a switch under way).
  Result<void> share();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orv::db
