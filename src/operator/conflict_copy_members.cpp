#include "operator/conflict_copy_members.h"

#include "core/json_text.h"
#include "project/conflict_copies.h"

namespace orvik::operator_app {

std::string conflict_copies_member(const std::filesystem::path& project_dir) {
  const auto copies = project::find_conflict_copies(project_dir);
  if (copies.empty()) return {};
  std::string member = ", \"conflict_copies\": [";
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (i > 0) member += ", ";
    member += "{\"name\": ";
    core::append_json_string(member, copies[i].name);
    member += ", \"original\": ";
    core::append_json_string(member, copies[i].original);
    member += '}';
  }
  member += ']';
  return member;
}

void add_conflict_copies_member(std::string& body, const std::filesystem::path& project_dir) {
  if (body.empty() || body.back() != '}') return;
  body.insert(body.size() - 1, conflict_copies_member(project_dir));
}

}  // namespace orvik::operator_app
