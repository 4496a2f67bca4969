#pragma once
// What the operator API tests share: a temporary vault with the operator's
// configuration file beside it, the application built on them, and the
// member names of a JSON answer.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "operator/app.h"
#include "setup/onboarding.h"
#include "support/temp_dir.h"

namespace orvik::testing {

// The member names of a JSON object, in their order.
inline std::vector<std::string> keys_of(const core::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class OperatorApiTest : public TempDirTest {
 protected:
  std::filesystem::path vault() const { return root() / "vault"; }
  std::filesystem::path config_file() const { return root() / "config.json"; }

  // A configuration for the vault; the display name is "Tester".
  void save_config(const std::filesystem::path& agent = "/usr/bin/claude",
                   std::optional<std::filesystem::path> knowledge_repo = std::nullopt) const {
    setup::write_config({agent, vault(), "Tester", std::nullopt, std::move(knowledge_repo)}, config_file());
  }

  // The application reading config_file(), written or not.
  std::unique_ptr<operator_app::App> make_app() const {
    return operator_app::create_app(std::nullopt, operator_app::AppOptions{config_file()});
  }
};

}  // namespace orvik::testing
