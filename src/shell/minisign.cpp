/*
 * Parses minisign key and signature files and checks data against them with OpenSSL. Both parsers
 * get plain text from file_text, split it with lines_of, decode the Base64 lines and copy fixed
 * byte ranges into PublicKey or Signature. verify then takes the two parsed values: it compares
 * the key ids, hashes the data if the signature is of the prehashed kind, and checks first the
 * signature of the data, then the global one. The first step that fails ends the work with its own
 * reason.
 */
#include "shell/minisign.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/base64.h"

namespace orv::shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped but
// inner ones are kept and count towards the number of lines the parsers require: "a\r\n\nb\n\n"
// gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

// A file's text as given, or decoded from Base64 when it does not start with its comment line.
Result<std::string> file_text(std::string_view text_or_base64, std::string_view what) {
  std::string_view t = trim(text_or_base64);
  if (t.starts_with(kUntrusted)) return std::string(t);
  auto decoded = base64_decode(t);
  // Valid Base64 is not enough: the decoded text must also begin with the comment marker, so both
  // accepted forms meet the same condition.
  if (!decoded || !std::string_view(*decoded).starts_with(kUntrusted))
    return fail_fmt("{} illisible : ce n'est pas un fichier minisign.", what);
  return decoded;
}

// Reads N bytes without looking at the length of `from`; callers check the decoded size first.
template <size_t N>
void copy_bytes(std::array<uint8_t, N>& out, std::string_view from) {
  std::copy_n(reinterpret_cast<const uint8_t*>(from.data()), N, out.begin());
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The digest argument stays null because Ed25519 does its own hashing and takes the message in one
// call. A failure to set up the key or context also returns false, so it is reported as an invalid
// signature.
bool ed25519_verify(const PublicKey& key, std::string_view message, const std::array<uint8_t, 64>& sig) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), &EVP_MD_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string out(64, '\0');
  unsigned int len = 0;
  if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 64) {
    return fail("Empreinte BLAKE2b-512 indisponible.");
  }
  return out;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  auto bytes = base64::decode(trim(text));
  if (!bytes) return fail("Base64 invalide.");
  return bytes;
}

std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }

Result<PublicKey> parse_public_key(std::string_view text_or_base64) {
  std::string text = TRY(file_text(text_or_base64, "Clé publique de mise à jour"));
  auto lines = lines_of(text);
  if (lines.size() != 2) return fail("Clé publique de mise à jour illisible : deux lignes attendues.");
  auto raw = base64_decode(lines[1]);
  // 42 bytes: 2 for "Ed", 8 for the key id from offset 2, 32 for the key from offset 10. The size
  // check is what keeps the copies below within the buffer.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed"))
    return fail("Clé publique de mise à jour illisible : clé Ed25519 minisign attendue.");
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view text_or_base64) {
  std::string text = TRY(file_text(text_or_base64, "Signature de la mise à jour"));
  auto lines = lines_of(text);
  // The first line was already checked by file_text; neither signature covers its text.
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted))
    return fail("Signature de la mise à jour illisible : quatre lignes attendues.");
  auto raw = base64_decode(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature. The case of the second
  // letter matters, as it decides what verify passes to Ed25519.
  if (!raw || raw->size() != 74 || !(raw->starts_with("Ed") || raw->starts_with("ED")))
    return fail("Signature de la mise à jour illisible : algorithme inconnu.");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return fail("Signature de la mise à jour illisible : signature globale absente.");
  Signature sig;
  sig.prehashed = raw->starts_with("ED");
  copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
  // Kept exactly as written, trailing spaces included, because the global signature covers these
  // very bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(sig.global_signature, *global);
  return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  // The id is only a label, so a match proves nothing yet; a mismatch gives a clearer reason than
  // a failed signature check would.
  if (sig.key_id != key.key_id)
    return fail("Signature de la mise à jour refusée : elle n'a pas été faite avec la clé de cette application.");
  // Declared outside the branch because signed_part may view it until the check below.
  std::string digest;
  std::string_view signed_part = data;
  if (sig.prehashed) {
    digest = TRY(blake2b512(data));
    signed_part = digest;
  }
  if (!ed25519_verify(key, signed_part, sig.signature)) return fail("Signature de la mise à jour invalide.");
  // The 64 raw signature bytes followed by the comment, so 84 bytes for a comment of 20. This ties
  // the comment to this one signature: it cannot be changed or taken from another file unnoticed.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_verify(key, global, sig.global_signature))
    return fail("Signature de la mise à jour invalide : commentaire de confiance altéré.");
  return {};
}

}  // namespace orv::shell::minisign
