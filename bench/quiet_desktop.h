#pragma once
// A console and a clipboard that cost nothing, for benchmarks of the stop:
// what they measure is the pipeline's own work.

#include <optional>
#include <string>
#include <string_view>

#include "core/console.h"
#include "platform/clipboard_paster.h"

namespace voxtari::bench {

class NullConsole final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

// A clipboard without text that pastes at once.
class NullPaster final : public platform::ClipboardPaster {
 public:
  Result<std::optional<std::string>> read_text() override { return std::nullopt; }
  Result<platform::Delivery> paste(const std::string&) override {
    return platform::Delivery::inserted;
  }
  Result<void> give_back(const std::string&) override { return {}; }
};

}  // namespace voxtari::bench
