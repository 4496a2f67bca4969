#pragma once
// The operator's answers to errors: the common table, plus the kinds its
// endpoints answer with a status or body of their own.
#include <exception>
#include <optional>

#include "http/error_table.h"

namespace orvik::operator_app {

// Beyond the common rows: a blocked gate 409 with its own JSON object (not
// under "detail"); a refused stage transition 409; a project whose workflow
// reference does not load 409, naming the project; a file that is not text
// 415; a workflow without versions 404; a pinned version 409 with {message,
// pinned_projects}; a launch target refused, a launcher or a Word export that
// failed 502; too many waiting permission prompts 503; a demo folder that
// cannot be set up 500 with its reason.
const http::ErrorTable& operator_error_table();

// The table's answer, for the server.
std::optional<http::Response> translate_domain_error(std::exception_ptr error);

}  // namespace orvik::operator_app
