#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace voxtari {

// One value behind a mutex of its own. Every access holds the lock for a
// single read, write or in-place operation and lets go; nobody waits for a
// change.
//
// Thread safety: every member may be called from any thread.
template <class T>
class Cell {
 public:
  explicit Cell(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Runs `op` on the value with the lock held. `op` must not wait, do I/O or
  // take another cell's lock (the one exception is start_recording, which
  // takes auto_stopped inside is_recording).
  template <class Op>
  decltype(auto) with(Op&& op) {
    std::lock_guard lock(mutex_);
    return std::forward<Op>(op)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

template <class T>
using SharedCell = std::shared_ptr<Cell<T>>;

}  // namespace voxtari
