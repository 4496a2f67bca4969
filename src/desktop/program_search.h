#pragma once
// Where the desktop actions find the programs they start (the platform
// launcher, the script runner `uv`): the directories of PATH. Tests point the
// lookup at a folder of fake programs instead, leaving PATH alone for the
// rest of the process.
#include <filesystem>
#include <optional>
#include <string>

namespace orvik::desktop {

// The first executable file called `name` on the search path.
std::optional<std::filesystem::path> find_program(const std::string& name);

// Test hook: look in `directories` (separated by ":") instead of PATH;
// nullopt goes back to PATH.
void set_program_search_path(std::optional<std::string> directories);

}  // namespace orvik::desktop
