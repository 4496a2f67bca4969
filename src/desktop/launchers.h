#pragma once
// Opening a project file in Obsidian and revealing a folder in the platform's
// file browser: the front end lives in a web view and cannot start desktop
// programs itself. Each action hands one link or path to the platform's
// launcher (`open` on macOS, the shell's default action on Windows,
// `xdg-open` elsewhere) and waits for the launcher, which returns as soon as
// it has handed the target over. Blocking: callers on a loop run these on a
// worker thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace orvik::desktop {

inline constexpr std::string_view OBSIDIAN_OPEN_PREFIX = "obsidian://open?path=";

// The launcher did not hand the target over: it could not be started, or it
// exited with a failure ("xdg-open exited 3: (no stderr)").
class LauncherError : public core::Error {
 public:
  using core::Error::Error;
};

// A target no launcher may be given: a file outside the vault, a folder path
// that is not a folder. An invalid input, but the endpoints report it as a
// failed launch, like a launcher error.
class LaunchTargetError : public core::InvalidInputError {
 public:
  using core::InvalidInputError::InvalidInputError;
};

// The path text as UTF-8 with every byte except ASCII letters, digits and
// "-._~/:" written as "%XX" (upper-case hex): "a b#é" -> "a%20b%23%C3%A9".
std::string percent_encode_path(std::string_view path_text);

// "obsidian://open?path=" and the encoded path of the file, symbolic links
// resolved. Obsidian resolves such links against the folders of its
// registered vaults, so only files inside the vault root get one. Throws
// LaunchTargetError "<file> is not inside the vault root <vault root>" (both
// as passed in) when the resolved file lies outside the resolved root.
std::string build_obsidian_open_url(const std::filesystem::path& vault_root,
                                    const std::filesystem::path& file);

// Hands a link or a path to the platform's launcher. Throws LauncherError.
void open_url(const std::string& target);

// Builds the file's link and opens it; returns the link.
std::string open_file_in_obsidian(const std::filesystem::path& vault_root,
                                  const std::filesystem::path& file);

// Opens the folder, its path as given (not resolved), in the file browser.
// Throws LaunchTargetError "<folder> is not a directory", or LauncherError.
void open_folder(const std::filesystem::path& folder);

}  // namespace orvik::desktop
