/*
 * The constructor notes the variable's current state before changing it and the destructor puts
 * that state back, so objects for the same name must end in reverse order of creation.
 */
#pragma once
// An environment variable set or removed for one test, restored afterwards.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace orvik::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    // Copied into a string before the change, since setenv or unsetenv may invalidate the pointer
    // from getenv.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  // Empty optional when the variable was unset, which differs from set to "".
  std::optional<std::string> old_;
};

}  // namespace orvik::testing
