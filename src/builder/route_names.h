#pragma once
// The HTTP names that the builder's endpoint modules use, so that handlers
// read as plain functions of a request. For .cpp files only.
#include <boost/asio/awaitable.hpp>

#include "core/json_text.h"
#include "http/body_schema.h"
#include "http/request.h"
#include "http/response.h"

namespace orvik::builder {

namespace asio = boost::asio;
using core::Json;
using http::BodySchema;
using http::Field;
using http::HttpError;
using http::Request;
using http::Response;
using Answer = asio::awaitable<Response>;

// Truth as the builder's front end means it: false, null, 0, "", [] and {}
// are false; everything else true.
inline bool is_truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

}  // namespace orvik::builder
