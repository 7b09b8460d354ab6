#include "core/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orv {

Result<void> write_user_file(const std::string& path, std::string_view bytes, std::string_view label) {
  const auto system_failure = [&](int err) { return fail_fmt("{} : {}", label, std::strerror(err)); };
  const auto not_regular = [&] { return fail_fmt("Le chemin {} n'est pas un fichier ordinaire.", path); };
  // The system stops a file name at its first NUL: "a.txt\0.pdf" would write a.txt.
  if (path.find('\0') != std::string::npos) return system_failure(EINVAL);
  // Not truncated on opening: only once it is known to be a regular file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // ELOOP: a link at the name; ENXIO: a pipe nobody reads; EISDIR: a folder.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EWOULDBLOCK) return not_regular();
    return system_failure(errno);
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_failure(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_failure(errno);
  if (::ftruncate(fd, 0) != 0) return system_failure(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  closer.fd = -1;
  if (::close(fd) != 0) return system_failure(errno);
  return {};
}

}  // namespace orv
