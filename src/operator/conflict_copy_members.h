#pragma once
// The `conflict_copies` member that a project's answers carry only when a
// sync tool has left conflict copies in its folder; projects without any
// are answered byte for byte as before.
#include <filesystem>
#include <string>

namespace orvik::operator_app {

// `, "conflict_copies": [{"name": ..., "original": ...}, ...]` when the
// folder holds conflict copies; empty text otherwise.
std::string conflict_copies_member(const std::filesystem::path& project_dir);

// The member added before the closing brace of the JSON object `body`.
void add_conflict_copies_member(std::string& body, const std::filesystem::path& project_dir);

}  // namespace orvik::operator_app
