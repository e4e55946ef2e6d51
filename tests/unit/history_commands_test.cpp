// The history tab's commands as the page calls them, through the program's
// command dispatcher, on a real store in a temporary folder.
#include "app/history_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/thread_pool.hpp>
#include <future>

#include "app/command_dispatcher.h"
#include "app/dictation_log.h"
#include "recording_console.h"

namespace {

using namespace voxtari;
using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own folder and database, and its calls take the page's path: dispatcher, then
// HistoryCommands, then the store. The dispatcher's transcription body is a filler that returns an
// empty text.
class HistoryCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a string literal, because mkdtemp replaces the X's in place with
    // the name it chose.
    char pattern[] = "/tmp/voxtari-history-commands-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ = history::HistoryStore::open(dir_ / "history.sqlite3", console_);
    make_dispatcher(store_);
  }
  // The store is still open at this point, as members are destroyed after TearDown. POSIX allows
  // the files of an open database to be unlinked.
  void TearDown() override { fs::remove_all(dir_); }

  // Also called in the middle of a test to put a different store behind the same commands; the new
  // dispatcher replaces the old one.
  void make_dispatcher(std::shared_ptr<history::HistoryStore> store) {
    auto commands = std::make_shared<app::HistoryCommands>(
        std::move(store), pool_.get_executor(),
        [this](std::string text, std::function<void(Result<void>)> done) {
          // The text is noted even when the copy is about to fail. copy_error_ is read on each
          // call, so a test can make the clipboard fail from one call to the next.
          copied_.push_back(text);
          if (copy_error_.empty())
            done({});
          else
            done(failure(copy_error_));
        });
    dispatcher_ = std::make_unique<app::CommandDispatcher>(
        state_, std::make_shared<audio::SilenceDetector>(state_.auto_stopped), pool_.get_executor(),
        [](std::optional<std::string>) -> asio::awaitable<Result<std::string>> {
          co_return std::string();
        },
        commands);
  }

  Result<json> call(std::string_view command, const json& args) {
    // The answer may come from a pool thread, so the call blocks until it arrives. That wait also
    // keeps the promise alive for the callback, which refers to it. There is no time limit: a
    // command that never answered would hang the test.
    std::promise<Result<json>> answer;
    dispatcher_->invoke(command, args, [&](Result<json> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }

  int64_t add(const std::string& text, bool pasted = false) {
    auto id = store_->add({text, history::Clock::now(), 3.25, "OpenAI", pasted});
    // The store's answer has two layers, a failure and a success without an id. Both become 0
    // here.
    return id && *id ? **id : 0;
  }

  fs::path dir_;
  fakes::RecordingConsole console_;
  std::shared_ptr<history::HistoryStore> store_;
  AppState state_ = AppState::create();
  asio::thread_pool pool_{2};
  std::unique_ptr<app::CommandDispatcher> dispatcher_;
  std::vector<std::string> copied_;
  std::string copy_error_;
};

TEST_F(HistoryCommandsTest, ListsPagesAndSearchesAsThePageReadsThem) {
  const int64_t first = add("今日はとても良い天気ですね。", true);
  add("明日は雨");
  add("明後日も雨");

  // Entries come newest first. With three stored and a limit of 2, this page holds 明後日も雨 and 明日は雨,
  // and "more" announces the third.
  auto page = call("list_history", {{"limit", 2}});
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ((*page)["entries"].size(), 2u);
  EXPECT_EQ((*page)["entries"][0]["text"], "明後日も雨");
  EXPECT_TRUE((*page)["more"].get<bool>());

  // The next page is asked for by the id of the last entry already shown. That entry is itself
  // left out, so only the oldest remains.
  auto rest = call("list_history", {{"beforeId", (*page)["entries"][1]["id"]}, {"limit", 2}});
  ASSERT_TRUE(rest) << rest.error();
  ASSERT_EQ((*rest)["entries"].size(), 1u);
  const json& entry = (*rest)["entries"][0];
  EXPECT_EQ(entry["id"], first);
  EXPECT_EQ(entry["text"], "今日はとても良い天気ですね。");
  EXPECT_EQ(entry["service"], "OpenAI");
  EXPECT_EQ(entry["audioSeconds"], 3.25);
  EXPECT_EQ(entry["pasted"], true);
  EXPECT_TRUE(entry["time"].is_number_integer());
  EXPECT_FALSE((*rest)["more"].get<bool>());

  // A null beforeId is accepted and means starting from the newest, and the limit may be left out.
  // The search matches inside the text, finding the two entries that contain 雨.
  auto found = call("list_history", {{"search", "雨"}, {"beforeId", nullptr}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["entries"].size(), 2u);
}

TEST_F(HistoryCommandsTest, CopiesDeletesAndKeepsTheRetention) {
  const int64_t id = add("コピーする文");
  const int64_t other = add("別の文");

  // A copy that succeeds answers with JSON null; the text itself goes to the clipboard function
  // and not back to the page.
  EXPECT_EQ(call("copy_history_entry", {{"id", id}}), Result<json>(json(nullptr)));
  EXPECT_EQ(copied_, std::vector<std::string>{"コピーする文"});
  copy_error_ = "the clipboard cannot be set on this desktop";
  EXPECT_EQ(call("copy_history_entry", {{"id", id}}),
            Result<json>(failure("the clipboard cannot be set on this desktop")));

  // Deleting answers whether an entry was there, so a repeat is false and not an error. Copying
  // the same missing id is an error, since there is no text to give.
  EXPECT_EQ(call("delete_history_entry", {{"id", id}}), Result<json>(true));
  EXPECT_EQ(call("delete_history_entry", {{"id", id}}), Result<json>(false));
  EXPECT_EQ(call("copy_history_entry", {{"id", id}}),
            Result<json>(failure(app::kHistoryEntryMissing)));
  // Answers with the number of entries removed: of the two added, one was already deleted.
  EXPECT_EQ(call("delete_all_history", json::object()), Result<json>(1));
  // An id without an entry is a success holding no text, which differs from a store that failed.
  EXPECT_EQ(store_->text_of(other), Result<std::optional<std::string>>(std::nullopt));

  EXPECT_EQ(call("get_history_retention", json::object()), Result<json>("forever"));
  EXPECT_EQ(call("set_history_retention", {{"retention", "30days"}}), Result<json>(json(nullptr)));
  EXPECT_EQ(call("get_history_retention", json::object()), Result<json>("30days"));
  // The page's word "none" is stored as do_not_keep, checked on the store itself and not through
  // the command that reads it back.
  EXPECT_EQ(call("set_history_retention", {{"retention", "none"}}), Result<json>(json(nullptr)));
  EXPECT_EQ(store_->retention(), Result<history::Retention>(history::Retention::do_not_keep));
}

TEST_F(HistoryCommandsTest, RefusesBadArgumentsWithTheCommandLayersTexts) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Values are not converted: the string "3" and the number 1.5 are both refused as an id. A
  // retention of the right type but with an unknown name gets a text of its own. The last case is
  // a name no command has, which the dispatcher answers.
  const Case cases[] = {
      {"copy_history_entry", json::object(),
       "invalid args `id` for command `copy_history_entry`: command copy_history_entry missing "
       "required key id"},
      {"delete_history_entry",
       {{"id", "3"}},
       "invalid args `id` for command `delete_history_entry`: invalid type: string \"3\", "
       "expected i64"},
      {"delete_history_entry",
       {{"id", 1.5}},
       "invalid args `id` for command `delete_history_entry`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"list_history",
       {{"search", 5}},
       "invalid args `search` for command `list_history`: invalid type: integer `5`, expected a "
       "string"},
      {"set_history_retention",
       {{"retention", "7days"}},
       "invalid args `retention` for command `set_history_retention`: unknown retention string "
       "\"7days\""},
      {"set_history_retention", json::object(),
       "invalid args `retention` for command `set_history_retention`: command "
       "set_history_retention missing required key retention"},
      {"list_histories", json::object(), "command list_histories not found"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(c.command, c.args), Result<json>(failure(c.error))) << c.command << c.args;
}

TEST_F(HistoryCommandsTest, AStoreThatIsOffSaysWhyOnTheTab) {
  auto off = history::HistoryStore::switched_off("disk full", console_);
  // Calls still reach the commands when the store is off; the reason given to switched_off comes
  // back behind a fixed Japanese prefix, for reading entries and retention alike.
  make_dispatcher(off);
  EXPECT_EQ(call("list_history", json::object()),
            Result<json>(failure("履歴を保存できません: disk full")));
  EXPECT_EQ(call("get_history_retention", json::object()),
            Result<json>(failure("履歴を保存できません: disk full")));
}

TEST_F(HistoryCommandsTest, TheDictationLogMarksAnEntryPastedOnlyWhenItWasInserted) {
  // Logging a text returns a function to call once it is known whether the text was inserted. Both
  // entries are logged before either is settled, so a mix-up between them would show. The list is
  // newest first, which puts the inserted one at index 1.
  auto log = app::make_dictation_log(store_);
  auto inserted = log({"貼り付けた", history::Clock::now(), 1.5, "Voxtari"});
  auto left = log({"クリップボードに残った", history::Clock::now(), 2, "Voxtari"});
  ASSERT_TRUE(inserted && left);
  inserted(true);
  left(false);
  auto page = store_->list("", std::nullopt, 10);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[0].text, "クリップボードに残った");
  EXPECT_FALSE(page->entries[0].pasted);
  EXPECT_TRUE(page->entries[1].pasted);
  EXPECT_EQ(page->entries[1].service, "Voxtari");

  // Off, the log keeps nothing and asks for nothing after the paste.
  EXPECT_FALSE(app::make_dictation_log(history::HistoryStore::switched_off("x", console_))(
      {"t", history::Clock::now(), 1, "Voxtari"}));
}

// The pipeline's progress lines leave texts out exactly when the user keeps
// none; a store that cannot say leaves them as they are.
TEST_F(HistoryCommandsTest, TextsArePrivateOnlyWhenTheUserKeepsNone) {
  // Made once, before the retention changes, so the later answers show that it asks the store on
  // each call instead of remembering the first reply.
  auto texts_private = app::make_text_privacy(store_);
  EXPECT_FALSE(texts_private());
  // do_not_keep comes first, so the two settings after it also check that the answer returns to
  // false.
  for (auto [retention, kept_private] : {std::pair{history::Retention::do_not_keep, true},
                                         {history::Retention::days_30, false},
                                         {history::Retention::keep_forever, false}}) {
    ASSERT_TRUE(store_->set_retention(retention));
    EXPECT_EQ(texts_private(), kept_private) << history::retention_name(retention);
  }
  EXPECT_FALSE(app::make_text_privacy(history::HistoryStore::switched_off("x", console_))());
}

}  // namespace
