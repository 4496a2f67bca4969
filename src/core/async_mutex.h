#pragma once
// A mutex for coroutines on one loop thread: lock() suspends the caller
// instead of blocking the thread, so a lock can be held across waits (a read-
// modify-write of a project's files). Waiters get the lock in arrival order.
//
// It holds no I/O object (each waiter's wake-up channel lives
// in the waiting coroutine), so it may be created lazily without an executor
// and may outlive the server's loop. Use it on the loop thread only.
#include <boost/asio/awaitable.hpp>

#include <deque>

namespace orvik::core {

class AsyncMutex;

// Holds an AsyncMutex until destroyed or unlocked.
class [[nodiscard]] AsyncLock {
 public:
  AsyncLock() = default;
  AsyncLock(AsyncLock&& other) noexcept;
  AsyncLock& operator=(AsyncLock&& other) noexcept;
  ~AsyncLock();

  void unlock();
  bool owns_lock() const { return mutex_ != nullptr; }

 private:
  friend class AsyncMutex;
  explicit AsyncLock(AsyncMutex* mutex) : mutex_(mutex) {}
  AsyncMutex* mutex_ = nullptr;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits until the mutex is free. The wait is not cancellable.
  boost::asio::awaitable<AsyncLock> lock();
  // The lock when the mutex is free now; an empty lock otherwise.
  AsyncLock try_lock();
  bool is_locked() const { return locked_; }

  struct Waiter;

 private:
  friend class AsyncLock;
  friend struct Waiter;
  void unlock();

  bool locked_ = false;
  std::deque<Waiter*> waiters_;  // each lives in its waiting coroutine's frame
};

}  // namespace orvik::core
