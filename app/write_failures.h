#pragma once
// Which of the program's files could not be written for want of room on the
// disk, for the tray, where no page shows the error: a write that fails so
// counts until the same kind of file is written again.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::app {

// Whether a failure's text says that the disk (or the user's quota) is full:
// the system's codes in the project's "(os error N)" form, SQLite's full
// database, and the model download's own texts for it.
//
// Thread safety: pure.
bool is_disk_full(std::string_view error);

// "ディスクの空きが足りないため、{what}を保存できませんでした".
//
// Thread safety: pure.
std::string disk_full_text(std::string_view what);

class WriteFailures {
 public:
  // The outcome of one write of `what` (履歴, 録音, ...): a failure for a
  // full disk marks it, a success clears it, other failures change nothing.
  //
  // Thread safety: any thread.
  void note(std::string_view what, const Result<void>& outcome);

  // What is marked now, in name order.
  //
  // Thread safety: any thread.
  std::vector<std::string> full() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool, std::less<>> full_;
};

}  // namespace voxtari::app
