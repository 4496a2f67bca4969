#pragma once
// The comment endpoints' answers written as text straight from the records:
// the bytes of the one-line JSON of each value (members in the order below,
// ", " and ": " separators, non-ASCII escaped), without a JSON tree per
// thread, which a file of thousands of threads would build, copy and destroy.
#include <filesystem>
#include <string>

#include "project/comments_model.h"

namespace orvik::operator_app {

// {"id", "parent", "author", "created", "body"}
void append_reply_json(std::string& out, const project::Reply& reply);

// {"id", "status", "stage", "file", "author", "created", "body",
// "resolved_at", "resolved_by", "replies"}; an absent stage, file or
// resolution is null.
void append_thread_json(std::string& out, const project::Thread& thread);

// The project's threads as one JSON array, each written as it is read.
std::string comment_listing_json(const std::filesystem::path& project_dir);

std::string reply_json(const project::Reply& reply);
std::string thread_json(const project::Thread& thread);

}  // namespace orvik::operator_app
