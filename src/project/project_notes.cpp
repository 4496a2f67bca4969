#include "project/project_notes.h"

#include <string>
#include <system_error>

#include "core/files.h"
#include "core/unicode_text.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

void append_note(const fs::path& project_dir, std::string_view block) {
  const fs::path path = safe_child(project_dir, NOTES_FILENAME);
  std::error_code error;
  // Blocks stay two empty lines apart.
  const std::string_view prefix = fs::is_regular_file(path, error) ? "\n\n" : "";
  // A pasted block ending in a no-break space is trimmed like any other.
  std::string text(prefix);
  text += core::trim_trailing_white_space(block);
  text += '\n';
  // One append that is undone when it fails: a full disk never leaves half a block.
  core::append_text(path, text);
}

}  // namespace orvik::project
