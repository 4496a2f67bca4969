#include "agent/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <system_error>

#include "support/coroutine_loop_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
using namespace orvik::agent;

pid_t test_process = 0;
std::string exit_handler_marker;

// Runs in whichever process calls exit(); a forked child must never do so.
void mark_foreign_exit() {
  if (::getpid() != test_process)
    orvik::testing::write_file(exit_handler_marker, "child ran exit handlers");
}

class ChildProcessTest : public orvik::testing::TempDirTest {};

TEST_F(ChildProcessTest, FailedExecDoesNotRunTheParentsExitHandlersInTheChild) {
  test_process = ::getpid();
  exit_handler_marker = (root() / "marker").string();
  std::atexit(mark_foreign_exit);

  auto start_missing = [&]() -> asio::awaitable<void> {
    ChildOptions options;
    options.argv = {(root() / "missing").string()};
    options.working_dir = root();
    EXPECT_THROW(ChildProcess(co_await asio::this_coro::executor, options), std::system_error);
  };
  orvik::testing::run_on_loop(start_missing());
  EXPECT_FALSE(std::filesystem::exists(exit_handler_marker));
}

}  // namespace
