/*
 * Tests the builder as a program: most tests start the real executable as a child process with a
 * private home folder, read the address it prints, talk to it over HTTP and end it with a signal.
 * The printed line comes first, because it carries the port and shows that requests may begin.
 * Start-up failures are judged by exit code and error output instead. The last two tests call the
 * functions that choose the front-end folder and the development port directly, without a process.
 */
#include "builder/shell.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/errors.h"
#include "support/build_tree_for_tests.h"
#include "support/child_process_for_tests.h"
#include "support/access_token_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::builder::parse_dev_port;
using orvik::builder::resolve_frontend_dist;
using orvik::core::Json;
using orvik::testing::ChildProcess;
using orvik::testing::RememberedAccessToken;
using orvik::testing::TEST_ACCESS_TOKEN;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::write_file;

// Streams until end of file instead of asking for a size, which suits /proc files. A file that
// cannot be opened gives an empty string, not an error.
std::string file_text(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Searches the process's memory map, which names every mapped file, so libraries loaded at run
// time count as well as linked ones. Call it while the process is running, as the entry in /proc
// goes away with it.
bool loads_gui_libraries(pid_t pid) {
  const std::string maps = file_text("/proc/" + std::to_string(pid) + "/maps");
  return maps.find("libgtk-3") != std::string::npos || maps.find("libwebkit2gtk") != std::string::npos ||
         maps.find("orvik-window") != std::string::npos;
}

// The names of a process's threads.
std::set<std::string> thread_names(pid_t pid) {
  std::set<std::string> names;
  // Passing an error code makes a process that is already gone yield no entries, and so an empty
  // set, where the other constructor would throw.
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::string name = file_text(task.path() / "comm");
    // The kernel ends the name in comm with a newline, which would defeat a comparison by name.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    // Threads with the same name fall together in the set, so a count on the result is 0 or 1 and
    // tells presence, not number.
    names.insert(name);
  }
  return names;
}

// A port held by the test, listening, so that nobody else may bind it.
class HeldPort {
 public:
  // Close-on-exec keeps this socket out of the programs a test starts; an inherited copy would go
  // on holding the port after release().
  HeldPort() : handle_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zeroing leaves sin_port at 0, which asks the kernel for any free port; the number it chose
    // is read back with getsockname below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(handle_, 1);
    socklen_t length = sizeof address;
    ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() {
    // After release() the handle is -1, so the descriptor is not closed a second time, when its
    // number might already belong to something else.
    if (handle_ >= 0) ::close(handle_);
  }
  // Keeps its value after release(), so a test can free the port and then hand its number to the
  // builder.
  std::uint16_t port() const { return port_; }
  // Frees the port for someone else to take (nearly always the next one).
  void release() { ::close(std::exchange(handle_, -1)); }

 private:
  int handle_;
  std::uint16_t port_ = 0;
};

// Fixture for tests of the executable. All paths lie under the test's temporary root, and
// config_file() matches the HOME that start() passes, so the real user's settings are neither read
// nor written.
class BuilderShellTest : public orvik::testing::TempDirTest {
 protected:
  fs::path home() const { return root() / "home"; }
  fs::path vault() const { return root() / "vault"; }
  fs::path config_file() const { return home() / ".config" / "workflow-builder" / "config.json"; }

