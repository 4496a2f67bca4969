#include "desktop/launchers.h"

#include <system_error>

#include "core/logging.h"
#include "core/unicode_text.h"
#include "project/project_files.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <chrono>

#include "agent/program_runner.h"
#include "desktop/program_search.h"
#endif

namespace orvik::desktop {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("launchers");
  return instance;
}

bool stays_unencoded(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
         byte == '~' || byte == '/' || byte == ':';
}

// Absolute with symbolic links followed; the part that does not exist is
// kept as written.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path result = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : result;
}

// The path's text in UTF-8, which is what links are encoded from.
std::string utf8_text(const fs::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

#if defined(_WIN32)

std::wstring widened(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The shell's default action: a link goes to its scheme's handler, a folder
// opens in Explorer.
void launch(const std::string& target) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, nullptr, widened(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are error codes.
  if (result <= 32) {
    throw LauncherError("The Windows shell could not open " + target + " (error " +
                        std::to_string(result) + ")");
  }
}

#else

#if defined(__APPLE__)
constexpr const char* LAUNCHER_PROGRAM = "open";
#else
constexpr const char* LAUNCHER_PROGRAM = "xdg-open";
#endif

// The launcher returns once it has handed the target over. Some wait for the
// program they opened (xdg-open without a desktop environment) and would take
// it down with them when stopped, so the limit is only a backstop against one
// that never returns.
constexpr std::chrono::hours LAUNCHER_TIME_LIMIT{24};

void launch(const std::string& target) {
  const std::string program = LAUNCHER_PROGRAM;
  const auto executable = find_program(program);
  if (!executable) {
    throw LauncherError("Cannot open " + target + ": " + program + " was not found on PATH");
  }
  const core::ProgramOutcome outcome =
      agent::run_program({{executable->string(), target}, LAUNCHER_TIME_LIMIT});
  if (outcome.timed_out) throw LauncherError(program + " " + *outcome.failure);
  if (outcome.failure) throw LauncherError("Cannot open " + target + ": " + *outcome.failure);
  if (outcome.exit_status != 0) {
    const std::string_view standard_error = core::trim_white_space(outcome.standard_error);
    throw LauncherError(program + " exited " + std::to_string(outcome.exit_status) + ": " +
                        std::string(standard_error.empty() ? "(no stderr)" : standard_error));
  }
}

#endif

}  // namespace

std::string percent_encode_path(std::string_view path_text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path_text.size());
  for (const char c : path_text) {
    const auto byte = static_cast<unsigned char>(c);
    if (stays_unencoded(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += HEX[byte >> 4];
      encoded += HEX[byte & 0x0F];
    }
  }
  return encoded;
}

std::string build_obsidian_open_url(const fs::path& vault_root, const fs::path& file) {
  const fs::path resolved_file = resolved(file);
  if (!project::lies_inside(resolved_file, resolved(vault_root))) {
    throw LaunchTargetError(utf8_text(file) + " is not inside the vault root " + utf8_text(vault_root));
  }
  return std::string(OBSIDIAN_OPEN_PREFIX) + percent_encode_path(utf8_text(resolved_file));
}

void open_url(const std::string& target) {
  logger()->info("Opening {}", target);
  launch(target);
}

std::string open_file_in_obsidian(const fs::path& vault_root, const fs::path& file) {
  std::string link = build_obsidian_open_url(vault_root, file);
  open_url(link);
  return link;
}

void open_folder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw LaunchTargetError(utf8_text(folder) + " is not a directory");
  }
  open_url(utf8_text(folder));
}

}  // namespace orvik::desktop
