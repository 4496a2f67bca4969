/*
 * Looks up the home folder in the environment first and asks the user database only when HOME is
 * unset or empty.
 */
#include "core/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/errors.h"

namespace orvik::core {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    // pw_dir points into buffer, so the returned path copies it before buffer is destroyed.
    return found->pw_dir;
  }
  throw Error("Could not determine the home folder: HOME is not set");
}

}  // namespace orvik::core