  // The executable with a private home folder and no inherited builder settings.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> environment) {
    fs::create_directories(home());
    // An entry with "=" sets a variable and a bare name removes it, so settings in the developer's
    // own shell cannot leak into the child.
    std::vector<std::string> changes = {
        "HOME=" + home().string(),       "WORKFLOW_BUILDER_FRONTEND_URL",  "WORKFLOW_BUILDER_API_PORT",
        "WORKFLOW_BUILDER_FRONTEND_DIST", "WORKFLOW_BUILDER_HEADLESS",     "WORKFLOW_BUILDER_SHARED_FOLDER",
        "WORKFLOW_OPERATOR_KNOWLEDGE_REPO", std::string("WORKFLOW_BUILDER_API_TOKEN=") + TEST_ACCESS_TOKEN};
    // The caller's entries go last because they may repeat a name removed above:
    // WORKFLOW_BUILDER_HEADLESS=1 has to win over the bare WORKFLOW_BUILDER_HEADLESS.
    changes.insert(changes.end(), environment.begin(), environment.end());
    return std::make_unique<ChildProcess>(std::vector<std::string>{BUILDER_EXECUTABLE, "--ignored-argument"},
                                          changes, root() / "stderr.txt");
  }

  // The port of the "serving on" line the process printed first, whose
  // fixed token the test client then sends.
  std::uint16_t announced_port(ChildProcess& process) {
    const auto line = process.read_line();
    // Fatal assertions work only in functions returning void, so a failure is recorded here and 0
    // returned; callers stop on 0 with ASSERT_NE.
    EXPECT_TRUE(line) << process.error_text();
    if (!line) return 0;
    std::smatch match;
    // The whole line must match, and group 1 captures the port. The token enters the pattern
    // unescaped, so it must hold no characters special to a regex.
    EXPECT_TRUE(std::regex_match(*line, match,
                                 std::regex(R"(Orvik Workflow Builder serving on http://127\.0\.0\.1:(\d+)/\?token=)" +
                                            std::string(TEST_ACCESS_TOKEN))))
        << *line;
    if (match.empty()) return 0;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    tokens_.push_back(std::make_unique<RememberedAccessToken>(port, TEST_ACCESS_TOKEN));
    return port;
  }

 private:
  // Owned by the fixture so that the tokens outlive announced_port() and are still remembered for
  // the requests a test sends afterwards.
  std::vector<std::unique_ptr<RememberedAccessToken>> tokens_;
};

TEST_F(BuilderShellTest, HeadlessModeAnnouncesItsAddressServesAndStopsOnASignal) {
  write_file(root() / "dist" / "index.html", "<p>builder</p>");
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    int signal;
  };
  // Two ways into headless mode: the flag, which wins even though DISPLAY is set, and the absence
  // of both display variables. Each case also takes a different stop signal.
  const Case cases[] = {
      {"asked for", {"WORKFLOW_BUILDER_HEADLESS=1", "DISPLAY=:99"}, SIGTERM},
      {"no display", {"DISPLAY", "WAYLAND_DISPLAY"}, SIGINT},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto environment = test.environment;
    environment.push_back("WORKFLOW_BUILDER_FRONTEND_DIST=" + (root() / "dist").string());
    auto builder = start(environment);
    const auto port = announced_port(*builder);
    ASSERT_NE(port, 0);
    EXPECT_EQ(http_request(port, "GET", "/api/health").json(), (Json{{"status", "ok"}}));
    EXPECT_EQ(http_request(port, "GET", "/").body, "<p>builder</p>");
    // Has to run before the signal below, while the process still has a memory map to read.
    EXPECT_FALSE(loads_gui_libraries(builder->pid()));
    // Linux keeps the first 15 characters of "workflow-builder-api".
    EXPECT_EQ(thread_names(builder->pid()).count("workflow-builde"), 1u);

    builder->signal(test.signal);
    // Exit code 0 shows that the signal led to an orderly end, not to the process being killed by
    // it.
    EXPECT_EQ(builder->wait(), 0) << builder->error_text();
  }
}

