#include "http/server.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "http/event_queue.h"
#include "http/file_answer.h"
#include "http/http_log.h"
#include "http/worker_pool.h"

namespace orvik::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kWriteTimeout{30};
// How long a refused upload may go on being drained, so that the client reads
// our answer instead of a connection reset.
constexpr std::chrono::seconds kLingerTimeout{2};
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::chrono::milliseconds kAcceptPause{100};
// After an answer this large (a listing of thousands of projects) the heap's
// free memory goes back to the system instead of staying with the process.
constexpr std::size_t kLargeAnswer = 1024 * 1024;
// Trimming right after each large answer would make the next one fault in
// every page again; a short quiet spell first keeps a busy reader fast and
// still returns the memory well within a second.
constexpr auto kGiveBackDelay = std::chrono::milliseconds(250);

// Every connection, event stream and file read takes a descriptor; the soft
// limit (often 1024, or 256) is reached long before the hard one.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  log_debug("open-file limit raised from " + std::to_string(before) + " to " + std::to_string(limit.rlim_max));
}

}  // namespace

struct Server::Core {
  Core(Router router, ServerOptions server_options)
      : dispatcher(std::move(router), CorsPolicy(server_options.cors_origins), server_options.translate_error,
                   server_options.host_check),
        options(std::move(server_options)) {
    dispatcher.set_trusted_origins(options.trusted_origins);
    dispatcher.set_access(options.access);
  }

  Dispatcher dispatcher;
  ServerOptions options;
  WorkerPool* workers = nullptr;
  // Heap pages freed by large answers go back to the system once no large
  // answer has gone out for a moment (loop thread only).
  std::chrono::steady_clock::time_point give_back_due{};
  bool give_back_pending = false;
};

// Members in destruction-safe order: the acceptor goes first and the owned
// context last, which also destroys the suspended connection coroutines.
struct Server::State {
  State(asio::io_context* given, Router router, ServerOptions options)
      : owned_context(given != nullptr ? nullptr : std::make_unique<asio::io_context>(1)),
        context(given != nullptr ? given : owned_context.get()),
        core(std::make_shared<Core>(std::move(router), options)),
        workers(std::make_unique<WorkerPool>(options.worker_threads)),
        acceptor(*context) {
    core->workers = workers.get();
  }

  std::unique_ptr<asio::io_context> owned_context;
  asio::io_context* context;
  std::shared_ptr<Core> core;
  std::unique_ptr<WorkerPool> workers;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  bool started = false;
};

namespace {

using Core = Server::Core;
using RequestMessage = bhttp::request<bhttp::string_body>;

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

bool expects_continue(const RequestMessage& message) {
  const auto expect = message[bhttp::field::expect];
  return equals_ignoring_case(expect, "100-continue");
}

Request to_request(RequestMessage& message) {
  Request request;
  request.method_text = std::string(message.method_string());
  request.method = method_from_name(request.method_text);
  request.target = std::string(message.target());
  for (const auto& field : message) {
    request.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  return request;
}

bhttp::response<bhttp::string_body> to_message(Response& response, unsigned version, bool keep_alive,
                                               Method method) {
  bhttp::response<bhttp::string_body> message;
  message.version(version);
  message.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers.fields()) message.insert(name, value);
  message.keep_alive(keep_alive);
  if (has_no_body(response.status)) return message;
  if (method == Method::Head) {
    message.content_length(response.body.size());
    return message;
  }
  message.body() = std::move(response.body);
  message.prepare_payload();
  return message;
}

// Written from the shared text itself: a listing sent to many clients at
// once stays one buffer.
bhttp::response<bhttp::span_body<const char>> to_shared_message(const Response& response,
                                                                unsigned version, bool keep_alive,
                                                                Method method) {
  bhttp::response<bhttp::span_body<const char>> message;
  message.version(version);
  message.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers.fields()) message.insert(name, value);
  message.keep_alive(keep_alive);
  const std::string& body = *response.shared_body;
  if (method == Method::Head) {
    message.content_length(body.size());
    return message;
  }
  message.body() = {body.data(), body.size()};
  message.prepare_payload();
  return message;
}

