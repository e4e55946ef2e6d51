#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::platform {

// The option that starts the program without its main window, in the tray.
inline constexpr std::string_view kHiddenOption = "--hidden";

// Where the system looks for what it starts at login: on Linux the desktop
// entry voxtari.desktop in the autostart folder of the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config). Fails when neither is known.
//
// Thread safety: any thread (reads the environment).
Result<std::filesystem::path> login_start_file();

// Writes the entry that starts `program`, given as an absolute path, with
// kHiddenOption (readable by all, 0644), replacing an older one, or removes
// it; removing an entry that is not there is no error.
//
// Thread safety: any thread; two calls at once race on the one file.
Result<void> set_start_at_login(bool enabled, std::string_view program);

// Whether the entry is there.
//
// Thread safety: any thread.
bool starts_at_login();

}  // namespace voxtari::platform
