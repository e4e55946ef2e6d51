#pragma once

#include <chrono>
#include <string>

namespace voxtari::pipeline {

// The form of every timing line: a decimal in the largest of s, ms, µs, ns in
// which the time is at least 1, exact to the nanosecond, without trailing
// zeros or a bare decimal point (203.456789ms, 1.5s, 2s, 850ns, 0ns).
//
// Thread safety: pure.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace voxtari::pipeline
