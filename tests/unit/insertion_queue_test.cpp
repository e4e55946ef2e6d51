// The paste queue's order and bursts, with a scripted clipboard in place of
// the desktop's (the desktop tests cover the real one).
#include "pipeline/insertion_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "recording_console.h"

namespace voxtari::pipeline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Log = std::vector<std::string>;

// A clipboard with a log of every step taken on it. A step can be held until
// the test releases it, and can fail or throw.
class ScriptedPaster final : public platform::ClipboardPaster {
 public:
  // Passing nullopt models a clipboard that holds no text, which read_text() then returns as a
  // success and not as a failure.
  explicit ScriptedPaster(std::optional<std::string> clipboard)
      : clipboard_(std::move(clipboard)) {}

  // Queued failures go first, oldest first, and each is used up by one call. After
  // fail_next_read("x") one read fails and the next returns the clipboard again.
  Result<std::optional<std::string>> read_text() override {
    std::unique_lock lock(mutex_);
    if (!read_failures_.empty()) {
      std::string error = read_failures_.front();
      read_failures_.erase(read_failures_.begin());
      log_.push_back("read failed");
      return failure(error);
    }
    log_.push_back("read");
    return clipboard_;
  }

  // The step is logged and announced before it can be held, so wait_for() returns while the paste
  // is still blocked. That gives a test a certain moment at which to queue more texts.
  Result<platform::Delivery> paste(const std::string& text) override {
    std::unique_lock lock(mutex_);
    log_.push_back("paste " + text);
    thread_names_.push_back(this_thread_name());
    changed_.notify_all();
    // The wait gives up the mutex while it blocks. Without that, release() and log() could not get
    // in and a held step would never end.
    changed_.wait(lock, [&] { return held_ != "paste " + text; });
    // A failure is decided after the hold and before clipboard_ changes, so a failed paste leaves
    // the clipboard as it was. The entry is not erased: the same text fails again on each later
    // paste.
    if (auto it = paste_failures_.find(text); it != paste_failures_.end()) {
      if (it->second == "throw") throw std::runtime_error("thrown by the paster");
      return failure(it->second);
    }
    // Both kinds of delivery put the text on the clipboard. They differ only in what the caller is
    // told, and so in whether it should give the old content back.
    clipboard_ = text;
    return left_on_clipboard_.contains(text) ? platform::Delivery::on_clipboard
                                             : platform::Delivery::inserted;
  }

