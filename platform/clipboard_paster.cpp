#include "platform/clipboard_paster.h"

namespace voxtari::platform {

Result<void> ClipboardPaster::copy_text(const std::string&) {
  return failure("the clipboard cannot be set on this desktop");
}

}  // namespace voxtari::platform
