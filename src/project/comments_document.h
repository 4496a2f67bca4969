#pragma once
// The comment file as read: its threads, and the text around them that the
// reader could not use, kept so that a rewrite puts it back.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "project/comments_model.h"

namespace orvik::project::comments_detail {

// What stands between two entries of the written file.
inline constexpr std::string_view THREAD_JOINER = "\n---\n\n";

// A quote block that did not read as a reply, written back before the reply
// that followed it.
struct KeptBlock {
  std::size_t before_reply = 0;
  std::string text;
};

struct ThreadEntry {
  Thread thread;
  std::vector<KeptBlock> kept_blocks;
};

// A thread, or a section kept verbatim.
using Entry = std::variant<ThreadEntry, std::string>;

struct CommentsDocument {
  std::optional<std::string> front_matter;  // the lines between the opening "---" lines
  std::vector<Entry> entries;
};

std::size_t count_threads(const CommentsDocument& doc);

// Reads the task-line and plain-header forms, or, when no section of those
// reads as a thread, the legacy form. Never fails.
CommentsDocument parse_document(std::string raw_text);

// Where one thread's section lies in a formatted document.
struct SectionSpan {
  std::string id;
  std::size_t begin = 0;
  std::size_t end = 0;  // just past the section's final line feed
};

// Every thread in the task-line form, the kept text where it stood; `spans`,
// when given, receives each thread's place in the result.
std::string format_document(const CommentsDocument& doc, std::vector<SectionSpan>* spans = nullptr);

// One section of a file, as the whole-file reader would read it when it
// stands between two separator lines.
std::optional<ThreadEntry> parse_thread_section(std::string_view section);

// One thread's section, ending with a line feed.
std::string format_section(const ThreadEntry& entry);

}  // namespace orvik::project::comments_detail
