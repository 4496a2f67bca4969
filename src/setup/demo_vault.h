#pragma once
// The demo: a vault of its own under the user's data folder, made once and
// reused as it was left, with the starter workflow published as v1, a
// knowledge repository, two sample projects at different stages, and a
// configuration file of its own whose agent is the demo agent shipped beside
// the operator. Nothing here reads or writes the user's configuration.
#include <filesystem>
#include <optional>

#include "core/errors.h"

namespace orvik::setup {

// Layout inside the demo folder.
inline constexpr const char* DEMO_CONFIG_FILE = "config.json";
inline constexpr const char* DEMO_VAULT_FOLDER = "vault";
inline constexpr const char* DEMO_SKILLS_FOLDER = "skills";
inline constexpr const char* DEMO_DISPLAY_NAME = "Demo translator";

// `<xdg_data_home>/orvik-workflow/demo` when `xdg_data_home` is set and not
// empty, else `<home>/.local/share/orvik-workflow/demo`.
std::filesystem::path demo_folder(const char* xdg_data_home, const std::filesystem::path& home);

// demo_folder from $XDG_DATA_HOME and the home folder.
std::filesystem::path default_demo_folder();

struct DemoVault {
  std::filesystem::path folder;
  std::filesystem::path config_file;
  std::filesystem::path vault_root;
  std::filesystem::path skills_root;  // empty: the demo loads no playbook
  bool created = false;               // false: an earlier demo was reused
};

// The demo folder could not be made or updated; the message names it.
class DemoSetupError : public core::Error {
 public:
  using core::Error::Error;
};

enum class DemoStart { reuse, afresh };

// Makes the demo in `folder` unless one is there (or, afresh, replaces it),
// and points its configuration at `demo_agent`. A new demo is filled under a
// hidden sibling and renamed into place, so an interrupted start leaves no
// half demo behind. Throws DemoSetupError saying which folder could not be
// written, and why, when it cannot be made.
DemoVault prepare_demo(const std::filesystem::path& folder, const std::filesystem::path& demo_agent,
                       DemoStart start = DemoStart::reuse);

}  // namespace orvik::setup
