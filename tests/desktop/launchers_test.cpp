#include "desktop/launchers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/caught_error.h"
#include "support/fake_desktop_programs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::desktop;
using orvik::testing::error_message;
using orvik::testing::FakeProgramFolder;
using orvik::testing::write_file;

constexpr const char* LAUNCHER = "xdg-open";

// Records its one argument, as the platform launcher would receive it.
constexpr const char* RECORDING_LAUNCHER = R"(printf '%s' "$1" > "$HERE/opened")";

// The expected values fix the encoding as one %XX group with upper-case hex digits per byte, not
// per character: é is the two bytes C3 A9 and so becomes %C3%A9. A percent sign is encoded too, so
// 100%.md gives 100%25.md and decoding returns the same name.
TEST(PercentEncodePath, KeepsOnlyTheSafeBytesAndEncodesEveryOtherByteOfTheUtf8Text) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"/vault/Brief v2.md", "/vault/Brief%20v2.md"},
      {"Q#1?.md", "Q%231%3F.md"},
      {"100%.md", "100%25.md"},
      {"Résumé.md", "R%C3%A9sum%C3%A9.md"},
      {"日本.md", "%E6%97%A5%E6%9C%AC.md"},
      {"a+b&c=d;e'f\"g", "a%2Bb%26c%3Dd%3Be%27f%22g"},
      {"AZaz09-._~/:", "AZaz09-._~/:"},
      // A Windows path: each backslash is encoded, the drive colon stays.
      {"C:\\Users\\t\\vault\\a.md", "C:%5CUsers%5Ct%5Cvault%5Ca.md"},
      {std::string("tab\there\x7f", 9), "tab%09here%7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode_path(c.text), c.expected);
  }
}

// The base class is constructed before the members, so root() can already be used when programs is
// initialized. The path helpers only compute paths; a test has to create what it needs on disk.
class LauncherTest : public orvik::testing::TempDirTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path project() const { return vault() / "projects" / "acme"; }

  FakeProgramFolder programs{root() / "bin"};
};

TEST_F(LauncherTest, ObsidianLinkIsTheEncodedPathOfTheFileWhenNoLinkIsInvolved) {
  // Nothing of this exists: the path is taken as written.
  EXPECT_EQ(build_obsidian_open_url("/Users/translator/vault",
                                    "/Users/translator/vault/projects/acme/Brief v2.md"),
            "obsidian://open?path=/Users/translator/vault/projects/acme/Brief%20v2.md");
}

// Only the file name goes through percent_encode_path here, while the vault path is inserted as it
// stands. The comparison therefore holds only if the temporary root contains no links and no bytes
// that need encoding.
TEST_F(LauncherTest, ObsidianLinksOfNamesThatNeedEncoding) {
  for (const std::string name : {"Brief v2.md", "Q#1?.md", "100%.md", "Résumé.md"}) {
    SCOPED_TRACE(name);
    write_file(project() / name, "text");
    EXPECT_EQ(build_obsidian_open_url(vault(), project() / name),
              "obsidian://open?path=" + vault().string() + "/projects/acme/" +
                  percent_encode_path(name));
  }
}

TEST_F(LauncherTest, AFileReachedThroughALinkInsideTheVaultGetsTheTargetsPath) {
  write_file(vault() / "shared" / "glossary.md", "terms");
  fs::create_directories(project());
  fs::create_symlink(vault() / "shared" / "glossary.md", project() / "glossary.md");
  EXPECT_EQ(build_obsidian_open_url(vault(), project() / "glossary.md"),
            "obsidian://open?path=" + vault().string() + "/shared/glossary.md");
  // The vault root itself may be reached through a link.
  fs::create_directory_symlink(vault(), root() / "vault-link");
  // Both arguments go through the link, and the result still names the real vault. The root has to
  // be resolved as well as the file, because a resolved file under vault would not lie under the
  // unresolved vault-link.
  EXPECT_EQ(build_obsidian_open_url(root() / "vault-link", root() / "vault-link/shared/glossary.md"),
            "obsidian://open?path=" + vault().string() + "/shared/glossary.md");
}