void close_socket(tcp::socket& socket) {
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Answers a request that cannot be read to its end, then drains what the
// client still sends for a moment before closing.
asio::awaitable<void> refuse(beast::tcp_stream& stream, Response response) {
  auto message = to_message(response, 11, false, Method::Other);
  stream.expires_after(kWriteTimeout);
  auto [write_error, written] = co_await bhttp::async_write(stream, message, use_tuple);
  if (write_error) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kLingerTimeout);
  std::array<char, 16 * 1024> scratch;
  for (;;) {
    auto [read_error, read] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
    if (read_error) co_return;
  }
}

bool is_parse_error(const beast::error_code& error) {
  return error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         error != bhttp::error::end_of_stream && error != bhttp::error::partial_message;
}

asio::awaitable<void> answer_read_error(const Core& core, beast::tcp_stream& stream,
                                        const beast::error_code& error) {
  if (error == bhttp::error::body_limit) {
    co_await refuse(stream, Response::error(413, "Request body exceeds the limit of " +
                                                     std::to_string(core.options.body_limit) + " bytes"));
  } else if (error == bhttp::error::header_limit) {
    co_await refuse(stream, Response::error(431, "Request Header Fields Too Large"));
  } else if (is_parse_error(error)) {
    co_await refuse(stream, Response::error(400, "Bad Request"));
  }
  // Otherwise the client closed, reset or idled past the time-out: nothing to answer.
}

// Every frame queued meanwhile goes in one gathered write, straight from
// the buffers the queue shares with the other streams.
asio::awaitable<void> write_frames(tcp::socket& socket, EventQueue::Reader& reader) {
  FrameBatch batch;
  for (;;) {
    const bool more = co_await reader.next_batch(batch);
    if (!batch.empty()) {
      auto [error, written] = co_await asio::async_write(socket, batch.buffers(), use_tuple);
      if (error) co_return;
    }
    if (!more) co_return;
  }
}

// An event-stream client sends nothing more; a read that ends means it left,
// even while no event is due.
asio::awaitable<void> watch_for_close(tcp::socket& socket, EventQueue::Reader& reader) {
  std::array<char, 512> scratch;
  for (;;) {
    auto [error, read] = co_await socket.async_read_some(asio::buffer(scratch), use_tuple);
    if (error) break;
  }
  reader.client_gone();
}

void run_stream_end(const Response& response) {
  if (!response.on_stream_end) return;
  try {
    response.on_stream_end();
  } catch (const std::exception& failure) {
    log_error(std::string("event stream clean-up failed: ") + failure.what());
  }
}

// The head says Connection: close and gives no length: the body is the frames
// until the connection closes.
asio::awaitable<void> write_event_stream(tcp::socket& socket, Response response, unsigned http_version) {
  EventQueue::Reader reader(response.events, socket.get_executor());
  // A write the client does not take would hold the writer for good.
  reader.on_dropped([&socket] {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  });

  bhttp::response<bhttp::empty_body> head;
  head.version(http_version);
  head.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers.fields()) head.insert(name, value);
  head.keep_alive(false);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  auto [error, written] = co_await bhttp::async_write_header(socket, serializer, use_tuple);
  // Whichever ends first stops the other: the writer at the end marker, the
  // watcher when the client leaves (it wakes the writer through the queue).
  if (!error) co_await (write_frames(socket, reader) || watch_for_close(socket, reader));

  run_stream_end(response);
  close_socket(socket);
}

// Lets a waiting handler learn that its client left. The socket is only
// polled for readability, so a pipelined next request stays unread; the
// watch ends when the handler has answered.
struct ClientWatch {
  bool started = false;
  bool finished = false;
};

