// The permission server's message reader on any standard input: every line
// is answered or ignored as JSON-RPC says, nothing crashes. Tool calls find
// no relay and are denied at once.
#include <fcntl.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/permission_mcp.h"
#include "agent/permission_relay.h"
#include "fuzz_support.h"

using namespace orvik;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Standard output belongs to the protocol's answers, which nobody reads here.
  const int null_device = ::open("/dev/null", O_WRONLY);
  ::dup2(null_device, STDOUT_FILENO);
  ::close(null_device);
  spdlog::set_level(spdlog::level::off);
  // A relay that refuses connections at once.
  ::setenv(std::string(agent::RELAY_ENV_VAR).c_str(), "http://127.0.0.1:1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path input = fs::temp_directory_path() / ("orvik-mcp-fuzz-" + std::to_string(::getpid()));
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int stdin_copy = ::dup(STDIN_FILENO);
  const int file = ::open(input.c_str(), O_RDONLY);
  ::dup2(file, STDIN_FILENO);
  ::close(file);
  fuzz::check(agent::run_permission_mcp_server() == 0, "the server ended with a failure");
  ::dup2(stdin_copy, STDIN_FILENO);
  ::close(stdin_copy);
  return 0;
}
