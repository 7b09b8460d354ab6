// Self-update: the feed "/update/latest.json" on the marketplace server names the newest version
// and, per platform, its package and minisign signature:
//
//   {"version": "1.0.9", "notes": "…", "pub_date": "2025-05-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/orvanta", "signature": "<Base64 of the .minisig file>"}}}
//
// A package is the program file itself. It is installed only after its signature has been checked
// against the public key of the build, by writing it next to the program and renaming it over the
// program file, so the old program stays whole until the new one is complete.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orv::shell {

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string date;   // the feed's pub_date, empty when absent
  std::string notes;  // empty when absent
  std::string url;
  std::string signature;
};

// {"version", "currentVersion", "date", "body"}: what the page receives from a check.
Json offer_json(const UpdateOffer& offer);

struct UpdaterSettings {
  std::string feed_url;    // "<marketplace>/update/latest.json"
  std::string public_key;  // the build setting: Base64 of the minisign public-key file
  std::string current_version;
  std::filesystem::path program;  // the file an update replaces
  std::string platform;           // key in the feed's "platforms"
};

// "linux-x86_64", "linux-aarch64", "windows-x86_64", …
std::string current_platform();

// <0, 0, >0 as a is older than, the same as or newer than b ("1.0.10" > "1.0.9"; a release is
// newer than its pre-releases, which follow semantic versioning: "1.0.9-beta.10" >
// "1.0.9-beta.9"). Nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The signed trusted comment must name the package's version ("version:1.2.3" among its words),
// equal to the feed's `offered` one and newer than `current`; the French refusal otherwise.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered, std::string_view current);

// The offer in a feed's text when it is newer than `current_version` and has a package for
// `platform`; nothing otherwise; the reason when the feed cannot be read.
Result<std::optional<UpdateOffer>> parse_feed(std::string_view text, std::string_view platform,
                                              std::string_view current_version);

// Writes `bytes` next to `program` and renames it over it, keeping the program's permission bits.
// On failure the program file is untouched and the temporary file removed.
Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  Result<std::optional<UpdateOffer>> check() const;

  // Progress events for the page: {"event":"Started","data":{"contentLength":n|null}},
  // {"event":"Progress","data":{"chunkLength":n}} (grouped), then {"event":"Finished"} once the
  // whole package is in memory, before its signature is checked and it is installed.
  using EventSink = std::function<void(const Json& event)>;
  Result<void> download_and_install(const UpdateOffer& offer, const EventSink& on_event) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace orv::shell
