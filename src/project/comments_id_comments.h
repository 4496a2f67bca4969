#pragma once
// Inline id comments: "<!--", optional "id:", then "c-…" or "r-…", "-->". They
// may stand anywhere on a line; Obsidian's preview hides them.
#include <optional>
#include <string>
#include <string_view>

namespace orvik::project::comments_detail {

struct PulledLine {
  std::optional<std::string> id;  // of the first comment
  std::string rest;               // every comment removed, trailing space dropped
};

PulledLine pull_id_comments(std::string_view line);

// The same without copying where it can: `id` points into `line`, `rest`
// into `line` or, when text follows a comment, into `scratch`.
struct PulledSpans {
  std::optional<std::string_view> id;
  std::string_view rest;
};
PulledSpans pull_id_comments(std::string_view line, std::string& scratch);

bool has_id_comment(std::string_view line);

// Whether "<!-- id -->" written at the end of a line reads back as `id`.
bool is_writable_id(std::string_view id);

}  // namespace orvik::project::comments_detail
