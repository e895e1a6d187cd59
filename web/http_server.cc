#include "web/http_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/mutex.h"
#include "web/server_log.h"

namespace web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr auto kReaperPeriod = std::chrono::milliseconds(10);
// How often the deadlines of all connections are looked at: time-outs end
// up to this much late.
constexpr auto kSweepPeriod = std::chrono::milliseconds(100);
constexpr size_t kFirstReadBytes = 4096;
// Connections being refused (past max_connections) at one time; beyond, a
// connection is closed without a word.
constexpr size_t kMaxRefusing = 256;

using Clock = std::chrono::steady_clock;

int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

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

// The event loops: one io_context per thread, each connection on one of
// them for its whole life, so that a connection's handlers never run at the
// same time and need no strand. The listening socket and the timers of the
// server live on the first loop.
struct HttpServer::Impl {
  Impl(HttpServerOptions options, HttpHandler handler, HttpLogger logger)
      : options(std::move(options)),
        handler(std::move(handler)),
        logger(std::move(logger)),
        loops(MakeLoops(std::max(1, this->options.threads))),
        acceptor(*loops[0]),
        accept_pause(*loops[0]),
        sweeper(*loops[0]),
        reaper(*loops[0]) {}

  static std::vector<std::unique_ptr<net::io_context>> MakeLoops(int count) {
    std::vector<std::unique_ptr<net::io_context>> loops;
    for (int i = 0; i < count; ++i) loops.push_back(std::make_unique<net::io_context>(1));
    return loops;
  }

  net::io_context& NextLoop() { return *loops[next_loop++ % loops.size()]; }

  void Accept(const std::shared_ptr<Impl>& self);
  void OnAccepted(const std::shared_ptr<Impl>& self, beast::error_code error, tcp::socket socket);
  void Sweep(const std::shared_ptr<Impl>& self);
  void BeginStop(const std::shared_ptr<Impl>& self);
  void Reap(const std::shared_ptr<Impl>& self, Clock::time_point deadline);
  void StopLoops();
  std::vector<std::shared_ptr<HttpConnection>> LiveConnections();
  // Runs `work` on `loop` unless the server has finished; then drops it.
  template <class Work>
  void Post(net::io_context& loop, Work&& work);

  HttpServerOptions options;
  HttpHandler handler;
  HttpLogger logger;
  std::vector<std::unique_ptr<net::io_context>> loops;
  size_t next_loop = 0;  // on the first loop only
  tcp::acceptor acceptor;
  net::steady_timer accept_pause;
  net::steady_timer sweeper;
  net::steady_timer reaper;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  std::atomic<size_t> open{0};
  std::atomic<size_t> refusing{0};
  std::atomic<bool> stopping{false};
  // The loops have been told to stop: the server's timers arm no more, so
  // that a timer that had already fired when it was cancelled cannot keep
  // the loops (and this server) alive.
  std::atomic<bool> ended{false};

  platform::Mutex connections_mutex;
  std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> connections
      GUARDED_BY(connections_mutex);

  // Set once the loops have ended for good: nothing is posted to them any more.
  platform::Mutex finish_mutex;
  bool finished GUARDED_BY(finish_mutex) = false;
};

template <class Work>
void HttpServer::Impl::Post(net::io_context& loop, Work&& work) {
  platform::MutexLock lock(finish_mutex);
  if (!finished) net::post(loop, std::forward<Work>(work));
}

