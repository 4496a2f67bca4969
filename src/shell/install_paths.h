#pragma once
// Where an application finds what ships with it. In a build tree the window
// module and the front ends sit beside the executable or in the checkout; an
// installed application (<prefix>/bin/<executable>) finds them under its
// prefix, wherever that prefix is, so an unpacked or relocated package runs
// as it is.
#include <filesystem>
#include <string_view>

namespace orvik::shell {

// Under the prefix: the built front ends, and the window module.
inline constexpr std::string_view INSTALLED_DATA_FOLDER = "share/orvik-workflow";
inline constexpr std::string_view INSTALLED_MODULE_FOLDER = "lib/orvik-workflow";

// The prefix's data folder for an executable in `executable_folder`.
std::filesystem::path installed_data_folder(const std::filesystem::path& executable_folder);

// The window module: the one beside the executable when it is there (a build
// tree), else the installed one; the one beside the executable when neither
// exists, so that the load error names where a build puts it.
std::filesystem::path window_module_file(const std::filesystem::path& executable_folder);

}  // namespace orvik::shell
