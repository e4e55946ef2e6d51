#include "history/history_store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <system_error>

#include "platform/user_data_dir.h"

namespace voxtari::history {
namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 1;
constexpr std::chrono::hours kThirtyDays{24 * 30};
// Another connection (a second store on the same file in tests, or the
// sqlite3 tool) holds the lock for a moment at most.
constexpr int kBusyTimeoutMs = 2000;
constexpr const char* kRetentionKey = "retention";
// The latest time the clock said that the store believed, and when it
// leapt beyond belief (both in ms since the epoch).
constexpr const char* kClockSeenKey = "clock_seen_ms";
constexpr const char* kClockLeapKey = "clock_leap_ms";
// Further than this past the latest time seen, the clock is more likely
// wrong than the program unused; a wrong clock is usually noticed and put
// right within the week.
constexpr std::chrono::hours kClockLeapLimit{24 * 365};
constexpr std::chrono::hours kClockLeapTrial{24 * 7};

// Run at every open, so each statement must leave existing tables alone; a column changed here
// does not reach a file that already has the table. AUTOINCREMENT keeps the id of a deleted entry
// from being given out again, so an old id cannot come to mean another dictation. The index serves
// the deletion by age.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS dictations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time_ms INTEGER NOT NULL,
  text TEXT NOT NULL,
  audio_seconds REAL NOT NULL,
  service TEXT NOT NULL,
  pasted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS dictations_by_time ON dictations(time_ms);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// sqlite3_errmsg tells of the latest call on the connection, so this has to run before the next
// one. Without a connection only the general text for the code is left.
std::string describe(sqlite3* db, int code) {
  if (db) return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

// One prepared statement, finalised on every path out.
class Statement {
 public:
  // A failed prepare is only remembered in code_ and leaves stmt_ null, so callers ask ready()
  // before they bind or step.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  // Finalising a null statement does nothing, so a failed prepare needs no special case.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Result<void> ready() const {
    if (code_ != SQLITE_OK) return failure(describe(db_, code_));
    return {};
  }
  void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
  void bind(int index, std::string_view value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  // True while a row is there to read.
  Result<bool> step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return failure(describe(db_, code));
  }
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(stmt_, column);
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

Result<void> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  // SQLite allocated the message, so it is copied before sqlite3_free releases it; freeing null
  // does nothing.
  std::string text = message ? message : sqlite3_errstr(code);
  sqlite3_free(message);
  return failure(std::move(text));
}

// Why opening failed, and whether the file itself is to blame (and so may
// be moved aside) rather than the folder or the disk.
struct OpenFailure {
  std::string why;
  bool file_is_bad = false;
};

bool means_bad_file(int code) {
  // Extended result codes keep the primary code in the low eight bits: SQLITE_CORRUPT_VTAB is 267,
  // and 267 & 0xff = 11, SQLITE_CORRUPT. A lock or a full disk gives another primary code, so the
  // file stays where it is.
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The file is made by us before SQLite sees it, so that it never exists
// with wider permissions than 0600; WAL and shared-memory files take the
// database file's permissions.
Result<void> create_private_file(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return failure(file.parent_path().string() + ": " + ec.message());
  fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  if (!fs::exists(file, ec)) {
    // Append mode creates a missing file but empties nothing, should another process have made it
    // since the check.
    std::ofstream created(file, std::ios::app);
    if (!created) return failure(file.string() + ": cannot be created");
  }
  // Set at every open, so that an older file with wider permissions is narrowed as well.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  if (ec) return failure(file.string() + ": " + ec.message());
  return {};
}

tl::expected<sqlite3*, OpenFailure> open_database(const fs::path& file) {
  if (auto created = create_private_file(file); !created)
    return tl::unexpected(OpenFailure{created.error(), false});
  sqlite3* db = nullptr;
  // SQLite takes UTF-8 names on every system.
  const std::u8string name = file.u8string();
  const int code = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto fail = [&](int failed_code, std::string why) {
    // _v2: the check's statement may still be open here; plain close would
    // then refuse and leave the connection behind.
    sqlite3_close_v2(db);
    return tl::unexpected(OpenFailure{std::move(why), means_bad_file(failed_code)});
  };
  if (code != SQLITE_OK) return fail(code, describe(db, code));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);

  // The first statements read the header: a file that is not a database, or
  // whose pages are broken, shows here.
  {
    Statement check(db, "PRAGMA quick_check");
    if (auto ready = check.ready(); !ready) return fail(sqlite3_errcode(db), ready.error());
    auto row = check.step();
    if (!row) return fail(sqlite3_errcode(db), row.error());
    if (!*row || check.text(0) != "ok")
      return fail(SQLITE_CORRUPT, "integrity check failed: " + (*row ? check.text(0) : ""));
  }
  // A dictation is written just before its paste is queued: in WAL mode a
  // commit then needs no flush to the disk (a power cut may lose the last
  // entries, a crash of the program none). A deleted text is overwritten
  // with zeros where it lay, not only unlinked.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                          "PRAGMA secure_delete=ON", kSchema}) {
    if (auto done = exec(db, sql); !done) return fail(sqlite3_errcode(db), done.error());
  }
  const std::string version = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
  if (auto done = exec(db, version.c_str()); !done) return fail(sqlite3_errcode(db), done.error());
  return db;
}

