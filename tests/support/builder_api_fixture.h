#pragma once
// What the builder API tests share: a temporary home, vault, skills folder
// and knowledge repository, the builder's configuration file, and the
// application built on them. HOME and the variables the builder reads are
// set for the test and restored afterwards.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/app.h"
#include "builder/config.h"
#include "core/json_text.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace orvik::testing {

class BuilderApiTest : public TempDirTest {
 protected:
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path vault() const { return root() / "vault"; }
  std::filesystem::path workflows() const { return vault() / "workflows"; }
  std::filesystem::path skills() const { return root() / "skills"; }
  std::filesystem::path repo() const { return root() / "lorebank"; }
  std::filesystem::path config_file() const { return root() / "config" / "config.json"; }

  // The vault as shared folder, with the knowledge repository when given.
  void configure(std::optional<std::filesystem::path> knowledge_repo = std::nullopt) const {
    std::filesystem::create_directories(vault());
    builder::save_config({vault(), std::move(knowledge_repo)}, config_file());
  }

  std::unique_ptr<builder::App> make_app(const std::optional<std::filesystem::path>& frontend_dist = std::nullopt,
                                         std::optional<std::string> development_url = std::nullopt) const {
    return builder::create_app(frontend_dist, builder::AppOptions{.config_file = config_file(),
                                                                  .skills_root = skills(),
                                                                  .development_frontend_url = development_url});
  }

  static core::Json detail(const core::Json& message) { return core::Json{{"detail", message}}; }

 private:
  ScopedEnvironment home_variable_{"HOME", (root() / "home").string()};
  ScopedEnvironment shared_folder_variable_{"WORKFLOW_BUILDER_SHARED_FOLDER", std::nullopt};
  ScopedEnvironment knowledge_variable_{"WORKFLOW_OPERATOR_KNOWLEDGE_REPO", std::nullopt};
};

}  // namespace orvik::testing
