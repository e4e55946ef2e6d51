#pragma once

#include <functional>
#include <memory>

#include "app/write_failures.h"
#include "history/history_store.h"
#include "pipeline/stop_recording.h"

namespace voxtari::app {

// Keeps every transcribed dictation in `store` as not pasted, and marks it
// pasted once the paste queue has given it to the application. A store
// that cannot keep it (off, full, "do not keep") changes nothing for the
// dictation itself. Each write's outcome goes to `failures` (may be null)
// as 履歴.
//
// Thread safety: the log may be called from any thread, as the store.
pipeline::DictationLog make_dictation_log(std::shared_ptr<history::HistoryStore> store,
                                          std::shared_ptr<WriteFailures> failures = nullptr);

inline constexpr const char* kHistoryWrites = "履歴";

// Whether the user chose to keep no texts ("do not keep"), for the
// pipeline's progress lines. A store that cannot say (off) keeps the lines
// as they are.
//
// Thread safety: as the store.
std::function<bool()> make_text_privacy(std::shared_ptr<history::HistoryStore> store);

}  // namespace voxtari::app
