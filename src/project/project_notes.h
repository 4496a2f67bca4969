#pragma once
// A project's notes `notes.md`: blocks the user appends, kept two empty lines
// apart.
#include <filesystem>
#include <string_view>

#include "project/project_files.h"

namespace orvik::project {

// Appends the block without its trailing white space and with one final line
// break, creating the file. InvalidInputError "Invalid filename" when the
// notes file is a link out of the project; core::WriteError when the disk
// refuses, with the file as it was.
void append_note(const std::filesystem::path& project_dir, std::string_view block);

}  // namespace orvik::project
