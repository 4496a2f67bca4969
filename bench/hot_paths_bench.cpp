// The operator's hot paths, each against its baseline timed in the same run,
// as one table. The server is the real workflow-operator executable in its own
// process (headless), so its resident memory is its own; this program is the
// client and times the baselines itself.
//
//   GET comments, 5,000 threads        vs a plain read + write + rename of that comments.md
//   POST a reply there                 vs the same
//   GET /api/projects/{slug}           vs a static file of the answer's size (requests/s,
//   keep-alive) GET /api/projects, 10,000 projects vs a plain read of the index files agent -> SSE
//   relay, 100,000 events vs the same agent's output read through a plain pipe small GETs while
//   listings run      vs the same GETs on an idle server GET /api/search, 2,000 projects × 5 files
//   of 20 KB
//                                      vs grep -rniF of the same text over the same files
//   small GETs while searches run      vs the same GETs on an idle server
//   resident memory after a listing    vs the server idle
//
// Run: build/release/bench/hot_paths_bench [rounds] (default 5; medians);
// `hot_paths_bench serve` only sets the scene up and serves it, for profiling;
// with HOT_PATHS_ONLY=search only the search rows run.
// The operator is the one built beside this benchmark, or $ORVIK_OPERATOR.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "agent/cli_protocol.h"
#include "core/files.h"
#include "core/json_text.h"
#include "loopback.h"
#include "project/comments_model.h"
#include "project/project_model.h"
#include "setup/onboarding.h"
#include "support/access_token_for_tests.h"
#include "support/build_tree_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

// Builds a temporary vault, starts the operator as a child process on it, and prints one table row
// per measurement. Scene writes every file first; Server then launches the child with its home
// inside that scene and returns once the port accepts connections; the row functions send requests
// to it and time the baselines here. They share one vault and one server, so their order matters,
// and the rows that write files in a project folder use a project of their own. A failed check
// throws up to main, which reports it after the server has been stopped and the folder removed.
extern char** environ;

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
using orvik::testing::HttpConnection;

namespace {

// Several row labels spell out "10k" as text, so they do not follow a change here. The rows use
// projects 1 to 4 by number, and SEARCHED_PROJECTS may not exceed this count, because the searched
// files go into folders already created.
constexpr int PROJECTS = 10000;
constexpr int THREADS = 5000;
constexpr int EVENTS = 100000;
constexpr int SEARCHED_PROJECTS = 2000;
// Must stay above 2: Scene puts the searched phrase into file number 2 of a project, and with
// fewer files search_rows would find no hits and throw.
constexpr int SEARCHED_FILES = 5;
// Found in one file of every hundred projects, in another case than typed.
constexpr const char* SEARCHED = "Übergabeprotokoll für";
// The child receives this through its environment and the test client through
// remember_access_token, so both sides hold the same value.
constexpr const char* TOKEN = "hot-paths-bench-token";

// Takes a copy, so the caller's order survives the sort. An even count yields the upper of the two
// middle values: 1, 2, 3, 4 gives index 2, which is 3. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times each call of the work whole, including the checks inside it. There is no warm-up call, so
// a slow first run is one of the samples and the median has to absorb it. With one round it is a
// plain stopwatch.
template <class Work>
double median_ms(int rounds, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto started = Clock::now();
    work();
    times.push_back(Milliseconds(Clock::now() - started).count());
  }
  return median(times);
}

// Turns a failed check into an exception that ends the whole run, so no row is printed from a bad
// answer. The message is built by the caller even when the check holds.
void expect(bool holds, const std::string& what) {
  if (!holds) throw std::runtime_error(what);
}

// A busy project's comments: anchored, resolved and replied threads, bodies
// of a few lines with a quote and a non-ASCII character.
std::string comments_text(int count) {
  const core::SystemTime start = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2};
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Each thread is stamped one minute after the one before, so 5,000 threads span about three
    // and a half days and no two share a creation time.
    const core::SystemTime at = start + std::chrono::minutes{i};
    project::Thread thread;
    thread.id = project::detail::_make_id_from_stamp("c", at);
    thread.author = "Reviewer " + std::to_string(i % 7);
    thread.created = project::detail::_iso_z(at);
    thread.body = "Please check paragraph " + std::to_string(i) +
                  ".\nThe figures in the second table do not add up (±2 %).\n> As the client wrote: keep it short.";
    // The different divisors mix the features: thread 0 has a stage, a file, a resolution and a
    // reply, thread 7 has none of them, thread 12 has all but the resolution, and the full pattern
    // repeats every 60 threads.
    if (i % 3 == 0) thread.stage = "stg::02-draft";
    if (i % 4 == 0) thread.file = "spec.md";
    if (i % 5 == 0) {
      thread.status = project::CommentStatus::resolved;
      thread.resolved_by = "Sam Reviewer";
      thread.resolved_at = project::detail::_iso_z(at + std::chrono::hours{1});
    }
    if (i % 2 == 0) {
      // The reply carries its thread's id, so this has to come after the id is set above.
      thread.replies.push_back({project::detail::_make_id_from_stamp("r", at), thread.id, "Author",
                                project::detail::_iso_z(at),
                                "Fixed in the revised version.\n\nThanks."});
    }
    // The separator goes only between threads, so the text neither starts nor ends with a rule.
    if (i > 0) text += "\n---\n\n";
    text += project::detail::_format_thread(thread);
  }
  return text;
}

