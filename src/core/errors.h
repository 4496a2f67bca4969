#pragma once
// The error kinds every layer raises. Domain code throws them where a fault is
// found; the HTTP layer maps them to answers in one place.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace orvik::core {

// Base of every typed error of the system; `what()` is the user-facing message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bad argument or malformed stored data.
class InvalidInputError : public Error {
 public:
  using Error::Error;
};

// A file or folder that should exist does not.
class NotFoundError : public Error {
 public:
  explicit NotFoundError(std::filesystem::path path);
  NotFoundError(std::filesystem::path path, const std::string& message);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file or folder that must not exist yet does.
class AlreadyExistsError : public Error {
 public:
  explicit AlreadyExistsError(std::filesystem::path path);
  AlreadyExistsError(std::filesystem::path path, const std::string& message);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An unknown key, such as a comment thread id.
class LookupError : public Error {
 public:
  explicit LookupError(std::string key);
  LookupError(std::string key, const std::string& message);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// A file that could not be written: "Could not write '<file name>': <cause>".
class WriteError : public Error {
 public:
  WriteError(std::filesystem::path path, std::error_code cause);
  const std::filesystem::path& path() const { return path_; }
  const std::error_code& cause() const { return cause_; }
  // No room left on the disk or in the user's quota.
  bool disk_full() const;

 private:
  std::filesystem::path path_;
  std::error_code cause_;
};

// A request the current state refuses: no configuration yet, a run already
// in flight, a draft changed since the client loaded it.
class ConflictError : public Error {
 public:
  using Error::Error;
};

// Something the request needs has not been set up yet, such as the
// knowledge repository.
class PreconditionError : public Error {
 public:
  using Error::Error;
};

// Stored data that cannot be used as it stands: a fault of the vault, not of
// the request, so it is answered as a server error.
class StoredDataError : public Error {
 public:
  using Error::Error;
};

// What `step` gives; invalid input it throws is taken as stored data that
// cannot be used (StoredDataError with the same message): for steps whose
// input is the vault's, not the request's.
template <class Step>
auto invalid_input_as_stored_data_fault(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const InvalidInputError& fault) {
    throw StoredDataError(fault.what());
  }
}

// One broken field rule of a record.
struct ValidationIssue {
  std::string location;  // dotted field path, e.g. "stages.0.name"
  std::string message;
};

// A record that breaks a field rule.
class ValidationError : public Error {
 public:
  explicit ValidationError(std::vector<ValidationIssue> issues);
  ValidationError(std::string location, std::string message);
  const std::vector<ValidationIssue>& issues() const { return issues_; }

 private:
  std::vector<ValidationIssue> issues_;
};

// Broken field rules of one part of a request, such as the "fields" member of
// its body: answered as the body checks' own failures are, each issue placed
// under `place` ({"body", "fields"}).
class RequestValidationError : public ValidationError {
 public:
  RequestValidationError(const ValidationError& broken, std::vector<std::string> place)
      : ValidationError(broken.issues()), place_(std::move(place)) {}
  const std::vector<std::string>& place() const { return place_; }

 private:
  std::vector<std::string> place_;
};

}  // namespace orvik::core
