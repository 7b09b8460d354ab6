/*
 * Guards a data folder with flock on a lock file inside it, and narrows the umask while private
 * files are created. Opening a FolderLock registers its descriptor in a process-wide map under
 * g_held_mutex, and its destruction removes it. folder_used_by_others consults that map first,
 * then probes other processes through the lock itself.
 */
#include "db/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/folder_users.h"

namespace orv::db {
namespace {

// The lock files this process holds open, with their descriptors: a second start in the same
// process (the tests, a script front door) shares the folder as another process would.
std::mutex g_held_mutex;
// Callers hold g_held_mutex for as long as they use the returned map.
std::map<std::string, std::vector<int>>& held_locks() {
  static std::map<std::string, std::vector<int>> held;
  return held;
}

// Makes different spellings share one entry: from /home/u, both "data" and "data/." give
// "/home/u/data/orvanta.lock". Symbolic links are not resolved.
std::string lock_file_key(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(folder, ec);
  return ((ec ? folder : absolute).lexically_normal() / "orvanta.lock").string();
}

void forget_lock(int fd) {
  if (fd < 0) return;
  std::lock_guard guard(g_held_mutex);
  for (auto it = held_locks().begin(); it != held_locks().end(); ++it) {
    auto& fds = it->second;
    std::erase(fds, fd);
    // Dropping the emptied entry lets folder_used_by_others call front() on the entry it finds.
    if (fds.empty()) {
      held_locks().erase(it);
      return;
    }
  }
}

}  // namespace

bool folder_used_by_others(const std::filesystem::path& folder) {
  std::lock_guard guard(g_held_mutex);
  auto it = held_locks().find(lock_file_key(folder));
  if (it == held_locks().end()) return false;
  // Two descriptors here already mean two users, so the lock is left untouched.
  if (it->second.size() > 1) return true;
  const int fd = it->second.front();
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const bool alone = rc == 0;
  // A refused conversion has dropped the shared hold: it is taken back either way.
  do {
    rc = ::flock(fd, LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  return !alone;
}

PrivateFileMode::PrivateFileMode() : previous_(::umask(077)) {}
PrivateFileMode::~PrivateFileMode() { ::umask(previous_); }

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // Forgotten before closing: once closed, the number could be reused by another thread's
    // open(), and that new entry would be erased instead.
    forget_lock(fd_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  forget_lock(fd_);
  if (fd_ >= 0) ::close(fd_);
}

Result<FolderLock> FolderLock::open(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "orvanta.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_fmt("Verrou du dossier de données : {}", std::strerror(errno));
  {
    std::lock_guard guard(g_held_mutex);
    held_locks()[lock_file_key(folder)].push_back(fd);
  }
  return FolderLock(fd);
}

// A refusal can also lose a shared hold this descriptor had, so call share() afterwards to regain
// it.
bool FolderLock::try_exclusive() {
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

Result<void> FolderLock::share() {
  int rc;
  do {
    rc = ::flock(fd_, LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail_fmt("Verrou du dossier de données : {}", std::strerror(errno));
  return {};
}

}  // namespace orv::db
