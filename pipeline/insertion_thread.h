#pragma once

#include <functional>
#include <string>

#include "core/console.h"
#include "core/result.h"

namespace voxtari::pipeline {

// Inserts a text into the focused application (the program passes
// voxtari::platform::paste_text).
using PasteText = std::function<Result<void>(const std::string& text)>;

// The insertion thread's body: runs `paste`, reports a failure as
// "自動入力エラー: {}" on console.err, then "[PERF] 貼り付け処理: {elapsed}" on
// console.out.
//
// Thread safety: blocks for the paste; runs on the insertion thread.
void run_insertion(const PasteText& paste, const std::string& text, Console& console);

// Starts the insertion on a new thread with its own copy of `text` and lets
// it go; nothing waits for it. `console` must live as long as the process
// (or until the thread has written its last line).
//
// Thread safety: any thread.
void start_insertion_thread(PasteText paste, std::string text, Console& console);

}  // namespace voxtari::pipeline
