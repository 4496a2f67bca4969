#include "operator/shell.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/errors.h"
#include "support/build_tree_for_tests.h"
#include "support/child_process_for_tests.h"
#include "support/access_token_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::operator_app::parse_dev_port;
using orvik::operator_app::resolve_frontend_dist;
using orvik::testing::http_request;
using orvik::testing::ChildProcess;
using orvik::testing::write_file;
using namespace std::chrono_literals;

// The shared libraries mapped into a running process, one path per line.
std::string mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ostringstream text;
  text << maps.rdbuf();
  return text.str();
}

// How many of a process's descriptors are sockets.
int socket_count(pid_t pid) {
  int sockets = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ignored);
    if (target.string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

bool loads_gui_libraries(pid_t pid) {
  const std::string maps = mapped_files(pid);
  return maps.find("libgtk-3") != std::string::npos ||
         maps.find("libwebkit2gtk") != std::string::npos ||
         maps.find("orvik-window") != std::string::npos;
}

// A port held by the test, listening, so that nobody else may bind it.
class HeldPort {
 public:
  HeldPort() : handle_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(handle_, 1);
    socklen_t length = sizeof address;
    ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(handle_); }
  std::uint16_t port() const { return port_; }
  // Frees the port for someone else to take (nearly always the next one).
  void release() { ::close(std::exchange(handle_, -1)); }

 private:
  int handle_;
  std::uint16_t port_ = 0;
};

class OperatorShellTest : public orvik::testing::TempDirTest {
 protected:
  fs::path home() const { return root() / "home"; }
  fs::path config_file() const { return home() / ".config" / "workflow-operator" / "config.json"; }

  // The executable with a private home folder and no inherited operator settings.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                         std::vector<std::string> environment) {
    fs::create_directories(home());
    std::vector<std::string> changes = {
        "HOME=" + home().string(),         "WORKFLOW_OPERATOR_FRONTEND_URL",
        "WORKFLOW_OPERATOR_API_PORT",      "WORKFLOW_OPERATOR_FRONTEND_DIST",
        "WORKFLOW_OPERATOR_HEADLESS",      "WORKFLOW_OPERATOR_API_URL",
        "WORKFLOW_OPERATOR_KNOWLEDGE_REPO", "WORKFLOW_OPERATOR_API_TOKEN"};
    changes.insert(changes.end(), environment.begin(), environment.end());
    arguments.insert(arguments.begin(), OPERATOR_EXECUTABLE);
    return std::make_unique<ChildProcess>(arguments, changes, root() / "stderr.txt");
  }
};

TEST_F(OperatorShellTest, HeadlessModeAnnouncesItsAddressServesAndStopsOnASignal) {
  write_file(root() / "dist" / "index.html", "<p>front end</p>");
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    int signal;
  };
  const Case cases[] = {
      {"asked for", {"WORKFLOW_OPERATOR_HEADLESS=1", "DISPLAY=:99"}, SIGTERM},
      {"no display", {"DISPLAY", "WAYLAND_DISPLAY"}, SIGINT},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto environment = test.environment;
    environment.push_back("WORKFLOW_OPERATOR_FRONTEND_DIST=" + (root() / "dist").string());
    auto operator_process = start({}, environment);

    const auto line = operator_process->read_line();
    ASSERT_TRUE(line) << operator_process->error_text();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        *line, match,
        std::regex(R"(Orvik-Workflow serving on http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
        << *line;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    // A fresh token each start, which the API wants and the page address carries.
    EXPECT_EQ(http_request(port, "GET", "/api/onboarding/status").status, 401);
    const orvik::testing::RememberedAccessToken token(port, match[2]);
    EXPECT_EQ(http_request(port, "GET", "/api/onboarding/status").json()["configured"], false);
    EXPECT_EQ(http_request(port, "GET", "/").body, "<p>front end</p>");
    EXPECT_FALSE(loads_gui_libraries(operator_process->pid()));

    operator_process->signal(test.signal);
    EXPECT_EQ(operator_process->wait(), 0) << operator_process->error_text();
  }
}

TEST_F(OperatorShellTest, DevelopmentModeServesTheApiOnTheFixedPort) {
  HeldPort chosen;
  chosen.release();
  auto operator_process = start(
      {}, {"WORKFLOW_OPERATOR_HEADLESS=1", "WORKFLOW_OPERATOR_FRONTEND_URL=http://localhost:5173/",
           "WORKFLOW_OPERATOR_API_PORT=" + std::to_string(chosen.port()),
           std::string("WORKFLOW_OPERATOR_API_TOKEN=") + orvik::testing::TEST_ACCESS_TOKEN});
  const auto line = operator_process->read_line();
  ASSERT_TRUE(line) << operator_process->error_text();
  EXPECT_EQ(*line, "Orvik-Workflow serving on http://127.0.0.1:" + std::to_string(chosen.port()) +
                       "/?token=" + orvik::testing::TEST_ACCESS_TOKEN);
  const orvik::testing::RememberedAccessToken token(chosen.port(), orvik::testing::TEST_ACCESS_TOKEN);
  EXPECT_EQ(http_request(chosen.port(), "GET", "/api/onboarding/status").status, 200);
}

