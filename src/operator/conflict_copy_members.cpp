#include "operator/conflict_copy_members.h"

#include "core/json_text.h"
#include "project/conflict_copies.h"

namespace orvik::operator_app {

void add_conflict_copies_member(std::string& body, const std::filesystem::path& project_dir) {
  const auto copies = project::find_conflict_copies(project_dir);
  if (copies.empty() || body.empty() || body.back() != '}') return;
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
  body.insert(body.size() - 1, member);
}

}  // namespace orvik::operator_app
