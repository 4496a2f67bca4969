/*
 * Checks how requests are let in by an access token: making and comparing tokens, finding them in
 * cookies and the Authorization header, and the guard's decision. The small helpers are tested
 * first, then AccessGuard as a whole with requests built in memory, so no server runs. The guard
 * returns nothing when a request may go on and a finished response otherwise, either a 401 or a
 * 303 that moves a token from the address into a cookie. The tables write "goes on" as status 0.
 */
#include "http/access_token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace orvik::http;

// Parentheses matter here: they make 64 copies of 'a', whereas braces would make a string of two
// characters. The length matches that of a fresh token.
const std::string TOKEN(64, 'a');

// Fills in a request the way the guard needs it, with the target already parsed into its parts. A
// bad target is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value.
Request request_for(Method method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request request;
  request.method = method;
  request.method_text = std::string(method_name(method));
  request.target = std::move(target);
  EXPECT_TRUE(parse_target(request)) << request.target;
  for (auto& [name, value] : headers) request.headers.add(name, value);
  return request;
}

// 64 hex digits stand for 32 bytes. The set drops duplicates, so its size reaches 20 only if no
// two rounds gave the same token.
TEST(AccessToken, FreshTokensAre64HexDigitsAndDiffer) {
  std::set<std::string> seen;
  for (int round = 0; round < 20; ++round) {
    const std::string token = make_access_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(AccessToken, ComparisonNeedsTheWholeTokenExactly) {
  struct Case {
    const char* name;
    std::string expected;
    std::string given;
    bool equal;
  };
  // The differences are placed at the first digit, at the last digit and in the length, so a
  // comparison that looks at only part of the token fails one of them. Two empty strings are not
  // equal either: a token that was never set must not match a request that gives none.
  const Case cases[] = {
      {"same", TOKEN, TOKEN, true},
      {"last digit differs", TOKEN, TOKEN.substr(0, 63) + "b", false},
      {"first digit differs", TOKEN, "b" + TOKEN.substr(1), false},
      {"a prefix", TOKEN, TOKEN.substr(0, 32), false},
      {"longer", TOKEN, TOKEN + "a", false},
      {"empty given", TOKEN, "", false},
      {"both empty", "", "", false},
      {"case differs", "abc", "ABC", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(tokens_equal(test.expected, test.given), test.equal);
  }
}

TEST(AccessToken, CookieAndBearerAreFoundWhereverTheyStand) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> cookie;
    std::optional<std::string> bearer;
  };
  // Header names and the Bearer scheme match in any case, but the cookie name has to match as a
  // whole: orvik_token_old and xorvik_token are other cookies. Spaces around a cookie and quotes
  // around its value are removed. The scheme counts only when a space and a credential follow it,
  // so both "Bearer" and "Bearert2" give nothing.
  const Case cases[] = {
      {"none", {}, std::nullopt, std::nullopt},
      {"alone", {{"Cookie", "orvik_token=t1"}, {"Authorization", "Bearer t2"}}, "t1", "t2"},
      {"among others", {{"cookie", "a=1; orvik_token=t1 ; b=2"}}, "t1", std::nullopt},
      {"in a second Cookie field", {{"Cookie", "a=1"}, {"Cookie", "orvik_token=t1"}}, "t1", std::nullopt},
      {"quoted", {{"Cookie", "orvik_token=\"t1\""}}, "t1", std::nullopt},
      {"a longer name is another cookie", {{"Cookie", "orvik_token_old=t0; xorvik_token=t9"}}, std::nullopt,
       std::nullopt},
      {"scheme in any case", {{"authorization", "bEaReR t2"}}, std::nullopt, "t2"},
      {"another scheme", {{"Authorization", "Basic dDp0"}}, std::nullopt, std::nullopt},
      {"scheme without credentials", {{"Authorization", "Bearer"}}, std::nullopt, std::nullopt},
      {"scheme glued to credentials", {{"Authorization", "Bearert2"}}, std::nullopt, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Headers headers;
    for (const auto& [name, value] : test.headers) headers.add(name, value);
    EXPECT_EQ(cookie_value(headers, "orvik_token"), test.cookie);
    EXPECT_EQ(bearer_token(headers), test.bearer);
  }
}

TEST(AccessToken, TheRedirectTargetKeepsEveryOtherQueryMemberAsSent) {
  // Names are decoded before they are compared, so %74oken is token, while what stays keeps its
  // spelling, as in y=%20z. Repeated tokens all go and so do empty members, and the question mark
  // disappears with the last member: "/?&token=s&" becomes "/".
  const std::pair<const char*, const char*> cases[] = {
      {"/?token=s", "/"},
      {"/", "/"},
      {"/a/b?x=1&token=s&y=%20z", "/a/b?x=1&y=%20z"},
      {"/?token=s&token=t", "/"},
      {"/?%74oken=s&tokens=1&x", "/?tokens=1&x"},
      {"/?token", "/"},
      {"/?&token=s&", "/"},
  };
  for (const auto& [target, kept] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(target_without_token(target), kept);
  }
}

TEST(AccessGuard, AnswersWhatEachRequestDeserves) {
  // The exemption names a method and a path together, so it opens GET /api/health and not the
  // whole path.
  const AccessGuard guard({TOKEN, "orvik_token", {{Method::Get, "/api/health"}}});
  const std::string cookie = "orvik_token=" + TOKEN;
  const std::string bearer = "Bearer " + TOKEN;
  struct Case {
    const char* name;
    Request request;
    // Whether the router knows the request. The guard needs it for routes outside /api, which it
    // could not tell from pages by their path.
    bool matches_route;
    int status;  // 0: goes on
  };
  // A token is required when the decoded path lies under /api, known route or not, or when another
  // route matches, as with /hooks/x. The encoded /%61pi is the same as /api. One right credential
  // is enough, even beside a wrong one. In the query a token counts only for a GET of a page,
  // where it gives a 303; a wrong one there is ignored and the page is served.
  const Case cases[] = {
      {"api without token", request_for(Method::Get, "/api/projects"), true, 401},
      {"api with cookie", request_for(Method::Get, "/api/projects", {{"Cookie", cookie}}), true, 0},
      {"api with bearer", request_for(Method::Post, "/api/projects", {{"Authorization", bearer}}), true, 0},
      {"api with wrong cookie", request_for(Method::Get, "/api/projects", {{"Cookie", "orvik_token=x"}}), true, 401},
      {"api with the other app's cookie",
       request_for(Method::Get, "/api/projects", {{"Cookie", "orvik_builder_token=" + TOKEN}}), true, 401},
      {"wrong bearer beside right cookie",
       request_for(Method::Get, "/api/projects", {{"Cookie", cookie}, {"Authorization", "Bearer x"}}), true, 0},
      {"api token in the query is no credential", request_for(Method::Get, "/api/projects?token=" + TOKEN), true,
       401},
      {"unknown api path", request_for(Method::Get, "/api/nothing-here"), false, 401},
      {"api path spelt encoded", request_for(Method::Get, "/%61pi/projects"), false, 401},
      {"exempt route", request_for(Method::Get, "/api/health"), true, 0},
      {"exempt route by HEAD", request_for(Method::Head, "/api/health"), true, 0},
      {"exempt path, other method", request_for(Method::Post, "/api/health"), true, 401},
      {"preflight", request_for(Method::Options, "/api/projects"), true, 0},
      {"a route outside /api", request_for(Method::Get, "/hooks/x"), true, 401},
      {"page", request_for(Method::Get, "/index.html"), false, 0},
      {"page with token", request_for(Method::Get, "/?token=" + TOKEN), false, 303},
      {"page with wrong token", request_for(Method::Get, "/?token=nope"), false, 0},
      {"page POST with token", request_for(Method::Post, "/?token=" + TOKEN), false, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto answer = guard.check(test.request, test.matches_route);
    EXPECT_EQ(answer ? answer->status : 0, test.status);
    // The same text is expected in every refused case, so the reply does not tell an absent token
    // from a wrong one.
    if (answer && answer->status == 401) {
      EXPECT_EQ(answer->body, R"({"detail": "Missing or wrong access token"})");
    }
  }
}

// A scoped credential opens its one method and path, and only while its
// check accepts the value; it never stands in for the token elsewhere.
TEST(AccessGuard, AScopedCredentialOpensItsOneRouteOnly) {
  // The policy still has its ordinary token, so the guard is active and the scoped value is tested
  // as an addition to it.
  AccessPolicy policy{TOKEN, "orvik_token", {}};
  policy.scoped.push_back(
      {Method::Post, "/api/ask", "X-Run", [](std::string_view value) { return value == "live"; }});
  const AccessGuard guard(policy);
  struct Case {
    const char* name;
    Request request;
    int status;
  };
  // Header, method, path and value must all fit. The path is compared whole, so /api/ask/more
  // stays closed, and the accepted value is worth nothing when sent as a bearer.
  const Case cases[] = {
      {"its route", request_for(Method::Post, "/api/ask", {{"X-Run", "live"}}), 0},
      {"a value it refuses", request_for(Method::Post, "/api/ask", {{"X-Run", "ended"}}), 401},
      {"an empty value", request_for(Method::Post, "/api/ask", {{"X-Run", ""}}), 401},
      {"another method", request_for(Method::Get, "/api/ask", {{"X-Run", "live"}}), 401},
      {"another route", request_for(Method::Post, "/api/answer", {{"X-Run", "live"}}), 401},
      {"a longer path", request_for(Method::Post, "/api/ask/more", {{"X-Run", "live"}}), 401},
      {"as a bearer", request_for(Method::Post, "/api/ask", {{"Authorization", "Bearer live"}}),
       401},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // All requests are declared to match a route, so a refusal cannot be lost by the guard
    // treating the path as a page.
    const auto answer = guard.check(test.request, true);
    EXPECT_EQ(answer ? answer->status : 0, test.status);
  }
}

TEST(AccessGuard, TheRedirectHandsOverTheCookieForTheSessionOnly) {
  const AccessGuard guard({TOKEN, "orvik_token", {}});
  const auto answer = guard.check(request_for(Method::Get, "/projects/?view=list&token=" + TOKEN), false);
  // The lines below dereference the answer, so the test has to end here if there is none.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  EXPECT_EQ(answer->headers.get("Location"), "/projects/?view=list");
  // There is no Expires or Max-Age, and a browser drops such a cookie when its session ends.
  // HttpOnly keeps it from page scripts, and Path=/ makes it go along with requests for /api
  // although it was set under /projects/.
  EXPECT_EQ(answer->headers.get("Set-Cookie"), "orvik_token=" + TOKEN + "; HttpOnly; SameSite=Strict; Path=/");
}

// A guard built without a policy lets an API call through. The second request carries an empty
// token, which must not be taken as a match that leads to a redirect.
TEST(AccessGuard, WithoutATokenNothingIsChecked) {
  const AccessGuard guard;
  EXPECT_FALSE(guard.check(request_for(Method::Post, "/api/projects"), true));
  EXPECT_FALSE(guard.check(request_for(Method::Get, "/?token="), false));
}

}  // namespace
