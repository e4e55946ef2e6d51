/*
 * Formats a duration with integer arithmetic alone, so no digit is lost to floating-point
 * rounding.
 */
#include "pipeline/elapsed.h"

#include <cstdint>
#include <string_view>

namespace voxtari::pipeline {

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  struct Unit {
    int64_t nanoseconds;
    int fraction_digits;
    std::string_view suffix;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};

  // A negative span cannot come from a monotonic clock; show it as zero.
  const int64_t ns = elapsed.count() < 0 ? 0 : elapsed.count();
  const Unit& unit = *[&] {
    // Units run from largest to smallest, so the first match is the largest that fits; only 0
    // matches none.
    for (const Unit& u : kUnits)
      if (ns >= u.nanoseconds) return &u;
    return &kUnits[3];
  }();

  std::string text = std::to_string(ns / unit.nanoseconds);
  if (int64_t fraction = ns % unit.nanoseconds; fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores leading zeros lost in the remainder: 1050000 ns leaves 50000, padded to 050000,
    // then trimmed to 05 for 1.05ms.
    digits.insert(0, static_cast<size_t>(unit.fraction_digits) - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.';
    text += digits;
  }
  text += unit.suffix;
  return text;
}

}  // namespace voxtari::pipeline
