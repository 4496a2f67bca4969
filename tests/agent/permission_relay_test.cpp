/*
 * Checks, inside the test process, the steps that lie between a permission call and its reply:
 * building the relay URL, posting to it, and turning a decision into the reply's JSON. The pure
 * functions are tested with tables of values, while the posting is tested against a TestRelay that
 * records the requests it receives. The tokens come from environment variables, so those tests
 * change the environment of the whole process while they run.
 */
#include "agent/permission_relay.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/errors.h"
#include "support/caught_error.h"
#include "support/fake_relay_server.h"
#include "support/scoped_environment.h"

namespace {

using namespace orvik::agent;
using orvik::core::Json;
using orvik::testing::error_message;
using orvik::testing::ScopedEnvironment;
using orvik::testing::TestRelay;

const std::string ALLOW = R"({"behavior": "allow"})";
const std::string DENIED_BY_TRANSLATOR =
    R"json({"behavior": "deny", "message": "Denied by translator (deny)"})json";

TEST(PermissionResponse, ReplyFormHasOnlyTheMembersThatAreSet) {
  EXPECT_EQ(orvik::core::dump_json_line(PermissionResponse("allow").to_json()), ALLOW);
  // Optional members are left out rather than written as null, and the order is fixed: behavior,
  // updatedInput, message.
  EXPECT_EQ(orvik::core::dump_json_line(PermissionResponse("allow", Json{{"a", 1}}, "m").to_json()),
            R"({"behavior": "allow", "updatedInput": {"a": 1}, "message": "m"})");
  // The constructor itself rejects other behaviors, so an object with a value such as "ask" never
  // exists.
  EXPECT_EQ(error_message<orvik::core::InvalidInputError>([] { PermissionResponse("ask"); }),
            "behavior must be 'allow' or 'deny', got 'ask'");
}

TEST(DecisionToResponse, AllowsOnlyTheTwoAllowances) {
  // Anything but the two allowances is denied, unknown words included, and the message quotes the
  // decision: "maybe" gives "Denied by translator (maybe)".
  const std::pair<const char*, std::string> cases[] = {
      {"allow-once", ALLOW},
      {"allow-session", ALLOW},
      {"deny", DENIED_BY_TRANSLATOR},
      {"maybe", R"json({"behavior": "deny", "message": "Denied by translator (maybe)"})json"},
  };
  for (const auto& [decision, expected] : cases) {
    SCOPED_TRACE(decision);
    EXPECT_EQ(orvik::core::dump_json_line(decision_to_response(decision).to_json()), expected);
  }
}

TEST(RelayEndpoint, JoinsTheAddressAndPathWithOneSlash) {
  // Zero, one and two trailing slashes all lead to the same URL.
  for (const char* address :
       {"http://127.0.0.1:8765", "http://127.0.0.1:8765/", "http://127.0.0.1:8765//"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(relay_endpoint(address), "http://127.0.0.1:8765/api/permissions/prompt");
  }
}

TEST(PostRelaySync, GivesUpAfterItsTimeOut) {
  TestRelay relay([](const auto&) { return TestRelay::Answer{200, "", true}; });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(post_relay_sync(relay_endpoint(relay.address()), Json::object(),
                               std::chrono::milliseconds(200)),
               RelayError);
  // The bound is far above the 200 ms limit, so a slow machine passes but a call that ignores its
  // limit does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The permission server names its run and nothing more: even a launch token
// that somehow reached its environment stays home.
TEST(PostRelaySync, CarriesOnlyTheRunTokenOfItsEnvironment) {
  TestRelay relay([](const auto&) { return TestRelay::Answer{200, R"({"decision": "deny"})"}; });
  struct Case {
    const char* name;
    std::optional<std::string> run;
    std::string header;
  };
  const Case cases[] = {
      {"a run token", "abc123", "abc123"},
      {"an empty one", "", ""},
      {"none", std::nullopt, ""},
  };
  // Declared outside the loop so that it is set during every case, while the run token changes
  // with each one.
  const ScopedEnvironment launch_token(std::string(TOKEN_ENV_VAR), "launch-secret");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ScopedEnvironment run(std::string(RUN_TOKEN_ENV_VAR), test.run);
    post_relay_sync(relay_endpoint(relay.address()), Json::object());
    // Stops the test here if nothing arrived, since back() on an empty list is undefined. The list
    // grows from case to case, so the newest request is the last one.
    ASSERT_FALSE(relay.requests().empty());
    EXPECT_EQ(relay.requests().back().run, test.header);
    EXPECT_EQ(relay.requests().back().authorization, "");
  }
}

}  // namespace
