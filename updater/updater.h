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
  // Set: the only certificate authorities trusted for both requests (tests
  // with a loopback https server); the program's own leaves it empty.
  std::filesystem::path ca_file;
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

// How an installer is put on disk, run, and followed. The program's own is
// `this_system_installer()`; tests put stand-ins in its place.
struct InstallerSystem {
  // A folder private to this user, in which fresh folders are made.
  std::filesystem::path temp_parent;
  // True: only the question box's Yes installs, and the program's own task
  // does not run. False: the own task also installs at once, without asking.
  bool asks_before_installing = true;
  std::function<Result<std::vector<std::string>>(platform::InstallerKind,
                                                 const std::filesystem::path&)>
      install_command;
  // Runs the installer's command line; the installer's file is held since
  // its check (see platform::HeldInstaller). With `restart` set it gives back
  // when the installer has finished, with why it failed; without, once it
  // has been started.
  std::function<Result<void>(const std::vector<std::string>&, const platform::HeldInstaller&)>
      run_installer;
  // Set: starts the newly installed program once the installer has finished.
  // Empty: the installer brings the program back itself.
  std::function<Result<void>()> restart;
  // Ends the process with status 0; the program's own never returns.
  std::function<void()> end_process;
};

// This system's installer command and way of running it, the end of the
// process (standard streams flushed, status 0, nothing torn down), and where
// the system has the program start its new version itself, that start.
// `before_restart` runs just before it, on the updating thread, to let go of
// what the new program must take (the single-instance lock).
Result<InstallerSystem> this_system_installer(std::function<void()> before_restart);

// Asks the endpoint for the release manifest and compares its version with
// the running one. Errors: "Could not fetch a valid release JSON from the
// remote" (transfer failure or a status outside 2xx), "No updates available"
// (204), and the manifest's own errors. An equal or older release is a
// record with `available` false, not an error.
//
// Thread safety: any thread but the main one; blocks on the network.
Result<UpdateRecord> check_for_update(const UpdaterSettings& settings);

// Downloads the release into a fresh folder and verifies its signature with
// the configured key, reading the file through a hold (see
// platform::HeldInstaller) that lasts until the installer has been started;
// puts the installer beside it (an archive's installer held and checked
// again against the bytes unpacked; the signature file next to it,
// "<installer>.minisig", when the installer is the download itself, so that
// a helper can check it again) and runs it. With a waited installer: removes
// the folder, then on success restarts the program and ends the process.
// Otherwise: ends the process once the installer has started. Gives back
// only when something failed ("Download request failed with status: {}",
// "Network error: {}", "Signature decoding error: {}", "Verify signature
// error: {}", "invalid updater binary format",
// the installer's reason), or when `end_process` returned (tests). Nothing is
// left in the folder after a failure. Of several calls at once, only one
// runs an installer at a time.
//
// Thread safety: any thread but the main one; blocks on the network and on
// the installer.
Result<void> download_and_install(const UpdaterSettings& settings, const UpdateRecord& update,
                                  const InstallerSystem& installer);

}  // namespace voxtari::updater
