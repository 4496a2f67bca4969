/*
 * Runs the callable on the calling thread and perhaps a helper, joining the helper before any
 * exception leaves.
 */
#include "core/two_threads.h"

#include <exception>
#include <system_error>
#include <thread>

namespace orvik::core {

void run_on_two_threads(bool share, const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread second;
  if (share && std::thread::hardware_concurrency() > 1) {
    try {
      second = std::thread([&] {
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: this one does it all.
    }
  }
  try {
    work();
  } catch (...) {
    // The helper refers to this frame's locals, and destroying a joinable std::thread would
    // terminate the program.
    if (second.joinable()) second.join();
    throw;
  }
  if (second.joinable()) second.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace orvik::core
