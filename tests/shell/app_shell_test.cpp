/*
 * Drives the shell's start-up without opening a window: it is given an application that fails to
 * serve, and the exit status, the launch data that application received and the text on standard
 * error are compared. Scoped environment variables choose the launch mode of each run. The
 * remaining tests call the socket and access-token functions directly, with no application
 * involved.
 */
#include "shell/app_shell.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <system_error>

#include "core/errors.h"
#include "support/caught_error.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::shell::Launch;
using orvik::shell::ServedApp;
using orvik::shell::ShellSettings;
using orvik::testing::ScopedEnvironment;

// The variable names belong to these tests alone, so settings of the surrounding session do not
// leak in. Port 0 asks the system for a free port, and the two folder names must not exist where
// the shell looks, because the cases without a front end expect no folder.
ShellSettings test_settings() {
  ShellSettings settings;
  settings.title = "Test App";
  settings.frontend_url_env = "ORVIK_TEST_FRONTEND_URL";
  settings.api_port_env = "ORVIK_TEST_API_PORT";
  settings.default_dev_port = 0;
  settings.frontend_dist_env = "ORVIK_TEST_FRONTEND_DIST";
  settings.headless_env = "ORVIK_TEST_HEADLESS";
  settings.log_level_env = "ORVIK_TEST_LOG_LEVEL";
  settings.server_thread_name = "test-api";
  settings.shipped_frontend_folder = "no_such_frontend_dist";
  settings.checkout_frontend_folder = fs::path("no") / "such" / "dist";
  return settings;
}

