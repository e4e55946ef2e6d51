// The history store on real files in a temporary folder: what a user's
// dictations look like after a restart, a search, a deletion, the passing
// of 30 days, a broken file and a folder that cannot be written.
#include "history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "recording_console.h"

namespace voxtari::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A settable clock, starting on a fixed day.
struct TestClock {
  // Days are 24 hours long here, so the tests can move the time by exact amounts without waiting.
  Clock::time_point now = Clock::time_point{} + 20000 * 24h;
  // The function reads now at every call, so moving the clock also affects a store that is already
  // open. It holds a pointer to this object, which must stay in place for as long as the store
  // uses it.
  std::function<Clock::time_point()> source() {
    return [this] { return now; };
  }
};

// Gives each test its own folder, console and clock. Calling open() again on the same file after
// the earlier store is released stands for a restart of the program.
class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/voxtari-history-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The folders data and voxtari are not made here, so opening the store has to create them.
    file_ = dir_ / "data" / "voxtari" / kDatabaseFileName;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<HistoryStore> open() {
    return HistoryStore::open(file_, console_, clock_.source());
  }

  int64_t add(HistoryStore& store, std::string text, Clock::time_point when) {
    // The entry's time is passed in and is separate from the store's clock, which lets a test add
    // entries that are already old.
    auto id = store.add({std::move(text), when, 2.5, "OpenAI", false});
    EXPECT_TRUE(id) << id.error();
    EXPECT_TRUE(id && *id);
    return id && *id ? **id : 0;
  }

  // Reads up to 100 entries in the store's order, newest first. A failed read fails the test and
  // gives an empty list.
  std::vector<std::string> texts(HistoryStore& store, std::string_view search = "") {
    auto page = store.list(search, std::nullopt, 100);
    EXPECT_TRUE(page) << page.error();
    std::vector<std::string> out;
    if (page)
      for (const auto& entry : page->entries) out.push_back(entry.text);
    return out;
  }

  fs::path dir_;
  fs::path file_;
  fakes::RecordingConsole console_;
  TestClock clock_;
};

TEST_F(HistoryStoreTest, KeepsEntriesAcrossARestartNewestFirstInAPrivateWalFile) {
  {
    // The store closes when this pointer goes out of scope, so the second open() below has to read
    // everything from disk.
    auto store = open();
    ASSERT_FALSE(store->off_reason());
    add(*store, "一つ目の文です。", clock_.now);
    const int64_t second = add(*store, "二つ目", clock_.now + 1s);
    ASSERT_TRUE(store->mark_pasted(second));
    // The write-ahead log holds the same texts and is as private.
    struct stat wal {};
    // Checked while the store is open, because SQLite normally deletes the -wal file when the last
    // connection closes.
    ASSERT_EQ(stat((file_.string() + "-wal").c_str(), &wal), 0);
    EXPECT_EQ(wal.st_mode & 0777, 0600u);
  }
  auto store = open();
  auto page = store->list("", std::nullopt, 10);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_FALSE(page->more);
  const Dictation& newest = page->entries[0];
  EXPECT_EQ(newest.text, "二つ目");
  EXPECT_TRUE(newest.pasted);
  EXPECT_EQ(newest.service, "OpenAI");
  EXPECT_DOUBLE_EQ(newest.audio_seconds, 2.5);
  EXPECT_EQ(newest.time_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                (clock_.now + 1s).time_since_epoch())
                                .count());
  EXPECT_FALSE(page->entries[1].pasted);
  // Creating, closing and opening again in the normal way must not print an error line.
  EXPECT_TRUE(console_.err_lines().empty());

  struct stat info {};
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file_.parent_path().c_str(), &info), 0);
  // The folder needs the execute bit to be entered, so private means 0700 here and 0600 for the
  // file.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  sqlite3* db = nullptr;
  // A second, plain connection asks the file itself. WAL mode is recorded in the database file, so
  // it shows without any setting made on this connection.
  ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The text belongs to the statement and is gone after sqlite3_finalize, so it is compared first.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(HistoryStoreTest, PagesGoBackFromTheLastEntrySeen) {
  auto store = open();
  for (int i = 1; i <= 7; ++i) add(*store, "文" + std::to_string(i), clock_.now + i * 1s);

  std::vector<std::string> seen;
  // Empty at first, which means start from the newest entry.
  std::optional<int64_t> before;
  std::vector<bool> more;
  for (;;) {
    // Seven entries in pages of three: 7 6 5, then 4 3 2, then 1, with more being true, true,
    // false.
    auto page = store->list("", before, 3);
    ASSERT_TRUE(page) << page.error();
    for (const auto& entry : page->entries) seen.push_back(entry.text);
    more.push_back(page->more);
    if (!page->more) break;
    // Entries come newest first, so the last one on the page is the oldest seen and bounds the
    // next page.
    before = page->entries.back().id;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"文7", "文6", "文5", "文4", "文3", "文2", "文1"}));
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
}

