#pragma once
// Fake outside programs for the desktop actions: shell scripts that a test
// writes into a folder of its own, which serves as the actions' program
// search path while the folder object lives. PATH stays as it is, so the
// shell and the tools the scripts use are found as usual.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/program_search.h"
#include "support/temp_dir.h"

namespace orvik::testing {

class FakeProgramFolder {
 public:
  explicit FakeProgramFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    desktop::set_program_search_path(folder_.string());
  }
  ~FakeProgramFolder() { desktop::set_program_search_path(std::nullopt); }
  FakeProgramFolder(const FakeProgramFolder&) = delete;
  FakeProgramFolder& operator=(const FakeProgramFolder&) = delete;

  const std::filesystem::path& path() const { return folder_; }

  // An executable `name` running `script` under /bin/sh; "$HERE" in the
  // script is this folder, where fakes leave their records.
  void add(const std::string& name, std::string_view script) const {
    const auto program = folder_ / name;
    write_file(program, "#!/bin/sh\nHERE='" + folder_.string() + "'\n" + std::string(script) + "\n");
    ::chmod(program.c_str(), 0755);
  }

  // What a fake left in `name`, or "" when it left nothing.
  std::string record(const std::string& name) const {
    std::error_code ignored;
    if (!std::filesystem::exists(folder_ / name, ignored)) return {};
    return read_file(folder_ / name);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace orvik::testing
