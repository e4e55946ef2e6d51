#pragma once

#include <string_view>

namespace voxtari {

// Names the calling thread for debuggers, `top -H` and crash reports. The
// kernel keeps 15 bytes; longer names are cut. Failure is harmless and
// ignored.
//
// Thread safety: names only the calling thread; call from the thread itself.
void name_this_thread(std::string_view name);

}  // namespace voxtari
