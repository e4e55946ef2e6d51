#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/result.h"

namespace voxtari::shell {

// The answer to one command call: the result value, or the error text that
// rejects the page's call.
using CommandReply = std::function<void(Result<nlohmann::json>)>;

// What the page bridge hands the pages' `invoke` calls to. The shell knows
// nothing of the commands themselves; the program supplies them.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;

  // Thread safety: called on the page-message (main) thread. `reply` runs
  // exactly once, on whichever thread the handler finishes the call.
  virtual void invoke(std::string_view command, const nlohmann::json& args,
                      CommandReply reply) const = 0;
};

}  // namespace voxtari::shell
