/*
 * Runs the operator application against real files and mostly through real HTTP. A fixture lays
 * out a vault, a configuration and an App under a temporary folder; extra routes are added to that
 * App, which then serves on a loopback port while the test compares status, headers and body of
 * the replies. Two tests drive an AppState directly instead, for the empty slug and for the
 * identity of project locks. What start-up reads, such as the configuration and the knowledge
 * repository, has to be on disk before the App begins to serve.
 */
#include "operator/app.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "core/errors.h"
#include "http/event_queue.h"
#include "support/caught_error.h"
#include "support/http_client_for_tests.h"
#include "support/running_operator.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::http::HttpError;
using orvik::http::Request;
using orvik::http::Response;
using orvik::operator_app::App;
using orvik::operator_app::AppOptions;
using orvik::operator_app::AppState;
using orvik::operator_app::create_app;
using orvik::operator_app::resolve_project;
using orvik::testing::caught;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::write_file;
using Awaitable = boost::asio::awaitable<Response>;

// The application serving on a free loopback port from a thread of its own.
using orvik::testing::RunningApp;

// A TCP connect succeeds only if something is listening: a port that is bound but not yet
// listening refuses, so this returns false for it. That difference is what the start-up test
// relies on.
bool accepts_connections(std::uint16_t port) {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the structure in network byte order; port 8080, which is 0x1F90, must
  // be stored as the bytes 1F 90.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(handle);
  return connected;
}

// Routes that exist only here, to reach the shared helpers and the error
// mapping through real requests.
void add_test_routes(App& app) {
  // The handlers run long after this function has returned, so they capture the state handle by
  // copy; a reference to this local would dangle.
  auto state = app.state();
  app.router().get("/api/test/projects/{slug}", [state](Request& request) -> Awaitable {
    // A refused slug leaves resolve_project as an exception, so this reply is built only for an
    // accepted project. The error answer comes from the application's own mapping, which is what
    // the tests want to see.
    co_return Response::json(
        Json{{"folder", resolve_project(*state, request.param("slug")).folder.string()}});
  });
  app.router().get("/api/test/knowledge-repo", [state](Request&) -> Awaitable {
    // Without a repository the answer holds JSON null, not an empty string, so that "none found"
    // stays distinct from a path.
    const auto& folder = state->knowledge_repo();
    co_return Response::json(
        Json{{"knowledge_repo", folder ? Json(folder->string()) : Json(nullptr)}});
  });
  // Each kind selects one exception for the error mapping. A kind that matches no line, such as
  // "unexpected", falls through to the plain runtime_error at the end.
  app.router().get("/api/test/fail/{kind}", [](Request& request) -> Awaitable {
    const std::string kind = request.param("kind");
    if (kind == "not-found") throw orvik::core::NotFoundError("/vault/x.md");
    if (kind == "lookup") throw orvik::core::LookupError("thread-9");
    if (kind == "already-exists") throw orvik::core::AlreadyExistsError("/vault/projects/acme");
    if (kind == "invalid-input") throw orvik::core::InvalidInputError("Bad reference 'x@v'");
    if (kind == "validation") throw orvik::core::ValidationError("stages.0.name", "Field required");
    // The error number is wrapped in the generic category, whose message is the system text:
    // ENOSPC gives "No space left on device", which the expected details repeat word for word.
    const auto write_failure = [](int error) {
      return orvik::core::WriteError("/vault/projects/p/notes.md",
                                     std::error_code(error, std::generic_category()));
    };
    if (kind == "disk-full") throw write_failure(ENOSPC);
    if (kind == "quota") throw write_failure(EDQUOT);
    if (kind == "read-only") throw write_failure(EROFS);
    // Carries the same error code as "disk-full" but in the standard library's exception type,
    // since a failed folder creation does not arrive as a WriteError. Both are expected to answer
    // 507.
    if (kind == "folder-disk-full") {
      throw std::filesystem::filesystem_error("cannot create folder", "/vault/projects/new",
                                              std::error_code(ENOSPC, std::generic_category()));
    }
    // The counterpart of the case above: a filesystem_error that is not about space must end as
    // the general 500, with neither path nor cause in the answer.
    if (kind == "folder-denied") {
      throw std::filesystem::filesystem_error("cannot create folder", "/vault/projects/new",
                                              std::error_code(EACCES, std::generic_category()));
    }
    // This handler contains no co_await or co_return, so it is an ordinary function and throws at
    // the call, before an awaitable exists. The project route throws later, while its coroutine
    // runs. Keeping both forms makes the tests cover both moments.
    throw std::runtime_error("disk on fire");
  });
  // The handler ignores its request because the schema does the work: a body of {"name": ""}
  // breaks the minimum length of 1 and must be answered with 422.
  app.router().post(
      "/api/test/body",
      orvik::http::BodySchema().field("name", orvik::http::Field::string().min_length(1)),
      [](Request&) -> Awaitable { co_return Response::empty(); });
  app.router().get("/api/test/stream", [](Request&) -> Awaitable {
    auto events = std::make_shared<orvik::http::EventQueue>();
    // The text is deliberately not ASCII, so that the test can see how the frame escapes it.
    events->push(orvik::http::sse_frame(Json{{"text", "é"}}));
    // The queue is filled and finished before the response is returned, so the stream holds
    // exactly one frame and then ends. The client reads until the connection closes and depends on
    // that end.
    events->finish();
    co_return Response::event_stream(events);
  });
}