void watch_socket(const std::shared_ptr<ClientWatch>& watch, tcp::socket& socket,
                  std::function<void()> gone) {
  if (watch->started || watch->finished) return;
  watch->started = true;
  socket.async_wait(tcp::socket::wait_read, [watch, &socket, gone = std::move(gone)](
                                                const boost::system::error_code& error) {
    if (watch->finished) return;
    if (!error) {
      char byte = 0;
      const auto peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      // More bytes: the client is still there (and talking ahead).
      if (peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return;
    }
    gone();
  });
}

asio::awaitable<Response> handle_watched(const Core& core, tcp::socket& socket, Request& request) {
  auto watch = std::make_shared<ClientWatch>();
  request.watch_client = [watch, &socket](std::function<void()> gone) {
    watch_socket(watch, socket, std::move(gone));
  };
  struct EndWatch {
    ClientWatch& watch;
    tcp::socket& socket;
    ~EndWatch() {
      watch.finished = true;
      beast::error_code ignored;
      if (watch.started) socket.cancel(ignored);
    }
  } end_watch{*watch, socket};
  co_return co_await core.dispatcher.handle(request);
}

// Gives the heap's free pages back once no large answer has gone out for
// kGiveBackDelay; one waiter at a time, pushed on by each large answer.
asio::awaitable<void> give_back_when_quiet(std::shared_ptr<Core> core) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (std::chrono::steady_clock::now() < core->give_back_due) {
    timer.expires_at(core->give_back_due);
    co_await timer.async_wait(use_tuple);
  }
  core->give_back_pending = false;
  ::malloc_trim(0);
}

asio::awaitable<void> give_back_memory_soon(const std::shared_ptr<Core>& core) {
  core->give_back_due = std::chrono::steady_clock::now() + kGiveBackDelay;
  if (core->give_back_pending) co_return;
  core->give_back_pending = true;
  asio::co_spawn(co_await asio::this_coro::executor, give_back_when_quiet(core), asio::detached);
}

asio::awaitable<void> serve_requests(const std::shared_ptr<Core>& core_ptr, beast::tcp_stream& stream) {
  const Core& core = *core_ptr;
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(core.options.body_limit);
    stream.expires_after(core.options.read_timeout);
    if (auto [error, read] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple); error) {
      co_await answer_read_error(core, stream, error);
      co_return;
    }
    if (!parser.is_done()) {
      if (expects_continue(parser.get())) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [error, written] = co_await asio::async_write(stream, asio::buffer(kContinue), use_tuple);
        if (error) co_return;
      }
      if (auto [error, read] = co_await bhttp::async_read(stream, buffer, parser, use_tuple); error) {
        co_await answer_read_error(core, stream, error);
        co_return;
      }
    }

    RequestMessage& message = parser.get();
    const unsigned version = message.version();
    const bool keep_alive = message.keep_alive();
    Request request = to_request(message);
    Response response = Response::error(400, "Invalid request target");
    if (parse_target(request)) response = co_await handle_watched(core, stream.socket(), request);

    if (response.is_event_stream()) {
      stream.expires_never();
      co_await write_event_stream(stream.socket(), std::move(response), version);
      co_return;
    }
    if (response.file && !has_no_body(response.status)) {
      const FileAnswer how{version, keep_alive, request.method == Method::Head, core.options.write_timeout};
      if (!co_await write_file_answer(stream, response, how, *core.workers)) {
        close_socket(stream.socket());
        co_return;
      }
      if (!keep_alive) {
        close_socket(stream.socket());
        co_return;
      }
      continue;
    }
    if (response.shared_body && !has_no_body(response.status)) {
      const bool large = response.shared_body->size() >= kLargeAnswer;
      auto shared_reply = to_shared_message(response, version, keep_alive, request.method);
      stream.expires_after(core.options.write_timeout);
      auto [error, written] = co_await bhttp::async_write(stream, shared_reply, use_tuple);
      response = {};
      if (large) co_await give_back_memory_soon(core_ptr);
      if (error) co_return;
      if (!keep_alive) {
        close_socket(stream.socket());
        co_return;
      }
      continue;
    }
    auto reply = to_message(response, version, keep_alive, request.method);
    const bool large = reply.body().size() >= kLargeAnswer;
    stream.expires_after(core.options.write_timeout);
    auto [error, written] = co_await bhttp::async_write(stream, reply, use_tuple);
    if (large) {
      reply = {};
      co_await give_back_memory_soon(core_ptr);
    }
    if (error) co_return;
    if (!keep_alive) {
      close_socket(stream.socket());
      co_return;
    }
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Core> core, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  try {
    co_await serve_requests(core, stream);
  } catch (const std::exception& error) {
    log_debug(std::string("connection failed: ") + error.what());
  }
}

