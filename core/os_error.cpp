/*
 * Words failed system calls; both os_error overloads go through os_error_text, so the form stays
 * the same.
 */
#include "core/os_error.h"

#include <system_error>

namespace voxtari {

std::string os_error_text(int code) {
  // generic_category reads `code` as an errno value, not as a Windows GetLastError code.
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

tl::unexpected<std::string> os_error(int code) {
  return tl::unexpected<std::string>(os_error_text(code));
}

tl::unexpected<std::string> os_error(std::string_view what, int code) {
  return tl::unexpected<std::string>(std::string(what) + ": " + os_error_text(code));
}

}  // namespace voxtari
