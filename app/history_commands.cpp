/*
 * Serves the page's history commands by checking arguments on the calling thread and then posting
 * the store's work to the worker pool. Reads go straight to the pool and may overlap, while
 * deletes and retention changes pass through a strand that runs them one at a time. A copy takes
 * its own path, since its reply has to wait for the clipboard. Posted work shares ownership of the
 * store and so does not need this handler to stay alive.
 */
#include "app/history_commands.h"

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "app/command_args.h"

namespace voxtari::app {
namespace {

using nlohmann::json;

constexpr std::string_view kList = "list_history";
constexpr std::string_view kCopy = "copy_history_entry";
constexpr std::string_view kDelete = "delete_history_entry";
constexpr std::string_view kDeleteAll = "delete_all_history";
constexpr std::string_view kGetRetention = "get_history_retention";
constexpr std::string_view kSetRetention = "set_history_retention";
// handles() looks only in this list, while invoke compares the names itself, so a new command
// needs an entry here and a branch there.
constexpr std::array kCommands{kList, kCopy, kDelete, kDeleteAll, kGetRetention, kSetRetention};

constexpr int64_t kDefaultPageSize = 30;
constexpr int64_t kLargestPageSize = 200;

// Passes a store failure on with its text unchanged; convert runs only on a value and builds the
// JSON for the page.
template <class T, class Convert>
Result<json> to_reply(Result<T> result, Convert convert) {
  if (!result) return failure(std::move(result.error()));
  return convert(*result);
}

}  // namespace

json entry_to_json(const history::Dictation& entry) {
  return json{{"id", entry.id},           {"text", entry.text},
              {"time", entry.time_ms},    {"audioSeconds", entry.audio_seconds},
              {"service", entry.service}, {"pasted", entry.pasted}};
}

// The strand wraps the same pool rather than adding a thread: changes still run on workers, but
// the second starts only after the first has finished.
HistoryCommands::HistoryCommands(std::shared_ptr<history::HistoryStore> store,
                                 asio::any_io_executor workers, CopyToClipboard copy)
    : store_(std::move(store)),
      workers_(workers),
      changes_(asio::make_strand(workers)),
      copy_(std::move(copy)) {}

bool HistoryCommands::handles(std::string_view command) {
  return std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
}

void HistoryCommands::invoke(std::string_view command, const json& args,
                             shell::CommandReply reply) const {
  // Moves reply out of invoke's parameter into the posted work, so a branch may call this once and
  // must not use reply afterwards. That is why argument errors are answered before this point.
  auto run_on = [this, &reply](auto executor, auto work) {
    asio::post(executor, [store = store_, work = std::move(work), reply = std::move(reply)] {
      reply(work(*store));
    });
  };
  auto run = [&](auto work) { run_on(workers_, std::move(work)); };
  // Deleting and the retention's choice take effect in the order the user
  // asked for them: two quick choices must not end with the first.
  auto change = [&](auto work) { run_on(changes_, std::move(work)); };

  if (command == kList) {
    auto search = read_optional_string(args, kList, "search");
    if (!search) return reply(failure(search.error()));
    auto before = read_optional_i64(args, kList, "beforeId");
    if (!before) return reply(failure(before.error()));
    auto limit = read_optional_i64(args, kList, "limit");
    if (!limit) return reply(failure(limit.error()));
    // Clamping comes before the cast, so a 64-bit number is already within int's range when
    // narrowed. A missing limit gives 30, 0 gives 1 and 5000 gives 200.
    const int size = static_cast<int>(
        std::clamp(limit->value_or(kDefaultPageSize), int64_t{1}, kLargestPageSize));
    return run(
        [search = search->value_or(""), before = *before, size](history::HistoryStore& store) {
          return to_reply(store.list(search, before, size), [](const history::DictationPage& page) {
            json entries = json::array();
            for (const auto& entry : page.entries) entries.push_back(entry_to_json(entry));
            return json{{"entries", std::move(entries)}, {"more", page.more}};
          });
        });
  }

  if (command == kCopy) {
    auto id = read_i64(args, kCopy, "id");
    if (!id) return reply(failure(id.error()));
    // Does not use run, which would reply as soon as the work returned. Here the reply is handed
    // to copy's callback, so the page hears of success only once the clipboard has reported it.
    asio::post(workers_, [store = store_, copy = copy_, id = *id, reply = std::move(reply)] {
      auto text = store->text_of(id);
      if (!text) return reply(failure(text.error()));
      // The lookup itself worked but found no entry, for example one deleted after the page listed
      // it, so the page gets the dedicated text rather than a store error.
      if (!*text) return reply(failure(kHistoryEntryMissing));
      copy(std::move(**text), [reply](Result<void> outcome) {
        if (!outcome) return reply(failure(outcome.error()));
        reply(json(nullptr));
      });
    });
    return;
  }

  if (command == kDelete) {
    auto id = read_i64(args, kDelete, "id");
    if (!id) return reply(failure(id.error()));
    return change([id = *id](history::HistoryStore& store) {
      return to_reply(store.remove(id), [](bool removed) { return json(removed); });
    });
  }

  if (command == kDeleteAll) {
    return change([](history::HistoryStore& store) {
      return to_reply(store.remove_all(), [](int64_t count) { return json(count); });
    });
  }

  if (command == kGetRetention) {
    return run([](history::HistoryStore& store) {
      return to_reply(store.retention(), [](history::Retention retention) {
        return json(std::string(history::retention_name(retention)));
      });
    });
  }

  if (command == kSetRetention) {
    auto name = read_string(args, kSetRetention, "retention");
    if (!name) return reply(failure(name.error()));
    auto retention = history::retention_from_name(*name);
    // The argument is a string but names no known retention. The check runs before anything is
    // posted, so the stored choice stays as it was. An unknown name 5 would be reported as:
    // unknown retention string "5".
    if (!retention) {
      return reply(
          failure("invalid args `retention` for command `set_history_retention`: "
                  "unknown retention " +
                  describe_json_value(*name)));
    }
    return change([retention = *retention](history::HistoryStore& store) -> Result<json> {
      // Returns the store's failure from this lambda at once, so null is sent only after the
      // choice was accepted.
      VOXTARI_RETURN_IF_FAILED(store.set_retention(retention));
      return json(nullptr);
    });
  }

  reply(failure("command " + std::string(command) + " not found"));
}

}  // namespace voxtari::app
