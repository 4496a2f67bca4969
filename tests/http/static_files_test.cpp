/*
 * Checks which files a static mount hands out, under which content type and headers, and which
 * paths it refuses. The fixture writes a small site with a secret beside it and some links before
 * each test; serve() then mounts the site at "/" next to one API route and starts a server on it.
 * The tests send requests to that server and compare status, body and headers, and refused paths
 * must look just like missing ones. The last test calls the content type lookup directly, without
 * a server.
 */
#include "http/static_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "http/router.h"
#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"
#include "support/temp_dir.h"

namespace {

using orvik::core::Json;
using orvik::http::Request;
using orvik::http::Response;
using orvik::http::Router;
using orvik::testing::http_request;
using orvik::testing::RunningServer;
using orvik::testing::write_file;

// Gives each test a fresh folder tree, so a test may add links or odd entries of its own to dist_
// without disturbing the others. It does so before it requests them.
class StaticFilesTest : public orvik::testing::TempDirTest {
 protected:
  // <root>/dist is served; <root>/secret.txt lies next to it.
  void SetUp() override {
    dist_ = root() / "dist";
    write_file(dist_ / "index.html", "<h1>home</h1>");
    write_file(dist_ / "assets" / "app.js", "console.log(1)");
    write_file(dist_ / "docs" / "index.html", "<h1>docs</h1>");
    write_file(dist_ / "empty" / "readme.txt", "no index here");
    write_file(root() / "secret.txt", "secret");
    // Two links lead out of the served folder, one straight to the secret and one to the folder
    // that holds it, so /up/secret.txt names the same file. The third stays inside and must be
    // served.
    std::filesystem::create_symlink(root() / "secret.txt", dist_ / "leak.txt");
    std::filesystem::create_symlink(root(), dist_ / "up");
    std::filesystem::create_symlink(dist_ / "assets" / "app.js", dist_ / "alias.js");
  }

  RunningServer serve() {
    Router router;
    // Overlaps with the mount at "/", which also covers /api/health, so a reply from this handler
    // shows that routes win over files.
    router.get("/api/health", [](Request&) -> boost::asio::awaitable<Response> {
      co_return Response::json(Json{{"status", "ok"}});
    });
    router.mount_static("/", dist_);
    // The server's loop thread holds a pointer to the RunningServer, so the object must not change
    // address. Returning the temporary directly builds it in the caller's variable, with no move.
    return RunningServer(std::move(router));
  }