  // The log entry carries the text but the hold does not: a test calls hold("give back") and then
  // wait_for("give back ORIGINAL"). Until the release, clipboard_ still has the pasted text.
  Result<void> give_back(const std::string& saved) override {
    std::unique_lock lock(mutex_);
    log_.push_back("give back " + saved);
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_ != "give back"; });
    clipboard_ = saved;
    return {};
  }

  Result<void> copy_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    log_.push_back("copy " + text);
    changed_.notify_all();
    clipboard_ = text;
    return {};
  }

  // Holds the step named like its log entry ("paste A", "give back") when it
  // comes, until release().
  void hold(std::string step) {
    std::lock_guard lock(mutex_);
    // There is one slot, so a second hold() replaces the first. Call it before the push that leads
    // to the step, or the step may already have passed.
    held_ = std::move(step);
  }
  void release() {
    std::lock_guard lock(mutex_);
    // No step has an empty name, so clearing the slot lets the blocked step and the later ones
    // through.
    held_.clear();
    changed_.notify_all();
  }
  // Waits until the log has an entry `entry`.
  bool wait_for(const std::string& entry) {
    // The whole log is searched, so an entry from an earlier burst satisfies the wait at once.
    // After ten seconds the result is false, and a stuck queue fails the test instead of hanging
    // it.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 10s, [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
  }
  // `error` is the failure's text, or "throw" for an exception.
  void fail_paste(const std::string& text, std::string error) {
    std::lock_guard lock(mutex_);
    paste_failures_[text] = std::move(error);
  }
  // Its paste finds nothing that can type and leaves it on the clipboard.
  void cannot_type(const std::string& text) {
    std::lock_guard lock(mutex_);
    left_on_clipboard_.insert(text);
  }
  void fail_next_read(std::string error) {
    std::lock_guard lock(mutex_);
    read_failures_.push_back(std::move(error));
  }
  Log log() {
    // Returns a copy made under the lock, because the queue's thread may append while the test
    // compares.
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::optional<std::string> clipboard() {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }
  std::vector<std::string> thread_names() {
    std::lock_guard lock(mutex_);
    return thread_names_;
  }

 private:
  static std::string this_thread_name() {
    // Linux limits a thread name to 16 bytes with the closing zero, so this buffer fits any name.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }

  std::mutex mutex_;
  // Serves both directions: steps tell wait_for() of new log entries, and release() wakes a held
  // step. Waiters have different conditions, hence notify_all everywhere.
  std::condition_variable changed_;
  std::optional<std::string> clipboard_;
  std::string held_;
  std::map<std::string, std::string> paste_failures_;
  std::set<std::string> left_on_clipboard_;
  std::vector<std::string> read_failures_;
  Log log_;
  std::vector<std::string> thread_names_;
};

class InsertionQueueTest : public testing::Test {
 protected:
  fakes::RecordingConsole console;
  std::shared_ptr<ScriptedPaster> paster = std::make_shared<ScriptedPaster>("ORIGINAL");
  // Last, so that it goes first: its thread uses the two above.
  std::unique_ptr<InsertionQueue> queue = std::make_unique<InsertionQueue>(paster, console);

  // ASSERT_TRUE leaves only this helper, so after a timeout the test is marked failed but its next
  // lines still run.
  void drain() { ASSERT_TRUE(queue->drain(Clock::now() + 10s)); }

  size_t perf_lines() const {
    size_t count = 0;
    // Only the prefix is compared, since the rest of the line varies with the timing. Each match
    // adds true as 1.
    for (const auto& line : console.out_lines()) count += line.starts_with("[PERF] 貼り付け処理: ");
    return count;
  }
};

TEST_F(InsertionQueueTest, TextsQueuedDuringAPasteShareOneSaveAndOneGiveBack) {
  // With A held, B to E are surely queued before its paste ends. Without the hold, the queue could
  // finish A's burst before B arrives, and the log would vary from run to run.
  paster->hold("paste A");
  queue->push("A");
  ASSERT_TRUE(paster->wait_for("paste A"));
  for (const char* text : {"B", "C", "D", "E"}) queue->push(text);
  paster->release();
  drain();
  EXPECT_EQ(paster->log(), (Log{"read", "paste A", "paste B", "paste C", "paste D", "paste E",
                                "give back ORIGINAL"}));
  EXPECT_EQ(paster->clipboard(), "ORIGINAL");
  EXPECT_EQ(perf_lines(), 5u);
  EXPECT_TRUE(console.err_lines().empty());
  EXPECT_EQ(paster->thread_names(), Log(5, "paste queue"));
}

// A copy from the history must stay on the clipboard: it waits for the
// burst under way to give the user's clipboard back, and texts queued after
// it make a burst of their own that saves the copy and gives it back.
TEST_F(InsertionQueueTest, ACopyWaitsForTheBurstAndIsWhatTheClipboardKeeps) {
  std::vector<std::string> outcomes;
  std::vector<std::pair<std::string, bool>> delivered;
  auto tell = [&](std::string text) {
    // The inner lambda copies `text`, which ends with this call, but refers to `delivered`, which
    // must outlive the callbacks.
    return [&delivered, text](bool inserted) { delivered.emplace_back(text, inserted); };
  };
  paster->cannot_type("C");
  paster->hold("paste A");
  queue->push("A", tell("A"));
  ASSERT_TRUE(paster->wait_for("paste A"));
  queue->push("B", tell("B"));
  queue->copy("COPIED",
              [&](Result<void> outcome) { outcomes.push_back(outcome ? "ok" : outcome.error()); });
  queue->push("C", tell("C"));
  paster->release();
  drain();
  // C's burst reads COPIED but has no give back, because C could not be typed and has to stay on
  // the clipboard for the user.
  EXPECT_EQ(paster->log(), (Log{"read", "paste A", "paste B", "give back ORIGINAL", "copy COPIED",
                                "read", "paste C"}));
  EXPECT_EQ(outcomes, std::vector<std::string>{"ok"});
  EXPECT_EQ(delivered,
            (std::vector<std::pair<std::string, bool>>{{"A", true}, {"B", true}, {"C", false}}));
}

TEST_F(InsertionQueueTest, TextsApartAreSeparateBursts) {
  queue->push("A");
  drain();
  queue->push("B");
  drain();
  EXPECT_EQ(paster->log(), (Log{"read", "paste A", "give back ORIGINAL", "read", "paste B",
                                "give back ORIGINAL"}));
}

TEST_F(InsertionQueueTest, TextQueuedWhileTheClipboardIsGivenBackWaitsAndSavesAgain) {
  // While the giving back is held, the clipboard still has "A". A read for B at this point would
  // save "A" and end with it, so the second read has to come after the give back.
  paster->hold("give back");
  queue->push("A");
  ASSERT_TRUE(paster->wait_for("give back ORIGINAL"));
  queue->push("B");
  paster->release();
  drain();
  EXPECT_EQ(paster->log(), (Log{"read", "paste A", "give back ORIGINAL", "read", "paste B",
                                "give back ORIGINAL"}));
  EXPECT_EQ(paster->clipboard(), "ORIGINAL");
}

TEST_F(InsertionQueueTest, ClipboardWithoutTextKeepsTheLastText) {
  paster = std::make_shared<ScriptedPaster>(std::nullopt);
  queue = std::make_unique<InsertionQueue>(paster, console);
  paster->hold("paste A");
  queue->push("A");
  ASSERT_TRUE(paster->wait_for("paste A"));
  queue->push("B");
  paster->release();
  drain();
  EXPECT_EQ(paster->log(), (Log{"read", "paste A", "paste B"}));
  EXPECT_EQ(paster->clipboard(), "B");
}

TEST_F(InsertionQueueTest, FailedPasteIsReportedAndTheClipboardStillGivenBack) {
  const struct {
    const char* how;
    std::string error_line;
  } cases[] = {
      {"keystrokes refused", "自動入力エラー: keystrokes refused"},
      {"throw", "自動入力エラー: thrown by the paster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // A console for each case, so that the line count below starts from zero.
    fakes::RecordingConsole local;
    paster = std::make_shared<ScriptedPaster>("ORIGINAL");
    queue = std::make_unique<InsertionQueue>(paster, local);
    paster->fail_paste("B", c.how);
    paster->hold("paste A");
    queue->push("A");
    ASSERT_TRUE(paster->wait_for("paste A"));
    queue->push("B");
    queue->push("C");
    paster->release();
    ASSERT_TRUE(queue->drain(Clock::now() + 10s));
    EXPECT_EQ(paster->log(), (Log{"read", "paste A", "paste B", "paste C", "give back ORIGINAL"}));
    // Per text: its failure, then its timing.
    const auto lines = local.lines();
    // Three timings and one failure make four lines: A's timing, B's failure, B's timing, C's
    // timing. A failed text is timed too and does not stop the one behind it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].error);
    EXPECT_EQ(lines[1], (fakes::RecordingConsole::Line{true, c.error_line}));
    EXPECT_TRUE(lines[2].text.starts_with("[PERF] 貼り付け処理: ")) << lines[2].text;
    EXPECT_TRUE(lines[3].text.starts_with("[PERF] 貼り付け処理: ")) << lines[3].text;

    // The last text of a burst fails too: the clipboard is still given back.
    paster->fail_paste("D", c.how);
    queue->push("D");
    ASSERT_TRUE(queue->drain(Clock::now() + 10s));
    EXPECT_EQ(paster->log().back(), "give back ORIGINAL");
    EXPECT_EQ(paster->clipboard(), "ORIGINAL");
    // The queue writes to `local`, which ends with this pass of the loop, so the queue has to end
    // first.
    queue.reset();
  }
}

TEST_F(InsertionQueueTest, TextLeftOnTheClipboardStaysThereAndIsAnnounced) {
  Log announced;
  queue = std::make_unique<InsertionQueue>(
      paster, console, [&](const std::string& text) { announced.push_back(text); });
  paster->cannot_type("B");
  paster->hold("paste A");
  queue->push("A");
  ASSERT_TRUE(paster->wait_for("paste A"));
  queue->push("B");
  paster->release();
  drain();
  // Giving the clipboard back would take the text away from the user.
  EXPECT_EQ(paster->log(), (Log{"read", "paste A", "paste B"}));
  EXPECT_EQ(paster->clipboard(), "B");
  EXPECT_EQ(announced, Log{"B"});
  EXPECT_EQ(console.out_lines()[1], InsertionQueue::kLeftOnClipboard);
  EXPECT_TRUE(console.err_lines().empty());

  // The next burst saves and gives back the clipboard as it now is.
  queue->push("C");
  drain();
  EXPECT_EQ(paster->log().back(), "give back B");
  EXPECT_EQ(announced, Log{"B"});
  queue.reset();  // before `announced` goes
}

// A clipboard saved whole, of which some parts may be missing and whose
// giving back may fail.
class PartialPaster final : public platform::ClipboardPaster {
 public:
  PartialPaster(platform::SavedClipboard saved, Result<void> restored)
      : saved_(std::move(saved)), restored_(std::move(restored)) {}
  // The text-only calls fail on purpose: a queue that used them here, and not the saving and
  // restoring of whole clipboards below, would write an error line that no case expects.
  Result<std::optional<std::string>> read_text() override { return failure("not used"); }
  Result<platform::Delivery> paste(const std::string&) override {
    return platform::Delivery::inserted;
  }
  Result<void> give_back(const std::string&) override { return failure("not used"); }
  Result<platform::SavedClipboard> save_clipboard() override { return saved_; }
  Result<void> restore_clipboard(const platform::SavedClipboard&) override {
    ++restores;
    return restored_;
  }
  // Atomic because the queue's thread counts while the test's thread reads.
  std::atomic<int> restores{0};

 private:
  const platform::SavedClipboard saved_;
  const Result<void> restored_;
};

TEST(InsertionQueueGivingBack, WhatDoesNotComeBackIsWrittenAndTold) {
  const std::vector<platform::ClipboardFormat> html = {{"text/html", "text/html", 8, "<b>a</b>"}};
  const struct {
    const char* name;
    platform::SavedClipboard saved;
    Result<void> restored;
    // Zero when no format was saved, whether the clipboard was empty or its parts could not be
    // kept: restoring nothing would only wipe what is there.
    int restores;
    Log told;
  } cases[] = {
      {"all came back", {html, {}}, {}, 1, {}},
      {"parts were left out",
       {html, {"image/png (too large)", "application/x-slow (no answer from the owner)"}},
       {},
       1,
       {"image/png (too large), application/x-slow (no answer from the owner)"}},
      {"nothing could be kept", {{}, {"image/png (too large)"}}, {}, 0, {"image/png (too large)"}},
      {"giving back failed",
       {html, {}},
       failure("the X display closed"),
       1,
       {"the X display closed"}},
      {"an empty clipboard", {}, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingConsole console;
    auto paster = std::make_shared<PartialPaster>(c.saved, c.restored);
    Log told;
    std::mutex mutex;
    {
      // The inner block ends the queue before `told` is read, so the checks after it need no lock.
      InsertionQueue queue(paster, console, nullptr, [&](const std::string& what) {
        std::lock_guard lock(mutex);
        told.push_back(what);
      });
      queue.push("A");
      ASSERT_TRUE(queue.drain(Clock::now() + 10s));
    }
    EXPECT_EQ(paster->restores, c.restores);
    EXPECT_EQ(told, c.told);
    Log written;
    for (const auto& what : c.told) written.push_back(InsertionQueue::kNotRestored + what);
    EXPECT_EQ(console.err_lines(), written);
  }
}

TEST_F(InsertionQueueTest, UnreadableClipboardFailsOnlyThatText) {
  // A is not pasted once its clipboard cannot be saved, as the log without "paste A" shows. It
  // still gets a timing line, which makes two with B's.
  paster->fail_next_read("cannot open the X display");
  queue->push("A");
  drain();
  queue->push("B");
  drain();
  EXPECT_EQ(paster->log(), (Log{"read failed", "read", "paste B", "give back ORIGINAL"}));
  EXPECT_EQ(console.err_lines(), Log{"自動入力エラー: cannot open the X display"});
  EXPECT_EQ(perf_lines(), 2u);
}

TEST_F(InsertionQueueTest, DrainReturnsAtTheDeadlineWhenThePasteDoesNotEnd) {
  EXPECT_TRUE(queue->drain(Clock::now()));  // nothing queued
  for (const char* step : {"paste A", "give back"}) {
    SCOPED_TRACE(step);
    // The hold is set before the push, so the burst cannot end within the 50 ms, however the
    // threads are scheduled. The "give back" pass shows that drain() also waits for the
    // clipboard's return, not just for the paste.
    paster->hold(step);
    queue->push("A");
    const auto deadline = Clock::now() + 50ms;
    EXPECT_FALSE(queue->drain(deadline));
    EXPECT_GE(Clock::now(), deadline);
    paster->release();
    drain();
  }
  EXPECT_EQ(paster->clipboard(), "ORIGINAL");
}

TEST_F(InsertionQueueTest, TextsFromSeveralThreadsArriveOnceEachInTheirOwnOrder) {
  constexpr int kThreads = 4, kTexts = 25;
  {
    // The jthreads join at the end of this block, so all 100 texts are queued before drain() is
    // called.
    std::vector<std::jthread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&, t] {
        for (int i = 0; i < kTexts; ++i) queue->push(std::to_string(t) + ":" + std::to_string(i));
      });
  }
  drain();
  std::vector<int> next(kThreads, 0);
  int pasted = 0, given_back = 0;
  for (const auto& entry : paster->log()) {
    if (entry == "give back ORIGINAL") ++given_back;
    if (!entry.starts_with("paste ")) continue;
    // For "paste 2:17", substr(6) is "2:17" and stoi stops at the colon, giving thread 2; the part
    // after the colon gives text 17.
    const int t = std::stoi(entry.substr(6));
    const int i = std::stoi(entry.substr(entry.find(':') + 1));
    // Each thread's numbers must come as 0, 1, 2 and so on. Together with the total of 100 this
    // rules out lost, doubled and swapped texts, while the mixing between threads stays free.
    EXPECT_EQ(i, next[t]++) << entry;
    ++pasted;
  }
  EXPECT_EQ(pasted, kThreads * kTexts);
  // How many bursts the texts fall into depends on scheduling, so only the minimum and the last
  // entry are fixed.
  EXPECT_GE(given_back, 1);
  EXPECT_EQ(paster->log().back(), "give back ORIGINAL");
  EXPECT_EQ(perf_lines(), static_cast<size_t>(kThreads * kTexts));
}

}  // namespace
}  // namespace voxtari::pipeline
