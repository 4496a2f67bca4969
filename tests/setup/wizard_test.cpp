/*
 * Covers the plain value functions behind the setup wizard: recovering a program path from a check
 * result, and turning the user's choices into a configuration. They work on the values passed in,
 * so the paths here need not exist and no temporary folder is used.
 */
#include "setup/wizard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvik::setup;

TEST(Wizard, TheVersionSuffixIsCutAtTheFirstSpaceAndParenthesis) {
  // Only a space directly followed by a parenthesis cuts, so the space in "my tools" and the
  // parenthesis in "claude(x)" survive. The first match counts: cutting at the last one would
  // leave "/usr/local/bin/claude (2.1.0" in the nested case.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/usr/local/bin/claude (2.1.0 (build 7))", "/usr/local/bin/claude"},
      {"/usr/local/bin/claude", "/usr/local/bin/claude"},
      {"/opt/my tools/claude(x) (1.0)", "/opt/my tools/claude(x)"},
      {"", ""},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(strip_version_suffix(value), expected);
  }
}

TEST(Wizard, TheRepairTakesTheExactPathOfThePassingCandidate) {
  CheckResult passing{"claude binary", true, "/opt/tools (x86)/claude (2.1.0)", std::nullopt, std::nullopt,
                      fs::path("/opt/tools (x86)/claude")};
  // Each copy changes one field of the passing result, so a differing outcome can be traced to
  // that field.
  CheckResult display_only = passing;
  display_only.executable = std::nullopt;
  CheckResult failing = passing;
  failing.ok = false;
  CheckResult without_value = passing;
  without_value.resolved_value = std::nullopt;
  struct Case {
    const char* name;
    fs::path saved;
    CheckResult check;
    std::optional<fs::path> expected;
  };
  // With the exact executable the path is kept whole. From the display text alone the cut falls at
  // the first " (", which leaves just "/opt/tools". A candidate equal to the saved path gives
  // nothing, as there is nothing to repair.
  const std::vector<Case> cases{
      {"a path holding \" (\" is kept whole", "/gone/claude", passing, fs::path("/opt/tools (x86)/claude")},
      {"the saved path itself", "/opt/tools (x86)/claude", passing, std::nullopt},
      {"only the display form", "/gone/claude", display_only, fs::path("/opt/tools")},
      {"failed check", "/gone/claude", failing, std::nullopt},
      {"no value", "/gone/claude", without_value, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(healed_agent_path(c.saved, c.check), c.expected);
  }
}

TEST(Wizard, ChoicesBecomeAConfigurationWithTrimmedNamesAndTheLoadedModel) {
  const OnboardingConfig loaded{"/bin/claude", "/vault", "Ana", "haiku", std::nullopt};
  struct Case {
    const char* name;
    WizardChoices choices;
    std::optional<OnboardingConfig> loaded;
    OnboardingConfig expected;
  };
  // The agent path keeps its leading space and the vault loses its trailing slash, while the name
  // and repository are trimmed. A blank name becomes "Unknown" and a blank repository becomes
  // none. The model is not among the choices, so it comes from the loaded configuration, or stays
  // empty without one.
  const std::vector<Case> cases{
      {"as given", {"/bin/claude", "/vault", "Ana", "/code/lorebank"}, loaded,
       {"/bin/claude", "/vault", "Ana", "haiku", fs::path("/code/lorebank")}},
      {"paths untrimmed, texts trimmed", {" /bin/claude", "/vault/", "  Ana Müller\t", "  /code/lorebank "},
       std::nullopt, {" /bin/claude", "/vault", "Ana Müller", std::nullopt, fs::path("/code/lorebank")}},
      {"blank name and repository", {"/bin/claude", "/vault", "   ", "   "}, loaded,
       {"/bin/claude", "/vault", "Unknown", "haiku", std::nullopt}},
      {"no repository", {"/bin/claude", "/vault", "", std::nullopt}, loaded,
       {"/bin/claude", "/vault", "Unknown", "haiku", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(config_from_wizard(c.choices, c.loaded), c.expected);
  }
}

TEST(Wizard, ABlankModelMeansTheClisDefault) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {" opus ", "opus"}};
  for (const auto& [received, expected] : cases) {
    // The placeholder keeps an absent value apart from an empty string in failure output.
    SCOPED_TRACE(received.value_or("<null>"));
    EXPECT_EQ(model_setting(received), expected);
  }
}

}  // namespace
