#pragma once
// One child process run to its end on the calling thread under a time limit:
// a private loop starts it and runs the caller's reader, which collects the
// output and the exit status; when the limit passes first, the child's whole
// process group is killed, which closes the pipes a grandchild would hold
// open, so the reads end and the child is reaped. Whatever goes wrong,
// nothing the program started outlives the call. Blocks.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "agent/child_process.h"

namespace orvik::agent {

struct LimitedRunOutcome {
  bool timed_out = false;
  // Why the program gave no result otherwise: it could not be started, or
  // the reader failed (its exception's text).
  std::optional<std::string> failure;
};

using ChildReader = std::function<boost::asio::awaitable<void>(ChildProcess&)>;

// `options` should give the child a process group of its own, so a kill
// reaches everything it started.
LimitedRunOutcome run_with_limit(const ChildOptions& options, std::chrono::milliseconds limit,
                                 const ChildReader& read);

}  // namespace orvik::agent
