/*
 * Encrypts and decrypts a text with AES-256-GCM under a key kept in a file. Both directions check
 * the key file's owner and mode before reading it, but only encryption creates a missing key. The
 * file helpers return an errno or kInvalidData as a plain int, zero meaning success, and the
 * public functions put that number in their error text. Guards wipe the key and the decrypted
 * buffer when a function leaves.
 */
#include "marketplace/account/secret_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/base64.h"
#include "core/ids.h"

namespace orv {
namespace {

constexpr uint8_t kFormat = 0x01;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr int kInvalidData = 13;

using Key = std::array<uint8_t, kKeySize>;

// Wipes a key or a plain buffer on every way out.
template <class Buffer>
struct Wipe {
  // A reference, so the guard must be declared after its buffer: destructors run in reverse order,
  // and the wipe needs the buffer still alive.
  Buffer& b;
  // OPENSSL_cleanse, because a plain memset on a buffer about to die may be optimised away.
  ~Wipe() { OPENSSL_cleanse(b.data(), b.size()); }
};

std::string protect_failed(int code) { return fmt::format("DPAPI CryptProtectData a échoué (code Windows {}).", code); }
std::string unprotect_failed(int code) {
  return fmt::format("DPAPI CryptUnprotectData a échoué (code Windows {}).", code);
}

struct Fd {
  int fd = -1;
  // In a `return errno`, the value is read before this close runs, so the close cannot change the
  // reported code.
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the key: the errno of a failed operation, or kInvalidData for an unusable file.
int read_key(const std::filesystem::path& path, Key& key) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (f.fd < 0) return errno;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return errno;
  // Tested on the open descriptor, so the type and size are those of the very file read below.
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) return kInvalidData;
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(f.fd, key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // End of file before 32 bytes: the file shrank after the size test.
    if (n == 0) return kInvalidData;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int write_all(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Creates the key when there is none: a complete file appears at the key's place or nothing
// does, and a key made meanwhile by another process wins over ours.
int create_key(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.value();
    if (::chmod(dir.c_str(), 0700) != 0) return errno;
  }
  Key fresh{};
  Wipe<Key> wipe{fresh};
  if (!fill_random(fresh)) return kInvalidData;
  std::array<uint8_t, 8> tag{};
  if (!fill_random(tag)) return kInvalidData;
  std::string tmp = path.string() + ".tmp-" + hex_lower(tag);
  // The key is written under a random temporary name, so no reader finds a partial key at the
  // final path. O_EXCL refuses a name already in use.
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (f.fd < 0) return errno;
  int rc = write_all(f.fd, fresh.data(), fresh.size());
  if (rc == 0 && ::fsync(f.fd) != 0) rc = errno;
  // Unlike rename, link does not replace an existing target. EEXIST counts as success: a key is
  // already in place, and protect_secret reads that one next.
  if (rc == 0 && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) rc = errno;
  ::unlink(tmp.c_str());
  return rc;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    // The lead byte gives the length, 0 for a byte that cannot start a character. Example: 0xC3
    // 0xA9 has length 2, cp starts at 3, and (3 << 6) | 0x29 gives 0xE9.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      auto d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length and refuses overlong forms: 0xC0 0x80 decodes to 0, below the
    // two-byte minimum 0x80. Surrogates and values above 0x10FFFF are refused too.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::filesystem::path secret_key_path() {
  // A variable that is set but empty counts as unset, here and below.
  if (const char* env = std::getenv("ORVANTA_SECRET_KEY_FILE"); env && *env) return env;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = ".config";
  }
  return base / "com.orvanta.app" / "secret.key";
}

Result<void> check_secret_key_file() {
  const auto path = secret_key_path();
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  // A missing key is made later; any other failure to open is the key's own error, given then.
  if (f.fd < 0) return {};
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return {};
  // The mask covers the group and other bits: 0640 leaves 040 and goes on to the repair, while
  // 0600 or 0400 passes unchanged.
  if ((st.st_mode & 077) == 0 && st.st_uid == ::geteuid()) return {};
  // Ours: the bits are put back on the file that was opened, never on what the name may point
  // to by now.
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::fchmod(f.fd, 0600) == 0) return {};
  return fail_fmt("Le fichier de clé {} est lisible par d'autres comptes : rendez-le privé (chmod 600).",
                  path.string());
}

Result<std::string> protect_secret(std::string_view text) {
  TRY(check_secret_key_file());
  const auto path = secret_key_path();
  Key key{};
  Wipe<Key> wipe{key};
  int rc = read_key(path, key);
  // Only a missing file leads to a new key. An unreadable or wrong-sized one is reported instead,
  // since a fresh key could not open values already stored.
  if (rc == ENOENT) {
    rc = create_key(path);
    if (rc == 0) rc = read_key(path, key);
  }
  if (rc != 0) return fail(protect_failed(rc));

  // A 40-byte text gives 1 + 12 + 40 + 16 = 69 bytes, so 92 Base64 characters and 101 with the
  // prefix.
  std::string blob(1 + kNonceSize + text.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<uint8_t*>(blob.data());
  out[0] = kFormat;
  if (!fill_random(std::span<uint8_t>(out + 1, kNonceSize))) return fail(protect_failed(kInvalidData));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // The order matters: cipher, nonce length, key with nonce, then the format byte with a null
  // output, which makes it associated data, then the text. The tag can be fetched only after the
  // final call.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out + 1) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, 1) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out + 1 + kNonceSize, &len, reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<int>(text.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out + 1 + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + 1 + kNonceSize + text.size()) == 1;
  if (!ok) return fail(protect_failed(kInvalidData));
  return std::string(kProtectedPrefix) + base64::encode(blob);
}

Result<std::string> unprotect_secret(std::string_view stored) {
  if (stored.size() < kProtectedPrefix.size() || !stored.starts_with(kProtectedPrefix))
    return fail("Format du secret chiffré invalide.");
  auto decoded = base64::decode(stored.substr(kProtectedPrefix.size()));
  if (!decoded) return fail_fmt("Décodage du secret chiffré impossible : {}", decoded.error());
  const std::string& blob = *decoded;
  // The smallest valid blob is 29 bytes, for an empty text. The test also keeps the ct_size
  // subtraction below from wrapping.
  if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<uint8_t>(blob[0]) != kFormat)
    return fail(unprotect_failed(kInvalidData));

  TRY(check_secret_key_file());
  Key key{};
  Wipe<Key> wipe_key{key};
  if (int rc = read_key(secret_key_path(), key); rc != 0) return fail(unprotect_failed(rc));

  const auto* in = reinterpret_cast<const uint8_t*>(blob.data());
  const size_t ct_size = blob.size() - 1 - kNonceSize - kTagSize;
  std::string plain(ct_size, '\0');
  Wipe<std::string> wipe_plain{plain};
  std::array<uint8_t, kTagSize> tag{};
  std::copy_n(in + 1 + kNonceSize + ct_size, kTagSize, tag.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  auto* out = reinterpret_cast<uint8_t*>(plain.data());
  // Same order as encryption, except that the tag is set before the final call, which compares it.
  // Until that call succeeds, plain holds unauthenticated bytes, and the failure return wipes
  // them.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), in + 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, in + 1 + kNonceSize, static_cast<int>(ct_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  if (!ok) return fail(unprotect_failed(kInvalidData));
  if (!valid_utf8(plain)) return fail("Le secret DPAPI déchiffré n'est pas UTF-8.");
  // The caller's copy is theirs to keep; ours is wiped on the way out.
  return std::string(plain);
}

}  // namespace orv
