#pragma once
// The one mapping from error kinds to answers. The common table answers the
// kinds every layer raises (core/errors.h); an application adds rows only for
// the kinds its own endpoints answer with a status of their own. A row added
// later is tried first, so an application's rows win over the kinds they
// derive from. Kinds without a row are left to the server's generic 500.
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "http/response.h"

namespace orvik::http {

class ErrorTable {
 public:
  // `answer` takes the error and gives a Response, or an optional one: none
  // leaves the error to the generic 500, logged.
  template <class Kind, class Answer>
  ErrorTable& on(Answer answer) {
    rows_.insert(
        rows_.begin(),
        [answer = std::move(answer)](const std::exception& error) -> std::optional<Response> {
          if (const auto* matched = dynamic_cast<const Kind*>(&error)) return answer(*matched);
          return std::nullopt;
        });
    return *this;
  }

  // {"detail": what()} with `status`.
  template <class Kind>
  ErrorTable& on(int status) {
    return on<Kind>([status](const Kind& error) { return Response::error(status, error.what()); });
  }

  // The answer of the first row that takes the error; none for a kind
  // without a row, or for something that is no std::exception.
  std::optional<Response> answer(std::exception_ptr error) const;

 private:
  using Row = std::function<std::optional<Response>(const std::exception&)>;
  std::vector<Row> rows_;
};

// Not found and lookup 404, already exists and conflict 409, invalid input
// 400, an unmet precondition 412, validation 422 (its summary as the detail;
// a request's own broken fields as the body checks answer them),
// a write that failed 507 when the disk is full and 500 otherwise (the cause
// in the detail either way, and in the log), a file-system failure on a full
// disk the same.
ErrorTable common_error_table();

}  // namespace orvik::http
