#pragma once
// Catching the error a call must throw, so that the test checks its message
// and fields where it names the call. An exception of another type is not
// caught: GoogleTest fails the test on it.
#include <optional>
#include <string>
#include <utility>

namespace orvik::testing {

// The `Error` that `call` throws (a copy, sliced to `Error`); nothing when
// `call` returns.
template <class Error, class Call>
std::optional<Error> caught(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}

// The message of the `Error` that `call` throws; "(nothing thrown)" when
// `call` returns, so that comparing it with the expected message fails.
template <class Error, class Call>
std::string error_message(Call&& call) {
  const auto error = caught<Error>(std::forward<Call>(call));
  return error ? std::string(error->what()) : std::string("(nothing thrown)");
}

}  // namespace orvik::testing