// About 20 KB of a translator's Markdown: headings, prose, a table, a few
// characters beyond ASCII; with the searched phrase once when `holding`.
std::string searched_text(bool holding) {
  std::string text = "# Lieferung an den Kunden\n\n";
  for (int line = 0; text.size() < 20000; ++line) {
    if (line % 12 == 0) text += "## Abschnitt " + std::to_string(line / 12) + "\n\n";
    text +=
        "The translated terms follow the client's glossary; größere Änderungen gehen über die "
        "Projektleitung.\n";
    if (line % 7 == 0)
      text += "| Begriff | Übersetzung | Status |\n|---|---|---|\n| Angebot | offer | ok |\n";
    // The capitals include the umlaut, so a match needs case folding beyond ASCII from the server
    // and from grep alike.
    if (holding && line == 40) text += "Siehe ÜBERGABEPROTOKOLL FÜR die zweite Lieferung.\n";
  }
  return text;
}

// Home, vault of PROJECTS projects on one published workflow, the fake agent
// configured, a knowledge repository and a front-end folder.
class Scene {
 public:
  Scene() {
    std::string pattern = (fs::temp_directory_path() / "orvik-hot-paths-XXXXXX").string();
    // mkdtemp writes the final name into the pattern's own buffer, so root_ can be taken from it
    // only after the call has succeeded.
    expect(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder in /tmp");
    root_ = pattern;
    const auto brief =
        orvik::testing::sample_workflow("brief", "Brief", {"Intake", "Scope", "Draft", "Review", "Hand-off"});
    // Save, publish and load have to run in this order: load_ref resolves brief@v1, which the
    // publish step provides, and the first stage's id read from it is the starting stage of each
    // project created below.
    workflow::save_workflow(vault(), brief);
    workflow::publish(vault() / "workflows" / "brief");
    const auto first_stage = workflow::load_ref("brief@v1", vault()).stages.front().id;
    for (int i = 0; i < PROJECTS; ++i) {
      project::create_project(vault(), "project-" + std::to_string(i), "Client " + std::to_string(i), first_stage,
                              "brief@v1");
    }
    core::atomic_write_text(project(1) / "comments.md", comments_text(THREADS));
    // Writes 2,000 x 5 files, about 200 MB in all. The phrase lands in file 2 of projects 0, 100,
    // 200 and so on up to 1900, which makes the 20 hits that search_rows insists on.
    for (int i = 0; i < SEARCHED_PROJECTS; ++i) {
      for (int file = 0; file < SEARCHED_FILES; ++file) {
        core::atomic_write_text(project(i) / ("part-" + std::to_string(file) + ".md"),
                                searched_text(i % 100 == 0 && file == 2));
      }
    }
    fs::create_directories(root_ / "lorebank" / "claude-ai");
    core::atomic_write_text(root_ / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
    fs::create_directories(dist());
    core::atomic_write_text(dist() / "index.html", "<p>bench</p>");
    // The path lies below home() because Server starts the child with HOME set to that folder.
    // Nothing else in this constructor writes there, and the children started by Server and
    // grep_ms use it as their working directory.
    setup::write_config({FAKE_CLAUDE_PATH, vault(), "Bench", std::nullopt, root_ / "lorebank"},
                        home() / ".config" / "workflow-operator" / "config.json");
  }
  ~Scene() { fs::remove_all(root_); }

  fs::path vault() const { return root_ / "vault"; }
  fs::path home() const { return root_ / "home"; }
  fs::path dist() const { return root_ / "dist"; }
  fs::path project(int number) const { return vault() / "projects" / ("project-" + std::to_string(number)); }

 private:
  fs::path root_;
};

// Starts argv[0] by its path, without a search through PATH, with standard input and standard
// error on /dev/null. Standard output goes to the descriptor stdout_to, or to /dev/null when that
// is negative. The caller owns the returned process id and has to wait for it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment,
            const fs::path& folder, int stdout_to = -1) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Drops the operator settings and home folder of whoever runs the benchmark, so they cannot
    // reach the child or clash with the values added below. A caller that passes no HOME, as
    // plain_pipe_ms does, gives its child none.
    if (text.rfind("WORKFLOW_OPERATOR_", 0) != 0 && text.rfind("HOME=", 0) != 0) environment.push_back(text);
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> env_pointers;
  // The pointers are taken only once the list is complete, since a later insertion could move the
  // strings they point into. Both arrays end in a null pointer, as posix_spawn requires.
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<char*> arg_pointers;
  for (const auto& argument : argv) arg_pointers.push_back(const_cast<char*>(argument.c_str()));
  arg_pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_to >= 0) {
    // The duplicate made by dup2 stays open across exec, while the pipe ends themselves, opened
    // with O_CLOEXEC, close in the child. The child therefore holds just its standard output, and
    // the reader sees the end once it exits.
    posix_spawn_file_actions_adddup2(&actions, stdout_to, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The folder changes before the program is executed, so a relative argv[0] would be looked up
  // from this folder and not from the benchmark's own.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so zero means success. The actions are destroyed
  // before the check, because expect may throw.
  const int failed =
      ::posix_spawn(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  expect(failed == 0, "cannot start " + argv[0]);
  return pid;
}

// Owns the operator process from start to exit. It keeps no reference to the Scene, but the child
// works on that scene's files, so the Scene has to outlive it.
class Server {
 public:
  // port_ is declared before pid_ and set in the initialiser list, so the port is known when the
  // child's environment is put together.
  Server(const fs::path& executable, const Scene& scene) : port_(orvik::bench::free_port()) {
    pid_ = spawn({executable.string()},
                 {"HOME=" + scene.home().string(), "WORKFLOW_OPERATOR_HEADLESS=1",
                  "WORKFLOW_OPERATOR_FRONTEND_URL=http://localhost:5173/",
                  "WORKFLOW_OPERATOR_API_PORT=" + std::to_string(port_),
                  "WORKFLOW_OPERATOR_FRONTEND_DIST=" + scene.dist().string(),
                  std::string("WORKFLOW_OPERATOR_API_TOKEN=") + TOKEN},
                 scene.home());
    orvik::testing::remember_access_token(port_, TOKEN);
    // Tries again every 2 ms until a connection succeeds. waitpid with WNOHANG gives 0 while the
    // child is still running, so a child that dies at start-up raises an error here and does not
    // leave the loop waiting for a port nobody will open.
    for (int handle; (handle = orvik::bench::connect_to(port_)) < 0;) {
      expect(::waitpid(pid_, nullptr, WNOHANG) == 0, "the operator left at start-up");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Asks the child to stop and then blocks until it is gone. Without the wait, Scene's destructor
  // could be deleting the vault while the server still works in it.
  ~Server() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    orvik::testing::forget_access_token(port_);
  }
  std::uint16_t port() const { return port_; }

  double resident_mib() const { return status_mib("VmRSS:"); }
  // The most resident memory since the last reset_peak().
  double peak_mib() const { return status_mib("VmHWM:"); }
  // On Linux, writing 5 to clear_refs sets the peak mark back to the present resident size, so
  // peak_mib() then covers only what follows. The temporary stream closes at the end of the
  // statement, which flushes the write.
  void reset_peak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

 private:
  // The field is passed with its colon, and atof skips the blanks and stops at the unit: "VmRSS:
  // 20480 kB" gives 20480 / 1024 = 20 MiB. The result is 0 when the file cannot be read or has no
  // such field.
  double status_mib(std::string_view field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::atof(line.c_str() + field.size()) / 1024.0;
    }
    return 0;
  }

  std::uint16_t port_;
  pid_t pid_ = -1;
};

// The goal is only printed beside the ratio; missing it fails nothing. The flush makes each row
// appear as soon as it is measured, even when the output goes to a pipe.
void row(const char* path, const std::string& now, const std::string& baseline, double ratio, const char* goal) {
  std::printf("| %s | %s | %s | %.2fx | %s |\n", path, now.c_str(), baseline.c_str(), ratio, goal);
  std::fflush(stdout);
}

std::string ms(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", value);
  return text;
}

std::string per_second(double value, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1fk %s/s", value / 1000.0, unit);
  return text;
}

std::string mib(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", value);
  return text;
}

void comments_rows(const Server& server, const Scene& scene, int rounds) {
  const fs::path file = scene.project(1) / "comments.md";
  // Picks the thread at index 2500 of the list, so the replies posted below go to neither the
  // first nor the last one.
  const std::string id = project::read_comments(scene.project(1))[THREADS / 2].id;
  HttpConnection connection(server.port());
  // Writes back exactly the text it read, so the comments are unchanged for the GETs that follow.
  // Four samples per round give 20 with the default of five rounds.
  const double plain = median_ms(rounds * 4, [&] {
    core::atomic_write_text(file, core::read_text_file(file), ".bench.tmp");
  });
  const double get = median_ms(rounds * 4, [&] {
    expect(connection.request("GET", "/api/projects/project-1/comments").status == 200, "GET comments failed");
  });
  // As a sync tool or an editor saves it: a new file through a rename before
  // each GET (two texts in turn), only the GET timed.
  const std::string texts[2] = {core::read_text_file(file), core::read_text_file(file) + "\n"};
  std::vector<double> replaced_times;
  for (int i = 0; i < rounds * 4; ++i) {
    // The two texts differ by one trailing newline, so from the second pass on each replacement
    // really changes the content. The write stays outside the lambda below and is not counted.
    core::atomic_write_text(file, texts[i % 2], ".bench.tmp");
    replaced_times.push_back(median_ms(1, [&] {
      expect(connection.request("GET", "/api/projects/project-1/comments").status == 200,
             "GET comments failed");
    }));
  }
  const double replaced = median(replaced_times);
  // The first reply after the plain rewrite above rewrites the file whole
  // (the server did not write those bytes); the median shows the usual case.
  const std::string reply_target = "/api/projects/project-1/comments/" + id + "/replies";
  // Each call adds another reply to the same thread, so the file grows a little from sample to
  // sample.
  const double reply = median_ms(rounds * 4, [&] {
    expect(connection.request("POST", reply_target, R"({"body": "Noted, thanks."})",
                              {{"Content-Type", "application/json"}})
                   .status == 201,
           "POST reply failed");
  });
  // Measured after the POSTs, so the size in the label includes the replies just added.
  const auto size_kib = static_cast<double>(fs::file_size(file)) / 1024.0;
  char label[96];
  std::snprintf(label, sizeof label, "GET comments, %d threads (%.0f KiB)", THREADS, size_kib);
  row(label, ms(get), "plain read + write + rename: " + ms(plain), get / plain, "<= 5x");
  row("the same, file replaced before each GET", ms(replaced), "same", replaced / plain, "<= 4x");
  row("POST a reply there", ms(reply), "same", reply / plain, "<= 5x");
}

// Sequential GETs on one keep-alive connection for about `seconds`.
double requests_per_second(std::uint16_t port, const std::string& target, double seconds, std::size_t* size = nullptr) {
  HttpConnection connection(port);
  // These 100 requests warm up the connection and the server; they are neither timed nor checked.
  for (int i = 0; i < 100; ++i) connection.request("GET", target);
  int done = 0;
  const auto started = Clock::now();
  // The time is tested before each request, so the last one may end past the limit. The rate below
  // therefore divides by the time really elapsed, not by the seconds asked for.
  while (Milliseconds(Clock::now() - started).count() < seconds * 1000) {
    const auto reply = connection.request("GET", target);
    expect(reply.status == 200, "GET " + target + " answered " + std::to_string(reply.status));
    if (size) *size = reply.body.size();
    ++done;
  }
  return done / (Milliseconds(Clock::now() - started).count() / 1000);
}

void detail_row(const Server& server, const Scene& scene, int rounds) {
  std::size_t size = 0;
  // This short run is made only for the answer's size, its rate being discarded. It has to come
  // first, because the static file written next takes that size.
  requests_per_second(server.port(), "/api/projects/project-2", 0.2, &size);
  core::atomic_write_text(scene.dist() / "same-size.json", std::string(size, 'x'));
  std::vector<double> api, file;
  for (int i = 0; i < rounds; ++i) {
    // API and file take turns of one second each, so a slow spell of the machine tends to touch
    // both and not just one side.
    api.push_back(requests_per_second(server.port(), "/api/projects/project-2", 1));
    file.push_back(requests_per_second(server.port(), "/same-size.json", 1));
  }
  char label[64];
  std::snprintf(label, sizeof label, "GET /api/projects/{slug} (%zu B answer)", size);
  // Both figures are rates, so a higher ratio is better here, whereas in the rows that compare
  // times a lower one is. It is the ratio of the two medians, not a median of per-round ratios.
  row(label, per_second(median(api), "req"), "static file of that size: " + per_second(median(file), "req"),
      median(api) / median(file), ">= 0.7x");
}

void listing_row(const Server& server, const Scene& scene, int rounds) {
  HttpConnection connection(server.port());
  std::size_t size = 0;
  const double api = median_ms(rounds, [&] {
    const auto reply = connection.request("GET", "/api/projects");
    expect(reply.status == 200, "GET /api/projects failed");
    size = reply.body.size();
  });
  const double plain = median_ms(rounds, [&] {
    std::size_t bytes = 0;
    // Expects each entry of the projects folder to be a project with an index.md. The byte sum
    // also shows that something was read at all.
    for (const auto& entry : fs::directory_iterator(scene.vault() / "projects"))
      bytes += core::read_file_bytes(entry.path() / "index.md").size();
    expect(bytes > 0, "no index files read");
  });
  char label[80];
  std::snprintf(label, sizeof label, "GET /api/projects, %d projects (%.1f MB)", PROJECTS, size / 1e6);
  row(label, ms(api), "plain read of the index files: " + ms(plain), api / plain, "<= 1.5x");
}

// 200 listings asked for at once, each answer read to its end (and dropped)
// as it comes: the server's peak resident memory against its idle memory.
void concurrent_listing_row(const Server& server, int rounds) {
  constexpr int CLIENTS = 200;
  // One listing fetched alone sets the size that all 200 concurrent answers must match, which
  // holds as long as no project changes meanwhile.
  const std::size_t expected =
      HttpConnection(server.port()).request("GET", "/api/projects").body.size();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last answer's pages given back
  const double idle = server.resident_mib();
  std::vector<double> peaks;
  for (int round = 0; round < rounds; ++round) {
    // The pause comes before the reset because the reset starts the peak from the present size;
    // memory still held from the round before would otherwise count in this one.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server.reset_peak();
    std::vector<std::unique_ptr<HttpConnection>> clients;
    for (int i = 0; i < CLIENTS; ++i)
      clients.push_back(std::make_unique<HttpConnection>(server.port()));
    // All connections are already open by now, so the requests go out close together and the
    // listings overlap.
    for (auto& client : clients) client->send_request("GET", "/api/projects");
    std::vector<std::string> heads(CLIENTS);
    // Tracks each client's progress: npos while its response head is incomplete, then the number
    // of body bytes still to come, and 0 when it is done.
    std::vector<std::size_t> left(CLIENTS, std::string::npos);
    std::vector<pollfd> polled(CLIENTS);
    char chunk[64 * 1024];
    for (int open = CLIENTS; open > 0;) {
      // poll ignores an entry with a negative descriptor, so finished clients drop out without
      // shifting the indexes shared by all four lists.
      for (int i = 0; i < CLIENTS; ++i)
        polled[i] = {left[i] == 0 ? -1 : clients[i]->native_handle(), POLLIN, 0};
      ::poll(polled.data(), polled.size(), 1000);
      for (int i = 0; i < CLIENTS; ++i) {
        if (left[i] == 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t size = ::read(polled[i].fd, chunk, sizeof chunk);
        expect(size > 0, "a listing ended early");
        if (left[i] != std::string::npos) {
          // The minimum keeps the unsigned count from wrapping round should a read bring more than
          // the body still lacks.
          left[i] -= std::min<std::size_t>(left[i], static_cast<std::size_t>(size));
        } else {
          heads[i].append(chunk, static_cast<std::size_t>(size));
          const std::size_t end = heads[i].find("\r\n\r\n");
          if (end == std::string::npos) continue;
          const std::size_t length = heads[i].find("Content-Length: ");
          expect(heads[i].starts_with("HTTP/1.1 200") && length < end,
                 "a listing failed: " + heads[i].substr(0, 80));
          // Skips the 16 characters of "Content-Length: ", trailing space included, to reach the
          // number.
          const std::size_t body = std::strtoull(heads[i].c_str() + length + 16, nullptr, 10);
          expect(body == expected, "listings differ in size");
          // Body bytes that arrived along with the head are taken off at once. With the blank line
          // found at 150, 4,096 bytes received and a body of 1,000,000, 4096 - 150 - 4 = 3,942 are
          // already here and 996,058 remain.
          left[i] = body - (heads[i].size() - end - 4);
        }
        // Reached only by clients that were unfinished at the top of this pass, so each is counted
        // down once, even if its whole answer came in one read.
        if (left[i] == 0) --open;
      }
    }
    peaks.push_back(server.peak_mib());
  }
  std::sort(peaks.begin(), peaks.end());
  char now[96];
  std::snprintf(now, sizeof now, "peak %.1f MiB (%.1f-%.1f)", median(peaks), peaks.front(),
                peaks.back());
  row("server RSS, 200 concurrent 10k listings", now, "idle: " + mib(idle), median(peaks) / idle,
      "<= 3x");
}

// The fake agent's scenario for one burst of token events.
void write_scenario(const fs::path& folder) {
  core::atomic_write_text(folder / "fake-scenario.json",
                          core::dump_json_line(core::Json::array(
                              {{{"init", true}}, {{"tokens", EVENTS}}, {{"result", "success"}}})));
}

// The agent's output read through a bare pipe: its lines counted.
double plain_pipe_ms(const fs::path& folder) {
  const auto argv = agent::build_command(FAKE_CLAUDE_PATH, "Go.", std::nullopt, agent::DEFAULT_ALLOWED_TOOLS,
                                         folder / ".claude" / "mcp.json", std::nullopt);
  // O_CLOEXEC keeps both ends out of the child except for the copy spawn makes as its standard
  // output.
  int out[2];
  expect(::pipe2(out, O_CLOEXEC) == 0, "no pipe");
  const auto started = Clock::now();
  // The parent's own write end is closed right after this, since read reports the end only when no
  // writer is left. The clock is already running, so starting the process counts in the baseline.
  const pid_t pid = spawn(argv, {}, folder, out[1]);
  ::close(out[1]);
  char chunk[64 * 1024];
  long lines = 0;
  for (ssize_t size; (size = ::read(out[0], chunk, sizeof chunk)) > 0;)
    lines += std::count(chunk, chunk + size, '\n');
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  expect(lines >= EVENTS, "the agent wrote too few lines");
  return Milliseconds(Clock::now() - started).count();
}

// One stage run with `subscribers` streams: from the run request until every
// stream has ended; each must have seen every event.
double relay_ms(const Server& server, const std::string& slug, int subscribers) {
  std::vector<std::unique_ptr<HttpConnection>> streams;
  const auto started = Clock::now();
  streams.push_back(std::make_unique<HttpConnection>(server.port()));
  // This request both starts the run and serves as the first stream. Waiting for its response head
  // before opening the others means the server has answered the run request by the time they ask
  // for its stream.
  streams[0]->send_request("POST", "/api/projects/" + slug + "/stage/run", "{}", {{"Content-Type", "application/json"}});
  streams[0]->read_until("\r\n\r\n");
  for (int i = 1; i < subscribers; ++i) {
    streams.push_back(std::make_unique<HttpConnection>(server.port()));
    streams.back()->send_request("GET", "/api/projects/" + slug + "/stage/stream");
  }
  std::vector<long> frames(streams.size(), 0);
  std::vector<char> tails(streams.size(), 0);  // last byte seen, for frames split across reads
  std::vector<bool> open(streams.size(), true);
  std::vector<pollfd> polled(streams.size());
  char chunk[64 * 1024];
  for (std::size_t left = streams.size(); left > 0;) {
    for (std::size_t i = 0; i < streams.size(); ++i) polled[i] = {open[i] ? streams[i]->native_handle() : -1, POLLIN, 0};
    ::poll(polled.data(), polled.size(), 1000);
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!open[i] || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t size = ::read(polled[i].fd, chunk, sizeof chunk);
      if (size <= 0) {
        open[i] = false;
        --left;
        continue;
      }
      for (ssize_t at = 0; at < size; ++at) {
        // A blank line ends an event, so "data: a\n\n" counts as one frame. The response heads
        // that the later streams still carry end in "\r\n\r\n", where no newline directly follows
        // another, so they add nothing.
        if (chunk[at] == '\n' && tails[i] == '\n') ++frames[i];
        tails[i] = chunk[at];
      }
    }
  }
  const double elapsed = Milliseconds(Clock::now() - started).count();
  // Later subscribers are held to the full number too, so a stream that joined after the start
  // must also have been given the earlier events. More than EVENTS is accepted, as the scenario
  // has other steps besides the tokens.
  for (const long count : frames) expect(count >= EVENTS, "a stream missed events: " + std::to_string(count));
  return elapsed;
}

void relay_rows(const Server& server, const Scene& scene, int rounds) {
  const fs::path folder = scene.project(3);
  // Written before the loop because the pipe baseline and the relayed runs all work in this
  // project's folder.
  write_scenario(folder);
  std::vector<double> pipe, one, fifty;
  for (int i = 0; i < rounds; ++i) {
    // The three runs never overlap: plain_pipe_ms waits for its agent to exit, and relay_ms
    // returns only after its last stream has closed.
    pipe.push_back(plain_pipe_ms(folder));
    one.push_back(relay_ms(server, "project-3", 1));
    fifty.push_back(relay_ms(server, "project-3", 50));
  }
  const double pipe_rate = EVENTS / (median(pipe) / 1000);
  const double one_rate = EVENTS / (median(one) / 1000);
  // Counts the events one client received, not 50 times as many, so equal rates mean that the 49
  // extra readers cost nothing. For scale, 100,000 events in 500 ms is 200,000 a second.
  const double fifty_rate = EVENTS / (median(fifty) / 1000);
  char label[64];
  std::snprintf(label, sizeof label, "agent -> SSE relay, 1 client, %dk events", EVENTS / 1000);
  row(label, per_second(one_rate, "events"), "plain pipe: " + per_second(pipe_rate, "events"), one_rate / pipe_rate,
      ">= 0.8x");
  // Each stream shares the frames' bytes: a reader should cost little beside the first.
  row("the same, 50 clients (per client)", per_second(fifty_rate, "events"),
      "1 client: " + per_second(one_rate, "events"), fifty_rate / one_rate, ">= 0.8x");
}

void stall_row(const Server& server, int rounds) {
  const std::string target = "/api/projects/project-4/files";
  std::vector<double> idle, busy;
  // All idle rounds finish before the load thread exists, so none of them is touched by it.
  for (int i = 0; i < rounds; ++i) idle.push_back(requests_per_second(server.port(), target, 1));
  {
    std::atomic<bool> stop{false};
    std::atomic<int> listings{0};
    std::thread load([&] {
      HttpConnection connection(server.port());
      while (!stop) {
        if (connection.request("GET", "/api/projects").status == 200) ++listings;
      }
    });
    for (int i = 0; i < rounds; ++i) busy.push_back(requests_per_second(server.port(), target, 1));
    // The flag is read between listings, so join waits for the one under way and no load is left
    // over for the next row.
    stop = true;
    load.join();
  }
  row("small GETs while 10k listings run", per_second(median(busy), "req"),
      "idle server: " + per_second(median(idle), "req"), median(busy) / median(idle), ">= 0.5x");
}

// The whole of `grep -rniF` over the projects folder, its output read away.
double grep_ms(const Scene& scene) {
  int pipe_ends[2];
  expect(::pipe2(pipe_ends, O_CLOEXEC) == 0, "no pipe");
  const auto started = Clock::now();
  // The UTF-8 locale lets -i match the umlaut in either case; in the plain C locale grep would
  // fold ASCII letters only.
  const pid_t pid =
      spawn({"/usr/bin/grep", "-rniF", SEARCHED, (scene.vault() / "projects").string()},
            {"LC_ALL=C.UTF-8"}, scene.home(), pipe_ends[1]);
  ::close(pipe_ends[1]);
  char buffer[65536];
  // Reading to the end keeps grep from blocking on a full pipe, and the end of the stream marks
  // its last output.
  while (::read(pipe_ends[0], buffer, sizeof buffer) > 0) {
  }
  ::close(pipe_ends[0]);
  ::waitpid(pid, nullptr, 0);
  return Milliseconds(Clock::now() - started).count();
}

void search_rows(const Server& server, const Scene& scene, int rounds) {
  std::string target = "/api/search?limit=500&q=";
  // Escapes each byte, plain letters as well, so no list of reserved characters is needed: a space
  // becomes %20. The unsigned type matters, since a negative char would print as eight hex digits,
  // while the buffer holds just three characters and the terminator.
  for (const unsigned char c : std::string(SEARCHED)) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    target += escaped;
  }
  std::vector<double> ours, grep;
  std::size_t hits = 0;
  for (int i = 0; i < rounds; ++i) {
    grep.push_back(grep_ms(scene));
    // The time covers opening a connection and parsing the answer as well as the search itself,
    // much as grep_ms includes starting its process.
    ours.push_back(median_ms(1, [&] {
      HttpConnection connection(server.port());
      const auto reply = connection.request("GET", target);
      expect(reply.status == 200, "GET /api/search failed: " + reply.body);
      hits = core::Json::parse(reply.body).size();
    }));
  }
  // 2,000 / 100 = 20 files hold the phrase, well under the limit of 500 in the query. A search
  // that skips files or misses the other case stops here and gets no row.
  expect(hits == SEARCHED_PROJECTS / 100, "the search found " + std::to_string(hits) + " hits");
  row("GET /api/search, 2k projects x 5 x 20 KB", ms(median(ours)),
      "grep -rniF: " + ms(median(grep)), median(ours) / median(grep), "<= 1.5x");

  const std::string small = "/api/projects/project-4/files";
  std::vector<double> idle, busy;
  for (int i = 0; i < rounds; ++i) idle.push_back(requests_per_second(server.port(), small, 1));
  {
    std::atomic<bool> stop{false};
    std::thread load([&] {
      HttpConnection connection(server.port());
      while (!stop) connection.request("GET", target);
    });
    for (int i = 0; i < rounds; ++i) busy.push_back(requests_per_second(server.port(), small, 1));
    stop = true;
    load.join();
  }
  row("small GETs while searches run", per_second(median(busy), "req"),
      "idle server: " + per_second(median(idle), "req"), median(busy) / median(idle), ">= 0.5x");
}

void memory_row(const Server& server) {
  const double idle = server.resident_mib();
  HttpConnection connection(server.port());
  expect(connection.request("GET", "/api/projects").status == 200, "GET /api/projects failed");
  const double after = server.resident_mib();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double later = server.resident_mib();
  char now[96];
  std::snprintf(now, sizeof now, "%.1f MiB right after, %.1f MiB a second later", after, later);
  // The ratio uses the reading taken a second later, not the one right after the answer; the goal,
  // by contrast, is worded in MiB.
  row("server RSS after one 10k listing", now, "idle: " + mib(idle), later / idle, "< 20 MiB within 1 s");
}

}  // namespace