// One client connection. Every member but Expired and InHandler runs on the
// connection's loop.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(std::shared_ptr<HttpServer::Impl> server, net::io_context& loop,
                 tcp::socket socket, bool refused)
      : server_(std::move(server)), loop_(loop), socket_(std::move(socket)), refused_(refused) {
    (refused_ ? server_->refusing : server_->open)++;
  }

  ~HttpConnection() {
    {
      platform::MutexLock lock(server_->connections_mutex);
      server_->connections.erase(this);
    }
    (refused_ ? server_->refusing : server_->open)--;
  }

  net::io_context& loop() { return loop_; }
  HttpServer::Impl& server() { return *server_; }
  // True on the thread that runs the handler, while it runs: an answer
  // given there goes out without a detour through the loop.
  bool InHandler() const { return handler_thread_.load() == std::this_thread::get_id(); }

  // Any thread: whether the deadline has passed; then it is taken away, so
  // that it is acted on once.
  bool Expired(int64_t now) {
    int64_t deadline = deadline_.load(std::memory_order_relaxed);
    return deadline != 0 && deadline <= now && deadline_.compare_exchange_strong(deadline, 0);
  }

  void Start() {
    beast::error_code error;
    tcp::endpoint peer = socket_.remote_endpoint(error);
    if (!error) remote_addr_ = peer.address().to_string();
    socket_.set_option(tcp::no_delay(true), error);
    {
      platform::MutexLock lock(server_->connections_mutex);
      server_->connections[this] = weak_from_this();
    }
    if (server_->ended.load()) {
      Close();
      return;
    }
    if (refused_) {
      Refuse(503);
      return;
    }
    ReadNext();
  }

  // A deadline has passed: the present phase's, unless a new phase has set
  // one of its own since.
  void OnDeadline() {
    if (deadline_.load() != 0) return;
    switch (phase_) {
      case Phase::kReading:
        if (!mid_request_) {
          Close();  // idle: nothing to say
        } else {
          timed_out_ = true;  // the read ends, and the client learns why
          beast::error_code ignored;
          socket_.cancel(ignored);
          // A read that had just ended, its completion still queued, was
          // not cancelled, and the next read would go on without a deadline:
          // look again at the next sweep, until the request is read or cut.
          SetDeadline(std::chrono::milliseconds(0));
        }
        return;
      case Phase::kWriting:
        Close();
        return;
      case Phase::kHandling:
      case Phase::kClosed:
        return;
    }
  }

  // The server stops: a connection with no request under way closes now.
  void Shutdown() {
    if (phase_ == Phase::kReading && !mid_request_) Close();
  }

  void Close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    deadline_ = 0;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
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

  void SetDeadline(std::chrono::milliseconds after) { deadline_ = Ticks(Clock::now() + after); }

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
    SetDeadline(server_->options.idle_timeout);
    socket_.async_read_some(buffer_.prepare(kFirstReadBytes),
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
  // request time-out.
  void ReadRequest() {
    mid_request_ = true;
    timed_out_ = false;
    start_ = Clock::now();
    SetDeadline(server_->options.request_timeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, size_t) {
                       self->OnRequest(error);
                     });
  }

  void OnRequest(beast::error_code error) {
    if (phase_ == Phase::kClosed) return;
    deadline_ = 0;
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
    phase_ = Phase::kHandling;  // waiting for the answer has no deadline
    handler_thread_ = std::this_thread::get_id();
    struct Leave {
      std::atomic<std::thread::id>& thread;
      ~Leave() { thread = std::thread::id(); }
    } leave{handler_thread_};
    // One duty to answer: a handler that raises after handing a copy on
    // gets no second answer, which would go to the next request.
    const Responder respond(shared_from_this());
    try {
      server_->handler(request_, respond);
    } catch (const std::exception& failure) {
      LogLine(std::string("internal error: ") + failure.what());
      HttpAnswer answer;
      answer.status = 500;
      respond(std::move(answer));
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
    Send(std::move(answer));
  }

  void Write(const std::shared_ptr<http::response<http::string_body>>& response, int status,
             bool close) {
    phase_ = Phase::kWriting;
    SetDeadline(server_->options.write_timeout);
    http::async_write(socket_, *response,
                      [self = shared_from_this(), response, status, close](beast::error_code error,
                                                                          size_t) {
                        self->deadline_ = 0;
                        if (self->server_->logger && !self->request_.method.empty()) {
                          self->server_->logger(self->request_, status,
                                                Clock::now() - self->start_);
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
  net::io_context& loop_;
  tcp::socket socket_;
  const bool refused_;
  std::atomic<int64_t> deadline_{0};  // steady-clock ticks; 0: none
  bool timed_out_ = false;
  std::atomic<std::thread::id> handler_thread_{};
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Phase phase_ = Phase::kReading;
  bool mid_request_ = false;
  bool keep_alive_ = false;
  std::string remote_addr_;
  HttpRequest request_;
  Clock::time_point start_ = Clock::now();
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
    if (connection->InHandler()) {
      connection->Send(std::move(answer));
      return;
    }
    auto target = connection;
    target->server().Post(target->loop(), [target, answer = std::move(answer)]() mutable {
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

boost::asio::any_io_executor Responder::executor() const {
  return duty_->connection->loop().get_executor();
}

void Responder::Make(std::function<HttpAnswer()> make) const {
  if (duty_->answered.exchange(true)) return;
  auto run = [make = std::move(make)] {
    try {
      return make();
    } catch (const std::exception& failure) {
      LogLine(std::string("internal error: ") + failure.what());
      HttpAnswer answer;
      answer.status = 500;
      return answer;
    }
  };
  if (duty_->connection->InHandler()) {
    duty_->connection->Send(run());
    return;
  }
  auto target = duty_->connection;
  target->server().Post(target->loop(), [target, run = std::move(run)] { target->Send(run()); });
}

void HttpServer::Impl::Accept(const std::shared_ptr<Impl>& self) {
  // The new socket belongs to the next loop in turn.
  acceptor.async_accept(NextLoop(), [self](beast::error_code error, tcp::socket socket) {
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
      if (!waited && !self->stopping.load() && !self->ended.load()) self->Accept(self);
    });
    return;
  }
  const bool refused = open.load() >= options.max_connections;
  if (refused && refusing.load() >= kMaxRefusing) {
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    net::io_context& loop = static_cast<net::io_context&>(socket.get_executor().context());
    auto connection = std::make_shared<HttpConnection>(self, loop, std::move(socket), refused);
    net::post(loop, [connection] { connection->Start(); });
  }
  Accept(self);
}

std::vector<std::shared_ptr<HttpConnection>> HttpServer::Impl::LiveConnections() {
  std::vector<std::shared_ptr<HttpConnection>> live;
  platform::MutexLock lock(connections_mutex);
  live.reserve(connections.size());
  for (auto& [raw, weak] : connections) {
    if (auto connection = weak.lock()) live.push_back(std::move(connection));
  }
  return live;
}

// Looks at every connection's deadline, and has the loop of each one whose
// deadline has passed act on it.
void HttpServer::Impl::Sweep(const std::shared_ptr<Impl>& self) {
  if (ended.load()) return;
  const int64_t now = Ticks(Clock::now());
  std::vector<std::shared_ptr<HttpConnection>> expired;
  {
    platform::MutexLock lock(connections_mutex);
    for (auto& [raw, weak] : connections) {
      if (raw->Expired(now)) {
        if (auto connection = weak.lock()) expired.push_back(std::move(connection));
      }
    }
  }
  for (auto& connection : expired) {
    net::post(connection->loop(), [connection] { connection->OnDeadline(); });
  }
  sweeper.expires_after(kSweepPeriod);
  sweeper.async_wait([self](beast::error_code error) {
    if (!error) self->Sweep(self);
  });
}

void HttpServer::Impl::BeginStop(const std::shared_ptr<Impl>& self) {
  if (stopping.exchange(true)) return;
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_pause.cancel();
  for (auto& connection : LiveConnections()) {
    net::post(connection->loop(), [connection] { connection->Shutdown(); });
  }
  Reap(self, Clock::now() + options.stop_grace);
}

// Ends the loops once every connection has closed, or when the grace is over.
void HttpServer::Impl::Reap(const std::shared_ptr<Impl>& self, Clock::time_point deadline) {
  if (ended.load()) return;
  if ((open.load() == 0 && refusing.load() == 0) || Clock::now() >= deadline) {
    StopLoops();
    return;
  }
  reaper.expires_after(kReaperPeriod);
  reaper.async_wait([self, deadline](beast::error_code) { self->Reap(self, deadline); });
}

void HttpServer::Impl::StopLoops() {
  ended = true;
  sweeper.cancel();
  for (auto& loop : loops) loop->stop();
}

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler, HttpLogger logger)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(handler), std::move(logger))) {}

HttpServer::~HttpServer() {
  {
    platform::MutexLock lock(impl_->finish_mutex);
    impl_->finished = true;
  }
  // Close what is left and let the handlers still queued run out, so that
  // none keeps the loops (and this server) alive.
  impl_->stopping = true;
  impl_->ended = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->accept_pause.cancel();
  impl_->sweeper.cancel();
  impl_->reaper.cancel();
  for (auto& connection : impl_->LiveConnections()) {
    net::post(connection->loop(), [connection] { connection->Close(); });
  }
  impl_->keep_running.clear();
  for (auto& loop : impl_->loops) {
    loop->restart();
    loop->run_for(std::chrono::milliseconds(200));
  }
}

int HttpServer::Bind() {
  Impl& impl = *impl_;
  const std::string& host = impl.options.host;
  try {
    net::ip::address address =
        net::ip::make_address(host == "localhost" ? std::string("127.0.0.1") : host);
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
  for (auto& loop : self->loops) self->keep_running.push_back(net::make_work_guard(*loop));
  self->Accept(self);
  self->Sweep(self);
  // However this thread's loop ends, every loop thread is joined; when it
  // ends by an exception (or a thread cannot be started), the other loops
  // are stopped first, so that the join does not wait for ever.
  struct JoinLoops {
    Impl& impl;
    std::vector<std::thread> threads;
    bool stopped_cleanly = false;
    ~JoinLoops() {
      if (!stopped_cleanly) {
        for (auto& loop : impl.loops) loop->stop();
      }
      for (auto& thread : threads) thread.join();
    }
  } loop_threads{*self, {}, false};
  for (size_t i = 1; i < self->loops.size(); ++i) {
    loop_threads.threads.emplace_back([self, i] { self->loops[i]->run(); });
  }
  self->loops[0]->run();
  loop_threads.stopped_cleanly = true;
}

void HttpServer::Stop() {
  auto self = impl_;
  net::post(*self->loops[0], [self] { self->BeginStop(self); });
}

}  // namespace web
