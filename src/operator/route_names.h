#pragma once
// The HTTP names that every endpoint module of the operator uses, so that
// handlers read as plain functions of a request. For .cpp files only.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/json_text.h"
#include "http/body_schema.h"
#include "http/request.h"
#include "http/response.h"

namespace orvik::operator_app {

namespace asio = boost::asio;
using core::Json;
using http::BodySchema;
using http::Field;
using http::HttpError;
using http::Request;
using http::Response;
// What a handler gives back: its answer, once the work is done.
using Answer = asio::awaitable<Response>;

using core::optional_text;

}  // namespace orvik::operator_app