TEST_F(BuilderShellTest, TheRealExecutableSetsUpAndServesTheVault) {
  fs::create_directories(vault());
  auto builder = start({"WORKFLOW_BUILDER_HEADLESS=1"});
  const auto port = announced_port(*builder);
  ASSERT_NE(port, 0);

  EXPECT_EQ(http_request(port, "GET", "/api/setup/status").json()["configured"], false);
  EXPECT_EQ(http_request(port, "GET", "/api/workflows").status, 500);
  // Damages the file under the running process; the save that follows must replace it without
  // having to parse it.
  write_file(config_file(), "{damaged");
  const auto saved = post_json(port, "/api/setup", Json{{"shared_folder", vault().string()}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json()["configured"], true);
  EXPECT_EQ(orvik::testing::read_file(config_file()),
            "{\n  \"shared_folder\": \"" + vault().string() + "\"\n}\n");

  const std::string body =
      R"({"id": "acme", "name": "Acme", "description": "", "schema_version": 1, "capability_pack": "documents", )"
      R"("created": "2024-01-02", "updated": "2024-01-02T00:00:00", "stages": []})";
  const auto created = post_json(port, "/api/workflows", body);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(http_request(port, "GET", "/api/workflows").json()[0]["id"], "acme");
  EXPECT_EQ(http_request(port, "POST", "/api/workflows/acme/publish").json(), (Json{{"version", "v1"}}));
  builder->signal(SIGTERM);
  EXPECT_EQ(builder->wait(), 0);
}

TEST_F(BuilderShellTest, TheVariableNamesTheSharedFolderOfTheRealExecutable) {
  // No configuration file is written in this test, so the variable alone makes the builder
  // configured. The tilde must expand to the HOME given by start().
  fs::create_directories(home() / "team");
  auto builder = start({"WORKFLOW_BUILDER_HEADLESS=1", "WORKFLOW_BUILDER_SHARED_FOLDER=~/team"});
  const auto port = announced_port(*builder);
  ASSERT_NE(port, 0);
  const auto status = http_request(port, "GET", "/api/setup/status").json();
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["shared_folder_env"], true);
  EXPECT_EQ(status["checks"]["shared_folder"]["resolved_value"], (home() / "team").string());
  EXPECT_EQ(http_request(port, "GET", "/api/workflows").body, "[]");
}

