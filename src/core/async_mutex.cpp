#include "core/async_mutex.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace orvik::core {

namespace asio = boost::asio;

// A coroutine waiting for the mutex. unlock() hands the lock over by sending
// into its one-slot channel; a waiter destroyed before that (its loop torn
// down) takes itself out of the queue.
struct AsyncMutex::Waiter {
  Waiter(AsyncMutex& owner, const asio::any_io_executor& executor) : mutex(owner), wake(executor, 1) {
    mutex.waiters_.push_back(this);
  }
  ~Waiter() { std::erase(mutex.waiters_, this); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  AsyncMutex& mutex;
  asio::experimental::channel<void(boost::system::error_code)> wake;
};

AsyncLock::AsyncLock(AsyncLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

AsyncLock::~AsyncLock() { unlock(); }

void AsyncLock::unlock() {
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
}

asio::awaitable<AsyncLock> AsyncMutex::lock() {
  if (!locked_) {
    locked_ = true;
    co_return AsyncLock(this);
  }
  Waiter waiter(*this, co_await asio::this_coro::executor);
  // Cancelling this receive would break the channel and lose the hand-over.
  co_await waiter.wake.async_receive(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  co_return AsyncLock(this);
}

AsyncLock AsyncMutex::try_lock() {
  if (locked_) return AsyncLock();
  locked_ = true;
  return AsyncLock(this);
}

void AsyncMutex::unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // The mutex stays locked and passes to the first waiter, so no newcomer
  // can take it between the hand-over and the waiter's resumption.
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->wake.try_send(boost::system::error_code{});
}

}  // namespace orvik::core
