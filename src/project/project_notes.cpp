#include "project/project_notes.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/unicode_text.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

void append_note(const fs::path& project_dir, std::string_view block) {
  const fs::path path = safe_child(project_dir, NOTES_FILENAME);
  std::error_code error;
  // Blocks stay two empty lines apart.
  const std::string_view prefix = fs::is_regular_file(path, error) ? "\n\n" : "";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  // A pasted block ending in a no-break space is trimmed like any other.
  out << prefix << core::trim_trailing_white_space(block) << '\n';
  out.close();
  if (!out) throw std::runtime_error("cannot append to " + path.string());
}

}  // namespace orvik::project
