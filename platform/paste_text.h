#pragma once

#include <string>

#include "core/result.h"

namespace voxtari::platform {

// Puts `text` on the system clipboard, sends Ctrl+V to the focused
// application, then gives the clipboard its earlier text back. Blocks for
// about 150 ms or more.
//
// Thread safety: any thread that nobody waits for (the insertion thread).
Result<void> paste_text(const std::string& text);

}  // namespace voxtari::platform