int main(int argc, char** argv) {
  // Other arguments (Google Benchmark flags that bench.sh passes to every
  // benchmark) are not ours.
  const bool counted = argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9';
  // A first argument of 2 is raised to 3 rounds, 12 stays 12, and one that does not begin with a
  // digit gives the default of 5.
  const int rounds = counted ? std::max(3, std::atoi(argv[1])) : 5;
  const char* chosen = std::getenv("ORVIK_OPERATOR");
  // Goes up from the benchmark's own file: build/release/bench/hot_paths_bench leads to
  // build/release, and from there to src/operator/workflow-operator.
  const fs::path executable = chosen ? fs::path(chosen)
                                     : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" /
                                           "operator" / "workflow-operator";
  // Checked before the long set-up, so a missing executable is reported at once.
  if (!fs::exists(executable) || !fs::exists(FAKE_CLAUDE_PATH)) {
    std::fprintf(stderr, "hot_paths_bench: build workflow-operator and fake_claude first (%s)\n", executable.c_str());
    return 1;
  }
  spdlog::set_level(spdlog::level::warn);
  try {
    std::printf("Setting up %d projects...\n", PROJECTS);
    std::fflush(stdout);
    // Has to be declared before the server: destruction runs in reverse order, so the child has
    // exited before its vault is deleted.
    const Scene scene;
    const Server server(executable, scene);
    // The Server constructor returns on the first connection that succeeds, so this leaves half a
    // second before memory_row takes its idle reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (argc > 1 && std::string(argv[1]) == "serve") {
      // For profiling by hand: the scene stays up until standard input closes.
      std::printf("serving on port %u with token %s; close standard input to stop\n", server.port(), TOKEN);
      std::fflush(stdout);
      // Ending on closed input leads to the return below, which runs both destructors; a signal
      // that kills this program would leave the temporary folder behind.
      while (std::getchar() != EOF) {
      }
      return 0;
    }
    std::printf("operator: %s, medians of %d rounds\n\n", executable.c_str(), rounds);
    std::printf("| path | now | baseline | ratio | goal |\n|---|---|---|---|---|\n");
    const char* only = std::getenv("HOT_PATHS_ONLY");
    if (only == nullptr || std::string(only) != "search") {
      memory_row(server);  // first, while the server has done nothing else
      comments_rows(server, scene, rounds);
      detail_row(server, scene, rounds);
      listing_row(server, scene, rounds);
      concurrent_listing_row(server, rounds);
      relay_rows(server, scene, rounds);
      stall_row(server, rounds);
    }
    search_rows(server, scene, rounds);
  } catch (const std::exception& error) {
    // Leaving the try block has already stopped the server and removed the scene. The rows printed
    // so far remain valid, as each was checked before it was written.
    std::fprintf(stderr, "hot_paths_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
