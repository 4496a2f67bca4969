#pragma once
// Changing one thread of a comments file without reading the rest. The file
// keeps in memory what this process last wrote to each comments file and
// where each thread's section lies in it; while the file on disk still holds
// exactly those bytes, they are what a whole rewrite would write again, so a
// change to one thread splices that thread's new section between the
// unchanged bytes, and a new thread's section goes after them. Any other
// file (hand-edited since, never written here) gets nothing from here and is
// read and rewritten whole.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/comments_document.h"

namespace orvik::project::comments_detail {

// Records the bytes just written to `path` and its threads' places in them.
void remember_written(const std::filesystem::path& path, std::string text, std::vector<SectionSpan> spans);

// Forgets `path` (a file removed), or every file when empty.
void forget_written(const std::filesystem::path& path = {});

// When `path` holds what was last written to it and a thread there has
// `thread_id`: applies `change` to that thread, writes the file with the
// thread's new section through a temporary sibling and a rename, and returns
// the changed thread. Otherwise nullopt and the file is untouched.
std::optional<Thread> change_written_thread(const std::filesystem::path& path, std::string_view thread_id,
                                            const std::function<void(Thread&)>& change);

// When `path` holds what was last written to it, with at least one thread:
// appends `thread`'s section after the unchanged bytes (through a temporary
// sibling and a rename) and returns the thread as written. An id that a
// thread of the file already has is replaced by one from `fresh_id`, as the
// whole rewrite does. Otherwise (or when the new section would not read back
// alone as itself) nullopt and the file is untouched.
std::optional<Thread> append_written_thread(const std::filesystem::path& path, Thread thread,
                                            const std::function<std::string()>& fresh_id);

}  // namespace orvik::project::comments_detail