  std::filesystem::path dist_;
};

TEST_F(StaticFilesTest, ServesFilesAndFolderIndexesInHtmlMode) {
  auto running = serve();
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string content_type;
  };
  const Case cases[] = {
      {"/", 200, "<h1>home</h1>", "text/html; charset=utf-8"},
      {"/index.html", 200, "<h1>home</h1>", "text/html; charset=utf-8"},
      {"/docs/", 200, "<h1>docs</h1>", "text/html; charset=utf-8"},
      {"/assets/app.js?v=3", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/alias.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},  // a link inside the folder
      {"/api/health", 200, R"({"status": "ok"})", "application/json"},          // routes come first
      {"/missing", 404, R"({"detail": "Not Found"})", "application/json"},      // no fallback to the index
      {"/empty/", 404, R"({"detail": "Not Found"})", "application/json"},       // a folder without index
      {"/assets/app.js/", 404, R"({"detail": "Not Found"})", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = http_request(running.port(), "GET", c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("Content-Type"), c.content_type);
  }
  // Without the trailing slash, relative links in the index would resolve against "/" instead of
  // "/docs/", so the folder answers with a redirect rather than its page.
  const auto folder = http_request(running.port(), "GET", "/docs");
  EXPECT_EQ(folder.status, 307);
  EXPECT_EQ(folder.header("Location"), "/docs/");
}

// Plain paths are served without resolving links; any link on the way is
// resolved in full, wherever it stands.
TEST_F(StaticFilesTest, LinksAnywhereOnThePathAreResolvedAndOddEntriesAreNotServed) {
  std::filesystem::create_directory_symlink(dist_ / "docs", dist_ / "manual");
  std::filesystem::create_directory_symlink(root(), dist_ / "assets" / "outside");
  // Gives the empty folder an index that is itself a link; /empty/, a 404 in the test above, now
  // serves the docs page.
  std::filesystem::create_symlink(dist_ / "docs" / "index.html", dist_ / "empty" / "index.html");
  std::filesystem::create_symlink(root() / "secret.txt", dist_ / "docs" / "secret.txt");
  std::filesystem::create_symlink(dist_ / "nowhere", dist_ / "dangling.txt");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here. The 404
  // expected below also shows that the request does not hang on it.
  ASSERT_EQ(::mkfifo((dist_ / "pipe.txt").c_str(), 0600), 0);
  auto running = serve();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // A link counts by where it ends: /manual/index.html ends inside dist_ and is served,
  // /manual/secret.txt passes through the same linked folder but ends outside and is not. In the
  // last case the encoded slash must not act as a separator, although assets/app.js exists.
  const Case cases[] = {
      {"/manual/", 200, "<h1>docs</h1>"},            // a linked folder's index
      {"/manual/index.html", 200, "<h1>docs</h1>"},  // a file under a linked folder
      {"/empty/", 200, "<h1>docs</h1>"},             // a linked index
      {"/manual/secret.txt", 404, R"({"detail": "Not Found"})"},  // a link out, under a linked folder
      {"/docs/secret.txt", 404, R"({"detail": "Not Found"})"},
      {"/assets/outside/secret.txt", 404, R"({"detail": "Not Found"})"},
      {"/dangling.txt", 404, R"({"detail": "Not Found"})"},
      {"/pipe.txt", 404, R"({"detail": "Not Found"})"},
      {"/index.html/app.js", 404, R"({"detail": "Not Found"})"},  // a file as a folder
      {"/assets%2Fapp.js", 404, R"({"detail": "Not Found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = http_request(running.port(), "GET", c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  const auto linked_folder = http_request(running.port(), "GET", "/manual");
  EXPECT_EQ(linked_folder.status, 307);
  EXPECT_EQ(linked_folder.header("Location"), "/manual/");
}

TEST_F(StaticFilesTest, PagesRunOnlyTheirOwnScriptsAndNoFileIsSniffed) {
  auto running = serve();
  for (const std::string target : {"/", "/assets/app.js", "/empty/readme.txt"}) {
    SCOPED_TRACE(target);
    const auto reply = http_request(running.port(), "GET", target);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    // header() may come back empty; the fallback turns a missing policy into a failed search on
    // the next line instead of reading an empty optional.
    const std::string policy = reply.header("Content-Security-Policy").value_or("");
    // The semicolon is part of the search on purpose: it proves that 'self' ends the directive, so
    // a further script source after it would fail the test.
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
  }
  // API answers are not pages and keep their own headers.
  EXPECT_FALSE(http_request(running.port(), "GET", "/api/health").header("Content-Security-Policy"));
}

TEST_F(StaticFilesTest, NeverServesAnythingOutsideTheFolder) {
  auto running = serve();
  // Covers dot segments written plainly and percent-encoded in both letter cases, encoded slashes
  // and backslashes, the two outward links from SetUp, and absolute paths.
  const std::string escapes[] = {
      "/../secret.txt",          "/%2e%2e/secret.txt", "/assets/%2E%2E/%2e%2e/secret.txt",
      "/..%2fsecret.txt",        "/%2e%2e%2fsecret.txt", "/assets/..%5c..%5csecret.txt",
      "/leak.txt",               "/up/secret.txt",
      "/%2Fetc%2Fpasswd",        "//etc/passwd",
  };
  for (const auto& target : escapes) {
    SCOPED_TRACE(target);
    const auto reply = http_request(running.port(), "GET", target);
    // Status and body equal those of a missing file, so the reply does not tell whether the target
    // exists.
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"detail": "Not Found"})");
  }
}

TEST_F(StaticFilesTest, OnlyReadsAreAllowed) {
  auto running = serve();
  const auto reply = http_request(running.port(), "DELETE", "/index.html");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.header("Allow"), "GET, HEAD");
  const auto head = http_request(running.port(), "HEAD", "/index.html");
  EXPECT_EQ(head.status, 200);
  // HEAD reports the length GET would send: "<h1>home</h1>" is 4 + 4 + 5 = 13 bytes.
  EXPECT_EQ(head.header("Content-Length"), "13");
}

TEST(StaticContentTypes, FollowTheFileExtension) {
  // The last extension decides, so app.js.map is JSON and not a script; letter case is ignored, as
  // a.JPG shows; and blob.bin gets the generic binary type.
  const std::pair<std::string, std::string> cases[] = {
      {"a.html", "text/html; charset=utf-8"}, {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"}, {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json"},          {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},                  {"a.JPG", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},         {"font.woff2", "font/woff2"},
      {"app.js.map", "application/json"},      {"robots.txt", "text/plain; charset=utf-8"},
      {"mod.wasm", "application/wasm"},        {"blob.bin", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(orvik::http::content_type_for(file), type);
  }
}

}  // namespace
