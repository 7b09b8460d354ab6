#include "shell/print_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "core/ids.h"
#include "core/user_file.h"
#include "shell/opener.h"

namespace orv {
namespace {

bool has_pdf_extension(std::string_view path) {
  const std::string name = std::filesystem::path(path).filename().string();
  size_t dot = name.rfind('.');
  // ".pdf" alone is a hidden file's name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

std::string system_error(int err) { return std::strerror(err); }

}  // namespace

Result<void> save_pdf(std::string path, std::vector<uint8_t> bytes) {
  if (!has_pdf_extension(path)) return fail("Le fichier doit avoir l'extension .pdf");
  if (bytes.empty()) return fail("Le document PDF est vide.");
  return write_user_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         "Enregistrement du PDF");
}

namespace {

// A folder of ours alone: a real folder (not a link), owned by this user, closed to everyone else.
bool is_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

Result<void> write_all(int fd, std::string_view rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error(errno));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> print_folder() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/' && is_private_folder(run)) {
    return std::filesystem::path(run);
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // The temporary folder is shared with every account: the page goes into a folder of our own
  // there, named for the account so that two accounts never meet.
  const std::filesystem::path dir = tmp / fmt::format("orvanta-{}", ::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail_fmt("Création document imprimable : {}", system_error(errno));
  }
  if (!is_private_folder(dir)) {
    return fail_fmt("Création document imprimable : le dossier {} n'est pas réservé à cet utilisateur", dir.string());
  }
  return dir;
}

Result<void> print_html(std::string html) {
  const std::filesystem::path dir = TRY(print_folder());
  const std::filesystem::path path = dir / "orvanta-print.html";
  // Written whole under a fresh name, then renamed over the page: the browser never opens half a
  // page, and nothing at the final name (a link, say) is ever written through.
  std::array<uint8_t, 8> random{};
  if (!fill_random(random)) return fail_fmt("Création document imprimable : {}", system_error(EAGAIN));
  const std::filesystem::path temp = dir / (".orvanta-print-" + hex_lower(random) + ".html");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_fmt("Création document imprimable : {}", system_error(errno));
  auto written = write_all(fd, html);
  if (::close(fd) != 0 && written) written = fail(system_error(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(system_error(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail_fmt("Création document imprimable : {}", written.error());
  }
  auto opened = shell::opener().open(path.string());
  if (!opened) return fail_fmt("Ouverture du document imprimable : {}", opened.error());
  return {};
}

}  // namespace orv
