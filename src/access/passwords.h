// Password hashing for local users, and the small cryptographic helpers that go with it.
//
// New hashes are Argon2id PHC strings ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", 97
// characters). A check also accepts any argon2id, argon2i or argon2d PHC string with the costs it
// names, and, for databases written by the earlier scheme, an unsalted SHA-256 digest in 64
// hexadecimal digits, so that the login can replace such a digest. Nothing here touches the
// database; all of it may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// A fresh salt every call, so two hashes of one password differ. Fails with
// "Hachage Argon2id impossible : {}".
Result<std::string> hash_password(std::string_view password);

enum class PasswordCheck : int {
  no_match = 0,
  argon2 = 1,         // an Argon2 PHC string matched
  legacy_sha256 = 2,  // an unsalted SHA-256 digest matched: the caller should rehash
};

// Never fails: any stored text that cannot be read as a hash is no match. Passwords are taken
// byte for byte (no trimming or normalisation).
PasswordCheck verify_password(std::string_view password, std::string_view stored);

// The SHA-256 digest of the bytes, in 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace orv