std::string utc_stamp(Clock::time_point when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{seconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// The broken file and what SQLite kept beside it go under one new name.
Result<fs::path> move_aside(const fs::path& file, Clock::time_point now) {
  const fs::path aside = file.string() + ".corrupt-" + utc_stamp(now);
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) return failure(file.string() + ": " + ec.message());
  // SQLite looks for these files under the database's full name plus the suffix, so they follow
  // the same rule under the new name. Left behind, they would sit beside the new database as if
  // they were its own.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = file.string() + suffix;
    if (fs::exists(companion, ec)) fs::rename(companion, aside.string() + suffix, ec);
  }
  return aside;
}

int64_t to_ms(Clock::time_point when) {
  // Whole milliseconds since the epoch, the rest cut off: 1.2345 s gives 1234. Stored times and
  // the age limit both pass through here, so they compare directly.
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

int64_t to_ms(std::chrono::hours span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

Result<std::optional<std::string>> read_setting(sqlite3* db, const char* key) {
  Statement query(db, "SELECT value FROM settings WHERE key = ?1");
  VOXTARI_RETURN_IF_FAILED(query.ready());
  query.bind(1, std::string_view(key));
  VOXTARI_TRY(row, query.step());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(query.text(0));
}

// A number kept in the settings table, or nothing when absent or unreadable.
Result<std::optional<int64_t>> read_number(sqlite3* db, const char* key) {
  VOXTARI_TRY(text, read_setting(db, key));
  if (!*text) return std::optional<int64_t>();
  try {
    return std::optional<int64_t>(std::stoll(**text));
  } catch (const std::exception&) {
    return std::optional<int64_t>();
  }
}

Result<void> write_setting(sqlite3* db, const char* key, std::string_view value) {
  Statement upsert(db,
                   "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  VOXTARI_RETURN_IF_FAILED(upsert.ready());
  upsert.bind(1, std::string_view(key));
  upsert.bind(2, value);
  VOXTARI_RETURN_IF_FAILED(upsert.step());
  return {};
}

Result<void> erase_setting(sqlite3* db, const char* key) {
  Statement erase(db, "DELETE FROM settings WHERE key = ?1");
  VOXTARI_RETURN_IF_FAILED(erase.ready());
  erase.bind(1, std::string_view(key));
  VOXTARI_RETURN_IF_FAILED(erase.step());
  return {};
}

// The newest entry's time, or nothing in an empty history.
Result<std::optional<int64_t>> newest_time(sqlite3* db) {
  Statement query(db, "SELECT max(time_ms) FROM dictations");
  VOXTARI_RETURN_IF_FAILED(query.ready());
  VOXTARI_TRY(row, query.step());
  if (!*row || query.is_null(0)) return std::optional<int64_t>();
  return std::optional<int64_t>(query.integer(0));
}

}  // namespace

// These names are stored in the settings table. If one is changed, files holding the old name read
// as keep_forever.
std::string_view retention_name(Retention retention) {
  switch (retention) {
    case Retention::keep_forever:
      return "forever";
    case Retention::days_30:
      return "30days";
    case Retention::do_not_keep:
      return "none";
  }
  return "forever";
}

std::optional<Retention> retention_from_name(std::string_view name) {
  // Searching through retention_name keeps the spelling in one place, but a new Retention value
  // must be added to this list to be found. The match is exact.
  for (Retention r : {Retention::keep_forever, Retention::days_30, Retention::do_not_keep})
    if (retention_name(r) == name) return r;
  return std::nullopt;
}

std::shared_ptr<HistoryStore> HistoryStore::open(const fs::path& file, Console& console,
                                                 std::function<Clock::time_point()> now) {
  auto opened = open_database(file);
  // Only a damaged file is replaced, and only once: if the second attempt fails too, the store is
  // switched off. The clock is used here, so it may be moved into the store only afterwards.
  if (!opened && opened.error().file_is_bad) {
    auto aside = move_aside(file, now());
    if (aside) {
      console.err("History database " + file.string() + " was unreadable (" + opened.error().why +
                  "); moved it to " + aside->string() + " and started a new one");
      opened = open_database(file);
    } else {
      opened.error().why += "; it could not be moved aside: " + aside.error();
    }
  }
  if (!opened) return switched_off(opened.error().why, console);
  std::shared_ptr<HistoryStore> store(new HistoryStore(*opened, {}, console, std::move(now)));
  {
    std::lock_guard lock(store->mutex_);
    // Entries that grew too old while the program was not running go now. A failure here does not
    // keep the store from opening.
    if (auto retention = store->retention_locked()) (void)store->apply_retention_locked(*retention);
  }
  return store;
}

std::shared_ptr<HistoryStore> HistoryStore::switched_off(const std::string& why, Console& console) {
  console.err("History is off: " + why);
  // The null connection is what marks the store as off; callers still get an object and need no
  // null check.
  return std::shared_ptr<HistoryStore>(
      new HistoryStore(nullptr, "履歴を保存できません: " + why, console, Clock::now));
}

HistoryStore::HistoryStore(sqlite3* db, std::string off_reason, Console& console,
                           std::function<Clock::time_point()> now)
    : db_(db), off_reason_(std::move(off_reason)), console_(console), now_(std::move(now)) {}

HistoryStore::~HistoryStore() {
  // Closing a null connection does nothing, which covers a store that is switched off.
  sqlite3_close_v2(db_);
}

std::optional<std::string> HistoryStore::off_reason() const {
  std::lock_guard lock(mutex_);
  if (db_) return std::nullopt;
  return off_reason_;
}

Result<void> HistoryStore::check_on() const {
  if (!db_) return failure(off_reason_);
  return {};
}

void HistoryStore::tell_write_failure_once(const std::string& why) {
  // The flag belongs to the store, so a disk that stays full gives one console line and not one
  // for each dictation. Both callers hold the mutex, which guards the flag.
  if (told_write_failure_) return;
  told_write_failure_ = true;
  console_.err("History could not be written: " + why);
}

Result<std::optional<int64_t>> HistoryStore::add(const NewDictation& dictation) {
  std::lock_guard lock(mutex_);
  VOXTARI_RETURN_IF_FAILED(check_on());
  VOXTARI_TRY(retention, retention_locked());
  if (*retention == Retention::do_not_keep) return std::optional<int64_t>();

  Statement insert(db_,
                   "INSERT INTO dictations (time_ms, text, audio_seconds, service, pasted) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)");
  auto done = [&]() -> Result<bool> {
    VOXTARI_RETURN_IF_FAILED(insert.ready());
    insert.bind(1, to_ms(dictation.time));
    insert.bind(2, std::string_view(dictation.text));
    insert.bind(3, dictation.audio_seconds);
    insert.bind(4, std::string_view(dictation.service));
    insert.bind(5, int64_t{dictation.pasted ? 1 : 0});
    return insert.step();
  }();
  if (!done) {
    tell_write_failure_once(done.error());
    return failure("履歴を保存できません: " + done.error());
  }
  const int64_t id = sqlite3_last_insert_rowid(db_);
  (void)apply_retention_locked(*retention);
  return std::optional<int64_t>(id);
}

Result<void> HistoryStore::mark_pasted(int64_t id) {
  std::lock_guard lock(mutex_);
  VOXTARI_RETURN_IF_FAILED(check_on());
  Statement update(db_, "UPDATE dictations SET pasted = 1 WHERE id = ?1");
  VOXTARI_RETURN_IF_FAILED(update.ready());
  update.bind(1, id);
  if (auto done = update.step(); !done) {
    tell_write_failure_once(done.error());
    return failure(done.error());
  }
  return {};
}

Result<DictationPage> HistoryStore::list(std::string_view search, std::optional<int64_t> before_id,
                                         int limit) const {
  std::lock_guard lock(mutex_);
  VOXTARI_RETURN_IF_FAILED(check_on());
  // instr() matches the bytes of the text as they are: no wildcard to
  // escape, and Japanese needs no case folding.
  Statement query(db_,
                  "SELECT id, time_ms, text, audio_seconds, service, pasted FROM dictations "
                  "WHERE (?1 = '' OR instr(text, ?1) > 0) AND id < ?2 "
                  "ORDER BY id DESC LIMIT ?3");
  VOXTARI_RETURN_IF_FAILED(query.ready());
  query.bind(1, search);
  query.bind(2, before_id.value_or(INT64_MAX));
  // One more than asked for tells whether there is more.
  query.bind(3, int64_t{limit} + 1);
  DictationPage page;
  for (;;) {
    VOXTARI_TRY(row, query.step());
    if (!*row) break;
    if (static_cast<int>(page.entries.size()) == limit) {
      page.more = true;
      break;
    }
    page.entries.push_back({query.integer(0), query.text(2), query.integer(1), query.real(3),
                            query.text(4), query.integer(5) != 0});
  }
  return page;
}

Result<std::optional<std::string>> HistoryStore::text_of(int64_t id) const {
  std::lock_guard lock(mutex_);
  VOXTARI_RETURN_IF_FAILED(check_on());
  Statement query(db_, "SELECT text FROM dictations WHERE id = ?1");
  VOXTARI_RETURN_IF_FAILED(query.ready());
  query.bind(1, id);
  VOXTARI_TRY(row, query.step());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(query.text(0));
}

Result<bool> HistoryStore::remove(int64_t id) {
  std::lock_guard lock(mutex_);
  VOXTARI_RETURN_IF_FAILED(check_on());
  Statement erase(db_, "DELETE FROM dictations WHERE id = ?1");
  VOXTARI_RETURN_IF_FAILED(erase.ready());
  erase.bind(1, id);
  VOXTARI_RETURN_IF_FAILED(erase.step());
  const bool removed = sqlite3_changes(db_) > 0;
  if (removed) VOXTARI_RETURN_IF_FAILED(forget_deleted_locked());
  return removed;
}

Result<int64_t> HistoryStore::remove_all() {
  std::lock_guard lock(mutex_);
  VOXTARI_RETURN_IF_FAILED(check_on());
  VOXTARI_RETURN_IF_FAILED(exec(db_, "DELETE FROM dictations"));
  const int64_t count = sqlite3_changes(db_);
  VOXTARI_RETURN_IF_FAILED(forget_deleted_locked());
  return count;
}

// The write-ahead log still holds the pages as they were before the
// delete: they are copied into the database (where the delete has zeroed
// the text) and the log is cut to nothing.
Result<void> HistoryStore::forget_deleted_locked() {
  return exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
}

void HistoryStore::close() {
  std::lock_guard lock(mutex_);
  if (!db_) return;
  (void)forget_deleted_locked();
  // The last connection to close removes the log and the shared memory.
  sqlite3_close_v2(db_);
  db_ = nullptr;
  off_reason_ = "履歴を保存できません: the program is ending";
}

Result<Retention> HistoryStore::retention() const {
  std::lock_guard lock(mutex_);
  VOXTARI_RETURN_IF_FAILED(check_on());
  return retention_locked();
}

Result<Retention> HistoryStore::retention_locked() const {
  VOXTARI_TRY(value, read_setting(db_, kRetentionKey));
  if (!*value) return Retention::keep_forever;
  // A value from a later version that this one does not know keeps all.
  return retention_from_name(**value).value_or(Retention::keep_forever);
}

Result<void> HistoryStore::set_retention(Retention retention) {
  std::lock_guard lock(mutex_);
  VOXTARI_RETURN_IF_FAILED(check_on());
  if (auto written = write_setting(db_, kRetentionKey, retention_name(retention)); !written)
    return written;
  return apply_retention_locked(retention);
}

Result<void> HistoryStore::apply_retention_locked(Retention retention) {
  const int64_t now = to_ms(now_());
  // Followed whatever the choice, so that a later switch to 30 days knows
  // what the clock did meanwhile.
  VOXTARI_TRY(aging, aging_clock_locked(now, retention == Retention::days_30));
  switch (retention) {
    case Retention::keep_forever:
      return {};
    case Retention::do_not_keep: {
      VOXTARI_RETURN_IF_FAILED(exec(db_, "DELETE FROM dictations"));
      if (sqlite3_changes(db_) == 0) return {};
      return forget_deleted_locked();
    }
    case Retention::days_30: {
      if (!*aging) return {};
      // An entry from the future (the clock was set back) starts its 30
      // days now rather than when its date comes.
      Statement redate(db_, "UPDATE dictations SET time_ms = ?1 WHERE time_ms > ?1");
      VOXTARI_RETURN_IF_FAILED(redate.ready());
      redate.bind(1, now);
      VOXTARI_RETURN_IF_FAILED(redate.step());
      Statement erase(db_, "DELETE FROM dictations WHERE time_ms < ?1");
      VOXTARI_RETURN_IF_FAILED(erase.ready());
      erase.bind(1, **aging - to_ms(kThirtyDays));
      VOXTARI_RETURN_IF_FAILED(erase.step());
      if (sqlite3_changes(db_) == 0) return {};
      return forget_deleted_locked();
    }
  }
  return {};
}

// The time by which entries age: the clock, unless it has just leapt
// further from the latest time seen, forward or back, than a used program
// would (then nothing ages until the leap has stood for a week). Before
// any time was kept, the newest entry stands for the latest time seen.
Result<std::optional<int64_t>> HistoryStore::aging_clock_locked(int64_t now_ms, bool tell_leap) {
  VOXTARI_TRY(seen, read_number(db_, kClockSeenKey));
  if (!*seen) {
    VOXTARI_TRY(newest, newest_time(db_));
    *seen = *newest;
  }
  auto believe = [&]() -> Result<std::optional<int64_t>> {
    VOXTARI_RETURN_IF_FAILED(erase_setting(db_, kClockLeapKey));
    VOXTARI_RETURN_IF_FAILED(write_setting(db_, kClockSeenKey, std::to_string(now_ms)));
    return std::optional<int64_t>(now_ms);
  };
  if (!*seen || std::llabs(now_ms - **seen) <= to_ms(kClockLeapLimit)) return believe();

  VOXTARI_TRY(leap, read_number(db_, kClockLeapKey));
  if (!*leap || now_ms < **leap) {
    // A new leap (or the clock set back during one): its trial starts.
    VOXTARI_RETURN_IF_FAILED(write_setting(db_, kClockLeapKey, std::to_string(now_ms)));
    if (tell_leap)
      console_.err(
          "The clock is more than a year away from the history's last use; "
          "the 30-day retention deletes nothing until it has stayed so for a week");
    return std::optional<int64_t>();
  }
  if (now_ms - **leap >= to_ms(kClockLeapTrial)) return believe();
  return std::optional<int64_t>();
}

Result<fs::path> default_database_path() {
  VOXTARI_TRY(data, platform::user_data_dir());
  return *data / "voxtari" / kDatabaseFileName;
}

std::shared_ptr<HistoryStore> open_default_history(Console& console) {
  auto path = default_database_path();
  // Without a data folder the caller still gets a store, one that is off and can say why.
  if (!path) return HistoryStore::switched_off(path.error(), console);
  return HistoryStore::open(*path, console);
}

}  // namespace voxtari::history
