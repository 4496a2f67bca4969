/*
 * Writes replies, threads and whole listings as JSON text by appending to one string. The member
 * helpers write names and punctuation and leave the values to core::append_json_string. The reply
 * writer runs inside the thread writer, and that one inside the listing, so a single answer and a
 * listing entry come out alike.
 */
#include "operator/comment_answers.h"

#include <optional>
#include <string_view>

#include "core/json_text.h"
#include "project/comments_reader.h"

namespace orvik::operator_app {

namespace {

// `"name": ` and the text as a JSON string; `first` leaves out the ", ".
void append_member(std::string& out, std::string_view name, std::string_view text, bool first = false) {
  if (!first) out += ", ";
  out += '"';
  // Only the text is escaped. The name goes out as it stands, so it must be one that needs no
  // escaping.
  out += name;
  out += "\": ";
  core::append_json_string(out, text);
}

// Takes no `first` flag and so writes the separator in either case: an optional member must follow
// another one. An absent stage gives `, "stage": null`, while a present but empty one gives an
// empty string.
void append_optional_member(std::string& out, std::string_view name, const std::optional<std::string>& text) {
  if (text) {
    append_member(out, name, *text);
    return;
  }
  out += ", \"";
  out += name;
  out += "\": null";
}

}  // namespace

void append_reply_json(std::string& out, const project::Reply& reply) {
  out += '{';
  append_member(out, "id", reply.id, true);
  append_member(out, "parent", reply.parent);
  append_member(out, "author", reply.author);
  append_member(out, "created", reply.created);
  append_member(out, "body", reply.body);
  out += '}';
}

void append_thread_json(std::string& out, const project::Thread& thread) {
  out += '{';
  append_member(out, "id", thread.id, true);
  append_member(out, "status", project::to_string(thread.status));
  append_optional_member(out, "stage", thread.stage);
  append_optional_member(out, "file", thread.file);
  append_member(out, "author", thread.author);
  append_member(out, "created", thread.created);
  append_member(out, "body", thread.body);
  append_optional_member(out, "resolved_at", thread.resolved_at);
  append_optional_member(out, "resolved_by", thread.resolved_by);
  out += ", \"replies\": [";
  for (std::size_t i = 0; i < thread.replies.size(); ++i) {
    if (i > 0) out += ", ";
    append_reply_json(out, thread.replies[i]);
  }
  out += "]}";
}

std::string comment_listing_json(const std::filesystem::path& project_dir) {
  std::string body = "[";
  // Kept outside the visitor, which runs once per thread, so that only the first thread goes
  // without a separator. With no threads the result is `[]`.
  bool first = true;
  const auto visit = [&](const project::Thread& thread) {
    if (!first) body += ", ";
    first = false;
    append_thread_json(body, thread);
  };
  // The answer runs about a half longer than the file (more with many
  // escapes): room made at once spares copying a growing buffer, and room
  // never written to costs no memory.
  project::for_each_thread(project_dir, visit, [&](std::size_t text_size) { body.reserve(2 * text_size + 64); });
  body += ']';
  return body;
}

std::string reply_json(const project::Reply& reply) {
  std::string out;
  append_reply_json(out, reply);
  return out;
}

std::string thread_json(const project::Thread& thread) {
  std::string out;
  append_thread_json(out, thread);
  return out;
}

}  // namespace orvik::operator_app
