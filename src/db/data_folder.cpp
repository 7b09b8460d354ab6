#include "db/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orv::db {

PrivateFileMode::PrivateFileMode() : previous_(::umask(077)) {}
PrivateFileMode::~PrivateFileMode() { ::umask(previous_); }

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FolderLock> FolderLock::open(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "orvanta.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_fmt("Verrou du dossier de données : {}", std::strerror(errno));
  return FolderLock(fd);
}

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
