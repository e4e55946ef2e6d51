#include "settings/secret_thread.h"

namespace voxtari::settings {

SecretThread::SecretThread() : thread_([this](std::stop_token stop) { run(stop); }) {}

SecretThread::~SecretThread() {
  thread_.request_stop();
  thread_.join();
}

void SecretThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SecretThread::run(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(stop);
  }
}

}  // namespace voxtari::settings