// Paths hang off the temporary root, with the configuration beside the vault and not inside it.
// Building the App does not save a configuration or create a project; a test that needs them calls
// save_config and make_project first.
class OperatorAppTest : public orvik::testing::TempDirTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path projects() const { return vault() / "projects"; }
  fs::path config_file() const { return root() / "config" / "config.json"; }

  // The last two values stay empty, so no knowledge repository is named and start-up has to look
  // for one itself.
  void save_config() {
    orvik::setup::write_config({"/usr/bin/claude", vault(), "Tester", std::nullopt, std::nullopt},
                               config_file());
  }

  // The index file is what turns a folder into a project; a folder without it is answered with
  // 404.
  void make_project(const fs::path& folder) {
    write_file(folder / "index.md", "---\nphase: stg::01-a\n---\n");
  }

  // The App is given the test's own configuration path, whether or not that file exists yet. The
  // test routes are added before the App is handed to a server.
  std::unique_ptr<App> make_app(std::optional<fs::path> frontend_dist = std::nullopt) {
    auto app = create_app(frontend_dist, AppOptions{config_file()});
    add_test_routes(*app);
    return app;
  }
};

// The refused names that exist on disk are complete projects, so their 400 can come only from the
// check of the slug itself. If that check were dropped, they would answer 200.
TEST_F(OperatorAppTest, ProjectFolderResolutionRefusesUnsafeSlugsBeforeLookingAtTheDisk) {
  save_config();
  // Every refused slug below names a folder that would pass the later checks.
  for (const auto* folder : {"a.b_c-9", ".deleted-x", "a b", "ümlaut", "."})
    make_project(projects() / folder);
  make_project(vault());  // what ".." would reach
  const RunningApp running(make_app());

  struct Case {
    const char* encoded_slug;
    int status;
    Json detail;
  };
  // Slugs are sent percent-encoded so that they arrive as one path segment: "a%2Fb" reaches the
  // helper as 'a/b' and not as two segments. The expected details show the decoded form. The
  // accepted row has no detail to compare, hence its null.
  const Case cases[] = {
      {"a.b_c-9", 200, nullptr},
      {"%2E", 400, "Invalid project slug: '.'"},
      {"%2E%2E", 400, "Invalid project slug: '..'"},
      {".deleted-x", 400, "Invalid project slug: '.deleted-x'"},
      {"a%20b", 400, "Invalid project slug: 'a b'"},
      {"a%2Fb", 400, "Invalid project slug: 'a/b'"},
      {"%C3%BCmlaut", 400, "Invalid project slug: 'ümlaut'"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.encoded_slug);
    const auto reply =
        http_request(running.port(), "GET", std::string("/api/test/projects/") + test.encoded_slug);
    EXPECT_EQ(reply.status, test.status);
    if (test.status == 200) {
      // Only the parent is resolved, since the temporary folder may itself be reached through a
      // link; the slug is then appended as it was given.
      EXPECT_EQ(reply.json()["folder"], (fs::weakly_canonical(projects()) / "a.b_c-9").string());
    } else {
      // The extra parentheses are needed because the preprocessor splits macro arguments at
      // commas, even at those inside braces.
      EXPECT_EQ(reply.json(), (Json{{"detail", test.detail}}));
    }
  }
}

