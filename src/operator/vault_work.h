#pragma once
// The one line of git work on the vault: history commits, syncs and the
// reads that must see them (status, timeline) run one after another, in the
// order they were asked for, on a thread of their own, so a commit never
// holds up the answer of the change it records and a sync never rebases
// under a commit. Also keeps what the user must hear about that work: a
// failed commit or background sync is noted once, and whether a sync runs.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvik::operator_app {

class VaultWork {
 public:
  VaultWork() = default;
  // Finishes the queued work, then stops.
  ~VaultWork();
  VaultWork(const VaultWork&) = delete;
  VaultWork& operator=(const VaultWork&) = delete;

  // Queues `job` without waiting for it. Exceptions it throws are dropped:
  // a job reports its own failures (note_failure).
  void post(std::function<void()> job);

  // Runs `job` after every job queued before it and gives its result (or
  // rethrows its exception). Blocks the caller: call it from a worker.
  template <class Job>
  std::invoke_result_t<Job&> call(Job job) {
    using Result = std::invoke_result_t<Job&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

  // A failure of background work, kept until someone is told of it.
  void note_failure(std::string message);
  std::optional<std::string> take_failure();

  // Whether a sync is queued or running; the loop thread sets and reads it.
  bool sync_running() const { return sync_running_; }
  void set_sync_running(bool running) { sync_running_ = running; }

 private:
  void drain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::optional<std::string> failure_;
  std::thread thread_;  // started by the first job
  bool sync_running_ = false;
};

}  // namespace orvik::operator_app
