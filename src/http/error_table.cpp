#include "http/error_table.h"

#include <filesystem>

#include "core/errors.h"
#include "core/logging.h"
#include "http/body_schema.h"

namespace orvik::http {

std::optional<Response> ErrorTable::answer(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    for (const auto& row : rows_) {
      if (auto response = row(caught)) return response;
    }
  } catch (...) {
  }
  return std::nullopt;
}

namespace {

// The translator cannot act on a line in the log, so the cause goes into the
// answer as well.
Response write_failure_answer(const std::filesystem::path& path, const std::error_code& cause) {
  const core::WriteError error(path, cause);
  core::get_logger("http")->error("{} ({})", error.what(), path.string());
  return Response::error(error.disk_full() ? 507 : 500, error.what());
}

}  // namespace

ErrorTable common_error_table() {
  ErrorTable table;
  // Base kinds first: rows added later are tried before them.
  table.on<core::InvalidInputError>(400)
      .on<core::NotFoundError>(404)
      .on<core::LookupError>(404)
      .on<core::AlreadyExistsError>(409)
      .on<core::ConflictError>(409)
      .on<core::PreconditionError>(412)
      .on<core::ValidationError>(422)
      .on<core::RequestValidationError>([](const core::RequestValidationError& error) {
        return Response::error(422, validation_detail(error, core::Json(error.place())));
      })
      .on<core::WriteError>([](const core::WriteError& error) {
        return write_failure_answer(error.path(), error.cause());
      })
      .on<std::filesystem::filesystem_error>(
          [](const std::filesystem::filesystem_error& error) -> std::optional<Response> {
            // Only a full disk is the user's to act on; anything else stays a bare 500.
            if (!core::WriteError({}, error.code()).disk_full()) return std::nullopt;
            return write_failure_answer(error.path1(), error.code());
          });
  return table;
}

}  // namespace orvik::http
