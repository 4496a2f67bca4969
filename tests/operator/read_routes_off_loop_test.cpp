// Heavy read-only answers (the project listing, a project's detail) are built
// off the server's loop: while one of them waits on the disk, other clients
// are still answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/json_text.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::HttpConnection;
using orvik::testing::RunningApp;
using orvik::testing::write_file;

// A named pipe in place of a project file: whoever opens it for reading waits
// until a writer comes, and reads until the writer closes — a disk that
// answers only when the test says so.
class HeldFile {
 public:
  explicit HeldFile(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  ~HeldFile() { release(""); }

  // Waits until a reader has the pipe open; false if none came.
  bool wait_for_reader() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (writer_ < 0 && std::chrono::steady_clock::now() < deadline) {
      writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return writer_ >= 0;
  }

  // Gives the reader `content` and the end of the file.
  void release(std::string_view content) {
    if (writer_ < 0) writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer_ < 0) return;
    if (!content.empty()) [[maybe_unused]] auto written = ::write(writer_, content.data(), content.size());
    ::close(writer_);
    writer_ = -1;
  }

 private:
  fs::path path_;
  int writer_ = -1;
};

bool has_data(const HttpConnection& connection) {
  pollfd poll_fd{connection.native_handle(), POLLIN, 0};
  return ::poll(&poll_fd, 1, 0) > 0;
}

class ReadRoutesOffLoop : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow("acme", "Acme Flow", {"Intake", "Draft"}));
    orvik::workflow::publish(vault() / "workflows" / "acme");
    const std::string first = orvik::workflow::load_ref("acme@v1", vault()).stages[0].id;
    for (const char* slug : {"held", "other"}) {
      write_file(vault() / "projects" / slug / "index.md",
                 "---\ntags: [ai-translator-project]\nclient: C\nphase: " + first +
                     "\nphase_entered: 2024-05-01\nworkflow_ref: acme@v1\n---\n");
    }
    save_config();
  }
};

TEST_F(ReadRoutesOffLoop, OtherClientsAreAnsweredWhileAHeavyReadWaitsOnTheDisk) {
  struct Case {
    const char* name;
    const char* target;
  };
  const Case cases[] = {{"project listing", "/api/projects"}, {"project detail", "/api/projects/held"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path overlay = vault() / "projects" / "held" / orvik::workflow::OVERRIDE_FILENAME;
    fs::remove(overlay);
    const RunningApp running(make_app());
    HeldFile held(overlay);

    HttpConnection heavy(running.port());
    heavy.send_request("GET", c.target);
    ASSERT_TRUE(held.wait_for_reader()) << "the heavy read never reached the held file";

    // The heavy answer is still waiting on the file; a small one comes anyway.
    const auto small = orvik::testing::http_request(running.port(), "GET", "/api/projects/other/files");
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "[]");
    EXPECT_FALSE(has_data(heavy)) << "the heavy answer came before its file was readable";

    held.release("---\noverride_version: v1\nstages: {}\n---\n");
    const auto answer = heavy.read_reply();
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json body = answer.json();
    const Json& project = body.is_array() ? body[0] : body;
    EXPECT_EQ(project["slug"], "held");
    EXPECT_EQ(project["workflow_ref"], "acme@v1");
  }
}

}  // namespace
