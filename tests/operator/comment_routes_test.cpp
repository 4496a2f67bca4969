/*
 * Tests the comment endpoints of one project over HTTP, from creating a thread through replying,
 * resolving and reopening to deleting it. The fixture puts a project "p" into a temporary vault
 * and starts the application on it; requests then change its comments.md, and the tests check both
 * the JSON answers and the file. The file is the state the requests share, so the steps of the
 * life-cycle test build on each other and must keep their order.
 */
#include "operator/comment_routes.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include "core/json_text.h"
#include "operator/app.h"
#include "project/comments_model.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::operator_app::App;
using orvik::testing::HttpReply;
using orvik::testing::keys_of;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::write_file;

// The application serving on a free loopback port from a thread of its own.
using orvik::testing::RunningApp;

// Used with regex_match, so the whole text must fit: 2026-03-02T09:15:00Z passes, while fractions
// of a second or an offset such as +00:00 do not. It checks the form only, not whether the date
// exists.
const std::regex ISO_Z(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

class CommentRoutes : public orvik::testing::OperatorApiTest {
 protected:
  fs::path project() const { return vault() / "projects" / "p"; }
  fs::path comments_file() const { return project() / "comments.md"; }

  // The application over a vault holding the project "p".
  std::unique_ptr<App> make_app(bool configured = true) {
    // The project is written in both cases, so without a configuration a refusal cannot be blamed
    // on a missing project.
    if (configured) save_config();
    write_file(project() / "index.md", "---\nclient: C\nphase: stg::01-a\n---\n");
    // The base class must be named here, since this method hides the one it inherits and a bare
    // call would recurse.
    return OperatorApiTest::make_app();
  }

  // Static, so the worker threads of the concurrency test can post without capturing the fixture.
  static HttpReply comment(std::uint16_t port, const Json& body) {
    return post_json(port, "/api/projects/p/comments", body.dump());
  }
};

TEST_F(CommentRoutes, WithoutConfigurationEveryRouteAnswersOnboardingNotComplete) {
  const RunningApp running(make_app(false));
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  };
  // The bodies are valid and the thread c-1 does not exist, so the 409 must come before the thread
  // is looked up.
  const Case cases[] = {
      {"GET", "/api/projects/p/comments", ""},
      {"POST", "/api/projects/p/comments", R"({"body": "b"})"},
      {"POST", "/api/projects/p/comments/c-1/replies", R"({"body": "b"})"},
      {"PATCH", "/api/projects/p/comments/c-1", R"({"status": "resolved"})"},
      {"DELETE", "/api/projects/p/comments/c-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Serves for all methods, GET and DELETE included, because the last argument replaces the
    // default method.
    const auto reply = post_json(running.port(), c.target, c.body, c.method);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json(), (Json{{"detail", "Onboarding not complete"}}));
  }
}

TEST_F(CommentRoutes, UnknownAndUnsafeProjectsAreRefusedBeforeTheCommentFile) {
  const RunningApp running(make_app());
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/nope/comments").json(),
            (Json{{"detail", "Project 'nope' not found"}}));
  // The dots are encoded so that they reach the route as a slug; the body is valid, leaving the
  // slug as the only reason to refuse.
  EXPECT_EQ(post_json(running.port(), "/api/projects/%2E%2E/comments", R"({"body": "b"})").json(),
            (Json{{"detail", "Invalid project slug: '..'"}}));
}

