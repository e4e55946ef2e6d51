#pragma once
// A command handler for shell tests: answers from a table the test fills,
// so page-interface routing can be tested without the program's commands.

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "shell/command_handler.h"

namespace voxtari::fakes {

class ScriptedCommands final : public shell::CommandHandler {
 public:
  // `command` answers `result`; from another thread when `elsewhere`, as
  // the program's long-running commands do.
  void answer(const std::string& command, Result<nlohmann::json> result, bool elsewhere = false) {
    std::lock_guard lock(mutex_);
    table_[command] = {std::move(result), elsewhere};
  }

  // Thread safety: any thread.
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override {
    Entry entry{failure("command " + std::string(command) + " not found"), false};
    {
      std::lock_guard lock(mutex_);
      if (auto it = table_.find(std::string(command)); it != table_.end())
        entry = it->second;
      else if (command == "echo")
        entry = {nlohmann::json(args), false};
    }
    if (!entry.elsewhere) return reply(std::move(entry.result));
    std::thread([reply = std::move(reply), result = std::move(entry.result)]() mutable {
      reply(std::move(result));
    }).detach();
  }

 private:
  struct Entry {
    Result<nlohmann::json> result;
    bool elsewhere;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> table_;
};

}  // namespace voxtari::fakes