// Calls the helper directly, without a server, and then passes the caught exception through the
// same translation that gives an error its status and body.
TEST_F(OperatorAppTest, ProjectFolderResolutionRefusesTheEmptySlug) {
  AppState state;
  state.set_config(orvik::setup::OnboardingConfig{"/usr/bin/claude", vault(), "Tester"});
  const auto error = caught<orvik::core::InvalidInputError>([&] { resolve_project(state, ""); });
  ASSERT_TRUE(error) << "the empty slug was accepted";
  // make_exception_ptr copies the object by its static type, so the type named in caught above is
  // the one the translation gets to see.
  const auto answer = orvik::operator_app::translate_domain_error(std::make_exception_ptr(*error));
  // The translation may yield no answer for an exception, so this has to stop the test before the
  // result is dereferenced.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(Json::parse(answer->body), (Json{{"detail", "Invalid project slug: ''"}}));
}

// The three slugs are well formed and fail for different reasons: "x" is a folder without an
// index, "folder-index" has a directory named index.md, and "never-created" does not exist. A mere
// existence check on index.md would wrongly accept the second.
TEST_F(OperatorAppTest, AFolderCountsAsAProjectOnlyWithARegularIndexFile) {
  save_config();
  fs::create_directories(projects() / "x");
  fs::create_directories(projects() / "folder-index" / "index.md");
  const RunningApp running(make_app());

  for (const std::string slug : {"x", "folder-index", "never-created"}) {
    SCOPED_TRACE(slug);
    const auto reply = http_request(running.port(), "GET", "/api/test/projects/" + slug);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json(), (Json{{"detail", "Project '" + slug + "' not found"}}));
  }
}

TEST_F(OperatorAppTest, ALinkOutOfTheProjectsRootIsRefusedAndALinkInsideIsFollowed) {
  save_config();
  // The outside folder is a complete project, so the refusal of "escape" can be due only to where
  // the link leads, not to a lacking index file.
  make_project(root() / "outside");
  make_project(projects() / "real");
  fs::create_directory_symlink(root() / "outside", projects() / "escape");
  fs::create_directory_symlink(projects() / "real", projects() / "alias");
  // Leads back to the projects root itself. The target must lie below the root, so being equal to
  // it is refused with 400; it is not reported as a missing project.
  fs::create_directory_symlink(projects(), projects() / "loop");
  const RunningApp running(make_app());

  const auto escape = http_request(running.port(), "GET", "/api/test/projects/escape");
  EXPECT_EQ(escape.status, 400);
  EXPECT_EQ(escape.json(), (Json{{"detail", "Invalid project slug: 'escape'"}}));
  EXPECT_EQ(http_request(running.port(), "GET", "/api/test/projects/loop").status, 400);

  const auto alias = http_request(running.port(), "GET", "/api/test/projects/alias");
  EXPECT_EQ(alias.status, 200);
  // The folder as named, not resolved: messages and links show the slug the user chose.
  EXPECT_EQ(alias.json()["folder"], (fs::weakly_canonical(projects()) / "alias").string());
}

// Resolution keeps the folder as named, so "real" and "alias" yield two different paths. The lock
// must still follow the real folder, or two requests could change the same files at once under
// different locks.
TEST_F(OperatorAppTest, TwoRoutesToOneProjectFolderShareOneLock) {
  make_project(projects() / "real");
  make_project(projects() / "other");
  fs::create_directory_symlink(projects() / "real", projects() / "alias");
  AppState state;
  state.set_config(orvik::setup::OnboardingConfig{"/usr/bin/claude", vault(), "Tester"});

  const auto lock = state.project_lock(resolve_project(state, "real").folder);
  EXPECT_EQ(state.project_lock(resolve_project(state, "alias").folder), lock);
  // Guards against the trivial way to pass the check above, one lock for all projects.
  EXPECT_NE(state.project_lock(resolve_project(state, "other").folder), lock);
}

