#include "pipeline/insertion_queue.h"

#include <exception>
#include <system_error>

#include "core/thread_name.h"
#include "pipeline/elapsed.h"

namespace voxtari::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

// The paster is platform code that may allocate or start threads; what it
// throws becomes the text's failure instead of ending the process.
template <class Step>
auto guarded(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& error) {
    return failure(error.what());
  } catch (...) {
    return failure("unknown failure");
  }
}

}  // namespace

InsertionQueue::InsertionQueue(std::shared_ptr<platform::ClipboardPaster> paster, Console& console,
                               LeftOnClipboard left_on_clipboard, NotRestored not_restored)
    : paster_(std::move(paster)),
      console_(console),
      left_on_clipboard_(std::move(left_on_clipboard)),
      not_restored_(std::move(not_restored)) {}

InsertionQueue::~InsertionQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void InsertionQueue::push(std::string text, Delivered delivered) {
  enqueue(Job{std::move(text), std::move(delivered), {}});
}

void InsertionQueue::copy(std::string text, Copied copied) {
  // The callback is what tells a copy from a paste in the queue.
  if (!copied) copied = [](Result<void>) {};
  enqueue(Job{std::move(text), {}, std::move(copied)});
}

void InsertionQueue::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& error) {
        console_.err(std::string("自動入力エラー: ") + error.what());
        return;
      }
    }
    texts_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool InsertionQueue::drain(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [&] { return texts_.empty() && !busy_; });
}

void InsertionQueue::run() {
  name_this_thread("paste queue");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || !texts_.empty(); });
    if (closing_) break;
    Job first = std::move(texts_.front());
    texts_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      if (first.copied)
        run_copy(std::move(first));
      else
        run_burst(std::move(first));
    } catch (const std::exception& error) {
      console_.err(std::string("自動入力エラー: ") + error.what());
    }
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
  texts_.clear();
  idle_.notify_all();
}

void InsertionQueue::run_copy(Job job) {
  job.copied(guarded([&] { return paster_->copy_text(job.text); }));
}

void InsertionQueue::run_burst(Job job) {
  auto started = Clock::now();
  auto report = [&](const Result<void>& outcome) {
    if (!outcome) console_.err("自動入力エラー: " + outcome.error());
    console_.out("[PERF] 貼り付け処理: " + format_elapsed(Clock::now() - started));
  };

  const auto saved = guarded([&] { return paster_->save_clipboard(); });
  if (!saved) {
    // Nothing was changed yet; the next text tries again with a burst of
    // its own.
    report(failure(saved.error()));
    return;
  }
  for (;;) {
    const auto pasted = guarded([&] { return paster_->paste(job.text); });
    const bool left = pasted && *pasted == platform::Delivery::on_clipboard;
    auto next = take_next();
    if (!next && !left && (!saved->empty() || !saved->left_out.empty())) give_back(*saved);
    if (left) {
      console_.out(kLeftOnClipboard);
      if (left_on_clipboard_) left_on_clipboard_(job.text);
    }
    report(pasted ? Result<void>{} : failure(pasted.error()));
    if (job.delivered) job.delivered(pasted && *pasted == platform::Delivery::inserted);
    if (!next) return;
    job = std::move(*next);
    started = Clock::now();
  }
}

// Like the application's reading, giving the clipboard back is not the
// paste's failure: the text has been delivered. A clipboard of which nothing
// could be kept keeps the text, as an empty one does.
void InsertionQueue::give_back(const platform::SavedClipboard& saved) {
  std::vector<std::string> missing = saved.left_out;
  if (!saved.empty()) {
    if (auto restored = guarded([&] { return paster_->restore_clipboard(saved); }); !restored)
      missing = {restored.error()};
  }
  if (missing.empty()) return;
  std::string what;
  for (const auto& item : missing) what += (what.empty() ? "" : ", ") + item;
  console_.err(kNotRestored + what);
  if (not_restored_) not_restored_(what);
}

// A copy is not part of the burst: it waits for the clipboard to be given
// back and then runs on its own.
std::optional<InsertionQueue::Job> InsertionQueue::take_next() {
  std::lock_guard lock(mutex_);
  if (closing_ || texts_.empty() || texts_.front().copied) return std::nullopt;
  Job next = std::move(texts_.front());
  texts_.pop_front();
  return next;
}

}  // namespace voxtari::pipeline
