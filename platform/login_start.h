#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::platform {

// The option that starts the program without its main window, in the tray.
inline constexpr std::string_view kHiddenOption = "--hidden";

// The desktop entry that the session starts at login: `program`, given as
// an absolute path, started with kHiddenOption.
//
// Thread safety: pure.
std::string login_start_entry(std::string_view program);

// Where the desktop looks for that entry: voxtari.desktop in the autostart
// folder of the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config). Fails when neither is known.
//
// Thread safety: any thread (reads the environment).
Result<std::filesystem::path> login_start_file();

// Writes the entry for `program` (readable by all, 0644), replacing an older
// one, or removes it; removing an entry that is not there is no error.
//
// Thread safety: any thread; two calls at once race on the one file.
Result<void> set_start_at_login(bool enabled, std::string_view program);

// Whether the entry is there.
//
// Thread safety: any thread.
bool starts_at_login();

}  // namespace voxtari::platform