TEST_F(HistoryStoreTest, SearchFindsSubstringsAsWrittenWithNoWildcards) {
  auto store = open();
  add(*store, "今日はとても良い天気ですね。", clock_.now);
  add(*store, "明日の天気は雨でしょう", clock_.now + 1s);
  add(*store, "進捗は100%です", clock_.now + 2s);
  add(*store, "file_name を変える", clock_.now + 3s);
  add(*store, "Hello World", clock_.now + 4s);

  struct Case {
    std::string search;
    std::vector<std::string> found;
  };
  // In an SQL LIKE pattern % and _ are wildcards: "%" would match all five texts and "file%name"
  // would match "file_name". Here each must match only itself.
  const std::vector<Case> cases = {
      {"天気", {"明日の天気は雨でしょう", "今日はとても良い天気ですね。"}},
      {"良い天気", {"今日はとても良い天気ですね。"}},
      {"。", {"今日はとても良い天気ですね。"}},
      {"%", {"進捗は100%です"}},
      {"_", {"file_name を変える"}},
      {"file%name", {}},
      {"hello", {}},  // as written: case counts
      {"World", {"Hello World"}},
      {"天気が", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(*store, c.search), c.found) << "search: " << c.search;
  // An empty search is no filter, so all five entries come back.
  EXPECT_EQ(texts(*store).size(), 5u);
}

TEST_F(HistoryStoreTest, DeletesOneOrAll) {
  auto store = open();
  const int64_t first = add(*store, "残す", clock_.now);
  const int64_t second = add(*store, "消す", clock_.now + 1s);
  EXPECT_EQ(store->remove(second), Result<bool>(true));
  // The second removal finds nothing, which is a success with false and not an error.
  EXPECT_EQ(store->remove(second), Result<bool>(false));
  EXPECT_EQ(texts(*store), std::vector<std::string>{"残す"});
  EXPECT_EQ(store->text_of(first), Result<std::optional<std::string>>("残す"));
  EXPECT_EQ(store->text_of(second), Result<std::optional<std::string>>(std::nullopt));

  add(*store, "もう一つ", clock_.now + 2s);
  // Two entries are left to count: the one kept above and the one just added.
  EXPECT_EQ(store->remove_all(), Result<int64_t>(2));
  EXPECT_TRUE(texts(*store).empty());
  // Ids are never given again, so a page that still shows a deleted entry
  // cannot delete a newer one by mistake.
  EXPECT_GT(add(*store, "新しい", clock_.now + 3s), second);
}

TEST_F(HistoryStoreTest, ThirtyDaysDropsOlderEntriesWhenSetOnOpenAndOnAdd) {
  {
    auto store = open();
    EXPECT_EQ(store->retention(), Result<Retention>(Retention::keep_forever));
    // One entry on each side of the 30-day limit, and one from today.
    add(*store, "31日前", clock_.now - 31 * 24h);
    add(*store, "29日前", clock_.now - 29 * 24h);
    add(*store, "今日", clock_.now);
    EXPECT_EQ(texts(*store).size(), 3u) << "keep forever keeps everything";
    // Choosing 30 days prunes at once: the 31-day-old entry goes and the 29-day-old one stays.
    ASSERT_TRUE(store->set_retention(Retention::days_30));
    EXPECT_EQ(texts(*store), (std::vector<std::string>{"今日", "29日前"}));
  }
  // Two days later the program starts again: the choice was kept, and the
  // entry that has passed 30 days goes at once.
  clock_.now += 2 * 24h;
  {
    auto store = open();
    EXPECT_EQ(store->retention(), Result<Retention>(Retention::days_30));
    EXPECT_EQ(texts(*store), std::vector<std::string>{"今日"});
    // A long-running program drops old entries as new ones come.
    clock_.now += 29 * 24h;
    add(*store, "一か月後", clock_.now);
    EXPECT_EQ(texts(*store), std::vector<std::string>{"一か月後"});
  }
}

TEST_F(HistoryStoreTest, DoNotKeepClearsTheHistoryAndStoresNothingNew) {
  auto store = open();
  add(*store, "前からある", clock_.now);
  ASSERT_TRUE(store->set_retention(Retention::do_not_keep));
  EXPECT_TRUE(texts(*store).empty());
  // Not keeping is a choice and no failure: the add succeeds but carries no id.
  auto id = store->add({"保存しない", clock_.now, 1, "Voxtari", true});
  ASSERT_TRUE(id) << id.error();
  EXPECT_FALSE(*id);
  EXPECT_TRUE(texts(*store).empty());

  // The way back: entries are stored again, but those cleared before do not return.
  ASSERT_TRUE(store->set_retention(Retention::keep_forever));
  add(*store, "また保存する", clock_.now);
  EXPECT_EQ(texts(*store), std::vector<std::string>{"また保存する"});
}

// Every byte that SQLite keeps for the database at `file`: the file and
// its companions, as far as they exist.
std::string bytes_of_database(const fs::path& file) {
  std::string bytes;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::ifstream in(file.string() + suffix, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}

// Deleting leaves the text nowhere on disk: not in the page it lay in,
// not in the write-ahead log that still held the page before the delete,
// while the program runs and after it has ended.
TEST_F(HistoryStoreTest, DeletedTextsLeaveNoTraceInTheDatabaseFiles) {
  struct Case {
    const char* name;
    std::function<void(HistoryStore&, int64_t doomed)> erase;
    bool others_stay;
  };
  const std::vector<Case> cases = {
      {"delete one",
       [](HistoryStore& s, int64_t id) { EXPECT_EQ(s.remove(id), Result<bool>(true)); }, true},
      {"delete all", [](HistoryStore& s, int64_t) { EXPECT_TRUE(s.remove_all()); }, false},
      {"do not keep",
       [](HistoryStore& s, int64_t) { EXPECT_TRUE(s.set_retention(Retention::do_not_keep)); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = dir_ / c.name / kDatabaseFileName;
    // Short texts share a page with others; a long one fills pages of its own.
    const std::string doomed = "消すはずの秘密の文";
    const std::string doomed_long = "長い秘密" + std::string(9000, 'Q') + "長い秘密";
    const std::string kept = "残っている文";
    auto store = open();
    for (int i = 0; i < 20; ++i) add(*store, kept + std::to_string(i), clock_.now + i * 1s);
    const int64_t id = add(*store, doomed, clock_.now + 30s);
    ASSERT_TRUE(store->mark_pasted(id));
    const int64_t long_id = add(*store, doomed_long, clock_.now + 31s);
    ASSERT_NE(bytes_of_database(file_).find(doomed), std::string::npos)
        << "the text was not written";

    c.erase(*store, id);
    if (c.others_stay) {
      EXPECT_EQ(store->remove(long_id), Result<bool>(true));
    }
    EXPECT_EQ(texts(*store).size(), c.others_stay ? 20u : 0u);
    EXPECT_EQ(bytes_of_database(file_).find(doomed), std::string::npos) << "while running";
    EXPECT_EQ(bytes_of_database(file_).find("長い秘密"), std::string::npos) << "while running";
    if (c.others_stay) {
      EXPECT_NE(bytes_of_database(file_).find(kept + "7"), std::string::npos);
    }

    store->close();
    EXPECT_EQ(bytes_of_database(file_).find(doomed), std::string::npos) << "after the end";
    EXPECT_FALSE(fs::exists(file_.string() + "-wal"));
    EXPECT_FALSE(fs::exists(file_.string() + "-shm"));
  }
  EXPECT_TRUE(console_.err_lines().empty());
}

TEST_F(HistoryStoreTest, AClosedStoreRefusesEveryCallAndReopensWhole) {
  auto store = open();
  add(*store, "閉じる前", clock_.now);
  store->close();
  ASSERT_TRUE(store->off_reason());
  EXPECT_FALSE(store->add({"閉じた後", clock_.now, 1, "OpenAI", false}));
  EXPECT_FALSE(store->list("", std::nullopt, 10));
  EXPECT_FALSE(store->mark_pasted(1));
  store->close();  // twice is harmless
  EXPECT_EQ(texts(*open()), std::vector<std::string>{"閉じる前"});
}

// The clock of the computer may be wrong: set far ahead by mistake, or set
// back after that. The 30-day retention then must not wipe the history,
// and an entry dated in the future leaves 30 days after it was seen.
TEST_F(HistoryStoreTest, ThirtyDaysSurvivesAClockSetFarAheadAndBack) {
  const Clock::time_point today = clock_.now;
  auto store = open();
  ASSERT_TRUE(store->set_retention(Retention::days_30));
  add(*store, "昨日", today - 24h);
  add(*store, "今日", today);

  // Thirteen years ahead: a restart and two dictations there delete nothing.
  clock_.now = today + 13 * 365 * 24h;
  store = open();
  add(*store, "未来で一つ目", clock_.now);
  add(*store, "未来で二つ目", clock_.now + 1h);
  EXPECT_EQ(texts(*store).size(), 4u);
  EXPECT_EQ(console_.err_lines().size(), 1u) << "the doubted clock is told once";

  // Back to the right day: everything is still there, the entries from the
  // future are dated now and leave when 30 days have passed from here.
  clock_.now = today + 2h;
  store = open();
  EXPECT_EQ(texts(*store),
            (std::vector<std::string>{"未来で二つ目", "未来で一つ目", "今日", "昨日"}));
  auto page = store->list("", std::nullopt, 1);
  ASSERT_TRUE(page && !page->entries.empty());
  EXPECT_EQ(
      page->entries[0].time_ms,
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now.time_since_epoch()).count());
  clock_.now = today + 29 * 24h + 23h;
  add(*store, "一か月近く後", clock_.now);
  EXPECT_EQ(texts(*store).size(), 4u) << "yesterday's entry has aged 30 days, the rest not yet";
  clock_.now = today + 30 * 24h + 3h;
  store = open();
  EXPECT_EQ(texts(*store), std::vector<std::string>{"一か月近く後"});
}

// A clock that stays far ahead for a week is believed: a program left
// unused for more than a year keeps its 30 days with a week's delay.
TEST_F(HistoryStoreTest, ThirtyDaysBelievesALeapThatStaysAWeek) {
  auto store = open();
  ASSERT_TRUE(store->set_retention(Retention::days_30));
  add(*store, "去年の文", clock_.now);
  clock_.now += 400 * 24h;
  add(*store, "久しぶり", clock_.now);
  EXPECT_EQ(texts(*store).size(), 2u);
  clock_.now += 6 * 24h;
  store = open();
  EXPECT_EQ(texts(*store).size(), 2u);
  clock_.now += 2 * 24h;
  store = open();
  EXPECT_EQ(texts(*store), std::vector<std::string>{"久しぶり"});
}

TEST_F(HistoryStoreTest, RetentionNamesReadBack) {
  // Every retention must survive the trip to its name and back, since the name is what the page
  // sends and reads.
  for (Retention r : {Retention::keep_forever, Retention::days_30, Retention::do_not_keep})
    EXPECT_EQ(retention_from_name(retention_name(r)), r);
  EXPECT_EQ(retention_from_name("7days"), std::nullopt);
}

TEST_F(HistoryStoreTest, ACorruptFileIsMovedAsideAndANewOneMade) {
  fs::create_directories(file_.parent_path());
  // The first bytes are not SQLite's header, so the file cannot be taken for a database.
  const std::string garbage = "this is no database\n" + std::string(5000, '\x7f');
  std::ofstream(file_, std::ios::binary) << garbage;

  auto store = open();
  ASSERT_FALSE(store->off_reason()) << *store->off_reason();
  add(*store, "新しいファイル", clock_.now);
  EXPECT_EQ(texts(*store), std::vector<std::string>{"新しいファイル"});

  // The end of the new name is not fixed, so the folder is searched by prefix. Exactly one match
  // shows that the file was moved once.
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(file_.parent_path()))
    if (entry.path().filename().string().starts_with("history.sqlite3.corrupt-"))
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream kept(aside[0], std::ios::binary);
  // The bytes must be the same as before, so that whatever the user had can still be looked at.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);

  const auto errors = console_.err_lines();
  // One line, and it names the new path, so the user can find the old file.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(aside[0].string()), std::string::npos) << errors[0];
}

TEST_F(HistoryStoreTest, ADatabaseWithBrokenPagesIsMovedAsideToo) {
  {
    auto store = open();
    // 200 texts of more than 200 bytes make over 40,000 bytes, so the file reaches well past the
    // part overwritten below.
    for (int i = 0; i < 200; ++i)
      add(*store, std::string(200, 'a') + std::to_string(i), clock_.now + i * 1s);
  }
  // The WAL was checkpointed on close; scribble over the pages after the
  // header, as a crash of the disk would.
  {
    // Opening for both reading and writing keeps the contents; writing alone would cut the file to
    // nothing.
    std::fstream file(file_, std::ios::in | std::ios::out | std::ios::binary);
    // Bytes 4096 to 12287 are overwritten. The header at the start stays whole, so the file still
    // looks like a database and the damage shows only when more of it is read.
    file.seekp(4096);
    const std::string noise(8192, '\x5a');
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  auto store = open();
  ASSERT_FALSE(store->off_reason()) << *store->off_reason();
  // The replacement starts empty; nothing is carried over from the damaged file.
  EXPECT_TRUE(texts(*store).empty());
  ASSERT_EQ(console_.err_lines().size(), 1u);
  EXPECT_NE(console_.err_lines()[0].find(".corrupt-"), std::string::npos);
}

// A folder that cannot be made: its parent is a regular file, which stops
// root as well as anyone else.
TEST_F(HistoryStoreTest, AFolderThatCannotBeWrittenSwitchesTheHistoryOff) {
  std::ofstream(dir_ / "data") << "a file where the data folder should be";
  // Opening still returns a store, never null, so callers can go on using it; off_reason() tells
  // them that it is off.
  auto store = open();
  ASSERT_TRUE(store->off_reason());
  // rfind with position 0 looks only at the very start, so this tests for a prefix.
  EXPECT_EQ(store->off_reason()->rfind("履歴を保存できません: ", 0), 0u) << *store->off_reason();

  auto id = store->add({"失われる", clock_.now, 1, "OpenAI", false});
  ASSERT_FALSE(id);
  // Each later call fails with the reason found at opening, and the single console line below
  // shows that these failures are not printed again.
  EXPECT_EQ(id.error(), *store->off_reason());
  EXPECT_FALSE(store->list("", std::nullopt, 10));
  EXPECT_FALSE(store->set_retention(Retention::days_30));
  const auto errors = console_.err_lines();
  ASSERT_EQ(errors.size(), 1u) << "one line, not one per dictation";
  EXPECT_EQ(errors[0].rfind("History is off: ", 0), 0u) << errors[0];
}

// A full disk, as the file-size limit makes it for root too: writes fail,
// the first failure is told once, and what was kept can still be read.
TEST_F(HistoryStoreTest, AFullDiskFailsWritesWithOneLineAndKeepsReading) {
  auto store = open();
  add(*store, "書けた文", clock_.now);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ ends the process by default. Ignored, it lets the write return an error that SQLite
  // can report.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // Only the soft limit is lowered. Without privileges a lowered hard limit could not be raised
  // again, and the limit could not be put back below.
  tiny.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto first = store->add({std::string(20000, 'x'), clock_.now + 1s, 1, "OpenAI", false});
  auto second = store->add({std::string(20000, 'y'), clock_.now + 2s, 1, "OpenAI", false});
  // The limit and the signal handler hold for the whole process, so they are put back before the
  // checks, where a failed ASSERT would leave the test early.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error().rfind("履歴を保存できません: ", 0), 0u) << first.error();
  const auto errors = console_.err_lines();
  // Two failed writes, but only the first is told.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("History could not be written: ", 0), 0u) << errors[0];
  // The failed adds must leave no partial rows, and reading goes on working on the same open
  // store.
  EXPECT_EQ(texts(*store), std::vector<std::string>{"書けた文"});
  // Room again: the history goes on.
  add(*store, "また書ける", clock_.now + 3s);
  EXPECT_EQ(texts(*store), (std::vector<std::string>{"また書ける", "書けた文"}));
}

// The usual read-only folder, where the permissions can stop us (not as root).
TEST_F(HistoryStoreTest, AReadOnlyFolderSwitchesTheHistoryOff) {
  // Root is not held back by permission bits, so the folder would be writable and the test would
  // prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a 0500 folder";
  fs::create_directories(dir_ / "data");
  fs::permissions(dir_ / "data", fs::perms::owner_read | fs::perms::owner_exec,
                  fs::perm_options::replace);
  auto store = open();
  // EXPECT and not ASSERT, so that a failure still reaches the line that gives the permissions
  // back.
  EXPECT_TRUE(store->off_reason());
  EXPECT_EQ(console_.err_lines().size(), 1u);
  // Deleting what is in a folder needs write permission on it, so this comes before TearDown
  // removes the tree.
  fs::permissions(dir_ / "data", fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace
}  // namespace voxtari::history