asio::awaitable<void> accept_connections(std::shared_ptr<Core> core, tcp::acceptor& acceptor) {
  const auto executor = acceptor.get_executor();
  // Failures in a row: the first is logged, the rest are counted until a
  // connection is accepted again.
  std::size_t failures = 0;
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      if (error == asio::error::bad_descriptor) {
        log_warning("accept failed: " + error.message());
        co_return;
      }
      if (failures++ == 0) log_warning("accept failed: " + error.message() + "; retrying every 100 ms");
      // Usually out of descriptors: give open connections time to finish
      // instead of spinning on the same failure.
      asio::steady_timer pause(executor, kAcceptPause);
      co_await pause.async_wait(use_tuple);
      continue;
    }
    if (failures > 0) {
      log_warning("accepting again after " + std::to_string(failures) + " failed attempts");
      failures = 0;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(executor, serve_connection(core, std::move(socket)), asio::detached);
  }
}

[[noreturn]] void fail_listen(const boost::system::error_code& error, const std::string& what) {
  throw std::system_error(std::error_code(error), what);
}

}  // namespace

Server::Server(Router router, ServerOptions options)
    : state_(std::make_unique<State>(nullptr, std::move(router), std::move(options))) {}

Server::Server(asio::io_context& context, Router router, ServerOptions options)
    : state_(std::make_unique<State>(&context, std::move(router), std::move(options))) {}

Server::~Server() = default;

std::uint16_t Server::listen(std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  const std::string where = "cannot listen on 127.0.0.1:" + std::to_string(port);
  auto& acceptor = state_->acceptor;
  boost::system::error_code error;
  if (acceptor.open(endpoint.protocol(), error)) fail_listen(error, where);
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), error)) fail_listen(error, where);
  if (acceptor.bind(endpoint, error)) fail_listen(error, where);
  if (acceptor.listen(asio::socket_base::max_listen_connections, error)) fail_listen(error, where);
  state_->port = acceptor.local_endpoint().port();
  return state_->port;
}

std::uint16_t Server::listen_on(int native_socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(native_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "not a bound socket");
  }
  const auto protocol = address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  auto& acceptor = state_->acceptor;
  boost::system::error_code error;
  if (acceptor.assign(protocol, native_socket, error)) fail_listen(error, "cannot take over the socket");
  // Listening again on a listening socket only sets its backlog.
  if (acceptor.listen(asio::socket_base::max_listen_connections, error)) fail_listen(error, "cannot listen");
  state_->port = acceptor.local_endpoint().port();
  return state_->port;
}

std::uint16_t Server::port() const { return state_->port; }

void Server::start() {
  if (state_->started) return;
  if (!state_->acceptor.is_open()) throw std::logic_error("Server::start before listen");
  state_->started = true;
  raise_open_file_limit();
  state_->core->dispatcher.set_port(state_->port);
  asio::co_spawn(*state_->context, accept_connections(state_->core, state_->acceptor), asio::detached);
}

void Server::run() {
  if (!state_->owned_context) throw std::logic_error("Server::run needs a server that owns its loop");
  start();
  state_->owned_context->run();
}

void Server::stop() {
  asio::post(*state_->context, [state = state_.get()] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
  if (state_->owned_context) state_->owned_context->stop();
}

void Server::post(std::function<void()> task) { asio::post(*state_->context, std::move(task)); }

asio::any_io_executor Server::executor() const { return state_->context->get_executor(); }

WorkerPool& Server::workers() { return *state_->workers; }

Router& Server::router() { return state_->core->dispatcher.router(); }

}  // namespace orvik::http
