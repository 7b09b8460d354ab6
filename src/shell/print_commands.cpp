#include "shell/print_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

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
  // The system stops a file name at its first NUL: "a.txt\0.pdf" would write a.txt.
  if (path.find('\0') != std::string::npos) return fail_fmt("Enregistrement du PDF : {}", system_error(EINVAL));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail_fmt("Enregistrement du PDF : {}", system_error(errno));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail_fmt("Enregistrement du PDF : {}", system_error(errno ? errno : EIO));
  return {};
}

std::filesystem::path print_html_path() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / "orvanta-print.html";
}

Result<void> print_html(std::string html) {
  const std::filesystem::path path = print_html_path();
  // The temporary folder is shared with other users: never write through a link planted under our
  // name, and keep the printed document readable by its owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_fmt("Création document imprimable : {}", system_error(errno));
  std::string_view rest = html;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail_fmt("Création document imprimable : {}", system_error(err));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fail_fmt("Création document imprimable : {}", system_error(errno));
  auto opened = shell::opener().open(path.string());
  if (!opened) return fail_fmt("Ouverture du document imprimable : {}", opened.error());
  return {};
}

}  // namespace orv
