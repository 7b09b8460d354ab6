// The link store: device identifier, the protected token and its legacy form, the protection
// layer's key file and failure texts, and the strict Base64 reader behind it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/base64.h"
#include "marketplace/account/link_store.h"
#include "marketplace/account/secret_protection.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using test::TestApp;

// Members are built in this order for a reason: the key path is derived from keys, and the setting
// must be in place before the program uses a key. The "profile" folder is not created here, so the
// first protection has to make it.
class LinkStore : public ::testing::Test {
 protected:
  test::TempDir keys;
  test::ScopedEnv key_file{"ORVANTA_SECRET_KEY_FILE", (keys.path() / "profile" / "secret.key").string()};
  TestApp app;
  DbState& db = *app.state().db;
};

TEST_F(LinkStore, SyncStateRoundTripsAndOverwritesOneRow) {
  // Two layers: the outer result says the read worked, the inner empty optional says there is no
  // such row. Only a failed read gives an error.
  EXPECT_EQ(*get_sync_state(db, "k"), std::nullopt);
  ASSERT_TRUE(set_sync_state(db, "k", "a"));
  ASSERT_TRUE(set_sync_state(db, "k", "b"));
  EXPECT_EQ(*get_sync_state(db, "k"), "b");
  EXPECT_EQ(test::link_rows(app).size(), 1u);
  // A NULL value is not text: the column read fails with the database's text, bare.
  test::exec_sql(app, "UPDATE sync_state SET value=NULL WHERE key='k'");
  EXPECT_EQ(get_sync_state(db, "k").error(), "Invalid column type Null at index: 0, name: value");
}

// The identifier is a UUID in lowercase hex without hyphens, so the version digit is at index 12
// and the variant digit, one of 8, 9, a or b, at index 16.
TEST_F(LinkStore, DeviceIdentifierIsMadeOnceAndKeptWhateverItHolds) {
  std::string id = *get_or_create_device_id(db);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id[12], '4');  // version 4
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
  EXPECT_EQ(*get_or_create_device_id(db), id);
  // An existing row counts even when its value is empty. Replacing it would give the device a new
  // identity.
  test::set_link_key(app, "device_id", "");
  EXPECT_EQ(*get_or_create_device_id(db), "");
}