TEST_F(CommentRoutes, ThreadLifeCycleThroughTheCommentFile) {
  const RunningApp running(make_app());
  const auto port = running.port();
  // A project without a comments file has an empty list, which is no error.
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p/comments").json(), Json::array());

  const auto created = comment(port, Json{{"body", "  Tighten the scope.  "}, {"stage", "stg::01-a"}, {"file", "brief.md"}});
  ASSERT_EQ(created.status, 201) << created.body;
  Json thread = created.json();
  EXPECT_EQ(keys_of(thread), (std::vector<std::string>{"id", "status", "stage", "file", "author", "created", "body",
                                                       "resolved_at", "resolved_by", "replies"}));
  EXPECT_EQ(thread["status"], "open");
  EXPECT_EQ(thread["stage"], "stg::01-a");
  EXPECT_EQ(thread["file"], "brief.md");
  EXPECT_EQ(thread["author"], "Tester");
  // The text was sent with two spaces on either side; they are trimmed before it is stored and
  // answered.
  EXPECT_EQ(thread["body"], "Tighten the scope.");
  EXPECT_TRUE(std::regex_match(thread["created"].get<std::string>(), ISO_Z));
  EXPECT_EQ(thread["resolved_at"], nullptr);
  EXPECT_EQ(thread["replies"], Json::array());
  const std::string id = thread["id"];
  // A search from the end limited to position 0 can match only at the start, so this tests for the
  // prefix "c-".
  EXPECT_EQ(id.rfind("c-", 0), 0u);
  EXPECT_NE(read_file(comments_file()).find("Tighten the scope."), std::string::npos);

  // Leaves out both anchors, which must come back as null members and not be missing. This thread
  // also stays behind as the second entry of the listing.
  const auto plain = comment(port, Json{{"body", "No anchor"}});
  ASSERT_EQ(plain.status, 201);
  EXPECT_EQ(plain.json()["stage"], nullptr);
  EXPECT_EQ(plain.json()["file"], nullptr);

  const auto replied = post_json(port, "/api/projects/p/comments/" + id + "/replies", R"({"body": "Done."})");
  ASSERT_EQ(replied.status, 201) << replied.body;
  const Json reply = replied.json();
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"id", "parent", "author", "created", "body"}));
  EXPECT_EQ(reply["parent"], id);
  EXPECT_EQ(reply["author"], "Tester");
  EXPECT_EQ(reply["body"], "Done.");

  const auto resolved = post_json(port, "/api/projects/p/comments/" + id, R"({"status": "resolved"})", "PATCH");
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  EXPECT_EQ(resolved.json()["status"], "resolved");
  EXPECT_EQ(resolved.json()["resolved_by"], "Tester");
  EXPECT_TRUE(std::regex_match(resolved.json()["resolved_at"].get<std::string>(), ISO_Z));

  // Reads everything back from the file: the earlier answers could have been right without the
  // change being stored. The threads keep the order in which they were created.
  const Json listed = http_request(port, "GET", "/api/projects/p/comments").json();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["stage"], "stg::01-a");
  EXPECT_EQ(listed[0]["file"], "brief.md");
  EXPECT_EQ(listed[0]["status"], "resolved");
  ASSERT_EQ(listed[0]["replies"].size(), 1u);
  EXPECT_EQ(listed[0]["replies"][0]["id"], reply["id"]);

  const auto reopened = post_json(port, "/api/projects/p/comments/" + id, R"({"status": "open"})", "PATCH");
  ASSERT_EQ(reopened.status, 200);
  // Reopening must clear both resolution fields as well as the status, or the thread would be open
  // and resolved at once.
  EXPECT_EQ(reopened.json()["status"], "open");
  EXPECT_EQ(reopened.json()["resolved_at"], nullptr);
  EXPECT_EQ(reopened.json()["resolved_by"], nullptr);

  // Unknown ids: 404 for changes, nothing written; silent success for delete.
  const std::string before = read_file(comments_file());
  const auto no_reply = post_json(port, "/api/projects/p/comments/c-unknown/replies", R"({"body": "x"})");
  EXPECT_EQ(no_reply.status, 404);
  EXPECT_EQ(no_reply.json(), (Json{{"detail", "Thread not found"}}));
  const auto no_patch = post_json(port, "/api/projects/p/comments/c-unknown", R"({"status": "resolved"})", "PATCH");
  EXPECT_EQ(no_patch.status, 404);
  EXPECT_EQ(no_patch.json(), (Json{{"detail", "Thread not found"}}));
  EXPECT_EQ(http_request(port, "DELETE", "/api/projects/p/comments/c-unknown").status, 204);
  // Compares the whole file after the three requests with unknown ids, so even a rewrite that only
  // changed the layout would be noticed.
  EXPECT_EQ(read_file(comments_file()), before);

  // Deleting the last thread removes the file.
  EXPECT_EQ(http_request(port, "DELETE", "/api/projects/p/comments/" + id).status, 204);
  EXPECT_EQ(http_request(port, "DELETE", "/api/projects/p/comments/" + plain.json()["id"].get<std::string>()).status,
            204);
  // The file disappears along with its last thread, which brings the project back to the state in
  // which the test began.
  EXPECT_FALSE(fs::exists(comments_file()));
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p/comments").json(), Json::array());
}

