// Helpers of the serve process tests: ServeProcess runs `varnex serve` as a
// child process; RawClient speaks HTTP to it over a plain TCP socket, so that
// a test decides every byte that goes out and sees every byte that comes
// back. Header-only.
//
//   varnex_test::ServeProcess server(args, log_path);
//   int port = server.AwaitListening();
//   varnex_test::RawClient client(port);
//   client.Send("GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
//   std::string response = client.ReadResponse(5s);
#ifndef VARNEX_TESTS_SERVE_SERVE_PROCESS_H_
#define VARNEX_TESTS_SERVE_SERVE_PROCESS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace varnex_test {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
inline int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The status code of a response ("HTTP/1.1 200 OK" -> 200); 0 when there is
// no status line.
inline int StatusOf(std::string_view response) {
  if (!response.starts_with("HTTP/1.") || response.size() < 12 || response[8] != ' ') return 0;
  int status = 0;
  for (char c : response.substr(9, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// The value of header `name` (any case) in a response head; nullopt when it
// is missing.
inline std::optional<std::string> HeaderOf(std::string_view response, std::string_view name) {
  std::string_view head = response.substr(0, response.find("\r\n\r\n"));
  size_t line = head.find("\r\n");
  while (line != std::string_view::npos) {
    line += 2;
    size_t end = head.find("\r\n", line);
    std::string_view field = head.substr(line, end == std::string_view::npos ? end : end - line);
    size_t colon = field.find(':');
    if (colon == name.size()) {
      bool same = true;
      for (size_t i = 0; i < colon; ++i) {
        same &= std::tolower(static_cast<unsigned char>(field[i])) ==
                std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) {
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        return std::string(value);
      }
    }
    line = end;
  }
  return std::nullopt;
}

// The body of a response: everything behind the head.
inline std::string BodyOf(std::string_view response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string_view::npos ? "" : std::string(response.substr(end + 4));
}

// The resident memory of process `pid` in KiB (VmRSS); -1 when unknown.
inline long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

// `varnex serve` (or any program) as a child process: standard output to a
// pipe that AwaitListening reads, standard error to a file, or with an empty
// `log_path` to a pipe whose reading end is log_fd(). SIGINT, SIGTERM and
// SIGHUP start with their default action and unblocked, whatever the test
// runner left them at. The destructor kills the process if it still runs.
class ServeProcess {
 public:
  ServeProcess(std::vector<std::string> args, const std::string& log_path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("ServeProcess: pipe failed");
    int log[2] = {-1, -1};
    if (log_path.empty() && ::pipe2(log, O_CLOEXEC) != 0) {
      throw std::runtime_error("ServeProcess: pipe failed");
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (log_path.empty()) {
      posix_spawn_file_actions_adddup2(&actions, log[1], 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int failed = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (log[1] >= 0) ::close(log[1]);
    log_ = log[0];
    if (failed != 0) {
      ::close(out[0]);
      if (log_ >= 0) ::close(log_);
      throw std::runtime_error("ServeProcess: cannot start " + args[0]);
    }
    out_ = out[0];
  }

  ~ServeProcess() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    if (log_ >= 0) ::close(log_);
  }

  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The reading end of the log pipe; -1 when the log goes to a file.
  int log_fd() const { return log_; }

  // Reads standard output up to the line "listening on http://HOST:PORT/"
  // (or what `marker` names) and returns PORT; 0 when the process ends or
  // says nothing for `limit`.
  int AwaitListening(std::chrono::milliseconds limit = std::chrono::seconds(30),
                     std::string_view marker = "listening on http://") {
    const Clock::time_point deadline = Clock::now() + limit;
    std::string text;
    for (;;) {
      size_t at = text.find(marker);
      size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) {
        std::string_view line(text.data() + at, end - at);
        size_t colon = line.rfind(':');
        return colon == std::string_view::npos ? 0 : std::atoi(line.data() + colon + 1);
      }
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, MillisecondsUntil(deadline)) <= 0) return 0;
      char buffer[512];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      text.append(buffer, static_cast<size_t>(n));
    }
  }

  void Signal(int signal_number) { ::kill(pid_, signal_number); }

  // Waits up to `limit` for the process to end; its wait status, or nullopt
  // while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
    if (exited_) return status_;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
      pid_t done = ::waitpid(pid_, &status_, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return status_;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int log_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// One TCP connection to 127.0.0.1:port, from `source` (another loopback
// address, such as 127.0.0.2) when given. Sends never raise SIGPIPE; reads
// take a time limit and treat a reset like a close.
class RawClient {
 public:
  explicit RawClient(int port, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("RawClient: cannot bind to ") + source);
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("RawClient: cannot connect to port " + std::to_string(port));
    }
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int fd() const { return fd_; }
  // True once a read has seen the end of the connection (close or reset).
  bool closed() const { return closed_; }

  // Sends all of `bytes`, waiting as long as it takes; false when the
  // connection is gone.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything that arrives until the server ends the connection or `limit`
  // passes (then closed() stays false), behind what ReadResponse left over.
  std::string ReadUntilClose(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (Fill(deadline)) {
    }
    return std::exchange(pending_, "");
  }

  // One response: its head and a body of Content-Length bytes (without
  // Content-Length, up to the end of the connection). "" when the server
  // sends no whole response within `limit`.
  std::string ReadResponse(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(deadline)) return "";
    }
    std::optional<std::string> length = HeaderOf(pending_.substr(0, head_end + 4), "Content-Length");
    if (!length) return ReadUntilClose(std::chrono::milliseconds(MillisecondsUntil(deadline)));
    const size_t size = head_end + 4 + std::stoul(*length);
    while (pending_.size() < size) {
      if (!Fill(deadline)) return "";
    }
    std::string response = pending_.substr(0, size);
    pending_.erase(0, size);
    return response;
  }

 private:
  // Appends what arrives before `deadline` to pending_; false at the end of
  // the connection or the deadline.
  bool Fill(Clock::time_point deadline) {
    if (closed_) return false;
    pollfd ready{fd_, POLLIN, 0};
    int count = ::poll(&ready, 1, MillisecondsUntil(deadline));
    if (count < 0 && errno == EINTR) return true;
    if (count <= 0) return false;
    char buffer[16384];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SERVE_SERVE_PROCESS_H_
