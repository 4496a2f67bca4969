#pragma once
// Sends an answer whose body is a file (Response::file): the head with the
// file's length, then the file in pieces, each read on the worker threads and
// written before the next is read. One piece per connection is in memory; a
// client that reads slowly gets every byte, one that takes nothing for the
// write time-out is dropped.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>

#include "http/response.h"

namespace orvik::http {

class WorkerPool;

inline constexpr std::size_t FILE_PIECE_BYTES = 256 * 1024;

struct FileAnswer {
  unsigned http_version = 11;
  bool keep_alive = true;
  bool head_only = false;  // HEAD: the length is announced, no byte is sent
  std::chrono::milliseconds write_timeout{30000};
};

// False when the connection cannot carry another answer: a write failed or
// timed out, or the file could not be read to the announced length.
boost::asio::awaitable<bool> write_file_answer(boost::beast::tcp_stream& stream, Response& response,
                                               const FileAnswer& how, WorkerPool& workers);

}  // namespace orvik::http
