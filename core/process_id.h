#pragma once

#include <cstdint>

namespace voxtari {

// This process's id, to name files that must not clash with another
// instance's.
//
// Thread safety: any thread.
uint64_t process_id();

}  // namespace voxtari
