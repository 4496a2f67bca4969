// The operator killed at random moments while several clients write: after
// every restart nothing answered 2xx is missing, no file is torn and no slug
// is blocked. The kill moments are random; the verdict must hold for each.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "core/json_text.h"
#include "project/comments_model.h"
#include "project/project_files.h"
#include "project/project_model.h"
#include "support/access_token_for_tests.h"
#include "support/build_tree_for_tests.h"
#include "support/child_process_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/sample_workflow.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::ChildProcess;
using orvik::testing::HttpReply;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Each round sleeps 20 to 400 ms before its kill, so thirty rounds add 0.6 to 12 seconds of
// writing, besides the restarts and checks.
constexpr int kRounds = 30;
constexpr int kClients = 4;

// What the clients were told was kept, to be found on disk after the kill.
struct Acknowledged {
  // Guards the containers below while the clients run. A client takes it just to record something
  // and lets go before sending a request, so requests of different clients can overlap.
  std::mutex lock;
  std::set<std::string> comments;
  std::set<std::string> notes;
  std::set<std::string> projects;
  // Entered before the request is sent, so that a project made without its answer is still looked
  // at after the restart. A slug moves into the acknowledged set once a 2xx reply has come.
  std::set<std::string> attempted_projects;
  std::map<std::string, std::set<std::string>> file_versions;  // file → acknowledged contents
  std::map<std::string, std::string> last_file_version;       // acknowledged last
};

// Home and vault stay the same for the whole test, so each new process starts on whatever the
// killed one left behind. The vault is read both directly from disk and through the restarted
// server.
class CrashConsistency : public orvik::testing::TempDirTest {
 protected:
  fs::path home() const { return root() / "home"; }
  fs::path vault() const { return root() / "vault"; }
  fs::path project() const { return vault() / "projects" / "p"; }

