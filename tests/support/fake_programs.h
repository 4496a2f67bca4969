#pragma once
// Small stand-ins for outside programs (`claude --version`, `git config`),
// written by a test as shell scripts into its temporary folder.
// Header-only, so that benchmarks can use it too.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvik::testing {

// The scripts run with PATH pointing at the test's own folder only, so they
// name every program by its full path.
inline constexpr std::string_view PRINTS_VERSION = "echo '2.1.0 (Claude Code)'\n";
inline constexpr std::string_view PRINTS_NOTHING = "exit 0\n";
inline constexpr std::string_view EXITS_WITH_BOOM = "echo boom >&2\nexit 1\n";
// Records its own and its child's process ids beside itself, then waits for
// a child that would sleep far longer than any probe may take.
inline constexpr std::string_view HANGS =
    "echo $$ > \"$0.pid\"\n/bin/sleep 60 &\necho $! > \"$0.child.pid\"\nwait\n";

inline std::string prints_name(std::string_view name) {
  return "echo '" + std::string(name) + "'\n";
}

// Writes `body` as an executable /bin/sh script at `path`.
inline std::filesystem::path write_program(const std::filesystem::path& path, std::string_view body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

// True while `pid` runs: present and not a zombie waiting to be reaped.
inline bool process_runs(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::size_t state = stat.rfind(") ");
  return state != std::string::npos && stat.size() > state + 2 && stat[state + 2] != 'Z';
}

// True once `pid` no longer runs, waiting up to five seconds: a killed
// process ends at once as far as signals go, but the kernel may take a moment
// to tear it down on a loaded machine.
inline bool process_ends(int pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process_runs(pid) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !process_runs(pid);
}

// True while `pid` exists at all, a zombie included.
inline bool process_exists(int pid) {
  return std::filesystem::exists("/proc/" + std::to_string(pid));
}

}  // namespace orvik::testing
