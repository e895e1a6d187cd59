#include "web/http_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/mutex.h"
#include "web/client_table.h"
#include "web/failure_text.h"
#include "web/http_request_reader.h"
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
// Connections being refused (past a cap) at one time; beyond, a connection
// is closed without a word.
constexpr size_t kMaxRefusing = 256;
// Connections let in past max_connections while the idle ones closed to
// make room for them are still closing.
constexpr size_t kEvictionSlack = 64;

// What goes out when a connection fails before its answer has begun.
constexpr std::string_view kFailureAnswer =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 15\r\nConnection: close\r\n\r\ninternal error\n";

using Clock = std::chrono::steady_clock;

int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

const char* ReasonOf(int status) {
  switch (status) {
    case 400: return "bad request";
    case 408: return "the request did not arrive in time";
    case 413: return "the request body is too large";
    case 429: return "too many connections from this address; try again shortly";
    case 431: return "the request headers are too large";
    case 503: return "the server is busy; try again shortly";
    default: return "error";
  }
}

// Runs `loop` until it stops; a handler that raises is logged and the loop
// goes on.
void RunLoop(net::io_context& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (...) {
      LogFailure("varnex serve: event loop", std::current_exception());
    }
  }
}

}  // namespace

// One address the server listens on, and what its requests go to.
struct HttpListener {
  HttpListener(net::io_context& loop, std::string host, int port, HttpHandler handler,
               HttpLogger logger, std::vector<std::pair<std::string, std::string>> headers)
      : acceptor(loop),
        host(std::move(host)),
        port(port),
        handler(std::move(handler)),
        logger(std::move(logger)),
        default_headers(std::move(headers)) {}
  tcp::acceptor acceptor;
  std::string host;
  int port;
  HttpHandler handler;
  HttpLogger logger;
  std::vector<std::pair<std::string, std::string>> default_headers;
};

// Whether and how a new connection is let in.
enum class Admission { kIn, kBusy, kClientFull };

// The event loops: one io_context per thread, each connection on one of
// them for its whole life, so that a connection's handlers never run at the
// same time and need no strand. The listening sockets and the timers of the
// server live on the first loop.
struct HttpServer::Impl {
  Impl(HttpServerOptions options, HttpHandler handler, HttpLogger logger)
      : options(std::move(options)),
        loops(MakeLoops(std::max(1, this->options.threads))),
        accept_pause(*loops[0]),
        sweeper(*loops[0]),
        reaper(*loops[0]),
        per_client(this->options.max_connections + kEvictionSlack) {
    listeners.push_back(std::make_unique<HttpListener>(*loops[0], this->options.host,
                                                       this->options.port, std::move(handler),
                                                       std::move(logger),
                                                       this->options.default_headers));
  }

  static std::vector<std::unique_ptr<net::io_context>> MakeLoops(int count) {
    std::vector<std::unique_ptr<net::io_context>> loops;
    for (int i = 0; i < count; ++i) loops.push_back(std::make_unique<net::io_context>(1));
    return loops;
  }

  net::io_context& NextLoop() { return *loops[next_loop++ % loops.size()]; }

  int Bind(HttpListener& listener);
  void Accept(const std::shared_ptr<Impl>& self, HttpListener& listener);
  void OnAccepted(const std::shared_ptr<Impl>& self, HttpListener& listener,
                  beast::error_code error, tcp::socket socket);
  // Counts a new connection of `client` in, or says why not; `capped`:
  // the per-client cap applies.
  Admission Admit(const std::string& client, bool capped);
  // Counts a connection of `client` out.
  void Leave(const std::string& client);
  // Has the connection that has waited longest for a request closed; false
  // when none waits.
  bool CloseLongestIdle();
  void Sweep(const std::shared_ptr<Impl>& self);
  void BeginStop(const std::shared_ptr<Impl>& self);
  void Reap(const std::shared_ptr<Impl>& self, Clock::time_point deadline);
  void StopLoops();
  std::vector<std::shared_ptr<HttpConnection>> LiveConnections();
  // Runs `work` on `loop` unless the server has finished; then drops it.
  template <class Work>
  void Post(net::io_context& loop, Work&& work);

