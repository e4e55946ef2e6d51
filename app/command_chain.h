#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/command_handler.h"

namespace voxtari::app {

// Hands each command to the first handler that knows its name, so that each
// area of the program keeps its commands to itself.
class CommandChain final : public shell::CommandHandler {
 public:
  using Knows = bool (*)(std::string_view command);

  CommandChain& add(Knows knows, std::shared_ptr<const shell::CommandHandler> handler) {
    links_.emplace_back(knows, std::move(handler));
    return *this;
  }

  // Thread safety: as the handler it goes to; the chain itself is not
  // changed once the program runs.
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override {
    for (const auto& [knows, handler] : links_)
      if (knows(command)) return handler->invoke(command, args, std::move(reply));
    reply(failure("command " + std::string(command) + " not found"));
  }

 private:
  std::vector<std::pair<Knows, std::shared_ptr<const shell::CommandHandler>>> links_;
};

}  // namespace voxtari::app
