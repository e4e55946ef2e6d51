#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "updater/semver.h"

namespace voxtari::updater {

// The part of the release manifest that concerns one platform.
struct PlatformEntry {
  std::string url;
  std::string signature;  // Base64 text of a minisign signature file
  bool with_elevated_task = false;
};

// The release manifest that the update endpoint serves, reduced to the
// platform that asked.
struct ReleaseManifest {
  SemVer version;
  std::string version_text;  // as the manifest wrote it
  std::string notes;         // empty when absent
  std::optional<std::string> pub_date;
  PlatformEntry platform;
};

// Reads the manifest's JSON text for `platform_key` (for example
// "linux-x86_64"): `version` (or `name`), `notes`, `pub_date` (RFC 3339),
// and either the member `platform_key` of `platforms` or, without
// `platforms`, the manifest's own `url`, `signature` and
// `with_elevated_task`. Errors are the updater's texts ("JSON error: {}",
// "invalid value for `pub_date`: {}", the field and platform texts).
Result<ReleaseManifest> parse_release_manifest(std::string_view json_text,
                                               std::string_view platform_key);

// Whether `text` is a date and time in RFC 3339 form, with its calendar
// and clock ranges checked (leap years, a leap second allowed).
bool is_rfc3339_date_time(std::string_view text);

}  // namespace voxtari::updater
