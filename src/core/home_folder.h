#pragma once
// The user's home folder, under which the configuration and the agent's
// skills live.
#include <filesystem>

namespace orvik::core {

// $HOME, else the user database's entry; throws core::Error when neither
// names one.
std::filesystem::path home_folder();

}  // namespace orvik::core