TEST_F(OperatorShellTest, PermissionServerModeBindsNothingAndEndsWithItsInput) {
  // Were the application started instead, it would fail on the held port or serve.
  HeldPort held;
  const std::vector<std::string> application = {
      "WORKFLOW_OPERATOR_HEADLESS=1", "WORKFLOW_OPERATOR_FRONTEND_URL=http://localhost:5173/",
      "WORKFLOW_OPERATOR_API_PORT=" + std::to_string(held.port())};
  const std::vector<std::vector<std::string>> argument_lists = {
      {"--permission-mcp"},
      {"--verbose", "--permission-mcp", "extra"},
  };
  for (const auto& arguments : argument_lists) {
    SCOPED_TRACE(arguments.size());
    auto operator_process = start(arguments, application);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(socket_count(operator_process->pid()), 0);
    EXPECT_FALSE(loads_gui_libraries(operator_process->pid()));
    operator_process->close_input();
    EXPECT_EQ(operator_process->wait(), 0) << operator_process->error_text();
    EXPECT_EQ(operator_process->read_output(), "");
  }
}

TEST_F(OperatorShellTest, StartUpFailuresEndTheProcessWithAReason) {
  HeldPort held;
  struct Case {
    const char* name;
    const char* config;  // nullptr: none
    std::vector<std::string> environment;
    std::string reason;
  };
  const Case cases[] = {
      {"config.json is not JSON", "{\"claude_binary\": ", {}, "is not valid JSON"},
      {"config.json lacks vault_root",
       R"({"claude_binary": "/usr/bin/claude"})",
       {},
       "lacks the member 'vault_root'"},
      {"port is not a number",
       nullptr,
       {"WORKFLOW_OPERATOR_FRONTEND_URL=http://localhost:5173/", "WORKFLOW_OPERATOR_API_PORT=87a"},
       "WORKFLOW_OPERATOR_API_PORT must be a whole number"},
      {"port is taken",
       nullptr,
       {"WORKFLOW_OPERATOR_FRONTEND_URL=http://localhost:5173/",
        "WORKFLOW_OPERATOR_API_PORT=" + std::to_string(held.port())},
       "cannot bind 127.0.0.1:" + std::to_string(held.port())},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(home());
    if (test.config != nullptr) write_file(config_file(), test.config);
    auto environment = test.environment;
    environment.push_back("WORKFLOW_OPERATOR_HEADLESS=1");
    auto operator_process = start({}, environment);

    EXPECT_EQ(operator_process->wait(), 1);
    EXPECT_EQ(operator_process->read_output(), "");
    const std::string errors = operator_process->error_text();
    EXPECT_NE(errors.find("Orvik-Workflow could not start: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(test.reason), std::string::npos) << errors;
  }
}

TEST_F(OperatorShellTest, TheFrontEndFolderIsTheFirstOfItsCandidatesThatExists) {
  const fs::path checkout = root() / "checkout";
  const fs::path build_folder = checkout / "build" / "release" / "src" / "operator";
  const fs::path installed = root() / "installed";
  // An installed prefix holds both applications' front ends.
  const fs::path prefix = root() / "prefix";
  const fs::path prefix_data = prefix / "share" / "orvik-workflow";
  for (const auto& folder :
       {checkout / "web" / "operator" / "dist", build_folder, installed / "frontend_dist",
        root() / "custom", root() / "elsewhere", prefix / "bin", prefix_data / "operator-web",
        prefix_data / "builder-web"}) {
    fs::create_directories(folder);
  }
  const std::string custom = (root() / "custom").string();
  const std::string missing = (root() / "missing").string();
  struct Case {
    const char* name;
    const char* configured;
    fs::path executable_folder;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"configured", custom.c_str(), build_folder, root() / "custom"},
      {"configured but missing", missing.c_str(), installed, std::nullopt},
      {"configured empty", "", installed, installed / "frontend_dist"},
      {"shipped beside the executable", nullptr, installed, installed / "frontend_dist"},
      {"built in the checkout", nullptr, build_folder, checkout / "web" / "operator" / "dist"},
      {"installed under the prefix", nullptr, prefix / "bin", prefix_data / "operator-web"},
      {"configured before installed", custom.c_str(), prefix / "bin", root() / "custom"},
      {"none", nullptr, root() / "elsewhere", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(resolve_frontend_dist(test.configured, test.executable_folder), test.expected);
  }
}

TEST_F(OperatorShellTest, TheDevelopmentPortIsAWholeNumber) {
  EXPECT_EQ(parse_dev_port(nullptr), 8765);
  EXPECT_EQ(parse_dev_port("9000"), 9000);
  EXPECT_EQ(parse_dev_port(" 9001\n"), 9001);
  for (const char* text : {"", "abc", "87a", "-1", "65536", "8765.0"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_dev_port(text), orvik::core::InvalidInputError);
  }
}

}  // namespace
