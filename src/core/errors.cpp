/*
 * Builds the messages of the typed errors and keeps the data behind them for handlers to read.
 * Bases are initialised before members, so the message is made while the argument is still whole,
 * and only then is the argument moved into its member. Moving it earlier could leave the message
 * with an emptied path, key or issue list.
 */
#include "core/errors.h"

#include <cerrno>

#include "core/quoting.h"

namespace orvik::core {

NotFoundError::NotFoundError(std::filesystem::path path)
    : Error("No such file or directory: " + quote_value(path.string())), path_(std::move(path)) {}

NotFoundError::NotFoundError(std::filesystem::path path, const std::string& message)
    : Error(message), path_(std::move(path)) {}

AlreadyExistsError::AlreadyExistsError(std::filesystem::path path)
    : Error("File exists: " + quote_value(path.string())), path_(std::move(path)) {}

AlreadyExistsError::AlreadyExistsError(std::filesystem::path path, const std::string& message)
    : Error(message), path_(std::move(path)) {}

// The message names only the last path component; the whole path stays available through path().
WriteError::WriteError(std::filesystem::path path, std::error_code cause)
    : Error("Could not write " + quote_value(path.filename().string()) + ": " + cause.message()),
      path_(std::move(path)),
      cause_(cause) {}

bool WriteError::disk_full() const {
  // std::errc has no name for a used-up quota, so that case is compared by its raw errno value.
  return cause_ == std::errc::no_space_on_device || cause_.value() == EDQUOT;
}

LookupError::LookupError(std::string key) : Error(quote_value(key)), key_(std::move(key)) {}

LookupError::LookupError(std::string key, const std::string& message)
    : Error(message), key_(std::move(key)) {}

namespace {
std::string summarise(const std::vector<ValidationIssue>& issues) {
  std::string text = std::to_string(issues.size()) +
                     (issues.size() == 1 ? " validation error" : " validation errors");
  for (const auto& issue : issues) {
    // An issue without a location is listed as "value", so a lone one reads "1 validation error"
    // with "value: " and its message on the next line.
    text += "\n" + (issue.location.empty() ? std::string("value") : issue.location) + ": " +
            issue.message;
  }
  return text;
}
}  // namespace

ValidationError::ValidationError(std::vector<ValidationIssue> issues)
    : Error(summarise(issues)), issues_(std::move(issues)) {}

ValidationError::ValidationError(std::string location, std::string message)
    : ValidationError(std::vector<ValidationIssue>{{std::move(location), std::move(message)}}) {}

}  // namespace orvik::core
