/*
 * Reads a JSON feed for a newer version, downloads its package, verifies it and puts it in place
 * of the program file. `check` turns the feed into an offer, or into an empty optional when there
 * is nothing to install, and `download_and_install` takes such an offer. The package stays in
 * memory until both its minisign signature and the version named in the trusted comment have been
 * accepted; only then does `replace_program_file` write to disk. Failures come back as texts,
 * separate from the "no update" result.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "shell/http_fetch.h"
#include "shell/minisign.h"

namespace orv::shell {
namespace {

constexpr std::string_view kCheckLabel = "Recherche de mise à jour";
constexpr std::string_view kDownloadLabel = "Téléchargement de la mise à jour";
constexpr size_t kMaxPackageBytes = size_t{512} << 20;
constexpr size_t kProgressStep = size_t{256} << 10;

struct Version {
  std::vector<uint64_t> numbers;
  std::vector<std::string_view> pre;  // the dot-separated identifiers after '-', none for a release
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Views into `s`, which must outlive the result.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  s = s.substr(0, s.find('+'));  // build metadata does not order versions
  Version v;
  // Searched once the '+' part is gone, because build metadata may itself contain dashes:
  // "1.0.0+a-b" is the release 1.0.0. For "v1.4.0-rc.2" the result is numbers {1, 4, 0} and pre
  // {"rc", "2"}.
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    std::string_view pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    while (true) {
      size_t dot = pre.find('.');
      std::string_view id = pre.substr(0, dot);
      // One empty identifier, as in "1.0-" or "1.0-a..b", makes the whole version unreadable.
      if (id.empty()) return std::nullopt;
      v.pre.push_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  while (true) {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first non-digit without an error, so the end is compared too: "3rc"
    // would otherwise pass as 3. A number too large for 64 bits is refused through `ec`.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    v.numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return v;
}

// Semantic versioning's order of pre-release identifiers: numeric ones as numbers and before
// alphanumeric ones, text by bytes, and a shorter list first when it is the start of the other.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // With leading zeros gone, the longer number is the larger, and equal lengths compare as text.
    // Identifiers of any length are thus ordered without conversion or overflow: "9" comes before
    // "10" because 1 digit is fewer than 2. An identifier of zeros alone becomes empty, so "0"
    // equals "00".
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (na != nb) {
    return na ? -1 : 1;
  }
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

constexpr std::string_view kSignedVersionWord = "version:";

// The version named in the signed trusted comment ("version:1.2.3" among its words).
std::optional<std::string_view> signed_version(std::string_view comment) {
  while (!comment.empty()) {
    size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    size_t end = std::min(comment.find_first_of(" \t"), comment.size());
    std::string_view word = comment.substr(0, end);
    // The first matching word wins. A bare "version:" gives an empty view, which
    // `check_signed_version` refuses.
    if (word.starts_with(kSignedVersionWord)) return word.substr(kSignedVersionWord.size());
    comment.remove_prefix(end);
  }
  return std::nullopt;
}

// A missing key and a value that is not a string both give an empty text, so callers need to test
// only for emptiness.
std::string json_text(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string system_error(int err) { return std::strerror(err); }

// write may accept only part of the bytes, so the rest is offered again until none is left; a call
// interrupted by a signal is repeated.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Json offer_json(const UpdateOffer& offer) {
  return Json{{"version", offer.version},
              {"currentVersion", offer.current_version},
              {"date", offer.date.empty() ? Json(nullptr) : Json(offer.date)},
              {"body", offer.notes.empty() ? Json(nullptr) : Json(offer.notes)}};
}

// Names the platform the program was built for, not the machine it runs on: a 32-bit x86 build
// reports "-i686" on a 64-bit system too.
std::string current_platform() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return os + "-i686";
#else
  return os + "-unknown";
#endif
}

// Gives -1, 0 or 1, or nothing when either text is unreadable, which callers must handle apart
// from "equal". Missing numbers count as 0, so "1.2" equals "1.2.0" and precedes "1.2.1".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  size_t n = std::max(va->numbers.size(), vb->numbers.size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = i < va->numbers.size() ? va->numbers[i] : 0;
    uint64_t y = i < vb->numbers.size() ? vb->numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // A release is newer than each of its pre-releases.
  if (va->pre.empty() || vb->pre.empty()) {
    return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    if (int c = compare_identifier(va->pre[i], vb->pre[i]); c != 0) return c;
  }
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered,
                                  std::string_view current) {
  auto version = signed_version(trusted_comment);
  if (!version || version->empty()) return fail("Mise à jour refusée : la signature ne porte pas de version.");
  // The match is by text, not by version order: a signed "1.2" does not fit an announced "1.2.0".
  // `parse_feed` has removed a leading "v" from the announced version, so the signed word must not
  // carry one.
  if (*version != offered) {
    return fail_fmt("Mise à jour refusée : la version signée « {} » n'est pas la version annoncée « {} ».", *version,
                    offered);
  }
  auto newer = compare_versions(*version, current);
  // Equal versions are refused as well as older ones, and so is a version that cannot be compared.
  if (!newer || *newer <= 0) {
    return fail_fmt(
        "Mise à jour refusée : la version signée « {} » n'est pas plus récente que la version installée « {} ».",
        *version, current);
  }
  return {};
}

Result<std::optional<UpdateOffer>> parse_feed(std::string_view text, std::string_view platform,
                                              std::string_view current_version) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return fail("Flux de mise à jour illisible : objet JSON attendu.");
  const Json& feed = *parsed;
  UpdateOffer offer;
  offer.version = json_text(feed, "version");
  if (offer.version.starts_with('v') || offer.version.starts_with('V')) offer.version.erase(0, 1);
  auto order = compare_versions(offer.version, current_version);
  if (!order) return fail_fmt("Flux de mise à jour illisible : version « {} » invalide.", json_text(feed, "version"));
  // An empty optional means "up to date" and is not an error. The package fields are not looked at
  // in that case, so an old entry lacking them does no harm.
  if (*order <= 0) return std::optional<UpdateOffer>{};
  offer.current_version = std::string(current_version);
  offer.date = json_text(feed, "pub_date");
  offer.notes = json_text(feed, "notes");
  // A feed without "platforms" describes a single package, whose address and signature are then
  // read from its top level.
  const Json* entry = &feed;
  if (auto p = feed.find("platforms"); p != feed.end()) {
    if (!p->is_object()) return fail("Flux de mise à jour illisible : « platforms » doit être un objet.");
    auto e = p->find(std::string(platform));
    // A newer version without a package for this system is no update for it.
    if (e == p->end()) return std::optional<UpdateOffer>{};
    if (!e->is_object()) return fail_fmt("Flux de mise à jour illisible : entrée « {} » invalide.", platform);
    entry = &*e;
  }
  offer.url = json_text(*entry, "url");
  offer.signature = json_text(*entry, "signature");
  if (offer.url.empty() || offer.signature.empty())
    return fail("Flux de mise à jour illisible : adresse ou signature du paquet absente.");
  return std::optional<UpdateOffer>(std::move(offer));
}

// The new bytes go to a temporary file in the program's own directory, because rename replaces a
// file in one step only within a file system. The program's path therefore names either the old
// file or the complete new one, and a failure before the rename leaves the old one untouched.
Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes) {
  const std::string label = "Installation de la mise à jour";
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return fail_fmt("{} : {}", label, system_error(errno));
  std::filesystem::path dir = program.parent_path().empty() ? "." : program.parent_path();
  std::string temp_name = ".";
  temp_name += program.filename().string();
  temp_name += ".update-XXXXXX";
  std::string tmpl = (dir / temp_name).string();
  // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail_fmt("{} : {}", label, system_error(errno));
  // The error number is passed by value, taken before close and unlink can overwrite errno.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(name.data());
    return fail_fmt("{} : {}", label, system_error(err));
  };
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    ::unlink(name.data());
    return fail_fmt("{} : {}", label, w.error());
  }
  // mkostemp creates the file readable and writable by its owner only. Without the old program's
  // mode the new one could not be executed.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon(errno);
  // The content must reach the disk before the rename does, or a power cut could leave the
  // program's name on an incomplete file.
  if (::fsync(fd) != 0) return abandon(errno);
  // `abandon` is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.data());
    return fail_fmt("{} : {}", label, system_error(err));
  }
  if (::rename(name.data(), program.c_str()) != 0) {
    int err = errno;
    ::unlink(name.data());
    return fail_fmt("{} : {}", label, system_error(err));
  }
  // The rename itself must survive a power cut, or the old program may come back.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::optional<UpdateOffer>> Updater::check() const {
  if (settings_.public_key.empty())
    return fail("Mises à jour désactivées : aucune clé publique n'est configurée dans cette version.");
  FetchOptions options;
  options.total_timeout_s = 30;
  auto reply = TRY(http_get(settings_.feed_url, kCheckLabel, options));
  // No feed published yet is simply no update.
  if (reply.status == 204 || reply.status == 404) return std::optional<UpdateOffer>{};
  if (reply.status != 200) return fail_fmt("{} impossible : le serveur a répondu HTTP {}.", kCheckLabel, reply.status);
  return parse_feed(reply.body, settings_.platform, settings_.current_version);
}

Result<void> Updater::download_and_install(const UpdateOffer& offer, const EventSink& on_event) const {
  // Everything that can refuse the package without downloading it comes first.
  if (settings_.public_key.empty())
    return fail("Mises à jour désactivées : aucune clé publique n'est configurée dans cette version.");
  auto key = TRY(minisign::parse_public_key(settings_.public_key));
  auto sig = TRY(minisign::parse_signature(offer.signature));
  if (auto ok = check_transport_url(offer.url); !ok) return fail_fmt("{} impossible : {}", kDownloadLabel, ok.error());

  bool started = false;
  size_t pending = 0;
  auto emit = [&](Json event) {
    if (on_event) on_event(event);
  };
  FetchOptions options;
  options.max_bytes = kMaxPackageBytes;
  options.on_chunk = [&](size_t chunk, std::optional<uint64_t> total) {
    if (!started) {
      started = true;
      emit(Json{{"event", "Started"}, {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
    }
    pending += chunk;
    // Chunks are gathered until they reach 256 KiB, to spare the page an event for each one. With
    // chunks of 100 KiB, the third brings the sum to 300 KiB: one event carries 307200 and
    // counting restarts at 0.
    if (pending >= kProgressStep) {
      emit(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
      pending = 0;
    }
  };
  auto reply = TRY(http_get(offer.url, kDownloadLabel, options));
  if (reply.status != 200)
    return fail_fmt("{} impossible : le serveur a répondu HTTP {}.", kDownloadLabel, reply.status);
  if (reply.body.empty()) return fail_fmt("{} impossible : le paquet reçu est vide.", kDownloadLabel);
  // When the fetch reported no chunk, "Started" is sent here, so that "Finished" never arrives
  // without it.
  if (!started) emit(Json{{"event", "Started"}, {"data", {{"contentLength", reply.body.size()}}}});
  // The remainder below the step is sent too, so the Progress lengths add up to the bytes reported
  // by the fetch.
  if (pending > 0) emit(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
  // This marks the end of the download only: the checks below can still refuse the package.
  emit(Json{{"event", "Finished"}});

  // Must come before the next check, which relies on the trusted comment: its words count only
  // once the signature holds.
  TRY(minisign::verify(key, sig, reply.body));
  // The feed is not signed, the trusted comment is: without this an old signed build relabelled
  // "9.9.9" in the feed would be installed over a newer one.
  TRY(check_signed_version(sig.trusted_comment, offer.version, settings_.current_version));
  return replace_program_file(settings_.program, reply.body);
}

}  // namespace orv::shell
