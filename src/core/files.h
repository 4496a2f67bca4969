#pragma once
// Reading and replacing whole files.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::core {

// The file's bytes; throws NotFoundError when it does not exist and
// std::filesystem::filesystem_error on other failures.
std::string read_file_bytes(const std::filesystem::path& path);

// The file as UTF-8 text; throws InvalidInputError with the decoder's message
// when the bytes are not UTF-8.
std::string read_text_file(const std::filesystem::path& path);

// Replaces the file through a sibling `<name><temp_suffix>` and a rename, so
// readers see the whole old or the whole new content; the file and its folder
// are flushed to the disk before it returns. A symbolic link is followed: its
// target is replaced and the link stays. Throws WriteError.
void atomic_write_text(const std::filesystem::path& path, std::string_view content,
                       std::string_view temp_suffix = ".tmp");

// A sibling that atomic_write_text writes through (`<name>.tmp`,
// `<name>.<hex>.tmp`). One older than STALE_TEMPORARY_AGE was left by a crash
// (a write takes far less), so its folder's owner removes it when found.
inline constexpr std::chrono::minutes STALE_TEMPORARY_AGE{5};
bool is_temporary_file_name(std::string_view name);
// Removes every stale temporary file (not folder, not link) directly in
// `folder`; quiet when the folder cannot be read.
void remove_stale_temporary_files(const std::filesystem::path& folder);

// Appends the text and flushes it, creating the file. A failure leaves the
// file as it was (cut back to its old size, or gone if this made it) and
// throws WriteError.
void append_text(const std::filesystem::path& path, std::string_view text);

// Flushes a folder's entries (a rename or a new file in it) to the disk.
void sync_folder(const std::filesystem::path& folder);

// Moves `from` to `to` in one step unless something already exists at `to`;
// then returns false and moves nothing. Whoever renames first wins, so a
// folder filled under a hidden name appears whole or not at all. Other
// failures throw std::filesystem::filesystem_error.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvik::core