// No configuration is saved here, yet start-up must succeed, because onboarding itself needs the
// running server.
TEST_F(OperatorAppTest, WithoutConfigurationProjectsAnswer409AndTheFrontEndIsStillServed) {
  write_file(root() / "dist" / "index.html", "<title>Orvik-Workflow</title>");
  const RunningApp running(make_app(root() / "dist"));

  const auto project = http_request(running.port(), "GET", "/api/test/projects/acme");
  // The project "acme" does not exist either; 409 in place of 404 shows that the configuration is
  // checked first.
  EXPECT_EQ(project.status, 409);
  EXPECT_EQ(project.json(), (Json{{"detail", "Onboarding not complete"}}));

  const auto status = http_request(running.port(), "GET", "/api/onboarding/status");
  EXPECT_EQ(status.status, 200);
  const auto answer = status.json();
  EXPECT_EQ(answer["configured"], false);
  EXPECT_EQ(answer["saved"], nullptr);
  // Fixes the number of checks, so adding or dropping one needs a change here.
  EXPECT_EQ(answer["checks"].size(), 5u);

  const auto page = http_request(running.port(), "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<title>Orvik-Workflow</title>");
}

TEST_F(OperatorAppTest, OnboardingStatusShowsTheSavedConfiguration) {
  // The fourth value, "haiku", has no counterpart in the expected "saved" object below, which
  // holds only four members.
  orvik::setup::write_config({"/opt/claude", vault(), "Ana Müller", "haiku", root() / "lorebank"},
                             config_file());
  const RunningApp running(make_app());

  const auto status = http_request(running.port(), "GET", "/api/onboarding/status").json();
  EXPECT_EQ(status["configured"], true);
  // The paths are pasted into JSON text unescaped, which holds as long as the temporary path
  // contains no quote or backslash.
  EXPECT_EQ(status["saved"], Json::parse(R"({"claude_binary": "/opt/claude", "vault_root": ")" + vault().string() +
                                         R"(", "display_name": "Ana Müller", "knowledge_repo": ")" +
                                         (root() / "lorebank").string() + R"("})"));
}

TEST_F(OperatorAppTest, StartUpLocatesTheKnowledgeRepositoryOrGoesOnWithoutOne) {
  save_config();
  {
    // The inner scope ends this server before the folders change. The second App has to be a new
    // one, since the repository is located at start-up.
    const RunningApp running(make_app());
    EXPECT_EQ(http_request(running.port(), "GET", "/api/test/knowledge-repo").json(),
              (Json{{"knowledge_repo", nullptr}}));
  }
  write_file(root() / "clones" / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
  fs::create_directories(vault() / "_system" / "repos");
  // The vault holds only a link to the clone. The answer expected below is the canonical path of
  // the clone, so the link must be resolved.
  fs::create_directory_symlink(root() / "clones" / "lorebank",
                               vault() / "_system" / "repos" / "lorebank");
  const RunningApp running(make_app());
  EXPECT_EQ(http_request(running.port(), "GET", "/api/test/knowledge-repo").json(),
            (Json{{"knowledge_repo", fs::canonical(root() / "clones" / "lorebank").string()}}));
}

// Building the App over a damaged file succeeds; it is serve that reads the configuration and
// throws. The order matters: a client that can connect may rely on a valid configuration.
TEST_F(OperatorAppTest, ADamagedConfigurationStopsStartUpBeforeThePortAcceptsConnections) {
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"not JSON", "{\"claude_binary\": "},
      {"no vault_root", R"({"claude_binary": "/usr/bin/claude"})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    write_file(config_file(), test.content);
    auto app = make_app();
    // Port 0 lets the system pick a free port. The socket is bound before serve runs, so the port
    // number is known even though start-up fails.
    const auto socket = orvik::operator_app::bind_loopback_socket(0);
    // The callback reports that the server is listening, so merely reaching it is a failure, even
    // if the exception follows later.
    EXPECT_THROW(app->serve(socket, [] { ADD_FAILURE() << "listening after a failed start-up"; }),
                 orvik::core::InvalidInputError);
    EXPECT_FALSE(accepts_connections(socket.port));
  }
}

