#include "web/http_server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "web/server_log.h"

namespace web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr auto kReaperPeriod = std::chrono::milliseconds(10);
constexpr size_t kFirstReadBytes = 4096;
// Connections being refused (past max_connections) at one time; beyond, a
// connection is closed without a word.
constexpr size_t kMaxRefusing = 256;

const char* ReasonOf(int status) {
  switch (status) {
    case 400: return "bad request";
    case 408: return "the request did not arrive in time";
    case 413: return "the request body is too large";
    case 431: return "the request headers are too large";
    case 503: return "the server is busy; try again shortly";
    default: return "error";
  }
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpServerOptions options, HttpHandler handler, HttpLogger logger)
      : options(std::move(options)),
        handler(std::move(handler)),
        logger(std::move(logger)),
        ioc(std::max(1, this->options.threads)),
        acceptor(ioc),
        accept_pause(ioc),
        reaper(ioc) {}

  void Accept(const std::shared_ptr<Impl>& self);
  void OnAccepted(const std::shared_ptr<Impl>& self, beast::error_code error, tcp::socket socket);
  void BeginStop(const std::shared_ptr<Impl>& self);
  void Reap(const std::shared_ptr<Impl>& self, std::chrono::steady_clock::time_point deadline);
  // Runs `work` on `executor` unless the server has finished; then drops it.
  template <class Executor, class Work>
  void Post(const Executor& executor, Work&& work);

  HttpServerOptions options;
  HttpHandler handler;
  HttpLogger logger;
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer accept_pause;
  net::steady_timer reaper;
  std::atomic<size_t> open{0};
  std::atomic<size_t> refusing{0};
  std::atomic<bool> stopping{false};

  std::mutex connections_mutex;
  std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> connections;

  // Set once the loop has ended for good: nothing is posted to it any more.
  std::mutex finish_mutex;
  bool finished = false;
};

template <class Executor, class Work>
void HttpServer::Impl::Post(const Executor& executor, Work&& work) {
  std::lock_guard lock(finish_mutex);
  if (!finished) net::post(executor, std::forward<Work>(work));
}

