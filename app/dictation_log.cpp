/*
 * Links the pipeline to the history store through closures that share ownership of it, so the
 * store lives as long as a closure does.
 */
#include "app/dictation_log.h"

namespace voxtari::app {

pipeline::DictationLog make_dictation_log(std::shared_ptr<history::HistoryStore> store,
                                          std::shared_ptr<WriteFailures> failures) {
  return [store = std::move(store), failures = std::move(failures)](
             const pipeline::FinishedDictation& dictation) -> pipeline::InsertionQueue::Delivered {
    // The entry starts as not pasted, the final false; only the callback returned below can change
    // that.
    auto id = store->add(
        {dictation.text, dictation.time, dictation.audio_seconds, dictation.service, false});
    // Successes are noted as well as failures. A store that keeps nothing but reports no error
    // counts as a success.
    if (failures)
      failures->note(kHistoryWrites, id ? Result<void>() : Result<void>(failure(id.error())));
    // The store has told standard error once already; a dictation goes on
    // without its history.
    if (!id || !*id) return {};
    return [store, id = **id](bool inserted) {
      if (inserted) (void)store->mark_pasted(id);
    };
  };
}

std::function<bool()> make_text_privacy(std::shared_ptr<history::HistoryStore> store) {
  return [store = std::move(store)] {
    auto retention = store->retention();
    return retention && *retention == history::Retention::do_not_keep;
  };
}

}  // namespace voxtari::app
