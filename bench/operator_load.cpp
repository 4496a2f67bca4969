// Load driver for the operator's HTTP server, run on demand by
// scripts/load-test.sh. Starts the workflow-operator built beside it (or the
// one given as the first argument) headless on a scratch vault, holds 200
// permission event streams open, keeps stage runs going on a few projects
// (each run streamed to its end and replaced by the next, as in real use, so
// the server holds one transcript per project), drives a steady API request
// mix from a few keep-alive clients for --seconds N (default 30) and prints
// throughput, latency, stream traffic and the server's resident memory. Exits
// non-zero when a request got an unexpected answer or a stream ended early.
// One more stream is opened and never read, as a stuck client would.
// --report-every S prints a row every S seconds (errors, p99 latency of that
// window, the server's open files and resident memory); --soak is ten
// minutes with a row each minute, whose figures should stay flat after the
// first.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

#include "project/project_model.h"
#include "setup/onboarding.h"
#include "support/build_tree_for_tests.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"

// The driver's own environment; Server copies it, without a few entries, for the process it
// starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Indices 0 to RUNNING_PROJECTS - 1 have runs going and the rest stay quiet; fill_vault and
// call_for both rely on this split.
constexpr int PROJECTS = 50;
// Projects with a stage run going all the time, one run after another.
constexpr int RUNNING_PROJECTS = 10;
// Stage transcripts of the other projects, read by the history requests: a
// fixed size, so that a soak measures the server and not the growth of the
// running projects' history files, which every run lengthens by design.
constexpr int HISTORY_EVENTS = 2000;
// Opened one by one before the clock starts, so a larger number lengthens the set-up and not the
// measured time.
constexpr int STREAMS = 200;
// Each client waits for an answer before its next request, so this is also the largest number of
// API requests in flight from the mix.
constexpr int CLIENT_THREADS = 4;
// Counted in one-second memory samples; report_memory takes the last sample when a run is shorter
// than this.
constexpr int WARM_UP_SECONDS = 5;
constexpr int ERRORS_SHOWN = 5;
// A run of about 2,000 events over some 4 seconds.
constexpr const char* RUN_SCENARIO =
    R"([{"init": true}, {"timed_tokens": 2000, "interval_us": 2000}, {"result": "success"}])";

// Two digits with a leading zero, so 7 gives "p07". The same slug names the project in fill_vault
// and in the request paths, so both must go through here. Eight bytes hold the "p", up to six
// digits and the terminator.
std::string slug_of(int index) {
  char name[8];
  std::snprintf(name, sizeof name, "p%02d", index);
  return name;
}

// ---------------------------------------------------------------------------
// Errors, counted and the first few kept for the report

