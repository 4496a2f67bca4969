/*
 * Starts real child processes and checks what the parent gets from them: the error of a failed
 * exec, the environment a child sees, and its output as lines or as raw bytes. The helpers wrap a
 * coroutine that creates the child on the running executor, reads its output and awaits its exit.
 * run_on_loop drives that coroutine, so each helper can hand a plain value to the table-driven
 * tests. The children are /bin/sh scripts and /usr/bin/env, so both must exist on the machine.
 */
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

// std::atexit takes a function without arguments, so the handler finds the process id and the
// marker path in these globals. Both must be set before a child is forked, which then inherits
// them unchanged.
pid_t test_process = 0;
std::string exit_handler_marker;

// Runs in whichever process calls exit(); a forked child must never do so.
void mark_foreign_exit() {
  // The handler also runs when the test process ends and does nothing there. In a forked copy
  // getpid() differs from the stored id, and the file gives the child away.
  if (::getpid() != test_process)
    orvik::testing::write_file(exit_handler_marker, "child ran exit handlers");
}

class ChildProcessTest : public orvik::testing::TempDirTest {};

TEST_F(ChildProcessTest, FailedExecDoesNotRunTheParentsExitHandlersInTheChild) {
  test_process = ::getpid();
  exit_handler_marker = (root() / "marker").string();
  // A registered handler cannot be withdrawn, so it stays for the rest of the test process.
  std::atexit(mark_foreign_exit);

  // The captures live in the lambda object, not in the coroutine, so the lambda must exist until
  // run_on_loop returns. The same holds for the other coroutine lambdas here.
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
    // Separates a failed `env` from one that ran and merely lacks an entry.
    EXPECT_EQ(co_await child.wait_exit(), 0);
  };
  orvik::testing::run_on_loop(read_env());
  return output;
}

TEST_F(ChildProcessTest, LaunchTokensReachOnlyAChildThatIsGivenOne) {
  using orvik::testing::ScopedEnvironment;
  // While the cases run, the parent's environment holds both tokens and one ordinary variable.
  // Their values differ from those in `extra`, so the output shows where an entry came from.
  const ScopedEnvironment operator_token("WORKFLOW_OPERATOR_API_TOKEN", "inherited-operator-secret");
  const ScopedEnvironment builder_token("WORKFLOW_BUILDER_API_TOKEN", "inherited-builder-secret");
  const ScopedEnvironment other("ORVIK_TEST_INHERITED", "kept");
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // With nothing extra, the ordinary variable is inherited and no name ending in `_API_TOKEN` gets
  // through. In the second case the given token arrives with its given value while the builder
  // token is still held back. The absent `=kept` shows that an extra entry replaces the inherited
  // one instead of standing beside it.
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

namespace {

struct Lines {
  std::vector<std::string> lines;
  std::string error;  // what() of the error that stopped the reading
};

// The lines of a shell script's output, read line by line, or (when
// `take_buffered`) each taken from what is already read wherever it can be.
Lines read_lines(const std::string& script, std::size_t max_line_bytes, bool take_buffered) {
  Lines read;
  auto reading = [&]() -> asio::awaitable<void> {
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.max_line_bytes = max_line_bytes;
    ChildProcess child(co_await asio::this_coro::executor, options);
    try {
      for (;;) {
        if (take_buffered) {
          // The line is copied into the result before skip_buffered_line drops it from the reader.
          // With no line ready, the loop falls through to read_line, which waits for more output.
          if (const auto line = child.buffered_line()) {
            read.lines.emplace_back(*line);
            child.skip_buffered_line();
            continue;
          }
        }
        const auto line = co_await child.read_line();
        if (!line) break;
        read.lines.push_back(*line);
      }
    } catch (const std::exception& error) {
      // An error ends the reading but not the coroutine: the lines read so far are kept and the
      // child's exit is still awaited.
      read.error = error.what();
    }
    co_await child.wait_exit();
  };
  orvik::testing::run_on_loop(reading());
  return read;
}

}  // namespace

// Lines taken from what is already read are the lines read_line gives, in
// the same order, however the output falls into reads; a line too long for
// the reader is never taken that way, so it fails as it always did.
TEST_F(ChildProcessTest, BufferedLinesAreTheLinesReadLineGives) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t max_line_bytes;
  };
  // The sleeps split the output so that "two" arrives as "tw" and "o", and "three" as "thr" and
  // "ee"; an empty line and a last line without a newline are in there too. The line of 1048576
  // bytes fits its bound of 2097152, whereas 5000 bytes exceed 4096, so that case compares the
  // error text as well.
  const Case cases[] = {
      {"many lines in one read", "i=0; while [ $i -lt 2000 ]; do echo \"line $i\"; i=$((i+1)); done", 1024},
      {"a line cut across reads", "printf 'one\\ntw'; sleep 0.05; printf 'o\\n\\nthr'; sleep 0.05; printf 'ee\\nfour'",
       1024},
      {"a long line among short ones", "echo a; head -c 1048576 /dev/zero | tr '\\0' x; echo; echo b", 2 * 1024 * 1024},
      {"a line past the bound after buffered lines", "echo a; echo b; head -c 5000 /dev/zero | tr '\\0' y; echo; echo c",
       4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines plain = read_lines(c.script, c.max_line_bytes, false);
    const Lines buffered = read_lines(c.script, c.max_line_bytes, true);
    // Two empty results would also be equal, so this makes sure that something was compared.
    EXPECT_FALSE(plain.lines.empty());
    // Comparing inside EXPECT_TRUE makes a failure print the two counts, not thousands of lines.
    EXPECT_TRUE(buffered.lines == plain.lines) << buffered.lines.size() << " lines against " << plain.lines.size();
    EXPECT_EQ(buffered.error, plain.error);
  }
}

namespace {

// Everything the child wrote, taken with read_some after `lines` lines.
std::string bytes_after_lines(const std::string& script, int lines) {
  std::string bytes;
  auto reading = [&]() -> asio::awaitable<void> {
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", script};
    ChildProcess child(co_await asio::this_coro::executor, options);
    // read_line gives the line without its newline, so it is put back. The result is dereferenced
    // unchecked: the script must print at least `lines` lines.
    for (int i = 0; i < lines; ++i) bytes += *co_await child.read_line() + "\n";
    while (auto piece = co_await child.read_some()) bytes += *piece;
    co_await child.wait_exit();
  };
  orvik::testing::run_on_loop(reading());
  return bytes;
}

TEST(ChildProcessBytes, ReadSomeGivesTheOutputByteForByteAfterAnyLinesTaken) {
  struct Case {
    const char* name;
    std::string script;
    int lines;
    std::string expected;
  };
  // The explicit length of 6 keeps the NUL and what follows it: x, CR, LF, NUL, y, LF. In the case
  // that takes one line first, whatever was read along with "one" must come out before newer
  // output. The 200000 bytes contain no newline, so read_some cannot depend on one.
  const Case cases[] = {
      {"no final newline", "printf 'a\\nb'", 0, "a\nb"},
      {"carriage returns and a NUL", "printf 'x\\r\\n\\000y\\n'", 0, std::string("x\r\n\0y\n", 6)},
      {"after a line, the buffered rest first", "printf 'one\\ntwo\\nthree'", 1, "one\ntwo\nthree"},
      {"more than one read's worth", "head -c 200000 /dev/zero | tr '\\0' z", 0,
       std::string(200000, 'z')},
      {"nothing at all", "true", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes_after_lines(c.script, c.lines), c.expected);
  }
}

}  // namespace