TEST_F(LauncherTest, AFileOutsideTheVaultAfterResolvingLinksGetsNoLinkAndIsNotLaunched) {
  programs.add(LAUNCHER, RECORDING_LAUNCHER);
  write_file(root() / "elsewhere" / "secret.md", "x");
  fs::create_directories(project());
  fs::create_symlink(root() / "elsewhere" / "secret.md", project() / "secret.md");
  struct Case {
    fs::path file;
  };
  // Four ways to end up outside: a link in the project that points out, a plain outside path, a
  // path that leaves through "..", and a sibling. The sibling's path begins with the same
  // characters as the vault root, so comparing text prefixes instead of path components would
  // accept it.
  const Case cases[] = {{project() / "secret.md"},
                        {root() / "elsewhere" / "secret.md"},
                        {vault() / ".." / "elsewhere" / "secret.md"},
                        {root() / "vault-sibling.md"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The message quotes the file as the caller wrote it, not the resolved target.
    EXPECT_EQ(error_message<LaunchTargetError>([&] { open_file_in_obsidian(vault(), c.file); }),
              c.file.string() + " is not inside the vault root " + vault().string());
  }
  // Read once after the loop, so a launch in one of the cases would show up here.
  EXPECT_EQ(programs.record("opened"), "");
}

TEST_F(LauncherTest, OpeningAFileHandsItsLinkToTheLauncherAsTheOnlyArgument) {
  // The script prints a bar after each argument. One argument gives "link|", whereas a link split
  // in two would give "a|b|", which "$1" alone could not reveal.
  programs.add(LAUNCHER, R"(printf '%s|' "$@" > "$HERE/opened")");
  write_file(project() / "Brief v2.md", "text");
  const std::string link = open_file_in_obsidian(vault(), project() / "Brief v2.md");
  EXPECT_EQ(link, "obsidian://open?path=" + vault().string() + "/projects/acme/Brief%20v2.md");
  EXPECT_EQ(programs.record("opened"), link + "|");
}

// Unlike files, folders are not resolved: the launcher must receive the alias path and not the
// project folder it points to.
TEST_F(LauncherTest, OpeningAFolderHandsOverItsPathUnresolved) {
  programs.add(LAUNCHER, RECORDING_LAUNCHER);
  fs::create_directories(project());
  fs::create_directory_symlink(project(), vault() / "projects" / "alias");
  open_folder(vault() / "projects" / "alias");
  EXPECT_EQ(programs.record("opened"), (vault() / "projects" / "alias").string());
}

TEST_F(LauncherTest, AFolderPathThatIsNoFolderIsRefusedBeforeAnythingIsLaunched) {
  programs.add(LAUNCHER, RECORDING_LAUNCHER);
  write_file(project() / "brief.md", "text");
  // An existing file and a path with nothing behind it get the same message. The braced list lives
  // as long as the loop, so the reference to its elements stays valid.
  for (const fs::path& path : {project() / "brief.md", project() / "missing"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_message<LaunchTargetError>([&] { open_folder(path); }), path.string() + " is not a directory");
  }
  EXPECT_EQ(programs.record("opened"), "");
}

TEST_F(LauncherTest, ALauncherThatFailsOrCannotStartIsALauncherError) {
  // The script has three states: null leaves the folder without a launcher, an empty string marks
  // the launcher that cannot start, and other text is run as the script.
  struct Case {
    const char* name;
    const char* script;  // none: no launcher installed
    std::string expected;
  };
  // Stderr is trimmed at both ends only, so "\n  first\n  second  \n" becomes "first\n  second"
  // with the inner indentation kept. White space alone counts as no stderr, and stdout is not used
  // in its place. Death by signal 9 is reported as exit code -9.
  const Case cases[] = {
      {"no application", "echo 'no application' >&2; exit 1", "xdg-open exited 1: no application"},
      {"silent", "exit 3", "xdg-open exited 3: (no stderr)"},
      {"white space only", "printf '  \\n\\t' >&2; echo 'on stdout'; exit 4", "xdg-open exited 4: (no stderr)"},
      {"trimmed", "printf '\\n  first\\n  second  \\n' >&2; exit 2", "xdg-open exited 2: first\n  second"},
      {"killed", "kill -9 $$", "xdg-open exited -9: (no stderr)"},
      {"not installed", nullptr, "Cannot open /tmp: xdg-open was not found on PATH"},
      {"unstartable", "",
       "Cannot open /tmp: cannot start '" + (programs.path() / LAUNCHER).string() + "': No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the previous case's script, otherwise the "not installed" case would still find
    // one. Removing a file that does not exist is no error, which covers the first round.
    fs::remove(programs.path() / LAUNCHER);
    if (c.script != nullptr) programs.add(LAUNCHER, c.script);
    // An interpreter that does not exist: found, executable, but not startable.
    if (c.script != nullptr && *c.script == '\0') {
      // Replaces the script added just above. The system reports "No such file or directory"
      // although the launcher exists, because it is the interpreter in the first line that cannot
      // be found.
      write_file(programs.path() / LAUNCHER, "#!/nonexistent/sh\n");
      ::chmod((programs.path() / LAUNCHER).c_str(), 0755);
    }
    EXPECT_EQ(error_message<LauncherError>([] { open_url("/tmp"); }), c.expected);
  }
}

}  // namespace
