#pragma once

#include <cstdint>
#include <string>

namespace voxtari::hub {

// A size for people: "512 B", "1.5 kB", "151.1 MB", "1.2 GB" (powers of
// 1000, as the hub shows its files).
//
// Thread safety: pure.
std::string format_byte_size(uint64_t bytes);

}  // namespace voxtari::hub
