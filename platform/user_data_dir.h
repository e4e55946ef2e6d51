#pragma once

#include <filesystem>

#include "core/result.h"

namespace voxtari::platform {

// The per-user folder for data that outlives the program, shared by all
// programs (callers add a folder of their own): on Linux $XDG_DATA_HOME when
// it is an absolute path, else ~/.local/share; on Windows the user's local
// application data folder. Not created here.
//
// Thread safety: any thread, as long as nobody changes the environment.
Result<std::filesystem::path> user_data_dir();

#ifdef _WIN32
// The user's roaming application data folder (%APPDATA%), where settings
// that follow the user from one computer to another live. Windows only:
// elsewhere the settings follow the XDG rules (settings_file.h).
//
// Thread safety: any thread.
Result<std::filesystem::path> user_roaming_dir();
#endif

}  // namespace voxtari::platform
