/*
 * Checks how declared JSON bodies are validated before a handler sees them, mostly through a
 * running server and real HTTP requests. One schema with many field kinds is attached to a route
 * whose handler sends back the body it received, so a reply shows either the validation errors or
 * the accepted body with its defaults. Broken rules and malformed JSON give 422, input beyond the
 * parser's limits 400, and a wrong content type 415. The last tests skip the server and compare
 * the field's own pattern matching with std::regex.
 */
#include "http/body_schema.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/router.h"
#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::core::Json;
using orvik::http::BodySchema;
using orvik::http::Field;
using orvik::http::FieldError;
using orvik::http::Request;
using orvik::http::Response;
using orvik::http::Router;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::RunningServer;

// Reads the value as a string without checking its type, so it relies on the string check having
// passed first. An empty text would fail here too, but min_length comes before it and its error is
// the only one reported. The returned text reaches the client behind "Value error, ".
std::optional<std::string> has_non_whitespace(const Json& value) {
  const auto& text = value.get_ref<const std::string&>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "body must contain non-whitespace text";
  return std::nullopt;
}

// Used on a nullable field. A null stage is accepted and must not get here, because a null cannot
// be read as a string.
std::optional<std::string> has_no_backticks_or_newlines(const Json& value) {
  const auto& text = value.get_ref<const std::string&>();
  if (text.find_first_of("`\r\n") != std::string::npos) return "must not contain backticks or newlines";
  return std::nullopt;
}

// Only body is required. A field with a value in optional() gets that value when it is left out,
// and owner, which has none, reaches the handler as null. Errors are reported in the order in
// which the fields are declared, so moving a field changes the expected lists below.
BodySchema comment_body() {
  return BodySchema()
      .field("body", Field::string().min_length(1).max_length(4000).check(has_non_whitespace))
      .field("stage", Field::string().nullable().max_length(200).check(has_no_backticks_or_newlines).optional())
      .field("status", Field::string().one_of({"open", "resolved"}).optional("open"))
      .field("slug", Field::string().pattern("^[A-Za-z0-9._-]+$").optional())
      .field("count", Field::integer().minimum(0).optional(0))
      .field("force", Field::boolean().optional(false))
      .field("values", Field::map_of(Field::string()).optional(Json::object()))
      .field("tags", Field::array(Field::string().min_length(1)).optional(Json::array()))
      .field("owner", Field::object(BodySchema()
                                        .field("name", Field::string())
                                        .extra(BodySchema::Extra::Forbid))
                          .nullable()
                          .optional());
}

// Returns the JSON held by the request after validation, so filled-in defaults and converted
// numbers are visible in the reply. The lambda captures nothing, so the coroutine does not depend
// on how long the lambda object lives.
orvik::http::Handler echo_body() {
  return [](Request& request) -> boost::asio::awaitable<Response> { co_return Response::json(request.json); };
}

Router routes() {
  Router router;
  router.post("/comments", comment_body(), echo_body());
  // With AsEmptyObject a request without a body is treated as {} and gets its defaults. On
  // /comments the same request is refused as "Field required".
  router.post("/overwrite",
              BodySchema().field("force", Field::boolean().optional(false)).empty_body(BodySchema::EmptyBody::AsEmptyObject),
              echo_body());
  // The handler has no error branch of its own: a parameter that is not there ends in a 422 from
  // require_query_param.
  router.get("/preview", [](Request& request) -> boost::asio::awaitable<Response> {
    co_return Response::json(Json{{"to", orvik::http::require_query_param(request, "to")}});
  });
  return router;
}

// One entry of the detail list. The location is a path from the outside in and may mix names with
// numbers: {"body", "tags", 1} is the second tag.
Json error(Json loc, std::string msg, std::string type) {
  return Json{{"loc", std::move(loc)}, {"msg", std::move(msg)}, {"type", std::move(type)}};
}