// One client connection. Every member runs on the connection's strand.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, bool refused)
      : server_(std::move(server)),
        stream_(std::move(socket)),
        request_timer_(stream_.get_executor()),
        refused_(refused) {
    (refused_ ? server_->refusing : server_->open)++;
  }

  ~HttpConnection() {
    if (!refused_) {
      std::lock_guard lock(server_->connections_mutex);
      server_->connections.erase(this);
    }
    (refused_ ? server_->refusing : server_->open)--;
  }

  net::any_io_executor executor() { return stream_.get_executor(); }
  HttpServer::Impl& server() { return *server_; }

  void Start() {
    beast::error_code error;
    tcp::endpoint peer = stream_.socket().remote_endpoint(error);
    if (!error) remote_addr_ = peer.address().to_string();
    int one = 1;
    ::setsockopt(stream_.socket().native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (refused_) {
      Refuse(503);
      return;
    }
    {
      std::lock_guard lock(server_->connections_mutex);
      server_->connections[this] = weak_from_this();
    }
    ReadNext();
  }

  // The server stops: a connection with no request under way closes now.
  void Shutdown() {
    if (phase_ == Phase::kReading && !mid_request_) Close();
  }

  void Close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    request_timer_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  void Send(HttpAnswer answer) {
    if (phase_ != Phase::kHandling) return;
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), 11);
    for (const auto& [name, value] : server_->options.default_headers) response->set(name, value);
    for (const auto& [name, value] : answer.headers) response->insert(name, value);
    if (!answer.content_type.empty()) response->set(http::field::content_type, answer.content_type);
    const size_t length = answer.body.size();
    if (request_.method != "HEAD") response->body() = std::move(answer.body);
    response->content_length(length);
    const bool close = !keep_alive_ || server_->stopping.load();
    response->keep_alive(!close);
    Write(response, answer.status, close);
  }

 private:
  enum class Phase { kReading, kHandling, kWriting, kClosed };

  void ReadNext() {
    if (server_->stopping.load()) {
      Close();
      return;
    }
    phase_ = Phase::kReading;
    mid_request_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->options.max_header_bytes));
    parser_->body_limit(server_->options.max_body_bytes);
    if (buffer_.size() > 0) {  // a pipelined request is already here
      ReadRequest();
      return;
    }
    stream_.expires_after(server_->options.idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](beast::error_code error, size_t bytes) {
                              self->buffer_.commit(bytes);
                              if (error || bytes == 0) {
                                self->Close();
                                return;
                              }
                              self->ReadRequest();
                            });
  }

  // From the request's first byte on, the whole of it must come within the
  // request time-out. Its own timer cancels the read without closing, so
  // that the client still learns why.
  void ReadRequest() {
    mid_request_ = true;
    timed_out_ = false;
    start_ = std::chrono::steady_clock::now();
    stream_.expires_never();
    request_timer_.expires_after(server_->options.request_timeout);
    request_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error || self->phase_ != Phase::kReading) return;
      self->timed_out_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, size_t) {
                       self->request_timer_.cancel();
                       self->OnRequest(error);
                     });
  }

  void OnRequest(beast::error_code error) {
    if (phase_ == Phase::kClosed) return;
    if (error) {
      if (timed_out_) {
        Refuse(408);
      } else if (error == http::error::body_limit) {
        Refuse(413);
      } else if (error == http::error::header_limit) {
        Refuse(431);
      } else if (error.category() == make_error_code(http::error::bad_target).category() &&
                 error != http::error::end_of_stream && error != http::error::partial_message) {
        Refuse(400);
      } else {
        Close();
      }
      return;
    }
    auto& message = parser_->get();
    request_ = HttpRequest{};
    request_.method = std::string(message.method_string());
    request_.target = std::string(message.target());
    request_.remote_addr = remote_addr_;
    size_t question = request_.target.find('?');
    request_.path = request_.target.substr(0, question);
    if (question != std::string::npos) {
      ParseUrlEncoded(std::string_view(request_.target).substr(question + 1), request_.params);
    }
    for (const auto& field : message) {
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (request_.method == "POST" &&
        request_.Header("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      ParseUrlEncoded(message.body(), request_.params);
    }
    keep_alive_ = message.keep_alive();
    phase_ = Phase::kHandling;
    stream_.expires_never();  // waiting for the answer holds no timer
    try {
      server_->handler(request_, Responder(shared_from_this()));
    } catch (const std::exception& failure) {
      LogLine(std::string("internal error: ") + failure.what());
      HttpAnswer answer;
      answer.status = 500;
      Send(std::move(answer));
    }
  }

  // Answers `status` with a short text and closes.
  void Refuse(int status) {
    phase_ = Phase::kHandling;
    keep_alive_ = false;
    HttpAnswer answer;
    answer.status = status;
    answer.content_type = "text/plain; charset=utf-8";
    answer.body = std::string(ReasonOf(status)) + "\n";
    if (status == 503) answer.SetHeader("Retry-After", "1");
    if (request_.method.empty()) request_.target = "-";
    Send(std::move(answer));
  }

  void Write(const std::shared_ptr<http::response<http::string_body>>& response, int status,
             bool close) {
    phase_ = Phase::kWriting;
    stream_.expires_after(server_->options.write_timeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, status, close](beast::error_code error,
                                                                          size_t) {
                        if (self->server_->logger && !self->request_.method.empty()) {
                          self->server_->logger(self->request_, status,
                                                std::chrono::steady_clock::now() - self->start_);
                        }
                        self->request_ = HttpRequest{};
                        if (error || close) {
                          self->Close();
                          return;
                        }
                        self->ReadNext();
                      });
  }

  std::shared_ptr<HttpServer::Impl> server_;
  beast::tcp_stream stream_;
  net::steady_timer request_timer_;
  const bool refused_;
  bool timed_out_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Phase phase_ = Phase::kReading;
  bool mid_request_ = false;
  bool keep_alive_ = false;
  std::string remote_addr_;
  HttpRequest request_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A Responder's shared duty: answer once, or 500 when the last copy goes.
struct Responder::Duty {
  explicit Duty(std::shared_ptr<HttpConnection> connection) : connection(std::move(connection)) {}
  ~Duty() {
    if (!answered.exchange(true)) {
      HttpAnswer answer;
      answer.status = 500;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = "internal error\n";
      Deliver(std::move(answer));
    }
  }
  void Deliver(HttpAnswer answer) {
    auto target = connection;
    target->server().Post(target->executor(), [target, answer = std::move(answer)]() mutable {
      target->Send(std::move(answer));
    });
  }
  std::shared_ptr<HttpConnection> connection;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::shared_ptr<HttpConnection> connection)
    : duty_(std::make_shared<Duty>(std::move(connection))) {}

void Responder::operator()(HttpAnswer answer) const {
  if (!duty_->answered.exchange(true)) duty_->Deliver(std::move(answer));
}

void Responder::Make(std::function<HttpAnswer()> make) const {
  if (duty_->answered.exchange(true)) return;
  auto target = duty_->connection;
  target->server().Post(target->executor(), [target, make = std::move(make)] {
    HttpAnswer answer;
    try {
      answer = make();
    } catch (const std::exception& failure) {
      LogLine(std::string("internal error: ") + failure.what());
      answer = HttpAnswer{};
      answer.status = 500;
    }
    target->Send(std::move(answer));
  });
}

void HttpServer::Impl::Accept(const std::shared_ptr<Impl>& self) {
  acceptor.async_accept(net::make_strand(ioc),
                        [self](beast::error_code error, tcp::socket socket) {
                          self->OnAccepted(self, error, std::move(socket));
                        });
}

void HttpServer::Impl::OnAccepted(const std::shared_ptr<Impl>& self, beast::error_code error,
                                  tcp::socket socket) {
  if (stopping.load() || error == net::error::operation_aborted) return;
  if (error) {
    // Out of descriptors (or buffers): let some connections end first.
    LogLine("varnex serve: cannot accept a connection: " + error.message());
    accept_pause.expires_after(kAcceptPause);
    accept_pause.async_wait([self](beast::error_code waited) {
      if (!waited && !self->stopping.load()) self->Accept(self);
    });
    return;
  }
  const bool refused = open.load() >= options.max_connections;
  if (refused && refusing.load() >= kMaxRefusing) {
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    auto connection = std::make_shared<HttpConnection>(self, std::move(socket), refused);
    net::dispatch(connection->executor(), [connection] { connection->Start(); });
  }
  Accept(self);
}

void HttpServer::Impl::BeginStop(const std::shared_ptr<Impl>& self) {
  if (stopping.exchange(true)) return;
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_pause.cancel();
  std::vector<std::shared_ptr<HttpConnection>> live;
  {
    std::lock_guard lock(connections_mutex);
    for (auto& [raw, weak] : connections) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
  }
  for (auto& connection : live) {
    net::post(connection->executor(), [connection] { connection->Shutdown(); });
  }
  Reap(self, std::chrono::steady_clock::now() + options.stop_grace);
}

// Ends the loop once every connection has closed, or when the grace is over.
void HttpServer::Impl::Reap(const std::shared_ptr<Impl>& self,
                            std::chrono::steady_clock::time_point deadline) {
  if ((open.load() == 0 && refusing.load() == 0) || std::chrono::steady_clock::now() >= deadline) {
    ioc.stop();
    return;
  }
  reaper.expires_after(kReaperPeriod);
  reaper.async_wait([self, deadline](beast::error_code) { self->Reap(self, deadline); });
}

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler, HttpLogger logger)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(handler), std::move(logger))) {}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->finish_mutex);
    impl_->finished = true;
  }
  // Close what is left and let the handlers still queued run out, so that
  // none keeps the loop (and this server) alive.
  std::vector<std::shared_ptr<HttpConnection>> live;
  {
    std::lock_guard lock(impl_->connections_mutex);
    for (auto& [raw, weak] : impl_->connections) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
  }
  for (auto& connection : live) {
    net::post(connection->executor(), [connection] { connection->Close(); });
  }
  live.clear();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->ioc.restart();
  impl_->ioc.run_for(std::chrono::milliseconds(200));
}

