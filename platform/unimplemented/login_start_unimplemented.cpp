// Systems without a login start yet: the setting reads as off and cannot be
// turned on.
#include "platform/login_start.h"

namespace voxtari::platform {

namespace {
constexpr const char* kUnavailable = "Starting at login is not available on this system";
}  // namespace

Result<std::filesystem::path> login_start_file() {
  return failure(kUnavailable);
}

Result<void> set_start_at_login(bool, std::string_view) {
  return failure(kUnavailable);
}

bool starts_at_login() {
  return false;
}

}  // namespace voxtari::platform
