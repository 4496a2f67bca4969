/*
 * Composes the paths where the agent CLI and Obsidian's registry may be, from the Machine value it
 * is given. Both lookups branch on that value's platform and not on the compiled one, and
 * this_machine() is where the real environment enters. Apart from listing the desktop app's
 * version folders they do not touch the disk, so callers must test what they get.
 */
#include "setup/platform_paths.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "setup/onboarding.h"

namespace fs = std::filesystem;

namespace orvik::setup {

namespace {

// The CLI copies that the Claude desktop app installs, one per version folder.
std::vector<fs::path> desktop_app_copies(const fs::path& home) {
  const fs::path versions = home / "Library" / "Application Support" / "Claude" / "claude-code";
  std::vector<fs::path> copies;
  std::error_code error;
  // A missing folder sets the error at once and the list stays empty; a failure midway ends the
  // loop and keeps the copies gathered so far.
  for (fs::directory_iterator entry(versions, error), end; !error && entry != end;
       entry.increment(error)) {
    copies.push_back(entry->path() / "claude.app" / "Contents" / "MacOS" / "claude");
  }
  // Directory order is unspecified, so sorting is what makes the trial order repeatable.
  std::sort(copies.begin(), copies.end(), [](const fs::path& a, const fs::path& b) {
    return a.string() > b.string();
  });
  return copies;
}

}  // namespace

Machine this_machine() {
  Machine machine;
  machine.home = home_folder();
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && *appdata != '\0') {
    machine.appdata = appdata;
  }
  return machine;
}

std::vector<fs::path> claude_install_locations(const Machine& machine) {
  const fs::path& home = machine.home;
  switch (machine.platform) {
    case Platform::MacOS: {
      std::vector<fs::path> places = desktop_app_copies(home);
      // The loop takes each place by value because the elements of an initializer list are const
      // and could not be moved from.
      for (fs::path place : {fs::path("/opt/homebrew/bin/claude"), fs::path("/usr/local/bin/claude"),
                             home / ".claude" / "local" / "claude"}) {
        places.push_back(std::move(place));
      }
      return places;
    }
    case Platform::Windows: {
      std::vector<fs::path> places;
      // Without appdata this place is left out, whereas the registry lookup below falls back to
      // AppData/Roaming under the home folder.
      if (machine.appdata) places.push_back(fs::path(*machine.appdata) / "npm" / "claude.cmd");
      places.push_back(home / ".claude" / "local" / "claude.exe");
      return places;
    }
    case Platform::Linux:
      break;
  }
  return {home / ".local" / "bin" / "claude", "/usr/local/bin/claude",
          home / ".claude" / "local" / "claude"};
}

fs::path obsidian_registry_location(const Machine& machine) {
  switch (machine.platform) {
    case Platform::MacOS:
      return machine.home / "Library" / "Application Support" / "obsidian" / "obsidian.json";
    case Platform::Windows: {
      const fs::path roaming =
          machine.appdata ? fs::path(*machine.appdata) : machine.home / "AppData" / "Roaming";
      return roaming / "obsidian" / "obsidian.json";
    }
    case Platform::Linux:
      break;
  }
  return machine.home / ".config" / "obsidian" / "obsidian.json";
}

}  // namespace orvik::setup
