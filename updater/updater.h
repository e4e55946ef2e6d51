#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/http_client.h"
#include "platform/update_installer.h"
#include "updater/semver.h"

namespace voxtari::updater {

struct UpdaterSettings {
  std::string endpoint;  // the release manifest's URL
  // The Base64 text of the minisign public-key file that releases are signed
  // with; empty means updates are not configured in this build.
  std::string public_key;
  std::string current_version;
  std::string platform_key;  // "linux-x86_64"
  std::string user_agent;
  platform::HttpLimits manifest_limits{.max_body_bytes = size_t{1} << 20};
  platform::HttpLimits download_limits{.max_body_bytes = size_t{1} << 30};
};

// What a check found.
struct UpdateRecord {
  std::string version;
  SemVer parsed_version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
  bool with_elevated_task = false;
  bool available = false;  // the release is newer than the running program
};

// How an installer is put on disk and started. The program's own is
// `this_system_installer()`; tests put a recorder in its place.
struct InstallerSystem {
  // A folder private to this user, in which fresh folders are made.
  std::filesystem::path temp_parent;
  std::function<Result<std::vector<std::string>>(platform::InstallerKind,
                                                 const std::filesystem::path&)>
      install_command;
  std::function<Result<void>(const std::vector<std::string>&)> start;
  // Ends the process with status 0; the program's own never returns.
  std::function<void()> end_process;
};

// The platform's installer command, a real start, and the end of the process
// (standard streams flushed, status 0, nothing torn down).
Result<InstallerSystem> this_system_installer();

// Asks the endpoint for the release manifest and compares its version with
// the running one. Errors: "Could not fetch a valid release JSON from the
// remote" (transfer failure or a status outside 2xx), "No updates available"
// (204), and the manifest's own errors. An equal or older release is a
// record with `available` false, not an error.
//
// Thread safety: any thread but the main one; blocks on the network.
Result<UpdateRecord> check_for_update(const UpdaterSettings& settings);

// Downloads the release, verifies its signature with the configured key,
// writes the installer into a fresh folder and starts it, then ends the
// process. Gives back only when something failed ("Download request failed
// with status: {}", "Network error: {}", "Signature decoding error: {}",
// "Verify signature error: {}", "invalid updater binary format", the
// system's text when the installer cannot start), or when `end_process`
// returned (tests). Nothing is written before the signature has been
// verified, and what was written is removed again when a later step fails.
// Of several calls at once, only one starts an installer.
//
// Thread safety: any thread but the main one; blocks on the network.
Result<void> download_and_install(const UpdaterSettings& settings, const UpdateRecord& update,
                                  const InstallerSystem& installer);

}  // namespace voxtari::updater
