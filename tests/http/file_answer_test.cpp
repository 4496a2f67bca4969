#include "http/file_answer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/read_only_file.h"
#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::ReadOnlyFile;
using orvik::http::FILE_PIECE_BYTES;
using orvik::http::Request;
using orvik::http::Response;
using orvik::http::Router;
using orvik::http::ServerOptions;
using orvik::testing::HttpConnection;
using orvik::testing::RunningServer;
using orvik::testing::write_file;
using Awaitable = boost::asio::awaitable<Response>;

// Bytes that differ from piece to piece, so a piece sent twice or skipped shows.
std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return text;
}

class FileAnswers : public orvik::testing::TempDirTest {
 protected:
  fs::path file() const { return root() / "served.md"; }

  // GET /file serves the file as it is at the request; GET /shrinking opens
  // it and cuts it to a third before the body goes out. (Handlers capture
  // `this` only: g++ 12 destroys a coroutine lambda's by-value capture twice.)
  Router routes() const {
    Router router;
    router.get("/file", [this](Request&) -> Awaitable {
      co_return Response::from_file(ReadOnlyFile::open(file()), "text/plain");
    });
    router.get("/shrinking", [this](Request&) -> Awaitable {
      auto opened = ReadOnlyFile::open(file());
      fs::resize_file(file(), opened->size() / 3);
      co_return Response::from_file(std::move(opened), "text/plain");
    });
    router.get("/small", [](Request&) -> Awaitable { co_return Response::text("small", "text/plain"); });
    return router;
  }
};

TEST_F(FileAnswers, SendEveryByteWithItsLengthAndKeepTheConnection) {
  const RunningServer running(routes());
  HttpConnection connection(running.port());
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, FILE_PIECE_BYTES - 1, FILE_PIECE_BYTES,
                                 FILE_PIECE_BYTES + 1, 3 * FILE_PIECE_BYTES + 17}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string content = patterned(size);
    write_file(file(), content);

    const auto got = connection.request("GET", "/file");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Length"), std::to_string(size));
    EXPECT_EQ(got.header("Content-Type"), "text/plain");
    EXPECT_TRUE(got.body == content) << "body of " << got.body.size() << " bytes differs";

    const auto head = connection.request("HEAD", "/file");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
    EXPECT_EQ(head.body, "");

    // The same connection carries the next answer: nothing of the file is left over.
    const auto next = connection.request("GET", "/small");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "small");
  }
}

TEST_F(FileAnswers, AFileCutShortAfterTheHeadEndsTheConnection) {
  const std::string content = patterned(3 * FILE_PIECE_BYTES);
  write_file(file(), content);
  const RunningServer running(routes());
  HttpConnection connection(running.port());
  connection.send_request("GET", "/shrinking");
  const std::string received = connection.read_to_close(std::chrono::seconds(30));
  const auto body_start = received.find("\r\n\r\n");
  ASSERT_NE(body_start, std::string::npos);
  EXPECT_NE(received.find("Content-Length: " + std::to_string(content.size())), std::string::npos);
  const std::string body = received.substr(body_start + 4);
  // Never padded nor made up: what came is the file's start, and less than announced.
  EXPECT_LT(body.size(), content.size());
  EXPECT_TRUE(content.starts_with(body));
}

// A reader much slower than the write time-out in total, but taking bytes
// all the time, gets the whole file.
TEST_F(FileAnswers, ASlowReaderGetsEveryByte) {
  // Larger than what the kernel's socket buffers take at once.
  const std::string content = patterned(32 * 1024 * 1024);
  write_file(file(), content);
  ServerOptions options;
  options.write_timeout = std::chrono::seconds(1);
  const RunningServer running(routes(), options);

  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(running.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /file HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(running.port()) +
                              "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(socket, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

  std::string received;
  std::vector<char> chunk(128 * 1024);
  for (;;) {
    const ssize_t n = ::recv(socket, chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    received.append(chunk.data(), static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(socket);
  const auto body_start = received.find("\r\n\r\n");
  ASSERT_NE(body_start, std::string::npos);
  const std::string body = received.substr(body_start + 4);
  EXPECT_EQ(body.size(), content.size());
  EXPECT_TRUE(body == content);
}

}  // namespace
