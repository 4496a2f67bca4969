#pragma once
// The `conflict_copies` member that a project's answers carry only when a
// sync tool has left conflict copies in its folder; projects without any
// are answered byte for byte as before.
#include <filesystem>
#include <string>
#include <vector>

#include "project/conflict_copies.h"
#include "project/folder_scans.h"

namespace orvik::operator_app {

// The folder looks the listing and the detail share, so that either finds
// an unchanged folder already read.
project::FolderScans& folder_scans();

// `, "conflict_copies": [{"name": ..., "original": ...}, ...]` appended to
// `out` when there are copies; nothing otherwise.
void append_conflict_copies_member(std::string& out,
                                   const std::vector<project::ConflictCopy>& copies);

// The member for the folder's copies; empty text when it holds none.
std::string conflict_copies_member(const std::filesystem::path& project_dir);

// The member added before the closing brace of the JSON object `body`.
void add_conflict_copies_member(std::string& body, const std::filesystem::path& project_dir);

}  // namespace orvik::operator_app