class Errors {
 public:
  // Called from the client, runner and stream threads as well as from run(). The count is raised
  // before the comparison, so the fifth message is still kept and the sixth is only counted.
  void add(const std::string& what) {
    const std::lock_guard lock(mutex_);
    if (++count_ <= ERRORS_SHOWN) first_.push_back(what);
  }
  long count() const {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // adding.
  std::vector<std::string> first() const {
    const std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  long count_ = 0;
  std::vector<std::string> first_;
};

// ---------------------------------------------------------------------------
// Scratch vault and server process, both undone on every way out

struct Scratch {
  // The process id keeps two drivers running at once apart. The paths below are built from root,
  // and members are initialised in declaration order, so root must stay first.
  fs::path root = fs::temp_directory_path() / ("orvik-operator-load-" + std::to_string(::getpid()));
  fs::path home = root / "home";
  fs::path vault = root / "vault";
  fs::path lorebank = root / "lorebank";
  fs::path dist = root / "dist";
  fs::path log = root / "server.log";
  // Filled by fill_vault in workflow order; the first one is the stage each project starts on.
  std::vector<std::string> stage_ids;

  Scratch() { fs::create_directories(root); }
  // The error_code overload reports a failed removal without throwing, as an exception leaving a
  // destructor would end the process.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // A copy would remove the directory a second time, under the other owner's feet.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Creates the missing parent directories first. The stream is a temporary, so the file is flushed
// and closed before the function returns and the server can read it at once.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A three-stage workflow, the projects on its first stage, and the
// configuration that lets the server skip onboarding.
void fill_vault(Scratch& scratch) {
  write_text(scratch.lorebank / orvik::setup::KNOWLEDGE_REPO_ANCHOR, "# Prompts\n");
  write_text(scratch.dist / "index.html", "<p>load</p>");
  // The path lies under scratch.home, which Server hands to the operator as HOME; the two must
  // agree for this configuration to be found.
  orvik::setup::write_config(
      {FAKE_CLAUDE_PATH, scratch.vault, "Load Tester", std::nullopt, scratch.lorebank},
      scratch.home / ".config" / "workflow-operator" / "config.json");
  auto acme = orvik::testing::sample_workflow("acme", "Acme", {"Brief", "Review", "Hand-off"});
  acme.stages[1].gate = true;
  orvik::workflow::save_workflow(scratch.vault, acme);
  // The ids are read back from the saved workflow, so the history files and request paths use
  // those in the vault.
  for (const auto& stage : orvik::workflow::load_ref("acme@draft", scratch.vault).stages)
    scratch.stage_ids.push_back(stage.id);
  for (int index = 0; index < PROJECTS; ++index) {
    const std::string slug = slug_of(index);
    orvik::project::create_project(scratch.vault, slug, "Client " + slug, scratch.stage_ids[0],
                                   "acme@draft");
    if (index < RUNNING_PROJECTS) {
      // Running projects get the scenario and no prepared history; the quiet ones below get the
      // history and no scenario.
      write_text(scratch.vault / "projects" / slug / "fake-scenario.json", RUN_SCENARIO);
      continue;
    }
    // One JSON object a line: 2,000 token lines, from "word 0" to "word 1999", and a closing
    // turn_complete, 2,001 lines in all.
    std::string history;
    for (int event = 0; event < HISTORY_EVENTS; ++event)
      history += R"({"type": "token", "text": "word )" + std::to_string(event) + "\"}\n";
    // The newline is a separate ordinary literal joined to the raw one, because a backslash inside
    // a raw string is not an escape.
    history += R"({"type": "turn_complete", "stop_reason": "success"})" "\n";
    // Every stage gets the same text, so a history request reads the same amount whichever stage
    // it draws.
    for (const auto& stage_id : scratch.stage_ids)
      write_text(scratch.vault / "projects" / slug / ".history" / (stage_id + ".jsonl"), history);
  }
}

// The fixed launch token the driver starts the operator with.
constexpr const char* LOAD_TOKEN = "load-driver-token";

// Owns the server process from the spawn until it has been waited for. A pid_ of -1 means there is
// no process left to signal or reap, and every method keeps to that.
class Server {
 public:
  Server(const fs::path& executable, const Scratch& scratch, std::uint16_t port) {
    // The inherited entries that the list further down sets itself are left out, so that the child
    // sees one value for HOME and no operator settings from the caller's shell.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      if (text.rfind("WORKFLOW_OPERATOR_", 0) != 0 && text.rfind("HOME=", 0) != 0)
        environment.push_back(text);
    }
    // Headless, in development mode so that the port is known before the start.
    environment.insert(environment.end(),
                       {"HOME=" + scratch.home.string(), "WORKFLOW_OPERATOR_HEADLESS=1",
                        "WORKFLOW_OPERATOR_FRONTEND_URL=http://localhost:5173/",
                        "WORKFLOW_OPERATOR_API_PORT=" + std::to_string(port),
                        "WORKFLOW_OPERATOR_FRONTEND_DIST=" + scratch.dist.string(),
                        std::string("WORKFLOW_OPERATOR_API_TOKEN=") + LOAD_TOKEN});
    // These pointers lead into the strings of environment, so they are taken after its last
    // insertion; a later one could move the strings and leave them dangling. The list ends with a
    // null pointer, as posix_spawn expects.
    std::vector<char*> env_pointers;
    for (auto& entry : environment) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    // A modifiable copy, since argv takes char* and not const char*.
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};

    // The actions run in the child in the order they are added: standard output must already be
    // the log when standard error is duplicated from it. Both then share one file offset and do
    // not overwrite each other.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, scratch.log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawn returns the error number and does not report it through errno, hence
    // strerror(failed) below.
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env_pointers.data());
    // Released before the check, because the throw would otherwise skip it: the destructor does
    // not run for an object whose constructor throws.
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
      throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
  }
  // Blocks until the process has ended, so the scratch directory, declared earlier in run(), is
  // removed only after that.
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return pid_; }
  // Not const because it reaps: waitpid gives 0 while the child lives, and its pid once it has
  // ended, with the wait status stored in status_. Clearing pid_ then keeps stop() from signalling
  // a number the system may have given to another process. From then on pid() returns -1.
  bool running() {
    if (pid_ < 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // The wait status once the process has ended.
  int status() const { return status_; }
  // Goes through running() first, so a server that ended by itself is reaped without a signal and
  // its status is kept. A second call does nothing.
  void stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// The line reads like "VmRSS:   51200 kB": substr(6) drops the name, and stol skips the blanks and
// stops at the unit, giving 51200. Returns -1 when the file or the line is absent, as for a
// process that has ended.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Returns the last count lines, each indented for the report. The comparison comes before the
// subtraction because the sizes are unsigned: 25 lines with a count of 10 start at index 15, while
// 4 lines start at 0. An unreadable file gives an empty string.
std::string last_lines(const fs::path& path, std::size_t count) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  std::string text;
  for (std::size_t at = lines.size() > count ? lines.size() - count : 0; at < lines.size(); ++at)
    text += "  | " + lines[at] + "\n";
  return text;
}

// ---------------------------------------------------------------------------
// Sockets

using orvik::bench::connect_to;
using orvik::bench::free_port;

// Tries to connect every 5 ms for up to 20 seconds. A server that has already exited ends the wait
// at once, and the end of its log goes into the exception, since the scratch directory is removed
// as that exception unwinds.
void wait_for_port(Server& server, std::uint16_t port, const fs::path& log) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (int handle; (handle = connect_to(port)) < 0;) {
    if (!server.running() || Clock::now() > deadline)
      throw std::runtime_error("the server did not start accepting:\n" + last_lines(log, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Sends no Connection header, so HTTP/1.1 keeps the connection open by default. A GET gets no
// Content-Length, so its body must be empty: stray bytes would be read as the start of the next
// request.
std::string request_text(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body) {
  std::string text =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + LOAD_TOKEN + "\r\n";
  if (method != "GET")
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// send may take only part of the data, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a write to a closed connection into a false result, where SIGPIPE would end
// the whole driver.
bool send_all(int handle, const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    const ssize_t size = ::send(handle, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (size <= 0) return false;
    sent += static_cast<std::size_t>(size);
  }
  return true;
}

// In "HTTP/1.1 200 OK" the code starts at offset 9 and atoi stops at the blank after it. Text too
// short for a status line, an empty answer included, gives -1, which matches no expected status.
int status_of(const std::string& head) {
  return head.size() > 12 && head.rfind("HTTP/1.", 0) == 0 ? std::atoi(head.c_str() + 9) : -1;
}

// A keep-alive client connection; answers are read by Content-Length (the
// server always sends one, or none for bodiless answers).
class Connection {
 public:
  // Does not connect; the first request() does, and so does the first one after a drop.
  explicit Connection(std::uint16_t port) : port_(port) {}
  ~Connection() { drop(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The answer's status; throws std::runtime_error on a connection failure.
  int request(const std::string& method, const std::string& target, const std::string& body = {}) {
    // A failed request has dropped its connection, so the caller can simply call again and get a
    // new one.
    if (handle_ < 0) open();
    if (!send_all(handle_, request_text(port_, method, target, body))) fail("send failed");
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) receive();
    // Keeps the line end of the last header, so the searches for a header between two line ends
    // also find it in the last place.
    const std::string head = buffer_.substr(0, head_end + 2);
    const int status = status_of(head);
    const std::size_t length = content_length(head);
    while (buffer_.size() < head_end + 4 + length) receive();
    // Removes exactly this answer: the head, its four-byte separator and the body. Anything left
    // over would be taken for the start of the next answer.
    buffer_.erase(0, head_end + 4 + length);
    // The server closes after such an answer, so the handle is given up now and the next request
    // does not fail on it.
    if (head.find("\r\nConnection: close\r\n") != std::string::npos) drop();
    return status;
  }

 private:
  // The leading line end ties the match to the start of a header line, and 18 is the length of the
  // searched text, line end and blank included. Without the header the length is 0, as for a 204.
  static std::size_t content_length(const std::string& head) {
    const auto at = head.find("\r\nContent-Length: ");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
  }
  void open() {
    handle_ = connect_to(port_);
    if (handle_ < 0) throw std::runtime_error("connect failed");
    // A stuck answer becomes an error instead of a hang.
    const timeval timeout{10, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  // Appends whatever one recv yields, part of a head or of a body; request() calls it until the
  // answer is complete. Running into the receive timeout counts as a failure too.
  void receive() {
    char chunk[16384];
    const ssize_t size = ::recv(handle_, chunk, sizeof chunk, 0);
    if (size == 0) fail("connection closed by the server");
    if (size < 0) fail(std::string("receive failed: ") + std::strerror(errno));
    buffer_.append(chunk, static_cast<std::size_t>(size));
  }
  // Drops the connection before throwing, since a late answer on it would be matched to the next
  // request. The message is already built by then, so closing cannot disturb the errno it was made
  // from.
  [[noreturn]] void fail(const std::string& what) {
    drop();
    throw std::runtime_error(what);
  }
  // The buffer goes with the handle: bytes of the old connection must not be parsed as an answer
  // from the new one.
  void drop() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    buffer_.clear();
  }

  std::uint16_t port_;
  int handle_ = -1;
  std::string buffer_;
};

// ---------------------------------------------------------------------------
// Event streams, all read by one thread

struct Stream {
  std::string label;  // "GET /api/..." for the report
  // Reset to -1 once closed, so that the destructor does not close the number again.
  int handle = -1;
  // Set when the stream ended before the driver closed it; report_streams counts these.
  bool closed = false;
  char last = 0;  // the body's last byte, so a "\n\n" split across reads counts once
  std::uint64_t bytes = 0;
  std::uint64_t events = 0;
};

// Opens the streams on the caller's thread and then hands them to one reading thread. Between
// start() and stop() that thread alone touches streams_, which is why the vector needs no lock and
// why the counts may be read only after stop().
class StreamReader {
 public:
  StreamReader(std::uint16_t port, Errors& errors)
      : port_(port), errors_(errors), epoll_(::epoll_create1(0)) {
    streams_.reserve(STREAMS);
  }
  // Joins the reading thread before closing the handles it uses. Also correct when open() threw
  // and start() never ran, as stop() then finds nothing to join.
  ~StreamReader() {
    stop();
    for (auto& stream : streams_)
      if (stream.handle >= 0) ::close(stream.handle);
    ::close(epoll_);
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Sends the request and waits for the answer's head, so that streams open
  // in order; the body is read once start() runs. Call before start().
  void open(const std::string& method, const std::string& target) {
    // Added before connecting, so that when a later step throws the destructor still closes the
    // handle.
    Stream& stream = streams_.emplace_back();
    stream.label = method + " " + target;
    stream.handle = connect_to(port_);
    const std::string body = method == "GET" ? "" : "{}";
    if (stream.handle < 0 || !send_all(stream.handle, request_text(port_, method, target, body)))
      throw std::runtime_error("cannot open the stream " + stream.label);
    const timeval timeout{10, 0};
    ::setsockopt(stream.handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string head;
    std::size_t head_end;
    char chunk[4096];
    while ((head_end = head.find("\r\n\r\n")) == std::string::npos) {
      // Still a blocking read here; the timeout set above turns a missing answer into an exception
      // after 10 seconds.
      const ssize_t size = ::recv(stream.handle, chunk, sizeof chunk, 0);
      if (size <= 0) throw std::runtime_error("no answer to " + stream.label);
      head.append(chunk, static_cast<std::size_t>(size));
    }
    if (status_of(head) != 200 || head.find("Content-Type: text/event-stream") == std::string::npos)
      throw std::runtime_error(stream.label + " answered " + head.substr(0, head.find('\r')));
    // The last read may have brought in the first events along with the head; they are counted
    // here, as nothing will deliver them again.
    take(stream, std::string_view(head).substr(head_end + 4));
    ::fcntl(stream.handle, F_SETFL, ::fcntl(stream.handle, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    // The index, not a pointer, identifies the stream, so it would stay valid even if the vector
    // moved its elements.
    event.data.u64 = streams_.size() - 1;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stream.handle, &event);
  }

  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  // The loop sees the flag after at most one 100 ms wait plus the reads in hand. Calling it again
  // is harmless: a joined thread is no longer joinable.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After stop().
  const std::vector<Stream>& streams() const { return streams_; }

 private:
  void loop() {
    epoll_event ready[64];
    while (!stopping_) {
      // The timeout lets the loop check stopping_ while no stream has data. An interrupted wait
      // returns -1, and the inner loop then does nothing.
      const int count = ::epoll_wait(epoll_, ready, 64, 100);
      for (int at = 0; at < count; ++at) drain(streams_[ready[at].data.u64]);
    }
  }

  // Reads until the socket has nothing more to give, which needs the non-blocking mode set in
  // open(); a blocking recv would hold up all the other streams.
  void drain(Stream& stream) {
    char chunk[65536];
    for (;;) {
      const ssize_t size = ::recv(stream.handle, chunk, sizeof chunk, 0);
      if (size > 0) {
        take(stream, std::string_view(chunk, static_cast<std::size_t>(size)));
        continue;
      }
      // Nothing more for now, or an interrupted read. Epoll is level-triggered here, so data still
      // waiting is reported again by the next wait.
      if (size < 0 && (errno == EAGAIN || errno == EINTR)) return;
      end(stream, size < 0 ? std::strerror(errno) : "closed by the server");
      return;
    }
  }

  // Counts an event at each blank line. With last kept between calls, "a\n" followed by "\nb"
  // counts one; clearing it after a match keeps a third newline from pairing with the second, so
  // four in a row make two events and three make one.
  static void take(Stream& stream, std::string_view data) {
    stream.bytes += data.size();
    for (const char c : data) {
      if (c == '\n' && stream.last == '\n') {
        ++stream.events;
        stream.last = 0;
      } else {
        stream.last = c;
      }
    }
  }

  // These streams end only with their client: any end is early.
  void end(Stream& stream, const char* why) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, stream.handle, nullptr);
    ::close(stream.handle);
    // Marks the handle as closed for the destructor; it has left the epoll set, so the stream is
    // not drained again.
    stream.handle = -1;
    stream.closed = true;
    errors_.add(stream.label + ": stream ended early (" + why + ") after " +
                std::to_string(stream.events) + " events");
  }

  // Shared with no other thread: only open() uses it, on the caller's side.
  std::uint16_t port_;
  Errors& errors_;
  int epoll_;
  std::vector<Stream> streams_;
  // Atomic because the caller sets it while the reading thread polls it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void open_streams(StreamReader& reader) {
  for (int count = 0; count < STREAMS; ++count) reader.open("GET", "/api/permissions/stream");
}

// ---------------------------------------------------------------------------
// Stage runs, one after another on each running project

struct RunTally {
  // Each runner thread writes its own tally, and the report reads them after the join, so no lock
  // is needed.
  long runs = 0;
  long events = 0;
};

// Starts the project's stage run, reads its stream to the end (the server
// closes it after the run's last event), and starts the next, until the
// deadline. A run that is refused or ends without its final event is an error.
void run_stages(std::uint16_t port, int index, Clock::time_point deadline, RunTally& tally,
                Errors& errors);

// ---------------------------------------------------------------------------
// Request load

enum Kind { LIST, PROJECT, COMMENTS, COMMENT_POST, EVENTS, HISTORY, ONBOARDING, FILE_PUT, KINDS };
// Indexed by Kind, so the order must follow the enum; KINDS comes last there and gives the number
// of entries.
constexpr const char* KIND_NAMES[KINDS] = {"GET  /projects",
                                           "GET  /projects/<slug>",
                                           "GET  /projects/<slug>/comments",
                                           "POST /projects/<slug>/comments",
                                           "GET  /projects/<slug>/events",
                                           "GET  /projects/<slug>/history/<stage>",
                                           "GET  /onboarding/status",
                                           "PUT  /projects/<slug>/files/<name>"};
// One round of the mix: reads outnumber the writes and the full listing.
constexpr Kind MIX[] = {PROJECT, COMMENTS, EVENTS, HISTORY, ONBOARDING, LIST,
                        PROJECT, COMMENTS, EVENTS, HISTORY, FILE_PUT,   COMMENT_POST};

// Answers received so far, by every client; sampled each second.
std::atomic<long> answers{0};
// Set when the server has gone: the load ends early.
std::atomic<bool> abandoned{false};
// Latencies of the current report window, by every client.
std::mutex window_mutex;
// Guarded by window_mutex. Clients add to it whether or not rows are printed; print_row takes the
// content out.
std::vector<float> window_latency_us;

// One for each client thread, filled without a lock and merged once the clients have been joined.
struct ClientTally {
  std::vector<float> latency_us[KINDS];
  std::map<int, long> statuses;
};

struct Call {
  std::string method, target, body;
  int expected;
};

// Both projects are drawn on every call, whatever the kind, so a client's sequence of requests
// follows from its seed and the round number alone, and the request paths repeat from one load to
// the next.
Call call_for(Kind kind, std::mt19937& random, const std::vector<std::string>& stage_ids,
              long round) {
  const std::string project = "/api/projects/" + slug_of(static_cast<int>(random() % PROJECTS));
  // Only projects without runs: their transcripts keep one size.
  const std::string quiet_project =
      "/api/projects/" +
      slug_of(RUNNING_PROJECTS + static_cast<int>(random() % (PROJECTS - RUNNING_PROJECTS)));
  switch (kind) {
    case LIST:
      // The codes in this switch are what run_client compares with; any other answer counts as an
      // error and makes the exit code non-zero.
      return {"GET", "/api/projects", "", 200};
    case PROJECT:
      return {"GET", project, "", 200};
    case COMMENTS:
      return {"GET", project + "/comments", "", 200};
    case COMMENT_POST:
      // The comment lists keep growing during a load, because each of these posts adds one to a
      // project.
      return {"POST", project + "/comments",
              R"({"body": "load note )" + std::to_string(round) + "\"}", 201};
    case EVENTS:
      return {"GET", project + "/events", "", 200};
    case HISTORY:
      return {"GET", quiet_project + "/history/" + stage_ids[random() % stage_ids.size()], "", 200};
    case FILE_PUT:
      // Only five names a project, so files are soon overwritten and do not pile up. The mix puts
      // this request in rounds 10, 22, 34, 46 and 58, which give drafts 0, 2, 4, 1 and 3. The \n
      // stays a JSON escape, since the literal is raw.
      return {"PUT", project + "/files/draft-" + std::to_string(round % 5) + ".md",
              R"({"content": "Draft line )" + std::to_string(round) + R"(\n"})", 204};
    default:
      return {"GET", "/api/onboarding/status", "", 200};
  }
}

void run_client(std::uint16_t port, const std::vector<std::string>& stage_ids,
                Clock::time_point deadline, unsigned seed, ClientTally& tally, Errors& errors) {
  // One connection for the whole load, replaced only after a failure or when the server asks to
  // close it.
  Connection connection(port);
  std::mt19937 random(seed);
  for (long round = 0; Clock::now() < deadline && !abandoned; ++round) {
    // All clients walk the mix in the same order from round 0; their seeds make them differ in the
    // projects and stages they ask for.
    const Kind kind = MIX[round % std::size(MIX)];
    const Call call = call_for(kind, random, stage_ids, round);
    // Taken before the connection is opened, so a reconnect counts towards the latency of the
    // request that needed it.
    const auto started = Clock::now();
    int status = -1;
    try {
      status = connection.request(call.method, call.target, call.body);
    } catch (const std::exception& failure) {
      // A request without an answer is counted as an error alone: it enters neither the latencies
      // nor the throughput, while one answered with the wrong status enters both.
      errors.add(call.method + " " + call.target + ": " + failure.what());
      // No tight reconnect loop against a server in trouble.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const float took = std::chrono::duration<float, std::micro>(Clock::now() - started).count();
    tally.latency_us[kind].push_back(took);
    {
      const std::lock_guard lock(window_mutex);
      window_latency_us.push_back(took);
    }
    ++answers;
    ++tally.statuses[status];
    if (status != call.expected)
      errors.add(call.method + " " + call.target + ": status " + std::to_string(status) +
                 ", expected " + std::to_string(call.expected));
  }
}

// The deadline is checked between runs only, so a run under way is read to its end and the thread
// may finish some seconds after the clients. Each run uses a connection of its own, because the
// end of the stream is recognised by the server closing it.
void run_stages(std::uint16_t port, int index, Clock::time_point deadline, RunTally& tally,
                Errors& errors) {
  const std::string target = "/api/projects/" + slug_of(index) + "/stage/run";
  while (Clock::now() < deadline && !abandoned) {
    const int handle = connect_to(port);
    if (handle < 0 || !send_all(handle, request_text(port, "POST", target, "{}"))) {
      errors.add("POST " + target + ": cannot send");
      if (handle >= 0) ::close(handle);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const timeval timeout{10, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    char chunk[65536];
    ssize_t size;
    // Collects head and body together until the server closes (0) or the read fails or times out
    // (-1).
    while ((size = ::recv(handle, chunk, sizeof chunk, 0)) > 0)
      text.append(chunk, static_cast<std::size_t>(size));
    // Saved at once, since the close that follows may change errno.
    const int failure = size < 0 ? errno : 0;
    ::close(handle);
    if (status_of(text) != 200 || failure != 0 ||
        text.find("\"type\": \"turn_complete\"") == std::string::npos) {
      // The first line of the answer, normally its status line, and any socket error go into the
      // message.
      errors.add("POST " + target + ": " + text.substr(0, text.find('\r')) +
                 (failure ? std::string(", ") + std::strerror(failure) : "") +
                 ", the run's stream ended without its final event");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ++tally.runs;
    // Two bytes are skipped after each match, so pairs do not overlap, the same rule as in
    // StreamReader::take. The end of the HTTP head does not count, because it has a carriage
    // return between its newlines.
    for (std::size_t at = 0; (at = text.find("\n\n", at)) != std::string::npos; at += 2)
      ++tally.events;
  }
}

// ---------------------------------------------------------------------------
// Report

double percentile(std::vector<float>& values, double fraction) {
  // Takes microseconds and returns milliseconds, reordering the caller's vector on the way. The
  // position is rounded down: for 200 values a fraction of 0.99 gives 197.01, so index 197, and
  // 1.0 gives the maximum. An empty vector yields 0, so a kind without answers still prints.
  if (values.empty()) return 0;
  const auto at =
      values.begin() + static_cast<long>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at / 1000.0;
}

void report_requests(std::vector<ClientTally>& tallies, double seconds) {
  std::vector<float> all;
  std::map<int, long> statuses;
  std::printf("\nrequests by kind (latency in ms):\n");
  for (int kind = 0; kind < KINDS; ++kind) {
    std::vector<float> values;
    for (auto& tally : tallies)
      values.insert(values.end(), tally.latency_us[kind].begin(), tally.latency_us[kind].end());
    // All kinds are pooled here, so the overall percentiles come from the single values and not
    // from the figures of each kind.
    all.insert(all.end(), values.begin(), values.end());
    const std::size_t count = values.size();
    const double median = percentile(values, 0.5), p99 = percentile(values, 0.99);
    std::printf("  %-40s %8zu  median %7.2f  p99 %7.2f  max %7.2f\n", KIND_NAMES[kind], count,
                median, p99, percentile(values, 1.0));
  }
  for (auto& tally : tallies)
    for (const auto& [status, count] : tally.statuses) statuses[status] += count;
  const std::size_t done = all.size();
  std::printf("requests done: %zu in %.1f s, %.0f requests/s\n", done, seconds,
              static_cast<double>(done) / seconds);
  const double median = percentile(all, 0.5);
  std::printf("latency: median %.2f ms, p99 %.2f ms\n", median, percentile(all, 0.99));
  std::printf("statuses:");
  for (const auto& [status, count] : statuses) std::printf(" %d x %ld", status, count);
  std::printf("\n");
}

// Returns how many streams ended before their time.
int report_streams(const std::vector<Stream>& streams, const std::vector<RunTally>& runs) {
  int early = 0;
  std::uint64_t bytes = 0, events = 0;
  for (const auto& stream : streams) {
    bytes += stream.bytes;
    events += stream.events;
    early += stream.closed ? 1 : 0;
  }
  long run_count = 0, run_events = 0;
  // Safe to sum without locks, as the runner threads have been joined by now.
  for (const auto& tally : runs) run_count += tally.runs, run_events += tally.events;
  std::printf("\npermission streams: %zu opened, %zu still open at the end; %llu bytes, %llu events\n",
              streams.size(), streams.size() - static_cast<std::size_t>(early),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(events));
  std::printf("stage runs: %ld streamed to their end on %d projects, %ld events\n", run_count,
              RUNNING_PROJECTS, run_events);
  return early;
}

// Each second's answers, to see whether the server slows down as the vault's
// files and its runs grow.
void report_throughput(const std::vector<long>& answered) {
  // The samples are running totals, so each is reduced by the one before it: 900, 1900, 2800
  // prints 900, 1000, 900. The first has nothing before it and is printed as it is.
  std::printf("requests/s, second by second:");
  for (std::size_t at = 0; at < answered.size(); ++at)
    std::printf(" %ld", answered[at] - (at ? answered[at - 1] : 0));
  std::printf("\n");
}

void report_memory(const std::vector<long>& samples, long at_start) {
  // Without samples there is no last element to read; this happens when the server ends within the
  // first second.
  if (samples.empty()) return;
  // Sample 1 was taken after one second, so index 4 is the fifth second. A three-second run uses
  // its last sample, and the growth then prints as 0.
  const std::size_t warm_up = std::min<std::size_t>(WARM_UP_SECONDS, samples.size());
  const long warm = samples[warm_up - 1];
  const long end = samples.back();
  std::printf(
      "\nserver VmRSS (KiB): start %ld, after %zu s warm-up %ld, end %ld, max %ld; growth warm-up "
      "-> end %+ld\n",
      at_start, warm_up, warm, end,
      std::max(at_start, *std::max_element(samples.begin(), samples.end())), end - warm);
}

void report_errors(const Errors& errors) {
  std::printf("\nerrors: %ld\n", errors.count());
  for (const auto& error : errors.first()) std::printf("  - %s\n", error.c_str());
}

// ---------------------------------------------------------------------------
// Soak rows

// A permission stream whose client never reads: the server must neither
// block on it nor keep its growing backlog.
int open_unread_stream(std::uint16_t port) {
  // Returns the open handle for the caller to close, or -1. The load goes on without this stream
  // when it cannot be opened.
  const int handle = connect_to(port);
  if (handle < 0) return -1;
  // A small receive buffer fills soon, so the server's sends back up early and do not vanish into
  // this side's kernel memory.
  const int small = 4096;
  ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (!send_all(handle, request_text(port, "GET", "/api/permissions/stream", ""))) {
    ::close(handle);
    return -1;
  }
  return handle;
}

// Counts the entries of the process's fd directory. The error_code forms are used because the
// process may end at any moment, in which case -1 is printed and the load still reaches its
// report.
long open_files(pid_t pid) {
  std::error_code ec;
  long count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++count;
  return ec ? -1 : count;
}

void print_row_head() {
  std::printf("\n%8s %10s %8s %10s %11s %10s\n", "second", "requests", "errors", "p99 ms", "open files",
              "RSS KiB");
  // Flushed so that the rows of a long soak show up as they come, also when the output goes to a
  // pipe or a file.
  std::fflush(stdout);
}

// Expects at least one sample in answered. Requests and latency cover the time since the previous
// row, whereas the error column is the total since the start.
void print_row(int second, const std::vector<long>& answered, long errors, pid_t pid, long rss) {
  std::vector<float> window;
  {
    const std::lock_guard lock(window_mutex);
    // The swap empties the shared window and holds the lock only for an instant; the percentile is
    // worked out on the private copy while the clients go on.
    window.swap(window_latency_us);
  }
  // The total at the previous row, kept between calls; only the main thread prints rows, so it
  // needs no lock.
  static long answered_before = 0;
  const long requests = answered.back() - answered_before;
  answered_before = answered.back();
  std::printf("%8d %10ld %8ld %10.2f %11ld %10ld\n", second, requests, errors, percentile(window, 0.99),
              open_files(pid), rss);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------

struct Options {
  fs::path executable;
  int seconds = 30;
  int report_every = 0;  // seconds; 0 prints no rows
};

// Arguments apply from left to right and a later one wins: "--soak --seconds 120" runs two minutes
// with a row each minute, while the reverse order runs ten.
Options parse_options(int argc, char** argv) {
  Options options;
  // Derived from the driver's own location and not the working directory, so it can be started
  // from anywhere: the operator is looked for under src/operator in the directory above the
  // driver's.
  options.executable = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" /
                       "operator" / "workflow-operator";
  for (int at = 1; at < argc; ++at) {
    const std::string argument = argv[at];
    // An option without its value fails this test and, as it starts with a dash, ends in the usage
    // error below.
    if (argument == "--seconds" && at + 1 < argc) {
      // atoi gives 0 for text that is no number, which the lower bound turns into 1.
      options.seconds = std::max(1, std::atoi(argv[++at]));
    } else if (argument == "--report-every" && at + 1 < argc) {
      options.report_every = std::max(1, std::atoi(argv[++at]));
    } else if (argument == "--soak") {
      options.seconds = 600;
      options.report_every = 60;
    } else if (!argument.empty() && argument[0] != '-') {
      options.executable = argument;
    } else {
      throw std::invalid_argument(
          "usage: operator_load [workflow-operator path] [--seconds N] [--report-every S] [--soak]");
    }
  }
  if (!fs::exists(options.executable))
    throw std::invalid_argument("No operator executable at " + options.executable.string() +
                                "; build workflow-operator first.");
  return options;
}

int run(const Options& options) {
  // Locals are destroyed in reverse order: first the reader, then the server, and the scratch
  // directory last, so the server is stopped before its files go, also when something below
  // throws.
  Scratch scratch;
  fill_vault(scratch);
  // Chosen before the start because the server is told its port through the environment.
  const std::uint16_t port = free_port();
  std::printf(
      "operator executable: %s\nport %u, %d projects, %d streams, stage runs on %d projects, %d "
      "clients, %d s\n",
      options.executable.c_str(), port, PROJECTS, STREAMS, RUNNING_PROJECTS, CLIENT_THREADS,
      options.seconds);
  std::fflush(stdout);
  Server server(options.executable, scratch, port);
  wait_for_port(server, port, scratch.log);
  // Taken before any stream or request, as the base figure for report_memory.
  const long rss_at_start = resident_kib(server.pid());

  Errors errors;
  StreamReader reader(port, errors);
  // All streams are open before the clock starts, so the load meets the server with its full set
  // of listeners.
  open_streams(reader);
  reader.start();
  const int stuck_reader = open_unread_stream(port);

  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(options.seconds);
  // Sized in advance and never resized: the threads hold references to the elements. The same goes
  // for runs.
  std::vector<ClientTally> tallies(CLIENT_THREADS);
  std::vector<std::thread> clients;
  for (int index = 0; index < CLIENT_THREADS; ++index)
    clients.emplace_back(run_client, port, std::cref(scratch.stage_ids), deadline, 1234u + index,
                         std::ref(tallies[index]), std::ref(errors));
  std::vector<RunTally> runs(RUNNING_PROJECTS);
  std::vector<std::thread> runners;
  for (int index = 0; index < RUNNING_PROJECTS; ++index)
    runners.emplace_back(run_stages, port, index, deadline, std::ref(runs[index]), std::ref(errors));
  // One sample a second; the last one at the deadline.
  std::vector<long> rss, answered;
  if (options.report_every > 0) print_row_head();
  for (int second = 1; second <= options.seconds; ++second) {
    // Waits for fixed points counted from the start, so the time spent sampling and printing does
    // not add up to a drift.
    std::this_thread::sleep_until(started + std::chrono::seconds(second));
    if (!server.running()) {
      // Lets the clients and runners stop at their next check, where they would otherwise collect
      // connection errors until the deadline.
      abandoned = true;
      break;
    }
    rss.push_back(resident_kib(server.pid()));
    answered.push_back(answers);
    if (options.report_every > 0 && second % options.report_every == 0)
      print_row(second, answered, errors.count(), server.pid(), rss.back());
  }
  // Clients are joined and the time taken before waiting for the runners, whose last run may go on
  // for seconds and would lower the requests per second.
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  for (auto& runner : runners) runner.join();  // each finishes its last run
  // Must come before the server is stopped, or the closing of every stream would be reported as an
  // early end. It also makes the stream counts ready to read.
  reader.stop();
  if (stuck_reader >= 0) ::close(stuck_reader);
  // Checked again because the server may have ended after the last sample; if the loop above
  // already noticed, the status it collected is still there.
  if (!server.running()) {
    const int status = server.status();
    const std::string how = WIFSIGNALED(status)
                                ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status));
    errors.add("the server ended during the load (" + how + ")");
    std::printf("\nTHE SERVER ENDED DURING THE LOAD (%s)\n", how.c_str());
  }

  report_requests(tallies, seconds);
  report_throughput(answered);
  const int early = report_streams(reader.streams(), runs);
  report_memory(rss, rss_at_start);
  report_errors(errors);
  // Printed here because the log is deleted with the scratch directory on return.
  if (errors.count() > 0)
    std::printf("server log, last lines:\n%s", last_lines(scratch.log, 10).c_str());
  return errors.count() > 0 || early > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Catching here guarantees that the stack is unwound, so the server is stopped and the scratch
    // directory removed after a failure as well.
    return run(parse_options(argc, argv));
  } catch (const std::exception& failure) {
    std::cerr << "operator_load: " << failure.what() << "\n";
    return 1;
  }
}
