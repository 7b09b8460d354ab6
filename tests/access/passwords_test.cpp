// Password hashes: the Argon2id PHC strings made here, PHC strings of other variants and costs,
// the legacy SHA-256 digest, and every malformed stored text.
#include "access/passwords.h"

#include <argon2.h>

#include <cctype>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>

namespace orv {
namespace {

// A PHC string made by the reference library with the given variant, version and costs.
std::string reference_hash(std::string_view password, argon2_type type, uint32_t version, uint32_t t, uint32_t m,
                           uint32_t p, size_t out_len, std::string_view salt = "somesalt16bytes!") {
  // The length the library gives includes the closing NUL, so the buffer is larger than the text
  // that ends up in it.
  std::string encoded(argon2_encodedlen(t, m, p, static_cast<uint32_t>(salt.size()), static_cast<uint32_t>(out_len), type),
                      '\0');
  std::vector<uint8_t> raw(out_len);
  int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(), raw.data(), raw.size(),
                       encoded.data(), encoded.size(), type, version);
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  // Cuts the text at its NUL. Left in, the extra bytes would belong to the std::string and make a
  // good hash look malformed.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// Drops the version field with its leading "$", up to the next "$": "$argon2id$v=19$m=64" becomes
// "$argon2id$m=64". The text must have such a field, since erase throws when the search finds
// nothing.
std::string without_version(std::string s) {
  const size_t at = s.find("$v=");
  return s.erase(at, s.find('$', at + 1) - at);
}

// A match says which scheme made it, so the tests can tell an Argon2 match from one on the old
// digest.
constexpr auto kArgon2 = PasswordCheck::argon2;
constexpr auto kLegacy = PasswordCheck::legacy_sha256;
constexpr auto kNoMatch = PasswordCheck::no_match;

// The same password is hashed twice: the salts must make the texts differ, and both must still
// verify.
TEST(Passwords, NewHashesAreSaltedArgon2idPhcStrings) {
  auto a = hash_password("Filtre-à-huile 2024");
  auto b = hash_password("Filtre-à-huile 2024");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Base64 without padding: 22 characters hold the 16 salt bytes and 43 the 32 bytes of output.
  const std::regex shape(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(*a, shape)) << *a;
  // 9 for the variant, 5 for the version, 16 for the costs, 23 for the salt and 44 for the output,
  // each with its "$", make 97.
  EXPECT_EQ(a->size(), 97u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(verify_password("Filtre-à-huile 2024", *a), kArgon2);
  EXPECT_EQ(verify_password("Filtre-à-huile 2024", *b), kArgon2);
  // Spaces at either end and the case of letters count: the password is neither trimmed nor folded
  // before hashing.
  for (const char* wrong : {"Filtre-à-huile 2024 ", " Filtre-à-huile 2024", "filtre-à-huile 2024", ""}) {
    EXPECT_EQ(verify_password(wrong, *a), kNoMatch) << wrong;
  }
  // The reference library agrees with what we wrote.
  EXPECT_EQ(argon2id_verify(a->c_str(), "Filtre-à-huile 2024", std::strlen("Filtre-à-huile 2024")), ARGON2_OK);
}

TEST(Passwords, KnownReferenceString) {
  // The reference implementation's documented example ("password", salt "somesalt", argon2i).
  const std::string stored = "$argon2i$v=19$m=65536,t=2,p=4$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG";
  // A fixed text checks the reader independently of hash_password and of the helper above. One
  // changed letter must be enough to lose the match.
  EXPECT_EQ(verify_password("password", stored), kArgon2);
  EXPECT_EQ(verify_password("passwore", stored), kNoMatch);
}

// The costs must come from the stored text, not from those used for new hashes; otherwise none of
// these would verify.
TEST(Passwords, OtherVariantsVersionsAndCostsAreCheckedWithTheirOwnParameters) {
  struct Case {
    argon2_type type;
    uint32_t version;
    uint32_t t, m, p;
    size_t out;
  };
  // The last two cases sit on the limits of the accepted output length, 10 and 64 bytes; lengths 9
  // and 65 are refused in the malformed-string test.
  const Case cases[] = {
      {Argon2_i, ARGON2_VERSION_13, 3, 64, 1, 32},  {Argon2_d, ARGON2_VERSION_13, 1, 32, 2, 32},
      {Argon2_id, ARGON2_VERSION_10, 2, 128, 1, 24}, {Argon2_id, ARGON2_VERSION_13, 1, 16, 1, 10},
      {Argon2_id, ARGON2_VERSION_13, 1, 16, 1, 64},
  };
  for (const Case& c : cases) {
    const std::string stored = reference_hash("mot de passe", c.type, c.version, c.t, c.m, c.p, c.out);
    EXPECT_EQ(verify_password("mot de passe", stored), kArgon2) << stored;
    EXPECT_EQ(verify_password("mot de passé", stored), kNoMatch) << stored;
  }
}

// The library's constants are hexadecimal: 0x13 is version 19 and 0x10 is version 16. A version 16
// hash that loses its field is computed as version 19 and no longer matches; the last check shows
// that the same hash matches with its field in place.
TEST(Passwords, StringWithoutVersionIsVersion19) {
  const std::string v19 = reference_hash("secret123", Argon2_id, ARGON2_VERSION_13, 1, 64, 1, 32);
  const std::string v16 = reference_hash("secret123", Argon2_id, ARGON2_VERSION_10, 1, 64, 1, 32);
  EXPECT_EQ(verify_password("secret123", without_version(v19)), kArgon2) << without_version(v19);
  EXPECT_EQ(verify_password("secret123", without_version(v16)), kNoMatch) << without_version(v16);
  EXPECT_EQ(verify_password("secret123", v16), kArgon2);
}

TEST(Passwords, MalformedPhcStringsNeverMatch) {
  // Every malformed text derives from a hash that is first shown to match, so a refusal below
  // comes from the edit and not from a bad start. The small costs keep the many checks quick.
  const std::string good = reference_hash("secret123", Argon2_id, ARGON2_VERSION_13, 1, 64, 1, 32);
  ASSERT_EQ(verify_password("secret123", good), kArgon2);
  // Changes the first occurrence in a copy of the good hash, and reports the searched text if the
  // hash does not contain it.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // Starts at the first "$" after the parallelism field, so it holds "$salt$output" with both
  // separators.
  const std::string salt_and_hash = good.substr(good.find("$", good.find("p=")));
  // Each text departs from the good one in a single respect where it can. "m=99999999999" is
  // beyond 32 bits, whose largest value is 4294967295. Taking one character off the output leaves
  // 42, which can still be read as 31 bytes; taking two leaves 41, a length Base64 cannot have.
  const std::vector<std::string> cases = {
      "$argon2",
      "$argon2id",
      "$argon2id$v=19$m=64,t=1,p=1",
      replaced("$argon2id$", "$argon2x$"),
      replaced("$argon2id$", "$Argon2id$"),
      replaced("$argon2id$", "$argon2ID$"),
      replaced("v=19", "v=20"),
      replaced("v=19", "v=019"),
      replaced("v=19", "v="),
      replaced("v=19", "x=19"),
      replaced("m=64", "m=-64"),
      replaced("m=64", "m=0x40"),
      replaced("m=64", "m=99999999999"),
      replaced("m=64,t=1", "m=64,m=64,t=1"),
      replaced("m=64,t=1,p=1", "m=64,t=1"),
      replaced("m=64,t=1,p=1", "m=64,t=1,p=1,x=3"),
      replaced("m=64", "m=2"),  // below the library's minimum
      replaced("t=1", "t=0"),
      replaced("p=1", "p=0"),
      "$argon2id$v=19$m=64,t=1,p=1" + salt_and_hash.substr(0, salt_and_hash.rfind('$')),  // no output
      good + "$",
      good + "=",
      good + " ",
      good.substr(0, good.size() - 1),  // a shorter output
      good.substr(0, good.size() - 2),
      " " + good,
  };
  for (const std::string& stored : cases) EXPECT_EQ(verify_password("secret123", stored), kNoMatch) << stored;

  // Output lengths outside 10–64 bytes.
  EXPECT_EQ(verify_password("secret123", reference_hash("secret123", Argon2_id, ARGON2_VERSION_13, 1, 16, 1, 9)),
            kNoMatch);
  EXPECT_EQ(verify_password("secret123", reference_hash("secret123", Argon2_id, ARGON2_VERSION_13, 1, 16, 1, 65)),
            kNoMatch);
}

// The stored digest may be in upper, lower or mixed case, since hexadecimal means the same in
// each; the password itself stays case-sensitive.
TEST(Passwords, LegacySha256Digest) {
  const std::string lower = "5e8d4429dcf0d91fefd5339ec971b1781d339b12122d5eebe1fdfa6b2e1a61e7";  // "password"
  std::string upper = lower;
  // The cast matters in general because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = lower;
  mixed[1] = 'E';
  mixed[62] = 'D';
  EXPECT_EQ(sha256_hex("password"), lower);
  EXPECT_EQ(verify_password("password", lower), kLegacy);
  EXPECT_EQ(verify_password("password", upper), kLegacy);
  EXPECT_EQ(verify_password("password", mixed), kLegacy);
  EXPECT_EQ(verify_password("Password", lower), kNoMatch);
  EXPECT_EQ(verify_password("password ", lower), kNoMatch);

  // Keeps the right length of 64 but puts in one character that is not hexadecimal.
  std::string not_hex = lower;
  not_hex[10] = 'g';
  // The others have 63 characters, 65, 64 with a leading space, and 65 with a final line break, so
  // neither trimming nor cutting to length may happen.
  for (const std::string& stored : {not_hex, lower.substr(1), lower + "0", " " + lower.substr(1), lower + "\n"}) {
    EXPECT_EQ(verify_password("password", stored), kNoMatch) << stored;
  }
}

TEST(Passwords, ShortOrOtherStoredTextsNeverMatch) {
  // Each text is also tried as its own password: a stored text that is no known hash must not be
  // compared as plain text.
  for (const char* stored : {"", "$", "$argon", "abcdef", "password", "$2b$12$abcdefghijklmnopqrstuv"}) {
    EXPECT_EQ(verify_password("", stored), kNoMatch) << stored;
    EXPECT_EQ(verify_password(stored, stored), kNoMatch) << stored;
  }
}

}  // namespace
}  // namespace orv
