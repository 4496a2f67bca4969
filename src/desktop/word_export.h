#pragma once
// Exporting a Markdown file as a branded Word document. The conversion is the
// knowledge repository's own export script, the one agent sessions use, run
// through the script runner `uv`, which fetches the script's dependencies and
// keeps them out of this program. The document is saved next to its source.
// Blocking for up to the time limit: callers on a loop run it on a worker.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace orvik::desktop {

// Relative to the knowledge repository's root.
inline constexpr std::string_view EXPORT_SKILL_SUBPATH = "skills/export-markdown/scripts/md_to_docx.py";
// Seconds allowed for one conversion; the first run downloads dependencies.
inline constexpr int SUBPROCESS_TIMEOUT_S = 180;
inline constexpr std::string_view UV_INSTALL_GUIDE = "https://docs.astral.sh/uv/getting-started/installation/";

// An export failure the user can act on; the message says what to do.
class ExportError : public core::Error {
 public:
  using core::Error::Error;
};

struct ExportResult {
  std::filesystem::path output_path;  // the written .docx file
};

// The export script inside the knowledge repository located from the
// environment, `knowledge_repo_override` and the vault. Throws ExportError
// with the locator's message when there is no repository, or telling to pull
// the repository when it lacks the script.
std::filesystem::path locate_export_script(
    const std::filesystem::path& vault_root,
    const std::optional<std::filesystem::path>& knowledge_repo_override = std::nullopt);

// Runs `uv run --script <script> <input> <temporary> [--project-name <name>]`
// with a time limit and, when the script succeeded and wrote a non-empty
// document, renames the temporary sibling (same folder, hidden name, .docx
// ending) over `output_path` (default: the input with its extension replaced
// by .docx). A failed, stopped or concurrent conversion therefore never
// leaves a half-written document in place of the previous one. Throws
// ExportError; a failing script is reported with the last line of its output.
ExportResult export_markdown_to_docx(
    const std::filesystem::path& input_path,
    const std::optional<std::filesystem::path>& output_path,
    const std::optional<std::string>& project_name, const std::filesystem::path& vault_root,
    const std::optional<std::filesystem::path>& knowledge_repo_override = std::nullopt);

// Test hook: the time a conversion may take before it is stopped (the
// message still names SUBPROCESS_TIMEOUT_S); nullopt restores it.
void set_conversion_time_limit(std::optional<std::chrono::milliseconds> limit);

}  // namespace orvik::desktop
