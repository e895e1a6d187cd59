// An event-driven HTTP/1.1 server (Boost.Beast on Boost.Asio): a few threads,
// each with an event loop of its own, run every connection, so an idle or
// slow client costs a socket and a little memory, never a thread, and a
// request whose answer is not ready yet (a search under way) holds nothing
// but its connection's state. Time-outs are deadlines that one sweep a tenth
// of a second looks at, so they cost no timer per request.
//
// Against hostile clients: at `max_connections` the connections that have
// waited longest for their next request are closed to make room, and only
// when none waits is a new connection answered 503 with Retry-After and
// closed; one client (an IPv4 address or an IPv6 /64) may hold at most
// `max_client_connections` (more are answered 429 and closed), unless
// `uncapped_client` says its address is a proxy. A request must arrive whole
// within `request_timeout` of its first byte (else 408) and a kept-alive
// connection gets `idle_timeout` to begin its next one; a trickle of bytes
// extends neither. Every part of a request is bounded as
// http_request_reader.h says (431, 413, 400 for bad framing), as soon as a
// limit is passed, without reading the rest. Range headers are ignored:
// every answer is whole. Pipelined requests are answered one at a time, in
// order. When accepting fails for want of descriptors, accepting pauses
// briefly.
//
// Failures: whatever a handler, a logger or the server's own code raises
// ends only the connection concerned (a 500 when no answer has begun, else
// a close), with one log line; the event loops go on.
//
// Bind (and AddListener for further addresses, which share the threads, the
// caps and the time-outs), then Run on one thread (it runs the event loop on
// `threads` threads, its own included). The handler is called on a loop
// thread and must not block; it answers through its Responder, at once or
// later from any thread. Stop may be called from any thread (not from a
// signal handler): the listening sockets close, connections with no request
// under way close at once, the others after their answer, and Run returns
// when all are closed or `stop_grace` has passed.
#ifndef VARNEX_WEB_HTTP_SERVER_H_
#define VARNEX_WEB_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "web/http_message.h"

namespace web {

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port (see Bind)
  int threads = 2;
  size_t max_connections = 10000;
  // Per client; 0: no cap.
  size_t max_client_connections = 256;
  // Whether a peer address is exempt from the per-client cap (a proxy that
  // brings many clients); none: no address is.
  std::function<bool(std::string_view address)> uncapped_client;
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds stop_grace{std::chrono::milliseconds(1500)};
  size_t max_header_bytes = 16 * 1024;
  size_t max_body_bytes = 64 * 1024;
  // Sent with every answer.
  std::vector<std::pair<std::string, std::string>> default_headers;
};

class HttpConnection;

// Answers one request, once. Copies share the duty; if the last copy goes
// without an answer having been given, the request is answered 500. Any
// thread may answer.
class Responder {
 public:
  explicit Responder(std::shared_ptr<HttpConnection> connection);

  // Sends `answer`.
  void operator()(HttpAnswer answer) const;
  // Runs `make` on the connection's own strand and sends what it gives; for
  // work that belongs with the connection (rendering a page) when the
  // answer comes from another thread.
  void Make(std::function<HttpAnswer()> make) const;
  // The event loop that serves the connection: work posted there runs on
  // that loop's thread, where the handler ran.
  boost::asio::any_io_executor executor() const;

 private:
  struct Duty;
  std::shared_ptr<Duty> duty_;
};

// Receives each request with its Responder; called on a loop thread.
// `log` is called after each answer has gone out (or failed to).
using HttpHandler = std::function<void(HttpRequest request, Responder respond)>;
using HttpLogger = std::function<void(const HttpRequest& request, int status,
                                      std::chrono::steady_clock::duration elapsed)>;

class HttpServer {
 public:
  HttpServer(HttpServerOptions options, HttpHandler handler, HttpLogger logger);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; returns the port. Raises an Error when the address
  // cannot be bound.
  int Bind();
  // Binds a further address whose requests go to `handler` and `logger`,
  // with `default_headers` on every answer; returns the port (`port` 0: any
  // free one). Before Run; raises as Bind.
  int AddListener(const std::string& host, int port, HttpHandler handler, HttpLogger logger,
                  std::vector<std::pair<std::string, std::string>> default_headers);
  // Serves until Stop, then returns once every connection has closed.
  void Run();
  void Stop();

 private:
  friend class HttpConnection;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace web

#endif  // VARNEX_WEB_HTTP_SERVER_H_
