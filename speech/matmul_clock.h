#pragma once

#include <chrono>

namespace voxtari::speech::detail {

// Adds the lifetime of one product to the calling thread's total.
class MatmulClock {
 public:
  MatmulClock() : start_(std::chrono::steady_clock::now()) {}
  ~MatmulClock() { total() += std::chrono::steady_clock::now() - start_; }
  MatmulClock(const MatmulClock&) = delete;
  MatmulClock& operator=(const MatmulClock&) = delete;

  static std::chrono::nanoseconds& total() {
    thread_local std::chrono::nanoseconds value{0};
    return value;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace voxtari::speech::detail
