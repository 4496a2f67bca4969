#pragma once
// Work shared between the calling thread and, where it pays, one more: each
// thread runs the same `work`, which takes its own runs of what is left (an
// atomic cursor, say) until none are.
#include <functional>

namespace orvik::core {

// Runs `work` here and, when `share` holds and the machine has a second core,
// on a second thread beside it; without a thread to be had this one does it
// all. Returns once both have ended; a failure on either is thrown here then.
void run_on_two_threads(bool share, const std::function<void()>& work);

}  // namespace orvik::core
