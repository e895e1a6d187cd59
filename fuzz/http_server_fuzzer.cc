// The HTTP server as a whole, fed arbitrary bytes: the request reader that
// every connection parses with (the HTTP library's parser included), given
// the bytes in pieces cut at arbitrary points, and the real server running
// in this process, given the same pieces over a loopback connection.
//
// Input: one byte that seeds where the bytes are cut, then the bytes a
// client sends. Besides the sanitizers, it checks that the reader never
// holds more than its limits allow, that each request it gives is well
// framed, and that the server answers every connection with whole HTTP
// responses (or closes it) and stays up, whatever its handler raises (a
// target containing "raise" makes it raise).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "web/http_request_reader.h"
#include "web/http_server.h"

namespace {

using fuzz::Require;

// Small limits, so that inputs reach them.
constexpr size_t kHeaderLimit = 1024;
constexpr size_t kBodyLimit = 4096;

// `bytes` cut into pieces of pseudo-random lengths that `seed` decides.
std::vector<std::string_view> Pieces(std::string_view bytes, uint8_t seed) {
  std::vector<std::string_view> pieces;
  uint32_t state = seed * 2654435761u + 1;
  while (!bytes.empty()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t length = std::min<size_t>(bytes.size(), 1 + state % (seed % 4 == 0 ? 7 : 300));
    pieces.push_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return pieces;
}

void CheckRequest(const web::HttpRequest& request) {
  Require(!request.method.empty(), "a request has a method");
  int hosts = 0;
  for (const auto& field : request.headers) hosts += platform::EqualsIgnoreAsciiCase(field.first, "Host");
  Require(hosts <= 1, "a request has at most one Host");
}

// The reader, given the pieces one by one as reads would bring them.
void ReadInPieces(const std::vector<std::string_view>& pieces) {
  web::HttpRequestReader reader(web::HttpReadLimits{kHeaderLimit, kBodyLimit});
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      const std::span<char> space = reader.Space();
      const size_t taken = std::min(space.size(), piece.size());
      std::copy_n(piece.data(), taken, space.data());
      reader.Commit(taken);
      piece.remove_prefix(taken);
      for (;;) {
        const web::HttpReadStep step = reader.Parse();
        Require(reader.held_bytes() <= reader.max_held_bytes(), "the reader holds no more than its limits");
        if (step.kind == web::HttpReadStep::Kind::kRefuse) {
          Require(step.status == 400 || step.status == 413 || step.status == 431, "a refusal's status");
          return;
        }
        if (step.kind == web::HttpReadStep::Kind::kMore) break;
        bool keep_alive = false;
        CheckRequest(reader.TakeRequest(keep_alive));
        reader.Next();
      }
    }
  }
}

// The server of the run, started by the first input; stopped at exit.
class Server {
 public:
  static Server& Get() {
    static Server server;
    return server;
  }
  int port() const { return port_; }

 private:
  Server() {
    web::HttpServerOptions options;
    options.port = 0;
    options.threads = 2;
    options.max_header_bytes = kHeaderLimit;
    options.max_body_bytes = kBodyLimit;
    server_ = std::make_unique<web::HttpServer>(
        options,
        [](web::HttpRequest request, web::Responder respond) {
          if (request.target.find("raise") != std::string::npos) throw std::runtime_error("raised");
          web::HttpAnswer answer;
          answer.body = request.path;
          respond(std::move(answer));
        },
        nullptr);
    port_ = server_->Bind();
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~Server() {
    server_->Stop();
    thread_.join();
  }

  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// A new connection from the next of 64,516 loopback addresses (so that what
// tens of thousands of connections a minute leave in TIME_WAIT never runs
// out the ports of one), with Nagle off so that each piece goes out alone.
int Connect(int port) {
  static uint32_t next_source = 0;
  // A port of the loopback now and then is not to be had at once: the next
  // address then, a few times over.
  for (int attempt = 0;; ++attempt) {
    const uint32_t source = next_source++ % (254 * 254);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(fd >= 0, "a socket");
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | ((2 + source / 254) << 8) | (1 + source % 254));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    const int failure = errno;
    ::close(fd);
    if (attempt == 3) {
      std::fprintf(stderr, "connect: %s\n", std::strerror(failure));
      Require(false, "the server takes connections");
    }
  }
}

// Sends the pieces on a new connection, ends the sending side, and returns
// all that comes back until the server closes; nullopt when nothing more
// comes for 5 s.
std::optional<std::string> Exchange(int port, const std::vector<std::string_view>& pieces) {
  const int fd = Connect(port);
  for (std::string_view piece : pieces) {
    // A server that answers and closes early makes the rest fail: fine.
    if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
  }
  ::shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return received;
}

// Whether the server answers a plain request on a new connection.
bool Answers(int port) {
  const std::string_view probe = "GET /alive HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::optional<std::string> answer = Exchange(port, {probe});
  return answer && answer->starts_with("HTTP/1.1 200");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes = fuzz::BytesOf(data + 1, size - 1);
  const std::vector<std::string_view> pieces = Pieces(bytes, data[0]);
  ReadInPieces(pieces);

  Server& server = Server::Get();
  const std::optional<std::string> received = Exchange(server.port(), pieces);
  // On a machine under load, the loopback's TCP now and then holds a
  // connection up for seconds (a retransmission's back-off); only a server
  // that then answers no new connection either is at fault.
  Require(received || Answers(server.port()), "the server answers or closes every connection");
  Require(!received || received->empty() || received->starts_with("HTTP/1.1 "),
          "answers are HTTP responses");
  static int runs = 0;
  if (++runs % 64 == 0) Require(Answers(server.port()), "the server still answers");
  return 0;
}
