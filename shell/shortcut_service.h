#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace voxtari::shell {

// System-wide keyboard shortcuts, registered under their accelerator text.
//
// Thread safety: main thread only; handlers run on the main thread.
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  virtual Result<void> register_shortcut(const std::string& accelerator,
                                         std::function<void(const std::string&)> on_press) = 0;
  // An accelerator that is not registered is no error.
  virtual Result<void> unregister_shortcut(const std::string& accelerator) = 0;
};

}  // namespace voxtari::shell
