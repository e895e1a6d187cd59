// RawEngine: a stand-in engine that speaks HTTP by hand over TCP on
// 127.0.0.1 (a free port), for the misbehaviour a server library will not
// produce: bodies cut off or reset half-way, bytes trickled one at a time,
// endless bodies or headers. Every connection runs the test's conversation
// on a thread of its own; the conversation reads the request head and sends
// whatever bytes it likes.
//
//   varnex_test::RawEngine engine([](varnex_test::RawConnection& c) {
//     c.ReadRequestHead();
//     c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
//     c.Reset();
//   });
//   std::string url = engine.Url("/search?q=x");
//
// The destructor stops every conversation (Send and Pause then return false)
// and waits for them. Header-only.
#ifndef VARNEX_TESTS_SUPPORT_RAW_ENGINE_H_
#define VARNEX_TESTS_SUPPORT_RAW_ENGINE_H_

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/loopback_port.h"

namespace varnex_test {

// One accepted connection, as its conversation sees it.
class RawConnection {
 public:
  RawConnection(int fd, int stop_fd, std::atomic<uint64_t>& sent)
      : fd_(fd), stop_fd_(stop_fd), sent_(sent) {}
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // The request line and headers, through the blank line; "" when the client
  // closed first or the engine stops.
  std::string ReadRequestHead() {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!AwaitReady(POLLIN, -1)) return "";
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      head.append(buffer, static_cast<size_t>(n));
    }
    return head;
  }

  // Sends all of `bytes`; false once the client has gone or the engine stops.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (!AwaitReady(POLLOUT, -1)) return false;
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      sent_ += static_cast<uint64_t>(n);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Waits `time`, or less when the client closes the connection; false when
  // the client has closed it or the engine stops.
  bool Pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      if (!AwaitReady(POLLIN, static_cast<int>(left.count()))) return false;
      char byte;
      ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;  // closed
      if (n > 0) ::recv(fd_, &byte, 1, 0);  // a pipelined byte: not ours to judge
    }
  }

  // Ends the connection with a reset (RST) rather than an orderly close.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // Waits until the socket is ready for `events`, for at most `timeout_ms`
  // (-1: no limit). True when ready or timed out, false when the engine stops
  // or the connection was reset.
  bool AwaitReady(short events, int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
    int ready;
    do {
      ready = ::poll(fds, 2, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready >= 0 && !(fds[1].revents & POLLIN);
  }

  int fd_;
  const int stop_fd_;
  std::atomic<uint64_t>& sent_;
};

class RawEngine {
 public:
  using Conversation = std::function<void(RawConnection&)>;

  explicit RawEngine(Conversation conversation)
      : conversation_(std::move(conversation)),
        listen_fd_(BindLoopbackPort(true, &port_)),
        stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
    if (stop_fd_ < 0) {
      ::close(listen_fd_);
      throw std::runtime_error("RawEngine: cannot create an event");
    }
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~RawEngine() {
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);  // stays readable: wakes every poll
    acceptor_.join();
    for (auto& thread : conversations_) thread.join();
    ::close(listen_fd_);
    ::close(stop_fd_);
  }

  RawEngine(const RawEngine&) = delete;
  RawEngine& operator=(const RawEngine&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path_and_query`.
  std::string Url(std::string_view path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
  }

  // Connections accepted so far.
  int connections() const { return connections_.load(); }
  // Bytes sent on all connections so far.
  uint64_t bytes_sent() const { return sent_.load(); }

 private:
  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents & POLLIN) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      conversations_.emplace_back([this, fd] {
        RawConnection connection(fd, stop_fd_, sent_);
        conversation_(connection);
      });
    }
  }

  Conversation conversation_;
  int port_ = 0;
  const int listen_fd_;
  const int stop_fd_;
  std::atomic<int> connections_{0};
  std::atomic<uint64_t> sent_{0};
  std::vector<std::thread> conversations_;  // touched by the acceptor, then the destructor
  std::thread acceptor_;
};

// A whole status-200 response carrying `page`, closing the connection.
inline std::string PageResponse(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
}

// A conversation that reads the request, counts it in `requests`, and sends
// PageResponse(page) only once `allowed()` holds, unless the client leaves
// first. Lets a test hold requests under way for as long as it needs.
inline RawEngine::Conversation AnswerWhen(std::string page, std::atomic<int>& requests,
                                          std::function<bool()> allowed) {
  return [page = std::move(page), &requests, allowed = std::move(allowed)](RawConnection& c) {
    if (c.ReadRequestHead().empty()) return;
    ++requests;
    while (!allowed()) {
      if (!c.Pause(std::chrono::milliseconds(5))) return;
    }
    c.Send(PageResponse(page));
  };
}

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_RAW_ENGINE_H_
