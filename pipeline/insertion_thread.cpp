/*
 * Runs one paste on a detached thread and reports its failure and duration on the console.
 */
#include "pipeline/insertion_thread.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "pipeline/elapsed.h"

namespace voxtari::pipeline {

void run_insertion(const PasteText& paste, const std::string& text, Console& console) {
  const auto started = std::chrono::steady_clock::now();
  if (auto pasted = paste(text); !pasted) console.err("自動入力エラー: " + pasted.error());
  console.out("[PERF] 貼り付け処理: " + format_elapsed(std::chrono::steady_clock::now() - started));
}

void start_insertion_thread(PasteText paste, std::string text, Console& console) {
  try {
    // The closure owns the callable and the text, so both outlive this call; the console is only
    // referenced.
    std::thread([paste = std::move(paste), text = std::move(text), &console] {
      run_insertion(paste, text, console);
    }).detach();
  } catch (const std::system_error& error) {
    // No thread started, so the paste never runs and no timing line follows.
    console.err(std::string("自動入力エラー: ") + error.what());
  }
}

}  // namespace voxtari::pipeline