TEST_F(LinkStore, StoredTokenIsOnlyItsProtectedFormAndRoundTrips) {
  const std::string token = "tok-3f9a1c-very-secret-bearer";
  // An old plain token is planted first, to show that storing a new one also empties the legacy
  // key.
  test::set_link_key(app, "miravex_access_token", "old");
  ASSERT_TRUE(store_access_token(db, token));
  std::string stored = test::link_key(app, "miravex_access_token_dpapi");
  EXPECT_TRUE(stored.starts_with("dpapi:v1:")) << stored;
  // "dpapi:v1:" is 9 characters long; what follows must be strict Base64.
  EXPECT_TRUE(base64::decode(stored.substr(9)));
  EXPECT_EQ(stored.find(token), std::string::npos);
  EXPECT_EQ(test::link_key(app, "miravex_access_token"), "");
  EXPECT_EQ(*load_access_token(db), token);
  // Goes beyond the stored value and searches the database files themselves, where a plain copy
  // could remain even if no row shows it.
  EXPECT_FALSE(test::database_files_hold(app, token));

  // The key is per user, made on first use, private, at the place the setting names.
  struct stat st {};
  ASSERT_EQ(::stat((keys.path() / "profile" / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((keys.path() / "profile").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// An empty protected value counts as absent, and only then is the legacy key read. Loading thus
// writes to the database: the token is protected and the plain value emptied.
TEST_F(LinkStore, LegacyPlainTokenMovesToTheProtectedKeyOnFirstLoad) {
  test::set_link_key(app, "miravex_access_token_dpapi", "");
  test::set_link_key(app, "miravex_access_token", "legacy-token");
  EXPECT_EQ(*load_access_token(db), "legacy-token");
  EXPECT_TRUE(test::link_key(app, "miravex_access_token_dpapi").starts_with("dpapi:v1:"));
  EXPECT_EQ(test::link_key(app, "miravex_access_token"), "");  // emptied, row kept
  // The legacy key is empty by now, so this second load can only come from the protected form.
  EXPECT_EQ(*load_access_token(db), "legacy-token");
}

TEST_F(LinkStore, LoadFailuresHaveTheirTexts) {
  // No rows at all and two empty rows, tested just below, give the same text.
  EXPECT_EQ(load_access_token(db).error(), "Session Miravex absente ou expirée. Reconnectez le compte vendeur.");
  test::set_link_key(app, "miravex_access_token_dpapi", "");
  test::set_link_key(app, "miravex_access_token", "");
  EXPECT_EQ(load_access_token(db).error(), "Session Miravex absente ou expirée. Reconnectez le compte vendeur.");

  // Without the prefix the legacy token is not consulted.
  test::set_link_key(app, "miravex_access_token_dpapi", "plain-token");
  test::set_link_key(app, "miravex_access_token", "legacy");
  EXPECT_EQ(load_access_token(db).error(),
            "Le jeton Miravex stocké n'est pas au format DPAPI attendu. Reconnectez le compte vendeur.");
  // The failed load must leave the legacy token as it was, neither used nor emptied.
  EXPECT_EQ(test::link_key(app, "miravex_access_token"), "legacy");

  const std::string prefix = "Jeton Miravex inaccessible pour ce profil Windows : ";
  struct Case {
    std::string stored;
    std::string text;
  };
  // Each row reaches a different failure behind the prefix. In "AA!A" the "!" is byte 33 at offset
  // 2. In "AB==" the "B" carries bits that do not fit in the single decoded byte. A bare
  // "dpapi:v1:" is valid Base64 for zero bytes, so it fails later, when the blob is opened.
  const Case cases[] = {
      {"dpapi:v1:AA!A", "Décodage du secret chiffré impossible : Invalid symbol 33, offset 2."},
      {"dpapi:v1:AAA", "Décodage du secret chiffré impossible : Invalid padding"},
      {"dpapi:v1:A", "Décodage du secret chiffré impossible : Invalid input length: 1"},
      {"dpapi:v1:AB==", "Décodage du secret chiffré impossible : Invalid last symbol 66, offset 1."},
      // Too short to be a blob, and a blob of another format.
      {"dpapi:v1:", "DPAPI CryptUnprotectData a échoué (code Windows 13)."},
      {"dpapi:v1:" + base64::encode(std::string(40, '\x02')), "DPAPI CryptUnprotectData a échoué (code Windows 13)."},
  };
  for (const auto& c : cases) {
    test::set_link_key(app, "miravex_access_token_dpapi", c.stored);
    EXPECT_EQ(load_access_token(db).error(), prefix + c.text) << c.stored;
  }
}

TEST_F(LinkStore, BlobUnderAnotherKeyOrWithoutTheKeyCannotBeOpened) {
  ASSERT_TRUE(store_access_token(db, "seller-token"));
  const auto key = keys.path() / "profile" / "secret.key";
  const std::string prefix = "Jeton Miravex inaccessible pour ce profil Windows : ";

  std::filesystem::remove(key);
  // Code 2 stands for a missing key file and code 13 for a blob that the present key cannot open;
  // the next step shows the second.
  EXPECT_EQ(load_access_token(db).error(), prefix + "DPAPI CryptUnprotectData a échoué (code Windows 2).");
  EXPECT_FALSE(std::filesystem::exists(key));  // opening never creates a key

  // Another user's key (a new one) fails the tag.
  EXPECT_TRUE(protect_secret("x"));
  EXPECT_EQ(load_access_token(db).error(), prefix + "DPAPI CryptUnprotectData a échoué (code Windows 13).");

  // A key of ours that others may read is made private again and used.
  ASSERT_TRUE(store_access_token(db, "seller-token"));
  std::filesystem::permissions(key, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
  EXPECT_EQ(*load_access_token(db), "seller-token");
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LinkStore, UnprotectRefusesBadFormsAndNonUtf8) {
  // A cut-off prefix and one in capitals are both refused: the match is exact and case-sensitive.
  EXPECT_EQ(unprotect_secret("dpapi:v").error(), "Format du secret chiffré invalide.");
  EXPECT_EQ(unprotect_secret("DPAPI:v1:AAAA").error(), "Format du secret chiffré invalide.");
  // Protection takes any bytes. The UTF-8 test happens on opening, so this succeeds and the next
  // call fails.
  auto stored = protect_secret("\xff\xfe");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(unprotect_secret(*stored).error(), "Le secret DPAPI déchiffré n'est pas UTF-8.");
  // Characters of two, three and four UTF-8 bytes.
  auto again = protect_secret("é€𝄞");
  EXPECT_EQ(*unprotect_secret(*again), "é€𝄞");
  // A fresh nonce each time: the same token never gives the same stored form twice.
  EXPECT_NE(*protect_secret("same"), *protect_secret("same"));
}

TEST(Base64, StrictDecoderReasons) {
  struct Case {
    std::string text;
    std::string result;  // the bytes, or "!" + the reason
  };
  // Offsets count from zero and symbols are given as byte values. A bad symbol is reported before
  // a bad length: "TWFu\n" has five bytes yet names symbol 10. Unused bits in the last symbol must
  // be zero: "Q" is 16, binary 010000, so "TQ==" is "M", while "R" is 17, binary 010001, and is
  // refused. Likewise "E" ends "TWE=" correctly and "F" does not.
  const Case cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWFuTQ==", "ManM"},
      {"TW!u", "!Invalid symbol 33, offset 2."},
      {"TWFu\n", "!Invalid symbol 10, offset 4."},
      {"T===", "!Invalid symbol 61, offset 1."},
      {"TQ=a", "!Invalid symbol 61, offset 2."},
      {"=QQQ", "!Invalid symbol 61, offset 0."},
      {"TW=uTWFu", "!Invalid symbol 61, offset 2."},
      {"TWFuT", "!Invalid input length: 5"},
      {"TWF", "!Invalid padding"},
      {"TQ", "!Invalid padding"},
      {"TQ=", "!Invalid padding"},
      {"TR==", "!Invalid last symbol 82, offset 1."},
      {"TWF=", "!Invalid last symbol 70, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = base64::decode(c.text);
    if (c.result.starts_with('!')) {
      // A wrongly accepted text shows as "<ok>", so the comparison fails with a readable value
      // instead of reading an error that is not there.
      EXPECT_EQ(r ? std::string("<ok>") : r.error(), c.result.substr(1)) << c.text;
    } else {
      EXPECT_EQ(r.value_or("<error>"), c.result) << c.text;
    }
  }
  // Lengths 0 to 3 cover an empty text and each form of padding: "a" needs two signs, "ab" one,
  // three bytes none. The last value also holds a zero byte and a byte above 127.
  for (std::string bytes : {std::string(""), std::string("a"), std::string("ab"), std::string("\0\xff\x10", 3)})
    EXPECT_EQ(*base64::decode(base64::encode(bytes)), bytes);
}

}  // namespace
}  // namespace orv