TEST_F(CommentRoutes, BodiesAreValidatedBeforeAnythingIsWritten) {
  const RunningApp running(make_app());
  const auto port = running.port();
  struct Case {
    const char* target;
    const char* method;
    Json body;
    int status;
    std::string message;  // within the answer
  };
  // "\xe3\x80\x80" is U+3000, the ideographic space, so blank means blank in Unicode and not only
  // in ASCII. Anchors are stored between backticks on the header line of a thread; a backtick
  // would end them early and a line break would split the header. The rows for c-1 expect 422
  // though no such thread exists, so the body is checked first.
  const Case cases[] = {
      {"/api/projects/p/comments", "POST", Json{{"body", "   "}}, 422, "body must contain non-whitespace text"},
      {"/api/projects/p/comments", "POST", Json{{"body", "\xe3\x80\x80\n"}}, 422,
       "body must contain non-whitespace text"},
      {"/api/projects/p/comments", "POST", Json{{"body", ""}}, 422, "body"},
      {"/api/projects/p/comments", "POST", Json{{"body", std::string(4001, 'x')}}, 422, "body"},
      {"/api/projects/p/comments", "POST", Json{{"body", "b"}, {"stage", "a`b"}}, 422,
       "must not contain backticks or newlines"},
      {"/api/projects/p/comments", "POST", Json{{"body", "b"}, {"file", "a\nb"}}, 422,
       "must not contain backticks or newlines"},
      {"/api/projects/p/comments", "POST", Json{{"body", "b"}, {"file", "a\rb"}}, 422,
       "must not contain backticks or newlines"},
      {"/api/projects/p/comments", "POST", Json{{"body", "b"}, {"stage", std::string(201, 's')}}, 422, "stage"},
      {"/api/projects/p/comments/c-1/replies", "POST", Json{{"body", " \t "}}, 422,
       "body must contain non-whitespace text"},
      {"/api/projects/p/comments/c-1", "PATCH", Json{{"status", "closed"}}, 422, "status"},
      {"/api/projects/p/comments/c-1", "PATCH", Json::object(), 422, "status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body.dump());
    const auto reply = post_json(port, c.target, c.body.dump(), c.method);
    EXPECT_EQ(reply.status, c.status);
    // Only a part of the answer is compared. Where the row gives just a field name, it is enough
    // that the answer mentions that field.
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
  }
  // One check after all the rows is enough, since any refused request that had written something
  // would have left the file behind.
  EXPECT_FALSE(fs::exists(comments_file()));

  // The limits count characters: 4000 of them pass, and 200 for an anchor.
  const auto longest = comment(port, Json{{"body", std::string(3999, 'x') + "\xc3\xa9"}, {"stage", std::string(200, 's')}});
  // The body is 3999 letters and one é, which is 4000 characters but 4001 bytes; a limit counted
  // in bytes would refuse it.
  EXPECT_EQ(longest.status, 201) << longest.body;
  // An empty or null anchor is accepted and not treated as a malformed one.
  const auto empty_anchor = comment(port, Json{{"body", "b"}, {"stage", ""}, {"file", nullptr}});
  EXPECT_EQ(empty_anchor.status, 201) << empty_anchor.body;
}

// All threads live in one file, so adding one means changing that file. Two requests that both
// started from the same old content would lose one of the comments unless they take turns.
TEST_F(CommentRoutes, ConcurrentChangesToOneProjectAreAllKept) {
  const RunningApp running(make_app());
  std::vector<std::future<int>> statuses;
  for (int i = 0; i < 12; ++i) {
    // The async policy forces a thread for each request; the default could defer the calls until
    // get and run them one after another. The counter is captured by copy because the loop goes on
    // changing it.
    statuses.push_back(std::async(std::launch::async, [&running, i] {
      return comment(running.port(), Json{{"body", "Comment " + std::to_string(i)}}).status;
    }));
  }
  // Waits for every request to finish, so the file is not read while a change is still under way.
  for (auto& status : statuses) EXPECT_EQ(status.get(), 201);
  std::set<std::string> bodies;
  for (const auto& thread : orvik::project::read_comments(project())) bodies.insert(thread.body);
  // The texts run from "Comment 0" to "Comment 11" and all differ, so twelve distinct bodies mean
  // that each request survived.
  EXPECT_EQ(bodies.size(), 12u);
}

}  // namespace
