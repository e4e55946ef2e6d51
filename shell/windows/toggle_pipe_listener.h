#pragma once
// The running program's end of `voxtari --toggle` on Windows: a thread that
// serves the user's named pipe (platform/windows/user_pipe.h), one request
// at a time, each pressing on the main thread and answering "ok" or the
// refusal's text.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/console.h"
#include "core/result.h"
#include "shell/desktop.h"
#include "shell/shell_host.h"

namespace voxtari::shell {

// Opens the pipe at `name` (refused when it is there already: another
// program holds the name) and serves it until destroyed.
//
// Thread safety: main thread; `press` runs there through `post_to_main`.
Result<std::unique_ptr<Activity>> listen_on_toggle_pipe(const std::filesystem::path& name,
                                                        std::function<Result<void>()> press,
                                                        PostToMain post_to_main, Console& console);

}  // namespace voxtari::shell
