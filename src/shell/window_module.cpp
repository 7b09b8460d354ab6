#include "shell/window_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace orv::shell {
namespace {

constexpr std::string_view kCannotLoad = "la fenêtre ne peut pas être chargée";

// Kernels that tell executable in-memory files apart want it said; older ones refuse the flag.
int executable_memory_file() {
#ifdef MFD_EXEC
  int fd = ::memfd_create("orvanta-window", MFD_CLOEXEC | MFD_EXEC);
  if (fd >= 0 || errno != EINVAL) return fd;
#endif
  return ::memfd_create("orvanta-window", MFD_CLOEXEC);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void keep() { fd_ = -1; }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_fmt("{} (écriture du module : {})", kCannotLoad, std::strerror(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<const DesktopModule*> load_desktop_module(std::string_view image) {
  if (image.empty()) return fail_fmt("{} : cette version n'a pas de module de fenêtre", kCannotLoad);
  Descriptor fd(executable_memory_file());
  if (fd.get() < 0) return fail_fmt("{} (fichier en mémoire : {})", kCannotLoad, std::strerror(errno));
  TRY(write_all(fd.get(), image));
  const std::string path = fmt::format("/proc/self/fd/{}", fd.get());
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail_fmt("{} : {}", kCannotLoad, why ? why : "raison inconnue");
  }
  // The loader knows what it loaded by its path: were the descriptor's number given back, the
  // next image opened under it would be taken for this one, even after dlclose (which may keep
  // the file mapped). So the descriptor stays open for the life of the process.
  fd.keep();
  using Entry = const DesktopModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDesktopModuleEntry));
  const DesktopModule* module = entry ? entry() : nullptr;
  if (module == nullptr) {
    ::dlclose(handle);
    return fail_fmt("{} : le module n'a pas de point d'entrée {}", kCannotLoad, kDesktopModuleEntry);
  }
  if (module->version == nullptr || std::string_view(module->version) != ORVANTA_VERSION) {
    const std::string other = module->version ? module->version : "?";
    ::dlclose(handle);
    return fail_fmt("{} : le module est de la version {}, le programme de la version {}", kCannotLoad, other,
                    ORVANTA_VERSION);
  }
  return module;
}

}  // namespace orv::shell