// Standard error of the calling code, kept while in scope.
class CapturedErrors {
 public:
  // text_ must stay declared before previous_: members are initialised in declaration order, and
  // this initialiser already hands out the buffer of text_.
  CapturedErrors() : previous_(std::cerr.rdbuf(text_.rdbuf())) {}
  // Runs before text_ is destroyed, so std::cerr is not left with a dead buffer.
  ~CapturedErrors() { std::cerr.rdbuf(previous_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* previous_;
};

// An application whose start-up sequence fails: the shell must report it and
// never open a window (a display is claimed, so none would be headless).
struct FailingApp {
  std::optional<Launch> seen;

  // Records the launch first; the error comes only when the returned start function is called, so
  // seen is filled although the start-up fails.
  ServedApp operator()(const Launch& launch) {
    seen = launch;
    return ServedApp{[](orvik::shell::BoundSocket, std::function<void()>) {
                       throw orvik::core::Error("the settings file is damaged");
                     },
                     [] {}};
  }
};

class AppShellTest : public orvik::testing::TempDirTest {
 protected:
  ScopedEnvironment display_{"DISPLAY", ":99"};
  ScopedEnvironment headless_{"ORVIK_TEST_HEADLESS", std::nullopt};
};

TEST_F(AppShellTest, AFailedStartUpEndsWithItsReasonAndTheApplicationSeesWhereItRuns) {
  fs::create_directories(root() / "dist");
  struct Case {
    const char* name;
    std::optional<std::string> frontend_url;
    std::optional<std::string> frontend_dist;
    std::optional<fs::path> expected_dist;
  };
  // A front-end folder that does not exist is expected to count as none, not as an error of its
  // own.
  const Case cases[] = {
      {"free port, no front end", std::nullopt, std::nullopt, std::nullopt},
      {"development mode", "http://localhost:5999/", std::nullopt, std::nullopt},
      {"a front-end folder", std::nullopt, (root() / "dist").string(), root() / "dist"},
      {"a missing front-end folder", std::nullopt, (root() / "missing").string(), std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ScopedEnvironment url("ORVIK_TEST_FRONTEND_URL", test.frontend_url);
    ScopedEnvironment dist("ORVIK_TEST_FRONTEND_DIST", test.frontend_dist);
    ScopedEnvironment port("ORVIK_TEST_API_PORT", std::nullopt);
    FailingApp app;
    CapturedErrors errors;
    // Through std::ref the call reaches this very object; a copy would fill its own seen instead.
    EXPECT_EQ(orvik::shell::run_app_shell(test_settings(), std::ref(app)), 1);

    // Ends the test if the application was not called, since the lines below dereference seen.
    ASSERT_TRUE(app.seen);
    EXPECT_NE(app.seen->port, 0);
    EXPECT_EQ(app.seen->api_url, "http://127.0.0.1:" + std::to_string(app.seen->port));
    EXPECT_EQ(app.seen->development_frontend_url, test.frontend_url);
    EXPECT_EQ(app.seen->frontend_dist, test.expected_dist);
    // Compared as a whole, so the title, the address and the cause must come in this order with
    // nothing else on standard error.
    EXPECT_EQ(errors.text(), "Test App could not start: The HTTP server did not start on 127.0.0.1:" +
                                 std::to_string(app.seen->port) + ": the settings file is damaged\n");
  }
}

TEST_F(AppShellTest, ThePortIsBoundBeforeTheApplicationIsBuilt) {
  // A development port that is taken fails before the application exists.
  const auto held = orvik::shell::bind_loopback_socket(0);
  ScopedEnvironment url("ORVIK_TEST_FRONTEND_URL", "http://localhost:5999/");
  // On Linux, sockets with SO_REUSEADDR may share a bound port until one of them listens; the
  // listen call below makes the port taken whatever options the shell's own socket uses.
  ScopedEnvironment port("ORVIK_TEST_API_PORT", std::to_string(held.port));
  ::listen(held.native_handle, 1);
  FailingApp app;
  CapturedErrors errors;
  EXPECT_EQ(orvik::shell::run_app_shell(test_settings(), std::ref(app)), 1);
  EXPECT_FALSE(app.seen);
  EXPECT_NE(errors.text().find("Test App could not start: cannot bind 127.0.0.1:" + std::to_string(held.port)),
            std::string::npos)
      << errors.text();
  ::close(held.native_handle);
}

// A bound socket that does not listen refuses connections. After listen the kernel completes the
// handshake from the backlog, so the second attempt succeeds although nothing here calls accept.
TEST_F(AppShellTest, AConnectionAttemptSucceedsOnlyWhileSomeoneListens) {
  const auto bound = orvik::shell::bind_loopback_socket(0);
  EXPECT_FALSE(orvik::shell::accepts_connections(bound.port, std::chrono::milliseconds(500)));
  ::listen(bound.native_handle, 1);
  EXPECT_TRUE(orvik::shell::accepts_connections(bound.port, std::chrono::milliseconds(500)));
  ::close(bound.native_handle);
}

}  // namespace

namespace {

TEST(AccessAddress, TheTokenJoinsTheQueryBeforeAnyFragment) {
  // An address without a path gains "/" first. The separator is "?" without a query, "&" after a
  // filled one and nothing after a bare "?". With "/#/projects" the token goes before "#", since a
  // browser does not send the fragment to the server.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8765", "http://127.0.0.1:8765/?token=t0"},
      {"http://localhost:5173/", "http://localhost:5173/?token=t0"},
      {"http://localhost:5173/app", "http://localhost:5173/app?token=t0"},
      {"http://localhost:5173/?lang=de", "http://localhost:5173/?lang=de&token=t0"},
      {"http://localhost:5173/?", "http://localhost:5173/?token=t0"},
      {"http://localhost:5173/#/projects", "http://localhost:5173/?token=t0#/projects"},
  };
  for (const auto& [address, expected] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(orvik::shell::address_with_token(address, "t0"), expected);
  }
}

TEST(AccessAddress, AFixedTokenIsTakenOutOfTheEnvironmentAndAMissingOneMadeFresh) {
  const std::string variable = "ORVIK_TEST_API_TOKEN";
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> token;  // none: a fresh one
  };
  const Case cases[] = {
      {"fixed", "fixed-token_1.2~", "fixed-token_1.2~"},
      {"empty", "", std::nullopt},
      {"unset", std::nullopt, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Set anew in each round, because take_access_token removes the variable it reads.
    const ScopedEnvironment environment(variable, test.value);
    const std::string token = orvik::shell::take_access_token(variable);
    if (test.token) {
      EXPECT_EQ(token, *test.token);
    } else {
      EXPECT_EQ(token.size(), 64u);
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
      // The variable is already gone, so this second call makes another fresh token, which must
      // differ.
      EXPECT_NE(token, orvik::shell::take_access_token(variable));
    }
    // No child can inherit it any more.
    EXPECT_EQ(std::getenv(variable.c_str()), nullptr);
  }
}

TEST(AccessAddress, AFixedTokenThatCannotStandInAnAddressOrCookieIsRefused) {
  // A space and ";" break a cookie value, "&" would start another query parameter, and "ä" stands
  // for letters outside ASCII, which the word "letters" in the message does not cover.
  for (const char* value : {"a b", "a;b", "a&b", "ä"}) {
    SCOPED_TRACE(value);
    const ScopedEnvironment environment("ORVIK_TEST_API_TOKEN", std::string(value));
    EXPECT_EQ(orvik::testing::error_message<orvik::core::InvalidInputError>(
                  [] { orvik::shell::take_access_token("ORVIK_TEST_API_TOKEN"); }),
              "ORVIK_TEST_API_TOKEN may hold only letters, digits, '-', '_', '.' and '~'");
  }
}

}  // namespace