  // Lays down the configuration, a workflow and the project p before an operator runs. Comments,
  // notes and files then have a target that does not depend on a request having succeeded.
  void SetUp() override {
    orvik::testing::TempDirTest::SetUp();
    write_file(home() / ".config" / "workflow-operator" / "config.json",
               Json{{"vault_root", vault().string()}, {"claude_binary", "/bin/false"}}.dump());
    orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow("acme", "Acme", {"Intake"}));
    // The projects made later ask for acme@v1, so the workflow has to be published before the
    // first client writes.
    orvik::workflow::publish(vault() / "workflows" / "acme");
    write_file(project() / "index.md",
               "---\ntags: [ai-translator-project]\nclient: C\nphase: p\n---\n# C\n");
  }

  // Gives back the process once it has printed its address, with the port filled in. Without a
  // usable line it records a failure and returns null, leaving the port alone, so callers must
  // assert on the result before using either.
  std::unique_ptr<ChildProcess> start(std::uint16_t& port) {
    std::vector<std::string> environment = {
        "HOME=" + home().string(),          "WORKFLOW_OPERATOR_HEADLESS=1",
        "WORKFLOW_OPERATOR_FRONTEND_URL",   "WORKFLOW_OPERATOR_API_PORT",
        "WORKFLOW_OPERATOR_FRONTEND_DIST",  "WORKFLOW_OPERATOR_API_URL",
        "WORKFLOW_OPERATOR_KNOWLEDGE_REPO", "WORKFLOW_OPERATOR_LOG_LEVEL=error",
        std::string("WORKFLOW_OPERATOR_API_TOKEN=") + orvik::testing::TEST_ACCESS_TOKEN};
    auto process = std::make_unique<ChildProcess>(std::vector<std::string>{OPERATOR_EXECUTABLE},
                                                  environment, root() / "stderr.txt");
    const auto line = process->read_line();
    std::smatch match;
    if (!line || !std::regex_match(*line, match, std::regex(R"(.*http://127\.0\.0\.1:(\d+)/\?token=.*)"))) {
      ADD_FAILURE() << "operator did not start: " << process->error_text();
      return nullptr;
    }
    port = static_cast<std::uint16_t>(std::stoi(match[1]));
    tokens_.push_back(std::make_unique<orvik::testing::RememberedAccessToken>(port, orvik::testing::TEST_ACCESS_TOKEN));
    return process;
  }

  // The fixed token, sent by the test client to each started operator.
  std::vector<std::unique_ptr<orvik::testing::RememberedAccessToken>> tokens_;

  // Integer division keeps the hundreds: 201 and 204 give 2 and count as kept, 409 gives 4 and
  // does not.
  static bool ok(const HttpReply& reply) { return reply.status / 100 == 2; }
  // Shared by the clients and by the check after a restart, so a retry sends the same request as
  // the attempt that was cut off.
  static std::string new_project(const std::string& slug) {
    return Json{{"slug", slug}, {"client", "N"}, {"workflow_ref", "acme@v1"}}.dump();
  }

  // One client's writes, until the server is gone.
  static void drive(std::uint16_t port, int round, int client, Acknowledged& acked) {
    try {
      // The loop has no end of its own. It stops at the first reply that is not 2xx or at the
      // exception thrown when the connection breaks, which is why the server must be killed before
      // the client threads are joined.
      for (int i = 0;; ++i) {
        // Unique across rounds, clients and steps, so each write can be recognised on disk. Round
        // 3, client 1, step 8 gives r3c1i8, and as 8 % 4 is 0 it is sent as a comment.
        const std::string tag = "r" + std::to_string(round) + "c" + std::to_string(client) + "i" +
                                std::to_string(i);
        switch (i % 4) {
          case 0: {
            const auto reply = post_json(port, "/api/projects/p/comments",
                                         Json{{"body", "comment " + tag}}.dump());
            if (!ok(reply)) return;
            std::lock_guard guard(acked.lock);
            acked.comments.insert("comment " + tag);
            break;
          }
          case 1: {
            // One file for each client, so a file has a single writer at a time and its versions
            // are sent one after another.
            const std::string name = "f" + std::to_string(client) + ".md";
            // The padding makes a partial write recognisable: step 1 of client 0 in round 0 sends
            // 15 + 2000 + 1 = 2016 bytes, and a shorter piece of them equals no recorded version.
            const std::string content = "version " + tag + "\n" + std::string(2000, 'x') + "\n";
            {
              std::lock_guard guard(acked.lock);
              // Recorded ahead of the request because the server may store the content and be
              // killed before it answers. The inner braces release the lock before the request and
              // before it is taken again below.
              acked.file_versions[name].insert(content);
            }
            const auto reply = post_json(port, "/api/projects/p/files/" + name,
                                         Json{{"content", content}}.dump(), "PUT");
            if (!ok(reply)) return;
            std::lock_guard guard(acked.lock);
            acked.last_file_version[name] = content;
            break;
          }
          case 2: {
            const auto reply = post_json(port, "/api/projects/p/notes/append",
                                         Json{{"block", "note " + tag}}.dump());
            if (!ok(reply)) return;
            std::lock_guard guard(acked.lock);
            acked.notes.insert("note " + tag);
            break;
          }
          default: {
            const std::string slug = "n" + tag;
            {
              std::lock_guard guard(acked.lock);
              acked.attempted_projects.insert(slug);
            }
            const auto reply =
                post_json(port, "/api/projects", new_project(slug));
            if (!ok(reply)) return;
            std::lock_guard guard(acked.lock);
            acked.projects.insert(slug);
            break;
          }
        }
      }
    } catch (const std::exception&) {
      // The server went away mid-request: that write was never acknowledged.
    }
  }

  // Everything on disk that the clients were told was kept, and nothing torn.
  void check_vault(std::uint16_t port, Acknowledged& acked) {
    // The clients of the previous round are joined by now, so holding the lock for the whole check
    // keeps nobody waiting.
    std::lock_guard guard(acked.lock);
    std::set<std::string> comments;
    for (const auto& thread : orvik::project::read_comments(project())) comments.insert(thread.body);
    for (const auto& body : acked.comments) EXPECT_TRUE(comments.contains(body)) << body;

    // The file may not exist before the first note. Empty text stands in for it, which fails the
    // search below as soon as one note was acknowledged.
    const std::string notes = fs::exists(project() / "notes.md") ? read_file(project() / "notes.md") : "";
    // The line end belongs to the search: without it a lost "note r0c0i2" would be found inside
    // "note r0c0i22".
    for (const auto& block : acked.notes) EXPECT_NE(notes.find(block + "\n"), std::string::npos) << block;

    // Goes through files with at least one acknowledged write. A file whose first write was never
    // answered may rightly be absent and is not looked for.
    for (const auto& [name, content] : acked.last_file_version) {
      const std::string on_disk = read_file(project() / name);
      // The last acknowledged version, or one sent after it whose answer the kill cut off.
      EXPECT_TRUE(acked.file_versions[name].contains(on_disk)) << name << ": " << on_disk.substr(0, 40);
    }

    const Json files = http_request(port, "GET", "/api/projects/p/files").json();
    for (const auto& entry : files) {
      const std::string name = entry["name"].get<std::string>();
      EXPECT_FALSE(orvik::project::is_temporary_name(name)) << name;
      EXPECT_GT(entry["size"].get<int>(), 0) << name;
    }

    for (const auto& slug : acked.attempted_projects) {
      const auto shown = http_request(port, "GET", "/api/projects/" + slug);
      // An acknowledged project must be shown. An unacknowledged one may be shown too, if it was
      // finished before the kill; otherwise creating it again must give 201, not a conflict with
      // leftovers. In each case the project must then be readable from disk.
      if (acked.projects.contains(slug)) {
        EXPECT_EQ(shown.status, 200) << slug;
      } else if (shown.status != 200) {
        // Not made, or made without its answer: either way the slug is free to use.
        EXPECT_EQ(post_json(port, "/api/projects", new_project(slug)).status,
                  201)
            << slug;
        acked.projects.insert(slug);
      }
      EXPECT_NO_THROW(orvik::project::read_project(vault() / "projects" / slug)) << slug;
    }
    // Slugs are checked once, after the round that tried them, while comments, notes and files are
    // checked again after each later kill.
    acked.attempted_projects.clear();
  }
};

TEST_F(CrashConsistency, NothingAcknowledgedIsLostAndNothingIsTornAcrossKills) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> kill_after_ms(20, 400);
  Acknowledged acked;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::uint16_t port = 0;
    auto process = start(port);
    ASSERT_TRUE(process);
    // Judges the kill of the round before. In round 0 nothing has been recorded yet, and the last
    // kill is judged after the loop.
    check_vault(port, acked);

    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
      // The client number is copied because the loop changes it while threads run. The rest is
      // taken by reference and outlives the threads, which are joined within the round.
      clients.emplace_back([&, client] { drive(port, round, client, acked); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
    // SIGKILL cannot be caught, so the operator gets no chance to finish a write or tidy up. The
    // wait makes sure it is gone before the next one opens the same vault.
    process->signal(SIGKILL);
    EXPECT_NE(process->wait(), -1);
    for (auto& client : clients) client.join();
  }
  std::uint16_t port = 0;
  auto process = start(port);
  ASSERT_TRUE(process);
  check_vault(port, acked);
  // Without one acknowledged comment or note the checks above would have had nothing to find and
  // would pass for nothing.
  EXPECT_GT(acked.comments.size() + acked.notes.size(), 0u);
  process->signal(SIGTERM);
  process->wait();
}

}  // namespace
