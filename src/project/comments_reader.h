#pragma once
// Reading a project's comment threads for a listing: one pass over the file,
// each thread handed over as soon as it is read, nothing kept that a listing
// does not show (the text around the threads, quote blocks that are no
// replies, a front-matter block). The threads are the ones read_comments
// returns, in the same order.
#include <filesystem>
#include <functional>
#include <string_view>

#include "project/comments_model.h"

namespace orvik::project {

// Calls `visit` with every thread of the project's comments file, in file
// order. The thread lives only for the call: its storage is reused for the
// next one. `sized`, when given, first learns the size of the file's text
// (so that a caller can make room for what it writes). No file (or no
// regular file) calls nothing; read and decoding errors pass through.
void for_each_thread(const std::filesystem::path& project_dir, const std::function<void(const Thread&)>& visit,
                     const std::function<void(std::size_t)>& sized = {});

}  // namespace orvik::project
