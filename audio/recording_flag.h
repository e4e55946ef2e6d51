#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace voxtari {

// Whether a recording is in progress, and which one. Every start takes a new
// generation; a captured block carries the generation it was read with, so a
// block on its way while its recording is stopped still finds that
// recording, however quickly the next one starts.
struct RecordingFlag {
  bool on = false;
  uint64_t generation = 0;
};

// The flag as a cell whose writers and ordinary readers take its lock (a
// start and a stop hold it while they take other cells), with the last value
// a writer left also kept in one atomic word, so that the capture callback
// can read it on every block without a lock.
//
// Thread safety: every member may be called from any thread.
class RecordingFlagCell {
 public:
  RecordingFlagCell() = default;

  RecordingFlag get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Runs `op` on the flag with the lock held, then publishes the result for
  // peek(). The same rules as Cell::with.
  template <class Op>
  decltype(auto) with(Op&& op) {
    std::lock_guard lock(mutex_);
    // Publishes whatever `op` returns, after it has run.
    struct Publish {
      RecordingFlagCell& cell;
      ~Publish() { cell.published_.store(pack(cell.value_), std::memory_order_release); }
    } publish{*this};
    return std::forward<Op>(op)(value_);
  }

  // The flag as the last writer left it, without the lock. A writer that is
  // still inside with() may not be seen yet.
  RecordingFlag peek() const { return unpack(published_.load(std::memory_order_acquire)); }

 private:
  static uint64_t pack(RecordingFlag flag) { return (flag.generation << 1) | (flag.on ? 1u : 0u); }
  static RecordingFlag unpack(uint64_t word) { return {(word & 1u) != 0, word >> 1}; }

  mutable std::mutex mutex_;
  RecordingFlag value_;
  std::atomic<uint64_t> published_{0};
};

}  // namespace voxtari
