#pragma once
// The dictations that outlive the window: one SQLite file in the user's data
// folder, with the retention choice kept beside them in the same file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/result.h"

struct sqlite3;

namespace voxtari::history {

using Clock = std::chrono::system_clock;

inline constexpr const char* kDatabaseFileName = "history.sqlite3";

// How long dictations are kept. The names are what the page sends and shows.
enum class Retention { keep_forever, days_30, do_not_keep };

// Thread safety: pure.
std::string_view retention_name(Retention retention);
std::optional<Retention> retention_from_name(std::string_view name);

struct NewDictation {
  std::string text;
  Clock::time_point time;
  double audio_seconds = 0;
  std::string service;
  bool pasted = false;
};

struct Dictation {
  int64_t id = 0;
  std::string text;
  int64_t time_ms = 0;  // milliseconds since the Unix epoch
  double audio_seconds = 0;
  std::string service;
  bool pasted = false;
};

struct DictationPage {
  std::vector<Dictation> entries;  // newest first
  bool more = false;               // older entries match beyond these
};

// Thread safety: every member may be called from any thread; calls are
// serialised on the store's mutex and block for their SQLite work, which is
// short (one indexed statement).
class HistoryStore {
 public:
  // Opens the database at `file`, creating it (0600, WAL) and its folder
  // (0700) when missing. A file that SQLite finds corrupt or not a database
  // is renamed to "<file>.corrupt-<UTC time>" with one line on
  // `console.err`, and a new one is made. When no database can be had at all
  // (a read-only folder, a full disk) the store is returned switched off
  // with one line on `console.err`: every call then fails with a text that
  // says why, and nothing else is written.
  static std::shared_ptr<HistoryStore> open(const std::filesystem::path& file, Console& console,
                                            std::function<Clock::time_point()> now = Clock::now);

  // A store that is off from the start, for `why`, told on `console.err`.
  static std::shared_ptr<HistoryStore> switched_off(const std::string& why, Console& console);

  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Why the store is off, or nothing while it works.
  std::optional<std::string> off_reason() const;

  // Stores one dictation and drops those that the retention no longer
  // keeps. With "30 days" an entry dated after now (the clock was set
  // back) stays and is dated now, so that it leaves 30 days later; a clock
  // more than a year away from the latest time the store has seen (either
  // way) ages and re-dates nothing until it has stayed so for a week, so
  // that a clock set far ahead by mistake does not wipe the history. Nothing (and no id) when the
  // retention is "do not keep". A first failed write is told on `console.err`, later ones only to
  // the caller.
  Result<std::optional<int64_t>> add(const NewDictation& dictation);

  Result<void> mark_pasted(int64_t id);

  // Up to `limit` entries whose text contains `search` (all when empty),
  // newest first, older than the entry `before_id` when given.
  Result<DictationPage> list(std::string_view search, std::optional<int64_t> before_id,
                             int limit) const;

  // The text of one entry, or nothing when there is no such entry.
  Result<std::optional<std::string>> text_of(int64_t id) const;

  // Whether an entry was there to delete. What is deleted (here, by
  // remove_all and by the retention) is overwritten in the database file
  // and the write-ahead log is emptied, so that no file keeps its text.
  Result<bool> remove(int64_t id);
  // How many entries were deleted.
  Result<int64_t> remove_all();

  Result<Retention> retention() const;
  // Keeps the choice and applies it at once.
  Result<void> set_retention(Retention retention);

  // Folds the write-ahead log into the database and closes it, leaving no
  // companion file behind; every later call fails with a text that says
  // so. For the end of the program, which never runs the destructor.
  void close();

 private:
  HistoryStore(sqlite3* db, std::string off_reason, Console& console,
               std::function<Clock::time_point()> now);
  Result<void> apply_retention_locked(Retention retention);
  Result<std::optional<int64_t>> aging_clock_locked(int64_t now_ms, bool tell_leap);
  Result<void> forget_deleted_locked();
  Result<Retention> retention_locked() const;
  Result<void> check_on() const;
  void tell_write_failure_once(const std::string& why);

  mutable std::mutex mutex_;
  sqlite3* db_;  // null when off or closed
  std::string off_reason_;
  Console& console_;
  const std::function<Clock::time_point()> now_;
  bool told_write_failure_ = false;
};

// $XDG_DATA_HOME/voxtari/history.sqlite3 (or under ~/.local/share).
//
// Thread safety: as platform::user_data_dir.
Result<std::filesystem::path> default_database_path();

// The store at default_database_path(), or one switched off (with its one
// line on `console.err`) when there is no such path.
//
// Thread safety: as platform::user_data_dir.
std::shared_ptr<HistoryStore> open_default_history(Console& console);

}  // namespace voxtari::history
