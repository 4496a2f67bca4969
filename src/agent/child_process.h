#pragma once
// A child started directly (no shell, no search path) whose standard output is
// read line by line while standard error is drained in the background, so the
// child never blocks on a full pipe. Standard input is the null device and the
// environment is inherited with the options' additions, launch tokens withheld. Use it from the thread of its io_context only.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::agent {

// A standard-output line longer than the reader takes. Reading stops there;
// wait_exit discards the rest of the output, so the child is never left
// blocked on a full pipe.
class LineTooLongError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the executable's path
  std::filesystem::path working_dir;
  std::size_t max_line_bytes = 32 * 1024 * 1024;
  std::size_t stderr_keep_bytes = 4096;  // only this tail of standard error is kept
  // The child leads a process group of its own, so kill_process_group also
  // ends what it started (a wrapper script's own children).
  bool own_process_group = false;
  // Once standard output has ended, the child has this long to exit before
  // wait_exit kills its process group; without it wait_exit waits for good.
  std::optional<std::chrono::milliseconds> exit_grace;
  // "NAME=value" entries set for this child on top of the inherited
  // environment. The applications' launch tokens (WITHHELD_ENVIRONMENT) are
  // never inherited; only an entry here passes one on.
  std::vector<std::string> environment;
};

inline constexpr std::string_view WITHHELD_ENVIRONMENT[] = {"WORKFLOW_OPERATOR_API_TOKEN",
                                                            "WORKFLOW_BUILDER_API_TOKEN"};

class ChildProcess {
 public:
  // Starts the child; throws std::system_error ("cannot start '<path>': ...")
  // when it cannot be executed.
  ChildProcess(const boost::asio::any_io_executor& executor, const ChildOptions& options);
  // A child still running is killed: nobody would read its output any more.
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;

  // The next line of standard output without its "\n" (a final line without
  // one included), or nullopt at the end of the output. Throws
  // LineTooLongError, or boost::system::system_error when reading fails.
  boost::asio::awaitable<std::optional<std::string>> read_line();

  // The next line of standard output when it has already been read whole
  // (its "\n" included), without waiting and without taking it: the view
  // holds until the next call on this child. Nothing otherwise, and nothing
  // for a line read_line would refuse as too long. skip_buffered_line()
  // takes the line it gave, as read_line would have.
  std::optional<std::string_view> buffered_line();
  void skip_buffered_line();

  // The next piece of standard output exactly as written (what read_line has
  // buffered and not returned first), or nullopt at its end: for output that
  // is bytes, not lines. Throws boost::system::system_error when reading fails.
  boost::asio::awaitable<std::optional<std::string>> read_some();

  // Discards unread standard output, waits until standard error has ended and
  // the child has exited. Returns the exit status, or the negative signal
  // number for a child ended by a signal.
  boost::asio::awaitable<int> wait_exit();

  // Whether wait_exit had to kill the child after its exit grace ran out.
  bool killed_after_grace() const;

  // The last stderr_keep_bytes bytes of standard error; complete after wait_exit.
  std::string stderr_tail() const;

  int pid() const;

  // Kills the child's whole process group (own_process_group children; the
  // child alone otherwise). Its pipes then reach their end, so wait_exit
  // reaps it. Does nothing once wait_exit has reaped it: its id may already
  // belong to another process.
  void kill_process_group();

  // Asks the child's process group to end (SIGTERM) and kills it (SIGKILL)
  // if it has not been reaped after `grace`. Does nothing once reaped.
  void terminate_process_group(std::chrono::milliseconds grace);
  // Whether terminate_process_group's grace ran out.
  bool killed_after_terminate() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The first executable file called `name` in the directories of PATH.
std::optional<std::filesystem::path> find_executable_on_path(const std::string& name);
// The same over `search_path`, directories separated by ":".
std::optional<std::filesystem::path> find_executable_in(const std::string& name,
                                                        std::string_view search_path);

}  // namespace orvik::agent