  HttpServerOptions options;
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<std::unique_ptr<HttpListener>> listeners;
  size_t next_loop = 0;  // on the first loop only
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
  // The connections waiting for a request, longest first.
  std::list<HttpConnection*> idle GUARDED_BY(connections_mutex);

  // Open connections per client.
  platform::Mutex clients_mutex;
  ClientTable<size_t> per_client GUARDED_BY(clients_mutex);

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
// connection's loop; every way in from the loop goes through Guard.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(std::shared_ptr<HttpServer::Impl> server, HttpListener& listener,
                 net::io_context& loop, tcp::socket socket, std::string remote_addr,
                 std::string client, int refusal)
      : server_(std::move(server)),
        listener_(listener),
        loop_(loop),
        socket_(std::move(socket)),
        refusal_(refusal),
        remote_addr_(std::move(remote_addr)),
        client_(std::move(client)),
        reader_(HttpReadLimits{server_->options.max_header_bytes, server_->options.max_body_bytes}) {
    (refusal_ != 0 ? server_->refusing : server_->open)++;
  }

  ~HttpConnection() {
    {
      platform::MutexLock lock(server_->connections_mutex);
      server_->connections.erase(this);
      if (idle_place_) server_->idle.erase(*idle_place_);
    }
    if (refusal_ != 0) {
      server_->refusing--;
    } else {
      server_->Leave(client_);
      server_->open--;
    }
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

  // Runs `work`; if it raises, the connection ends (with a 500 when no
  // answer has begun) and the failure is logged once.
  template <class Work>
  void Guard(Work&& work) {
    try {
      work();
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  void Start() {
    beast::error_code error;
    socket_.set_option(tcp::no_delay(true), error);
    {
      platform::MutexLock lock(server_->connections_mutex);
      server_->connections[this] = weak_from_this();
    }
    if (server_->ended.load()) {
      Close();
      return;
    }
    if (refusal_ != 0) {
      Refuse(refusal_);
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

  // The server has taken the connection off its idle list; the caller
  // holds connections_mutex.
  void ForgetIdlePlace() { idle_place_.reset(); }

  // Room is needed: closes the connection if it still waits for a request.
  void CloseIfIdle() {
    if (phase_ == Phase::kReading && !mid_request_) Close();
  }

  void Close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    deadline_ = 0;
    MarkIdle(false);
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  void Send(HttpAnswer answer) {
    if (phase_ != Phase::kHandling) return;
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), 11);
    for (const auto& [name, value] : listener_.default_headers) response->set(name, value);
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

  // Puts the connection on the server's list of those waiting for a
  // request, or takes it off.
  void MarkIdle(bool idle) {
    platform::MutexLock lock(server_->connections_mutex);
    if (idle && !idle_place_) {
      idle_place_ = server_->idle.insert(server_->idle.end(), this);
    } else if (!idle && idle_place_) {
      server_->idle.erase(*idle_place_);
      idle_place_.reset();
    }
  }

  void Fail(const std::exception_ptr& failure) {
    if (failed_) {
      Close();
      return;
    }
    failed_ = true;
    LogFailure("varnex serve: connection from " + remote_addr_ + " ended", failure);
    if (phase_ == Phase::kReading || phase_ == Phase::kHandling) {
      phase_ = Phase::kWriting;
      deadline_ = 0;
      MarkIdle(false);
      SetDeadline(server_->options.write_timeout);
      net::async_write(socket_, net::buffer(kFailureAnswer.data(), kFailureAnswer.size()),
                       [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
      return;
    }
    Close();
  }

  void ReadNext() {
    if (server_->stopping.load()) {
      Close();
      return;
    }
    phase_ = Phase::kReading;
    mid_request_ = false;
    reader_.Next();
    if (reader_.buffered() > 0) {  // a pipelined request is already here
      BeginRequest();
      Parse();
      return;
    }
    SetDeadline(server_->options.idle_timeout);
    MarkIdle(true);
    ReadSome();
  }

  void ReadSome() {
    const std::span<char> space = reader_.Space();
    socket_.async_read_some(net::buffer(space.data(), space.size()),
                            [self = shared_from_this()](beast::error_code error, size_t bytes) {
                              self->Guard([&] { self->OnRead(error, bytes); });
                            });
  }

  // From the request's first byte on, the whole of it must come within the
  // request time-out.
  void BeginRequest() {
    mid_request_ = true;
    timed_out_ = false;
    start_ = Clock::now();
    SetDeadline(server_->options.request_timeout);
  }

  void OnRead(beast::error_code error, size_t bytes) {
    if (phase_ != Phase::kReading) return;
    if (timed_out_) {
      Refuse(408);
      return;
    }
    if (error || bytes == 0) {
      Close();  // the client has gone, or closed half-way through a request
      return;
    }
    reader_.Commit(bytes);
    if (!mid_request_) {
      MarkIdle(false);
      BeginRequest();
    }
    Parse();
  }

  void Parse() {
    const HttpReadStep step = reader_.Parse();
    switch (step.kind) {
      case HttpReadStep::Kind::kMore:
        ReadSome();
        return;
      case HttpReadStep::Kind::kRefuse:
        deadline_ = 0;
        Refuse(step.status);
        return;
      case HttpReadStep::Kind::kRequest:
        deadline_ = 0;
        Handle();
        return;
    }
  }

  void Handle() {
    request_ = reader_.TakeRequest(keep_alive_);
    request_.remote_addr = remote_addr_;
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
      listener_.handler(request_, respond);
    } catch (...) {
      LogFailure("varnex serve: a handler failed", std::current_exception());
      HttpAnswer answer;
      answer.status = 500;
      respond(std::move(answer));
    }
  }

  // Answers `status` with a short text and closes.
  void Refuse(int status) {
    phase_ = Phase::kHandling;
    keep_alive_ = false;
    MarkIdle(false);
    HttpAnswer answer;
    answer.status = status;
    answer.content_type = "text/plain; charset=utf-8";
    answer.body = std::string(ReasonOf(status)) + "\n";
    if (status == 503 || status == 429) answer.SetHeader("Retry-After", "1");
    Send(std::move(answer));
  }

  void Write(const std::shared_ptr<http::response<http::string_body>>& response, int status,
             bool close) {
    phase_ = Phase::kWriting;
    SetDeadline(server_->options.write_timeout);
    http::async_write(socket_, *response,
                      [self = shared_from_this(), response, status, close](beast::error_code error,
                                                                          size_t) {
                        self->Guard([&] { self->OnWritten(error, status, close); });
                      });
  }

  void OnWritten(beast::error_code error, int status, bool close) {
    deadline_ = 0;
    HttpRequest request = std::exchange(request_, HttpRequest{});
    if (error || close) {
      Close();
    }
    if (listener_.logger && !request.method.empty()) {
      listener_.logger(request, status, Clock::now() - start_);
    }
    if (phase_ != Phase::kClosed) ReadNext();
  }

  std::shared_ptr<HttpServer::Impl> server_;
  HttpListener& listener_;
  net::io_context& loop_;
  tcp::socket socket_;
  const int refusal_;  // the status it is refused with; 0: let in
  const std::string remote_addr_;
  const std::string client_;  // its key in the per-client count; "": not counted
  std::atomic<int64_t> deadline_{0};  // steady-clock ticks; 0: none
  bool timed_out_ = false;
  bool failed_ = false;
  std::atomic<std::thread::id> handler_thread_{};
  HttpRequestReader reader_;
  Phase phase_ = Phase::kReading;
  bool mid_request_ = false;
  bool keep_alive_ = false;
  // Its place on the server's idle list; guarded by connections_mutex.
  std::optional<std::list<HttpConnection*>::iterator> idle_place_;
  HttpRequest request_;
  Clock::time_point start_ = Clock::now();
};

// A Responder's shared duty: answer once, or 500 when the last copy goes.
struct Responder::Duty {
  explicit Duty(std::shared_ptr<HttpConnection> connection) : connection(std::move(connection)) {}
  ~Duty() {
    if (answered.exchange(true)) return;
    try {
      HttpAnswer answer;
      answer.status = 500;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = "internal error\n";
      Deliver(std::move(answer));
    } catch (...) {
      LogFailure("varnex serve: answering", std::current_exception());
    }
  }
  void Deliver(HttpAnswer answer) {
    auto target = connection;
    if (target->InHandler()) {
      target->Guard([&] { target->Send(std::move(answer)); });
      return;
    }
    target->server().Post(target->loop(), [target, answer = std::move(answer)]() mutable {
      target->Guard([&] { target->Send(std::move(answer)); });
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
  auto target = duty_->connection;
  // What `make` raises ends the connection as any failure on it does.
  if (target->InHandler()) {
    target->Guard([&] { target->Send(make()); });
    return;
  }
  target->server().Post(target->loop(), [target, make = std::move(make)] {
    target->Guard([&] { target->Send(make()); });
  });
}

void HttpServer::Impl::Accept(const std::shared_ptr<Impl>& self, HttpListener& listener) {
  // The new socket belongs to the next loop in turn.
  listener.acceptor.async_accept(NextLoop(), [self, &listener](beast::error_code error, tcp::socket socket) {
    try {
      self->OnAccepted(self, listener, error, std::move(socket));
    } catch (...) {
      LogFailure("varnex serve: accepting", std::current_exception());
      if (!self->stopping.load() && !self->ended.load()) self->Accept(self, listener);
    }
  });
}

Admission HttpServer::Impl::Admit(const std::string& client, bool capped) {
  platform::MutexLock lock(clients_mutex);
  const size_t* count = per_client.Find(client);
  if (capped && count != nullptr && *count >= options.max_client_connections) {
    return Admission::kClientFull;
  }
  if (open.load() >= options.max_connections &&
      !(CloseLongestIdle() && open.load() < options.max_connections + kEvictionSlack)) {
    return Admission::kBusy;
  }
  if (size_t* entry = per_client.Use(client, Clock::now())) {
    ++*entry;
    per_client.Hold(client, Clock::time_point::max());  // while it has connections
  }
  return Admission::kIn;
}

void HttpServer::Impl::Leave(const std::string& client) {
  platform::MutexLock lock(clients_mutex);
  size_t* count = per_client.Find(client);
  if (count != nullptr && --*count == 0) per_client.Erase(client);
}

bool HttpServer::Impl::CloseLongestIdle() {
  std::shared_ptr<HttpConnection> longest;
  {
    platform::MutexLock lock(connections_mutex);
    // A connection that cannot be locked is ending and leaves the list itself.
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      auto found = connections.find(*it);
      if (found == connections.end() || !(longest = found->second.lock())) continue;
      idle.erase(it);
      longest->ForgetIdlePlace();
      break;
    }
  }
  if (!longest) return false;
  Post(longest->loop(), [longest] { longest->Guard([&] { longest->CloseIfIdle(); }); });
  return true;
}

void HttpServer::Impl::OnAccepted(const std::shared_ptr<Impl>& self, HttpListener& listener,
                                  beast::error_code error, tcp::socket socket) {
  if (stopping.load() || error == net::error::operation_aborted) return;
  if (error) {
    // Out of descriptors (or buffers): let some connections end first.
    LogLine("varnex serve: cannot accept a connection: " + error.message());
    accept_pause.expires_after(kAcceptPause);
    accept_pause.async_wait([self, &listener](beast::error_code waited) {
      if (!waited && !self->stopping.load() && !self->ended.load()) self->Accept(self, listener);
    });
    return;
  }
  Accept(self, listener);
  beast::error_code peer_error;
  const tcp::endpoint peer = socket.remote_endpoint(peer_error);
  if (peer_error) return;  // gone already
  std::string remote_addr = peer.address().to_string();
  std::string client = ClientKey(remote_addr);
  const bool capped = options.max_client_connections > 0 &&
                      !(options.uncapped_client && options.uncapped_client(remote_addr));
  const Admission admission = Admit(client, capped);
  int refusal = 0;
  if (admission != Admission::kIn) {
    if (refusing.load() >= kMaxRefusing) {
      beast::error_code ignored;
      socket.close(ignored);
      return;
    }
    refusal = admission == Admission::kBusy ? 503 : 429;
  }
  net::io_context& loop = static_cast<net::io_context&>(socket.get_executor().context());
  auto connection = std::make_shared<HttpConnection>(self, listener, loop, std::move(socket),
                                                     std::move(remote_addr), std::move(client),
                                                     refusal);
  net::post(loop, [connection] { connection->Guard([&] { connection->Start(); }); });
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
    net::post(connection->loop(),
              [connection] { connection->Guard([&] { connection->OnDeadline(); }); });
  }
  sweeper.expires_after(kSweepPeriod);
  sweeper.async_wait([self](beast::error_code error) {
    if (!error) self->Sweep(self);
  });
}

void HttpServer::Impl::BeginStop(const std::shared_ptr<Impl>& self) {
  if (stopping.exchange(true)) return;
  beast::error_code ignored;
  for (auto& listener : listeners) listener->acceptor.close(ignored);
  accept_pause.cancel();
  for (auto& connection : LiveConnections()) {
    net::post(connection->loop(), [connection] { connection->Guard([&] { connection->Shutdown(); }); });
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
  for (auto& listener : impl_->listeners) listener->acceptor.close(ignored);
  impl_->accept_pause.cancel();
  impl_->sweeper.cancel();
  impl_->reaper.cancel();
  for (auto& connection : impl_->LiveConnections()) {
    net::post(connection->loop(), [connection] { connection->Guard([&] { connection->Close(); }); });
  }
  impl_->keep_running.clear();
  for (auto& loop : impl_->loops) {
    loop->restart();
    loop->run_for(std::chrono::milliseconds(200));
  }
}

int HttpServer::Impl::Bind(HttpListener& listener) {
  const std::string& host = listener.host;
  try {
    net::ip::address address =
        net::ip::make_address(host == "localhost" ? std::string("127.0.0.1") : host);
    tcp::endpoint endpoint(address, static_cast<unsigned short>(listener.port));
    listener.acceptor.open(endpoint.protocol());
    listener.acceptor.set_option(net::socket_base::reuse_address(true));
    listener.acceptor.bind(endpoint);
    listener.acceptor.listen(net::socket_base::max_listen_connections);
    listener.port = listener.acceptor.local_endpoint().port();
  } catch (const std::exception& failure) {
    throw platform::Error(platform::kPermissionDenied, "varnex serve",
                          "cannot listen on " + host + ":" + std::to_string(listener.port) + ": " +
                              failure.what());
  }
  return listener.port;
}

int HttpServer::Bind() {
  const int port = impl_->Bind(*impl_->listeners.front());
  impl_->options.port = port;
  return port;
}

int HttpServer::AddListener(const std::string& host, int port, HttpHandler handler,
                            HttpLogger logger,
                            std::vector<std::pair<std::string, std::string>> default_headers) {
  auto listener = std::make_unique<HttpListener>(*impl_->loops[0], host, port, std::move(handler),
                                                 std::move(logger), std::move(default_headers));
  const int bound = impl_->Bind(*listener);
  impl_->listeners.push_back(std::move(listener));
  return bound;
}

void HttpServer::Run() {
  auto self = impl_;
  for (auto& loop : self->loops) self->keep_running.push_back(net::make_work_guard(*loop));
  for (auto& listener : self->listeners) {
    if (listener->acceptor.is_open()) self->Accept(self, *listener);
  }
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
    loop_threads.threads.emplace_back([self, i] { RunLoop(*self->loops[i]); });
  }
  RunLoop(*self->loops[0]);
  loop_threads.stopped_cleanly = true;
}

void HttpServer::Stop() {
  auto self = impl_;
  net::post(*self->loops[0], [self] { self->BeginStop(self); });
}

}  // namespace web
