#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::updater {

// What the root update helper trusts. The installed helper has them built
// in: nothing its caller hands it (arguments, environment, files) can change
// them, since anybody who may run it through pkexec within polkit's grace
// period would otherwise run anything as root.
struct UpdateHelperSettings {
  // The Base64 text of the minisign public-key file releases are signed with.
  std::string public_key;
  // Where a fresh folder that only this process's user can open is made for
  // the copy (root: nobody else can write it).
  std::filesystem::path private_parent;
  // The package manager's command; the copy's path is appended.
  std::vector<std::string> install_command;
  // The package manager's whole environment.
  std::vector<std::string> install_environment;
  uint64_t max_package_bytes = uint64_t{1} << 30;
  bool require_root = true;
};

// Opens the package at `package` and its signature file `package` +
// ".minisig" (as minisign writes it) with the rights of the calling user
// (PKEXEC_UID, else the real user), refuses a malformed signature, a sparse
// package or one over the size limit, then copies the package into a fresh
// private folder, checks the copy against the key, and only then runs the
// package manager on the copy; the folder is removed afterwards. `package`
// must be an absolute path to a regular file; a symbolic link at its last
// part is refused, and a path the caller cannot open gets the same answer
// whether or not anything lies there. Errors are one line each.
//
// Thread safety: one call at a time per process, on its only thread (it sets
// the umask and switches the process's effective user).
Result<void> install_signed_package(const UpdateHelperSettings& settings, std::string_view package);

// The helper's whole run for `argv` (the program's name, then the package's
// path): status 0 after the package has been installed, otherwise status 1
// and the reason as one line on standard error. Statuses 126 and 127 are
// pkexec's, so the helper never uses them.
int run_update_helper(const UpdateHelperSettings& settings, int argc, char** argv);

}  // namespace voxtari::updater
