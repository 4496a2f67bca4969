#include "agent/program_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/fake_programs.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvik::agent::run_program;
using orvik::core::ProgramOutcome;
using orvik::testing::read_file;
using orvik::testing::write_program;

class ProgramRunnerTest : public orvik::testing::TempDirTest {};

TEST_F(ProgramRunnerTest, ReportsOutputExitStatusAndStartFailures) {
  struct Case {
    const char* name;
    std::string script;  // empty: no program at all
    std::vector<std::string> arguments;
    std::optional<std::string> failure_start;
    int exit_status;
    std::string standard_output;
    std::string standard_error;
  };
  const std::vector<Case> cases{
      {"version", std::string(orvik::testing::PRINTS_VERSION), {"--version"}, std::nullopt, 0,
       "2.1.0 (Claude Code)", ""},
      {"arguments", "echo \"$1|$2\"\necho second\n", {"a b", "c"}, std::nullopt, 0, "a b|c\nsecond", ""},
      {"failing", std::string(orvik::testing::EXITS_WITH_BOOM), {}, std::nullopt, 1, "", "boom\n"},
      {"killed", "kill -9 $$\n", {}, std::nullopt, -9, "", ""},
      {"missing", "", {}, "cannot start '", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = root() / c.name;
    if (!c.script.empty()) write_program(program, c.script);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());

    const ProgramOutcome outcome = run_program({argv, 10s});
    if (c.failure_start) {
      ASSERT_TRUE(outcome.failure);
      EXPECT_EQ(outcome.failure->rfind(*c.failure_start, 0), 0u) << *outcome.failure;
      continue;
    }
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    EXPECT_EQ(outcome.standard_output, c.standard_output);
    EXPECT_EQ(outcome.standard_error, c.standard_error);
  }
}

// Launchers, the Word export and the version probes all run this way.
TEST_F(ProgramRunnerTest, ProgramsNeverInheritALaunchToken) {
  const orvik::testing::ScopedEnvironment operator_token("WORKFLOW_OPERATOR_API_TOKEN", "operator-secret");
  const orvik::testing::ScopedEnvironment builder_token("WORKFLOW_BUILDER_API_TOKEN", "builder-secret");
  const fs::path program = root() / "print-env";
  write_program(program, "env\n");
  const ProgramOutcome outcome = run_program({{program.string()}, 10s});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;
  EXPECT_NE(outcome.standard_output.find("PATH="), std::string::npos) << outcome.standard_output;
  EXPECT_EQ(outcome.standard_output.find("secret"), std::string::npos) << outcome.standard_output;
}

TEST_F(ProgramRunnerTest, AProgramThatOverrunsIsKilledWithItsChildrenAndReaped) {
  const fs::path program = write_program(root() / "hangs", orvik::testing::HANGS);

  // Long enough for the script to note its process ids on a busy machine.
  const ProgramOutcome outcome = run_program({{program.string()}, 2s});
  EXPECT_EQ(outcome.failure, "timed out after 2 seconds");

  const int script = std::stoi(read_file(root() / "hangs.pid"));
  const int sleeper = std::stoi(read_file(root() / "hangs.child.pid"));
  // The script was our child: reaped, so no zombie of ours is left behind.
  EXPECT_FALSE(orvik::testing::process_exists(script));
  // Its own child went with it instead of keeping the output pipe open. The
  // kill reaches it at once, but the kernel may take a moment to end it.
  EXPECT_TRUE(orvik::testing::process_ends(sleeper));
}

}  // namespace
