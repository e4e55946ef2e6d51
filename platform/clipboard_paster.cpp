/*
 * Default answers for desktops that do not override them: copying fails, key choices are ignored.
 */
#include "platform/clipboard_paster.h"

namespace voxtari::platform {

Result<void> ClipboardPaster::copy_text(const std::string&) {
  return failure("the clipboard cannot be set on this desktop");
}

void ClipboardPaster::set_paste_keys(PasteKeysChoice) {}

}  // namespace voxtari::platform
