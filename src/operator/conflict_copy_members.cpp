/*
 * Builds the optional conflict copies member from a folder scan and splices it into finished JSON
 * text.
 */
#include "operator/conflict_copy_members.h"

#include "core/json_text.h"

namespace orvik::operator_app {

project::FolderScans& folder_scans() {
  // Made on the first call and kept for the whole process, which is what lets later scans find
  // earlier ones.
  static project::FolderScans scans;
  return scans;
}

void append_conflict_copies_member(std::string& out,
                                   const std::vector<project::ConflictCopy>& copies) {
  if (copies.empty()) return;
  out += ", \"conflict_copies\": [";
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"name\": ";
    core::append_json_string(out, copies[i].name);
    out += ", \"original\": ";
    core::append_json_string(out, copies[i].original);
    out += '}';
  }
  out += ']';
}

std::string conflict_copies_member(const std::filesystem::path& project_dir) {
  std::string member;
  append_conflict_copies_member(member, folder_scans().scan(project_dir).copies);
  return member;
}

void add_conflict_copies_member(std::string& body, const std::filesystem::path& project_dir) {
  if (body.empty() || body.back() != '}') return;
  // The member starts with a comma, so `{"a": 1}` becomes `{"a": 1, "conflict_copies": [...]}`;
  // the object must already hold a member.
  body.insert(body.size() - 1, conflict_copies_member(project_dir));
}

}  // namespace orvik::operator_app
