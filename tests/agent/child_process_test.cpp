#include "agent/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <system_error>

#include "support/coroutine_loop_for_tests.h"
#include "support/scoped_environment.h"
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

// The environment a child started with `extra` sees, one entry a line.
std::string child_environment(const std::vector<std::string>& extra) {
  std::string output;
  auto read_env = [&]() -> asio::awaitable<void> {
    ChildOptions options;
    options.argv = {"/usr/bin/env"};
    options.environment = extra;
    ChildProcess child(co_await asio::this_coro::executor, options);
    while (auto line = co_await child.read_line()) output += *line + "\n";
    EXPECT_EQ(co_await child.wait_exit(), 0);
  };
  orvik::testing::run_on_loop(read_env());
  return output;
}

TEST_F(ChildProcessTest, LaunchTokensReachOnlyAChildThatIsGivenOne) {
  using orvik::testing::ScopedEnvironment;
  const ScopedEnvironment operator_token("WORKFLOW_OPERATOR_API_TOKEN", "inherited-operator-secret");
  const ScopedEnvironment builder_token("WORKFLOW_BUILDER_API_TOKEN", "inherited-builder-secret");
  const ScopedEnvironment other("ORVIK_TEST_INHERITED", "kept");
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"any child", {}, {"ORVIK_TEST_INHERITED=kept\n"}, {"_API_TOKEN="}},
      {"an agent turn",
       {"WORKFLOW_OPERATOR_API_TOKEN=given", "ORVIK_TEST_INHERITED=replaced"},
       {"WORKFLOW_OPERATOR_API_TOKEN=given\n", "ORVIK_TEST_INHERITED=replaced\n"},
       {"inherited-operator-secret", "inherited-builder-secret", "=kept"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string environment = child_environment(test.extra);
    for (const auto& text : test.present) {
      EXPECT_NE(environment.find(text), std::string::npos) << text << " in\n" << environment;
    }
    for (const auto& text : test.absent) {
      EXPECT_EQ(environment.find(text), std::string::npos) << text << " in\n" << environment;
    }
  }
}

}  // namespace
