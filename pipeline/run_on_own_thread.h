#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/result.h"
#include "core/thread_name.h"

namespace voxtari::pipeline {

// Runs blocking `work` (returning Result<T>) on a new thread of its own,
// named "request", and completes `token` with its result on the awaiting
// side's executor, so a coroutine that awaits it holds no worker thread
// meanwhile. The executor's work count keeps a pool or io_context alive until
// the result is back.
//
// Thread safety: call from the awaiting side's executor; `work` runs on the
// new thread and must not touch what the caller may change meanwhile.
template <class T, class Work, class CompletionToken>
auto async_run_on_own_thread(Work work, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(Result<T>)>(
      [](auto handler, Work work) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        // The handler is move-only; the thread and the final post share one.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto finish = [shared, guard](Result<T> result) mutable {
          asio::post(guard.get_executor(),
                     [shared = std::move(shared), result = std::move(result)]() mutable {
                       std::move (*shared)(std::move(result));
                     });
          guard.reset();
        };
        try {
          std::thread([work = std::move(work), finish]() mutable {
            name_this_thread("request");
            finish(work());
          }).detach();
        } catch (const std::system_error& error) {
          finish(failure(std::string("cannot start a thread: ") + error.what()));
        }
      },
      token, std::move(work));
}

}  // namespace voxtari::pipeline
