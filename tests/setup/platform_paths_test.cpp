/*
 * Pins the install places searched for the agent program, and the location of Obsidian's registry
 * file, on Linux, macOS and Windows. A Machine value carries the platform, the home folder and an
 * optional roaming folder, so a single host can exercise all three platforms. Lists are compared
 * whole, which makes their order part of the contract. The desktop app test needs real folders
 * under root(), because those entries come from what is on disk.
 */
#include "setup/platform_paths.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::setup;

class PlatformPathsTest : public orvik::testing::TempDirTest {};

TEST_F(PlatformPathsTest, AgentCliInstallPlacesFollowEachPlatformsOrder) {
  const fs::path home = "/home/ana";
  struct Case {
    const char* name;
    Machine machine;
    std::vector<fs::path> expected;
  };
  // The Linux case passes a roaming folder that must not show up in the list. On Windows without
  // APPDATA the npm entry is dropped, not guessed from the home folder.
  const std::vector<Case> cases{
      {"linux",
       {Platform::Linux, home, "/ignored"},
       {home / ".local/bin/claude", "/usr/local/bin/claude", home / ".claude/local/claude"}},
      {"macOS without the desktop app",
       {Platform::MacOS, home, std::nullopt},
       {"/opt/homebrew/bin/claude", "/usr/local/bin/claude", home / ".claude/local/claude"}},
      {"windows with APPDATA",
       {Platform::Windows, home, "/roaming"},
       {"/roaming/npm/claude.cmd", home / ".claude/local/claude.exe"}},
      {"windows without APPDATA",
       {Platform::Windows, home, std::nullopt},
       {home / ".claude/local/claude.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(claude_install_locations(c.machine), c.expected);
  }
}

TEST_F(PlatformPathsTest, TheMacDesktopAppsCopiesComeFirstNewestNameFirstByText) {
  const fs::path versions = root() / "Library/Application Support/Claude/claude-code";
  // Only the version folders are made, with no program inside, so a listed place need not exist as
  // a file.
  for (const char* version : {"2.1.138", "2.1.99", "1.0.0"}) fs::create_directories(versions / version);

  const auto places = claude_install_locations({Platform::MacOS, root(), std::nullopt});
  const fs::path inner = "claude.app/Contents/MacOS/claude";
  // Compared as text, "2.1.99" comes before "2.1.138".
  const std::vector<fs::path> expected{versions / "2.1.99" / inner, versions / "2.1.138" / inner,
                                       versions / "1.0.0" / inner, "/opt/homebrew/bin/claude",
                                       "/usr/local/bin/claude", root() / ".claude/local/claude"};
  EXPECT_EQ(places, expected);
}

TEST_F(PlatformPathsTest, ObsidiansRegistryLiesWhereEachPlatformKeepsIt) {
  const fs::path home = "/home/ana";
  struct Case {
    const char* name;
    Machine machine;
    fs::path expected;
  };
  // Unlike the agent's npm entry, a missing APPDATA has a fallback here: AppData/Roaming under the
  // home folder.
  const std::vector<Case> cases{
      {"linux", {Platform::Linux, home, "/roaming"}, home / ".config/obsidian/obsidian.json"},
      {"macOS",
       {Platform::MacOS, home, std::nullopt},
       home / "Library/Application Support/obsidian/obsidian.json"},
      {"windows", {Platform::Windows, home, "/roaming"}, "/roaming/obsidian/obsidian.json"},
      {"windows without APPDATA",
       {Platform::Windows, home, std::nullopt},
       home / "AppData/Roaming/obsidian/obsidian.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(obsidian_registry_location(c.machine), c.expected);
  }
}

}  // namespace