// Repeats whole pieces of text, so the two-byte é repeated 4001 times is 8002 bytes but 4001
// characters.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(BodySchema, RefusesBodiesThatBreakTheirRulesWith422Details) {
  RunningServer running(routes());
  struct Case {
    std::string body;
    std::vector<Json> detail;  // a list, however many errors: `Json x = {e}` is read two ways
  };
  // A field reports its first broken rule only, while several bad fields are reported together.
  // Lengths count characters: 4001 é are one too many. In {"body": } the brace at position 9,
  // counted from 0, is the error. In the last case the x is at character 14, although é takes two
  // bytes and puts it at byte 15.
  const Case cases[] = {
      {R"({})", {error({"body", "body"}, "Field required", "missing")}},
      {R"({"body": 5})", {error({"body", "body"}, "Input should be a valid string", "string_type")}},
      {R"({"body": ""})", {error({"body", "body"}, "String should have at least 1 character", "string_too_short")}},
      {R"({"body": "   "})",
       {error({"body", "body"}, "Value error, body must contain non-whitespace text", "value_error")}},
      {R"({"body": ")" + repeat("\xc3\xa9", 4001) + R"("})",
       {error({"body", "body"}, "String should have at most 4000 characters", "string_too_long")}},
      {R"({"body": "x", "stage": "a`b"})",
       {error({"body", "stage"}, "Value error, must not contain backticks or newlines", "value_error")}},
      {R"({"body": "x", "status": "closed"})",
       {error({"body", "status"}, "Input should be 'open' or 'resolved'", "literal_error")}},
      {R"({"body": "x", "slug": "a b"})",
       {error({"body", "slug"}, "String should match pattern '^[A-Za-z0-9._-]+$'", "string_pattern_mismatch")}},
      {R"({"body": "x", "count": -1})",
       {error({"body", "count"}, "Input should be greater than or equal to 0", "greater_than_equal")}},
      {R"({"body": "x", "count": 1.5})",
       {error({"body", "count"}, "Input should be a valid integer, got a number with a fractional part",
              "int_from_float")}},
      {R"({"body": "x", "count": "1"})", {error({"body", "count"}, "Input should be a valid integer", "int_type")}},
      {R"({"body": "x", "force": "yes"})", {error({"body", "force"}, "Input should be a valid boolean", "bool_type")}},
      {R"({"body": "x", "values": {"a": 1}})",
       {error({"body", "values", "a"}, "Input should be a valid string", "string_type")}},
      {R"({"body": "x", "tags": ["ok", ""]})",
       {error({"body", "tags", 1}, "String should have at least 1 character", "string_too_short")}},
      {R"({"body": "x", "tags": "ok"})", {error({"body", "tags"}, "Input should be a valid list", "list_type")}},
      {R"({"body": "x", "owner": {"x": 1}})",
       {error({"body", "owner", "name"}, "Field required", "missing"),
        error({"body", "owner", "x"}, "Extra inputs are not permitted", "extra_forbidden")}},
      {R"({"stage": 5, "status": "x"})",
       {error({"body", "body"}, "Field required", "missing"),
        error({"body", "stage"}, "Input should be a valid string", "string_type"),
        error({"body", "status"}, "Input should be 'open' or 'resolved'", "literal_error")}},
      {R"([1])",
       {error({"body"}, "Input should be a valid dictionary or object to extract fields from",
              "model_attributes_type")}},
      {"", {error({"body"}, "Field required", "missing")}},
      // Malformed JSON: the position is counted in characters, as Python's decoder does.
      {R"({"body": })", {error({"body", 9}, "JSON decode error", "json_invalid")}},
      {"{\"body\": \"\xc3\xa9\", x}", {error({"body", 14}, "JSON decode error", "json_invalid")}},
  };
  for (const auto& c : cases) {
    // Cuts the label short, because some bodies are thousands of bytes long.
    SCOPED_TRACE(c.body.substr(0, 80));
    const auto reply = post_json(running.port(), "/comments", c.body);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.json(), Json({{"detail", Json(c.detail)}}));
  }
}

TEST(BodySchema, RefusesBodiesBeyondTheParsersLimitsWith400AndKeepsServing) {
  RunningServer running(routes());
  // 309 nines are almost 1e309, above the largest double of about 1.8e308, so this plain integer
  // is out of range as well.
  const std::string digits(309, '9');
  struct Case {
    std::string body;
    std::vector<Json> detail;  // a list, however many errors: `Json x = {e}` is read two ways
  };
  // The first bracket is at position 23. The outer object is level 1, so the hundredth bracket, at
  // 23 + 99 = 122, opens level 101 and is refused. For numbers the position is that of the last
  // character: 1e999 covers 23 to 27, and the minus sign with its 309 digits covers 23 to 332. The
  // message quotes at most 40 characters of the number, here the sign and 39 digits.
  const Case cases[] = {
      // Valid JSON that would have to be built 300,000 levels deep; the limit
      // holds before anything is built, so the server survives it.
      {R"({"body": "x", "stage": )" + repeat("[", 300'000) + repeat("]", 300'000) + "}",
       {error({"body", 122}, "JSON decode error, nesting deeper than 100 levels", "json_invalid")}},
      {R"({"body": "x", "count": 1e999})",
       {error({"body", 27}, "JSON decode error, number out of range: '1e999'", "json_invalid")}},
      {R"({"body": "x", "count": -)" + digits + "}",
       {error({"body", 332}, "JSON decode error, number out of range: '-" + digits.substr(0, 39) + "...'",
              "json_invalid")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    const auto reply = post_json(running.port(), "/comments", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json(), Json({{"detail", Json(c.detail)}}));
    // An ordinary request after each refusal shows that the server still answers.
    EXPECT_EQ(post_json(running.port(), "/comments", R"({"body": "next"})").status, 200);
  }
}

TEST(BodySchema, HandsTheAcceptedBodyWithDefaultsToTheHandler) {
  RunningServer running(routes());
  // Exactly 4000 two-byte characters, the longest body allowed; a limit counted in bytes would
  // refuse it. The number 2.0 has no fractional part and passes as the integer 2, unlike 1.5 in
  // the table of refusals.
  const auto full = post_json(running.port(), "/comments",
                              R"({"body": ")" + repeat("\xc3\xa9", 4000) + R"(", "stage": null, "count": 2.0})");
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.json()["count"], 2);
  EXPECT_TRUE(full.json()["stage"].is_null());

  // Sends the required field alone, so all other members in the reply come from the schema.
  const auto defaults = post_json(running.port(), "/comments", R"({"body": "hi"})").json();
  EXPECT_EQ(defaults["status"], "open");
  EXPECT_EQ(defaults["force"], false);
  EXPECT_EQ(defaults["values"], Json::object());
  EXPECT_EQ(defaults["tags"], Json::array());
  EXPECT_TRUE(defaults["owner"].is_null());

  // No body and no content type are given here, and the handler still receives an object with its
  // default.
  EXPECT_EQ(http_request(running.port(), "POST", "/overwrite").json(), Json({{"force", false}}));
}

TEST(BodySchema, AcceptsOnlyJsonContentTypesForDeclaredBodies) {
  RunningServer running(routes());
  struct Case {
    std::optional<std::string> content_type;
    int status;
  };
  // The media type is compared without regard to case, and parameters such as the charset are
  // ignored. A body sent without the header is refused like one with the wrong type.
  const Case cases[] = {
      {"application/json", 200},
      {"Application/JSON; charset=utf-8", 200},
      {"text/plain", 415},
      {"application/x-www-form-urlencoded", 415},
      {std::nullopt, 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)"));
    orvik::testing::HeaderList headers;
    // Adds no header at all for the empty case, which is not the same as sending one with an empty
    // value.
    if (c.content_type) headers.emplace_back("Content-Type", *c.content_type);
    const auto reply = http_request(running.port(), "POST", "/comments", R"({"body": "x"})", headers);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 415) {
      EXPECT_EQ(reply.json(), Json({{"detail", "Unsupported Media Type"}}));
    }
  }
}

TEST(BodySchema, RequiredQueryParameterIsReportedLikeABodyMember) {
  RunningServer running(routes());
  // The value arrives decoded: v%202 is "v 2".
  EXPECT_EQ(http_request(running.port(), "GET", "/preview?to=v%202").json(), Json({{"to", "v 2"}}));
  const auto missing = http_request(running.port(), "GET", "/preview");
  EXPECT_EQ(missing.status, 422);
  // Same shape as a body error, but the location starts with "query", which tells the client where
  // to add the value.
  EXPECT_EQ(missing.json(), Json({{"detail", {error({"query", "to"}, "Field required", "missing")}}}));
}

// A string field's pattern is matched without std::regex; its verdicts must
// be the regex search's for every pattern a schema may state.
bool field_accepts(const Field& field, const std::string& text) {
  Json value = text;
  std::vector<FieldError> errors;
  // Validation adds to the list instead of throwing, so an empty list means accepted. The location
  // only labels the errors and has no influence on the verdict.
  field.validate(value, Json::array({"body", "x"}), errors);
  return errors.empty();
}

TEST(BodySchemaPattern, VerdictsAreTheRegexSearchs) {
  // Covers anchors on one side, both or neither, classes with ranges, negation and a literal dash,
  // escapes, and repetition. ^a*a*a$ on "aaaa" matches only if the stars give back a character for
  // the final a, so a matcher that never goes back would fail.
  const std::vector<std::string> patterns = {
      "^[A-Za-z0-9._-]+$", "^[a-z]+$", "[0-9]", "^v[0-9]+$", "^$", "^a?b*c+$", "x.y", "^.+$", "^[^/\\\\]+$",
      "^\\d+\\.\\d*$", "\\w+@\\w", "^\\s*$", "\\S", "[-a]", "[a-]$", "^a*a*a$", "ab$", "^\\$[.]", "[\\]x]",
      "^[^\\s]*$", "\\D\\W",
  };
  // Line breaks are included because "." does not match them: x.y accepts "x\ty" but not "x\ny".
  // The string with a zero byte needs its length of 3, or it would end after the a.
  const std::vector<std::string> texts = {
      "", "a", "abc", "ABC-1.2_x", "a b", "a/b", "a\\b", ".", "..", "-", "v1", "v", "v12x", "ab", "abb", "c",
      "bc", "abcc", "ac", "xzy", "x\ny", "x\ry", "x\ty", "\n", "line\n", "12.", "12.5", ".5", "a@b", "@b", " ",
      "\t \n", "$.", "$x", "]", "aaaa", "aaab", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", std::string("a\0b", 3),
      "a-", "-a", "x-y", "!!",
  };
  for (const auto& pattern : patterns) {
    // Built outside the inner loop, so one compiled field serves all the texts and must not carry
    // anything over from one to the next.
    const std::regex regex(pattern);
    const Field field = Field::string().pattern(pattern);
    for (const auto& text : texts) {
      SCOPED_TRACE("pattern " + pattern + " on \"" + text + "\"");
      // No verdict is written down by hand; std::regex_search supplies it. It searches, so without
      // anchors a match in any place is enough, as for [0-9] in "v12x".
      EXPECT_EQ(field_accepts(field, text), std::regex_search(text, regex));
    }
  }
}

TEST(BodySchemaPattern, RefusesWhatItCannotMatchWhereTheSchemaIsBuilt) {
  // Groups, counts, lazy repetition and \b are valid for std::regex but not supported here, and
  // the others are malformed or have an anchor in the middle. All must throw from pattern()
  // itself, so a schema with such a rule fails when it is built and not when the first request
  // arrives.
  for (const std::string pattern : {"^(a|b)$", "a{2}", "[abc", "a**", "a+?", "^a$b", "x\\", "\\bword", "[]"}) {
    SCOPED_TRACE(pattern);
    EXPECT_THROW(Field::string().pattern(pattern), std::invalid_argument);
  }
}

}  // namespace
