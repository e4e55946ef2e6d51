#pragma once

#include <atomic>

namespace voxtari::audio {

// The loudest sample the microphone gave since the meter last looked: the
// capture raises it block by block, the meter takes it and starts afresh.
// One word, no lock and no allocation, so the delivery thread never waits on
// the page's timer.
class InputLevel {
 public:
  // Raises the level to `peak` (a 16-bit magnitude) unless it is higher
  // already.
  //
  // Thread safety: any thread; lock-free.
  void note(int peak);

  // The loudest peak noted since the last take, as a share of full scale
  // (0 to 1), and starts afresh; 0 when nothing was noted, so a microphone
  // that delivers nothing reads as silence.
  //
  // Thread safety: any thread; lock-free.
  float take();

 private:
  std::atomic<int> peak_{0};
};

}  // namespace voxtari::audio
