/*
 * Runs posted jobs one at a time and in order on a single thread that the first post starts. The
 * mutex guards the queue, the stop flag and the noted failure; jobs run outside it, so they can
 * post or note a failure themselves.
 */
#include "operator/vault_work.h"

namespace orvik::operator_app {

VaultWork::~VaultWork() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VaultWork::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { drain(); });
  }
  wake_.notify_one();
}

void VaultWork::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end the loop: queued jobs run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // Posted jobs report their own failures.
    }
  }
}

void VaultWork::note_failure(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::optional<std::string> VaultWork::take_failure() {
  std::lock_guard lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}

}  // namespace orvik::operator_app
