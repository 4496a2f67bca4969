#include "http/file_answer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "core/read_only_file.h"
#include "http/http_log.h"
#include "http/worker_pool.h"

namespace orvik::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<bool> write_file_answer(beast::tcp_stream& stream, Response& response, const FileAnswer& how,
                                        WorkerPool& workers) {
  const core::ReadOnlyFile& file = *response.file;
  const std::uint64_t length = file.size();

  bhttp::response<bhttp::empty_body> head;
  head.version(how.http_version);
  head.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers.fields()) head.insert(name, value);
  head.keep_alive(how.keep_alive);
  head.content_length(length);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  stream.expires_after(how.write_timeout);
  if (auto [error, written] = co_await bhttp::async_write_header(stream, serializer, use_tuple); error) {
    co_return false;
  }
  if (how.head_only) co_return true;

  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, FILE_PIECE_BYTES)));
  std::uint64_t offset = 0;
  while (offset < length) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - offset));
    // One reference captured: a larger job would live on the heap, and g++ 12
    // destroys the job handed to the pool's coroutine twice.
    struct PieceRead {
      const core::ReadOnlyFile& file;
      std::uint64_t offset;
      std::span<char> into;
      std::size_t got = 0;
    } read{file, offset, std::span(piece.data(), wanted)};
    std::exception_ptr failure;
    try {
      co_await workers.run([&read] { read.got = read.file.read_at(read.offset, read.into); });
    } catch (...) {
      failure = std::current_exception();
    }
    const std::size_t got = read.got;
    if (failure || got == 0) {
      // The head promised more than there is: the client must see a cut
      // body as one, so the connection ends here.
      log_warning("file answer ended after " + std::to_string(offset) + " of " + std::to_string(length) +
                  " bytes: " + file.path().string());
      co_return false;
    }
    // Each piece gets the full time-out: a slow reader is no failure.
    stream.expires_after(how.write_timeout);
    if (auto [error, written] = co_await asio::async_write(stream, asio::buffer(piece.data(), got), use_tuple);
        error) {
      co_return false;
    }
    offset += got;
  }
  co_return true;
}

}  // namespace orvik::http
