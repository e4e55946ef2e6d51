#pragma once

#include <cstdint>
#include <vector>

#include "core/default_init_allocator.h"

namespace voxtari {

// A recording's 16-bit samples. The capture grows it just before it writes
// each block, so growing it fills nothing in.
using SampleVector = std::vector<int16_t, DefaultInitAllocator<int16_t>>;

}  // namespace voxtari
