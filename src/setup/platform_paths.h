#pragma once
// Where the setup checks look on each platform: the agent CLI's install
// places and Obsidian's vault registry. The places are data chosen by
// platform at compile time, and every platform's data can be asked for on
// any machine, so that all three are testable on one.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvik::setup {

enum class Platform { MacOS, Windows, Linux };

#if defined(__APPLE__)
inline constexpr Platform CURRENT_PLATFORM = Platform::MacOS;
#elif defined(_WIN32)
inline constexpr Platform CURRENT_PLATFORM = Platform::Windows;
#else
inline constexpr Platform CURRENT_PLATFORM = Platform::Linux;
#endif

// What the checks see of the machine they run on.
struct Machine {
  Platform platform = CURRENT_PLATFORM;
  std::filesystem::path home;          // on Windows the user profile folder
  std::optional<std::string> appdata;  // %APPDATA%; none when unset or empty
};

// This process's machine: home_folder() and $APPDATA.
Machine this_machine();

// The places the agent CLI is installed to, in trial order, whether they
// exist or not; except the macOS desktop app's copies, one per version
// folder that exists, newest name first by text order (so "2.1.99" comes
// before "2.1.138", as the names compare).
std::vector<std::filesystem::path> claude_install_locations(const Machine& machine);

// Obsidian's `obsidian.json`, which lists the folders it opened as vaults.
std::filesystem::path obsidian_registry_location(const Machine& machine);

}  // namespace orvik::setup