int HttpServer::Bind() {
  Impl& impl = *impl_;
  const std::string& host = impl.options.host;
  try {
    net::ip::address address;
    if (host == "localhost") {
      address = net::ip::make_address("127.0.0.1");
    } else {
      address = net::ip::make_address(host);
    }
    tcp::endpoint endpoint(address, static_cast<unsigned short>(impl.options.port));
    impl.acceptor.open(endpoint.protocol());
    impl.acceptor.set_option(net::socket_base::reuse_address(true));
    impl.acceptor.bind(endpoint);
    impl.acceptor.listen(net::socket_base::max_listen_connections);
    impl.options.port = impl.acceptor.local_endpoint().port();
  } catch (const std::exception& failure) {
    throw platform::Error(platform::kPermissionDenied, "varnex serve",
                          "cannot listen on " + host + ":" + std::to_string(impl.options.port) +
                              ": " + failure.what());
  }
  return impl.options.port;
}

void HttpServer::Run() {
  auto self = impl_;
  self->Accept(self);
  std::vector<std::thread> threads;
  for (int i = 1; i < self->options.threads; ++i) threads.emplace_back([self] { self->ioc.run(); });
  self->ioc.run();
  for (auto& thread : threads) thread.join();
}

void HttpServer::Stop() {
  auto self = impl_;
  net::post(self->ioc, [self] { self->BeginStop(self); });
}

size_t HttpServer::OpenConnections() const { return impl_->open.load(); }

}  // namespace web
