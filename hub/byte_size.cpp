/*
 * Divides by 1000 until the number fits its unit, then prints it with one decimal.
 */
#include "hub/byte_size.h"

#include <cstdio>

namespace voxtari::hub {

std::string format_byte_size(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // 999950 bytes would print as "1000.0 kB"; one more step makes it "1.0 MB".
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace voxtari::hub