TEST_F(BuilderShellTest, DevelopmentModeServesTheFixedPortToTheDevelopmentFrontEnd) {
  // Binding and letting go again is a way to learn a port number that is free, since this mode
  // needs the number before the builder starts.
  HeldPort chosen;
  chosen.release();
  auto builder = start({"WORKFLOW_BUILDER_HEADLESS=1", "WORKFLOW_BUILDER_FRONTEND_URL=http://localhost:5174/",
                        "WORKFLOW_BUILDER_API_PORT=" + std::to_string(chosen.port())});
  const auto line = builder->read_line();
  ASSERT_TRUE(line) << builder->error_text();
  EXPECT_EQ(*line, "Orvik Workflow Builder serving on http://127.0.0.1:" + std::to_string(chosen.port()) +
                       "/?token=" + TEST_ACCESS_TOKEN);
  // announced_port() is not used here, so the token has to be remembered by hand before the first
  // request.
  const RememberedAccessToken token(chosen.port(), TEST_ACCESS_TOKEN);
  // An origin has no path: the front-end address was given with a trailing slash, yet the allowed
  // origin must come back without it.
  const auto allowed = http_request(chosen.port(), "GET", "/api/health", "", {{"Origin", "http://localhost:5174"}});
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "http://localhost:5174");
  // Another port is another origin. The request is still answered, but without the header a
  // browser keeps the reply from the page.
  const auto refused = http_request(chosen.port(), "GET", "/api/health", "", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(refused.status, 200);
  EXPECT_FALSE(refused.header("Access-Control-Allow-Origin"));
  // Hiding the reply would not undo a write, so a save from a foreign origin must be refused
  // outright and leave no file.
  const auto foreign_save = http_request(chosen.port(), "POST", "/api/setup", R"({"shared_folder": "/x"})",
                                         {{"Origin", "http://localhost:5173"}, {"Content-Type", "application/json"}});
  EXPECT_EQ(foreign_save.status, 403);
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(BuilderShellTest, StartUpFailuresEndTheProcessWithAReason) {
  // Lives until the end of the test, so the port in the second case stays taken while the builder
  // tries to bind it.
  HeldPort held;
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string reason;
  };
  const Case cases[] = {
      {"port is not a number",
       {"WORKFLOW_BUILDER_FRONTEND_URL=http://localhost:5174/", "WORKFLOW_BUILDER_API_PORT=87a"},
       "WORKFLOW_BUILDER_API_PORT must be a whole number"},
      {"port is taken",
       {"WORKFLOW_BUILDER_FRONTEND_URL=http://localhost:5174/",
        "WORKFLOW_BUILDER_API_PORT=" + std::to_string(held.port())},
       "cannot bind 127.0.0.1:" + std::to_string(held.port())},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto environment = test.environment;
    environment.push_back("WORKFLOW_BUILDER_HEADLESS=1");
    auto builder = start(environment);
    EXPECT_EQ(builder->wait(), 1);
    // Nothing on standard output means that no address was announced before the failure.
    EXPECT_EQ(builder->read_output(), "");
    const std::string errors = builder->error_text();
    EXPECT_NE(errors.find("Orvik Workflow Builder could not start: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(test.reason), std::string::npos) << errors;
  }
}

TEST_F(BuilderShellTest, TheFrontEndFolderIsTheFirstOfItsCandidatesThatExists) {
  const fs::path checkout = root() / "checkout";
  const fs::path build_folder = checkout / "build" / "debug" / "src" / "builder";
  const fs::path installed = root() / "installed";
  // An installed prefix holds both applications' front ends.
  const fs::path prefix = root() / "prefix";
  const fs::path prefix_data = prefix / "share" / "orvik-workflow";
  const fs::path operator_only = root() / "operator-only";
  // The operator's folders are created beside the builder's so that picking the wrong application
  // would show up as a wrong path rather than as nothing found.
  for (const auto& folder : {checkout / "web" / "builder" / "dist", checkout / "web" / "operator" / "dist",
                             build_folder, installed / "builder_frontend_dist", installed / "frontend_dist",
                             root() / "custom", root() / "elsewhere" / "frontend_dist", prefix / "bin",
                             prefix_data / "operator-web", prefix_data / "builder-web",
                             operator_only / "bin", operator_only / "share" / "orvik-workflow" / "operator-web"}) {
    fs::create_directories(folder);
  }
  // Named variables, because the cases keep only the c_str() pointers and the strings must outlive
  // the loop.
  const std::string custom = (root() / "custom").string();
  const std::string missing = (root() / "missing").string();
  struct Case {
    const char* name;
    const char* configured;
    fs::path executable_folder;
    std::optional<fs::path> expected;
  };
  // A configured folder is final: if it is missing the result is empty, even with a shipped folder
  // beside the executable. Null and "" both mean not configured and start the search. From
  // build/debug/src/builder the checkout is four levels up; from prefix/bin the data lies in
  // prefix/share/orvik-workflow.
  const Case cases[] = {
      {"configured", custom.c_str(), build_folder, root() / "custom"},
      {"configured but missing", missing.c_str(), installed, std::nullopt},
      {"configured empty", "", installed, installed / "builder_frontend_dist"},
      {"shipped beside the executable", nullptr, installed, installed / "builder_frontend_dist"},
      {"built in the checkout", nullptr, build_folder, checkout / "web" / "builder" / "dist"},
      {"installed under the prefix", nullptr, prefix / "bin", prefix_data / "builder-web"},
      {"never the operator's", nullptr, root() / "elsewhere", std::nullopt},
      {"never the operator's installed one", nullptr, operator_only / "bin", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(resolve_frontend_dist(test.configured, test.executable_folder), test.expected);
  }
}

TEST_F(BuilderShellTest, TheDevelopmentPortIsAWholeNumber) {
  // Null stands for an unset variable and gives the default, whereas an empty string is an error
  // below. Surrounding blanks are accepted.
  EXPECT_EQ(parse_dev_port(nullptr), 8766);
  EXPECT_EQ(parse_dev_port(" 9002\n"), 9002);
  // 65536 is one more than a 16-bit port can hold, and "87a" must not be read as 87.
  for (const char* text : {"", "abc", "87a", "-1", "65536"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_dev_port(text), orvik::core::InvalidInputError);
  }
}

}  // namespace
