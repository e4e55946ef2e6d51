#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"
#include "history/history_store.h"
#include "shell/command_handler.h"

namespace voxtari::app {

inline constexpr const char* kHistoryEntryMissing = "この履歴は見つかりません";

// Puts a text on the clipboard for the user's own paste and tells how that
// went, once, on any thread.
//
// Thread safety: any thread; never waits for the clipboard.
using CopyToClipboard =
    std::function<void(std::string text, std::function<void(Result<void>)> done)>;

// The history tab's commands: list_history, copy_history_entry,
// delete_history_entry, delete_all_history, get_history_retention and
// set_history_retention. Arguments are checked at once; the store's work
// runs on the worker pool, the changes (deletes, the retention) one at a
// time in the order they came.
class HistoryCommands final : public shell::CommandHandler {
 public:
  HistoryCommands(std::shared_ptr<history::HistoryStore> store, asio::any_io_executor workers,
                  CopyToClipboard copy);

  // Whether `command` is one of these.
  //
  // Thread safety: pure.
  static bool handles(std::string_view command);

  // Thread safety: call from the page-message thread. `reply` runs exactly
  // once: on the calling thread for an argument error, else on a worker
  // thread (or the paste queue's, for a copy).
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override;

 private:
  std::shared_ptr<history::HistoryStore> store_;
  asio::any_io_executor workers_;
  asio::strand<asio::any_io_executor> changes_;
  CopyToClipboard copy_;
};

// An entry as the page reads it: id, text, time (ms since the epoch),
// audioSeconds, service, pasted.
//
// Thread safety: pure.
nlohmann::json entry_to_json(const history::Dictation& entry);

}  // namespace voxtari::app
