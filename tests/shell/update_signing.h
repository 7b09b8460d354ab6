// A minisign signer for tests: a fresh Ed25519 key made with OpenSSL, written out in minisign's
// file formats, so the updater can be checked against packages signed here.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "shell/minisign.h"

namespace orv::test {

// Each signer owns its own random key, so two signers built with the default id share the id but
// not the key. Tests use this to tell a wrong signature from a wrong key id. The owned key makes
// the class movable but not copyable.
class MinisignSigner {
 public:
  explicit MinisignSigner(std::array<unsigned char, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8});

  // The public-key file's text, and that text in Base64 (the build setting's form).
  std::string public_key_file() const;
  std::string public_key_setting() const;

  // The signature file's text for `data`: "ED" (BLAKE2b-512 prehashed) or legacy "Ed".
  std::string signature_file(
      std::string_view data, bool prehashed = true,
      std::string_view trusted_comment = "timestamp:1767225600\tfile:orvanta\tversion:1.0.9") const;

 private:
  // Returns the 64 raw bytes of the Ed25519 signature over `message`, and throws if OpenSSL fails.
  std::string sign(std::string_view message) const;
  // Written into both the public key and the signature, which lets a reader see that they belong
  // together before checking any signature.
  std::array<unsigned char, 8> key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// ---- implementation

namespace detail {

// Returns the digest as 64 raw bytes, not as hexadecimal text, since those bytes are what gets
// signed. A failed fetch leaves `md` null, and the test on it comes first so that `EVP_Digest` is
// not reached.
inline std::string blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), &EVP_MD_free);
  std::string out(64, '\0');
  unsigned int len = 0;
  if (!md ||
      EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, md.get(), nullptr) != 1)
    throw std::runtime_error("BLAKE2b-512");
  return out;
}

}  // namespace detail

inline MinisignSigner::MinisignSigner(std::array<unsigned char, 8> key_id) : key_id_(key_id) {
  key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key_) throw std::runtime_error("Ed25519 key generation failed");
}

inline std::string MinisignSigner::public_key_file() const {
  unsigned char pk[32];
  // Goes in as the size of the buffer and comes back as the number of bytes written, hence the
  // check against 32 afterwards.
  size_t len = sizeof pk;
  if (EVP_PKEY_get_raw_public_key(key_.get(), pk, &len) != 1 || len != 32) throw std::runtime_error("raw public key");
  // Two bytes of algorithm, 8 of key id and 32 of key make 42 bytes, which is 56 characters in
  // Base64.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  raw.append(reinterpret_cast<const char*>(pk), 32);
  return "untrusted comment: minisign public key 0807060504030201\n" + shell::minisign::base64_encode(raw) + "\n";
}

inline std::string MinisignSigner::public_key_setting() const {
  // Encodes the whole file text, whose second line is Base64 already, so a reader of this form has
  // to decode twice.
  return shell::minisign::base64_encode(public_key_file());
}

inline std::string MinisignSigner::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL signs with it
  // only in one call, not through update and final steps.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != 64) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return sig;
}

inline std::string MinisignSigner::signature_file(std::string_view data, bool prehashed,
                                                  std::string_view trusted_comment) const {
  std::string sig = prehashed ? sign(detail::blake2b512(data)) : sign(data);
  // The tag tells the verifier whether to hash the data before checking. It must match the choice
  // made on the line above.
  std::string raw = prehashed ? "ED" : "Ed";
  raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  raw += sig;
  // The global signature covers the 64 signature bytes followed by the comment text, without the
  // tag, the key id or the "trusted comment: " prefix. Changing the comment therefore breaks this
  // signature and leaves the one over the data valid.
  std::string global = sign(sig + std::string(trusted_comment));
  // Four lines: a free comment, the 74 bytes of tag, key id and signature (100 characters), the
  // trusted comment, and the global signature (88 characters).
  return "untrusted comment: signature from minisign secret key\n" + shell::minisign::base64_encode(raw) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + shell::minisign::base64_encode(global) + "\n";
}

}  // namespace orv::test
