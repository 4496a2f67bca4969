#include "project/project_notes.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/utf8.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

// White space as Python's str.isspace() knows it, so that a pasted block
// ending in a non-breaking space is trimmed like any other.
bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f) || c == 0x85 ||
         c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_trailing_space(std::string_view text) {
  std::size_t keep = 0;
  std::size_t offset = 0;
  core::for_each_code_point(text, [&](char32_t c, std::string_view bytes, bool valid) {
    offset += bytes.size();
    if (!valid || !is_space(c)) keep = offset;
  });
  return text.substr(0, keep);
}

}  // namespace

void append_note(const fs::path& project_dir, std::string_view block) {
  const fs::path path = safe_child(project_dir, NOTES_FILENAME);
  std::error_code error;
  // Blocks stay two empty lines apart.
  const std::string_view prefix = fs::is_regular_file(path, error) ? "\n\n" : "";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << prefix << trim_trailing_space(block) << '\n';
  out.close();
  if (!out) throw std::runtime_error("cannot append to " + path.string());
}

}  // namespace orvik::project
