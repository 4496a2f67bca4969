#include "agent/program_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <system_error>

namespace {

using namespace orvik::agent;
using namespace std::chrono_literals;

ProgramOutcome shell(const std::string& script, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  return run_program({"/bin/sh", "-c", script}, limit);
}

TEST(RunProgram, KeepsBothOutputsAndTheExitStatus) {
  struct Case {
    const char* script;
    std::optional<std::chrono::milliseconds> limit;
    int status;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; printf 'last'", std::nullopt, 0, "out\nlast\n", "err\n"},
      {"echo 'reason' >&2; exit 7", std::nullopt, 7, "", "reason\n"},
      {"kill -TERM $$", std::nullopt, -15, "", ""},
      // Well within its limit: not stopped.
      {"echo done", 60s, 0, "done\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto outcome = shell(c.script, c.limit);
    EXPECT_EQ(outcome.exit_status, c.status);
    EXPECT_EQ(outcome.standard_output, c.output);
    EXPECT_EQ(outcome.standard_error, c.error);
    EXPECT_FALSE(outcome.timed_out);
  }
}

// True once the process has ended (gone, or a zombie left for its new parent).
bool has_ended(const std::string& pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.find(") ");
    if (state != std::string::npos && line[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(RunProgram, AProgramOverItsLimitIsKilledWithWhatItStarted) {
  // The sleep stands for a script runner's interpreter. It does not hold the
  // output open, so only a kill of the whole group ends it.
  const auto outcome = shell("sleep 60 > /dev/null 2>&1 & echo $!; wait", 300ms);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_status, -9);
  const std::string sleeper = outcome.standard_output.substr(0, outcome.standard_output.find('\n'));
  ASSERT_FALSE(sleeper.empty());
  EXPECT_TRUE(has_ended(sleeper));
}

TEST(RunProgram, AProgramThatCannotStartThrows) {
  EXPECT_THROW(run_program({"/nonexistent/program"}), std::system_error);
}

}  // namespace