TEST_F(OperatorAppTest, ErrorsReachTheClientInTheApiErrorForm) {
  const RunningApp running(make_app());
  struct Case {
    const char* method;
    const char* target;
    int status;
    Json detail;
  };
  // Write failures name only the last part of the path, 'notes.md' for /vault/projects/p/notes.md,
  // while a missing file shows its whole path. Lack of space and an exceeded quota give 507; a
  // read-only file system stays 500 but keeps its message. The unexpected error must not reveal
  // its text "disk on fire".
  const Case cases[] = {
      {"GET", "/api/no-such-endpoint", 404, "Not Found"},
      {"DELETE", "/api/onboarding/status", 405, "Method Not Allowed"},
      {"GET", "/api/test/fail/not-found", 404, "No such file or directory: '/vault/x.md'"},
      {"GET", "/api/test/fail/lookup", 404, "'thread-9'"},
      {"GET", "/api/test/fail/already-exists", 409, "File exists: '/vault/projects/acme'"},
      {"GET", "/api/test/fail/invalid-input", 400, "Bad reference 'x@v'"},
      {"GET", "/api/test/fail/validation", 422,
       "1 validation error\nstages.0.name: Field required"},
      {"GET", "/api/test/fail/unexpected", 500, "Internal Server Error"},
      {"GET", "/api/test/fail/disk-full", 507, "Could not write 'notes.md': No space left on device"},
      {"GET", "/api/test/fail/quota", 507, "Could not write 'notes.md': Disk quota exceeded"},
      {"GET", "/api/test/fail/read-only", 500, "Could not write 'notes.md': Read-only file system"},
      {"GET", "/api/test/fail/folder-disk-full", 507, "Could not write 'new': No space left on device"},
      {"GET", "/api/test/fail/folder-denied", 500, "Internal Server Error"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    const auto reply = http_request(running.port(), test.method, test.target);
    EXPECT_EQ(reply.status, test.status);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.json(), (Json{{"detail", test.detail}}));
  }

  const auto invalid_body = post_json(running.port(), "/api/test/body", R"({"name": ""})");
  EXPECT_EQ(invalid_body.status, 422);
  // Neither string is a pair, so the braces build the array ["body", "name"] and not an object. It
  // is the path to the offending field.
  EXPECT_EQ(invalid_body.json()["detail"][0]["loc"], (Json{"body", "name"}));
  // The server goes on serving after an unexpected error.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/onboarding/status").status, 200);
}

TEST_F(OperatorAppTest, AnEventStreamCarriesOneLineOfAsciiJsonPerFrame) {
  const RunningApp running(make_app());
  // Works on the connection itself so that the head can be checked on its own before the stream is
  // read to its end.
  orvik::testing::HttpConnection connection(running.port());
  connection.send_request("GET", "/api/test/stream");
  const auto head = connection.read_reply_head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(connection.read_to_close(), "data: {\"text\": \"\\u00e9\"}\n\n");
}

TEST_F(OperatorAppTest, TheFrontEndIsServedInHtmlModeAfterTheApi) {
  write_file(root() / "dist" / "index.html", "<p>app</p>");
  write_file(root() / "dist" / "assets" / "app.js", "console.log(1);");
  // A real file just outside the served folder: dist/../config/secret.txt exists, so the 404 for
  // the encoded ".." shows that the path is not followed.
  write_file(root() / "config" / "secret.txt", "secret");
  const RunningApp with_front_end(make_app(root() / "dist"));
  // A front-end folder that does not exist must not stop start-up; only its pages are absent, and
  // the API answers as usual.
  const RunningApp without_front_end(make_app(root() / "no-such-dist"));

  struct Case {
    const RunningApp* app;
    const char* target;
    int status;
    const char* content_type;
  };
  // The front end covers the whole path space from "/", so the status row with a front end shows
  // that API routes take precedence over it.
  const Case cases[] = {
      {&with_front_end, "/", 200, "text/html; charset=utf-8"},
      {&with_front_end, "/assets/app.js", 200, "text/javascript; charset=utf-8"},
      {&with_front_end, "/projects/acme", 404,
       "application/json"},  // no fallback to the index page
      {&with_front_end, "/%2E%2E/config/secret.txt", 404, "application/json"},
      {&with_front_end, "/api/onboarding/status", 200, "application/json"},
      {&without_front_end, "/", 404, "application/json"},
      {&without_front_end, "/api/onboarding/status", 200, "application/json"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.app == &with_front_end ? "with" : "without") +
                 " front end: " + test.target);
    const auto reply = http_request(test.app->port(), "GET", test.target);
    EXPECT_EQ(reply.status, test.status);
    EXPECT_EQ(reply.header("Content-Type"), test.content_type);
  }
}

}  // namespace
