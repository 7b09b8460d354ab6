// Protection of the marketplace access token at rest, for the current user of this computer.
//
// The stored form is "dpapi:v1:" followed by the Base64 of an opaque blob, the form the
// Windows build writes. Here the blob is our own: one format byte (0x01), a 12-byte random nonce,
// the AES-256-GCM ciphertext of the text's UTF-8 bytes and the 16-byte tag, with the format byte
// as associated data. The 256-bit key is a per-user file outside the data folder, so a copied
// database (a backup sent for support) does not carry what opens its token:
//   $ORVANTA_SECRET_KEY_FILE when set, else $XDG_CONFIG_HOME/com.orvanta.app/secret.key, else
//   ~/.config/com.orvanta.app/secret.key.
// protect_secret creates a missing key (folder 0700, file 0600, 32 random bytes, linked into place
// so that an existing key is never replaced); unprotect_secret never creates one. A key is never
// rotated. Nothing here prompts, and plain bytes are wiped once used.
//
// The number in "(code Windows N)" is, as the texts are shared with the Windows build:
//   the errno of a failed file operation on the key (2 when it is missing, 13 when it cannot be
//   read, …);
//   13 (the platform's invalid-data code) for a key that is not 32 bytes, and for a blob that is
//   too short, of another format byte, or fails its tag (another user's key, a damaged value).
// A key that group or others may read is made private again (0600) when it is ours; one owned by
// another account is refused with its path named, before either operation and before a sign-in
// contacts the server (check_secret_key_file).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

inline constexpr std::string_view kProtectedPrefix = "dpapi:v1:";

// "dpapi:v1:" + Base64 of the blob, or "DPAPI CryptProtectData a échoué (code Windows {})."
Result<std::string> protect_secret(std::string_view text);

// The plain text of a stored form, or "Format du secret chiffré invalide.",
// "Décodage du secret chiffré impossible : {}", "DPAPI CryptUnprotectData a échoué (code Windows {})."
// or "Le secret DPAPI déchiffré n'est pas UTF-8.".
Result<std::string> unprotect_secret(std::string_view stored);

// Passes when there is no key yet or the key is a file of this user's alone, after setting a
// group or other permission bit back to 0600; otherwise "Le fichier de clé {path} est lisible
// par d'autres comptes : rendez-le privé (chmod 600).".
Result<void> check_secret_key_file();

// Where the key is (or would be created).
std::filesystem::path secret_key_path();

}  // namespace orv
