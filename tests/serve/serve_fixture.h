// The fixture of the serve process tests: a catalogue with one local
// engine, cache and queue folders, and `varnex serve` started on a free
// port with the options a test gives, its standard error in a file (or a
// pipe). Header-only; for tests/serve/ alone.
#ifndef VARNEX_TESTS_SERVE_SERVE_FIXTURE_H_
#define VARNEX_TESTS_SERVE_SERVE_FIXTURE_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/serve/serve_process.h"
#include "tests/support/local_engine.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex_test {

// How long a client waits for an answer before it counts as never coming.
inline constexpr auto kAnswerLimit = std::chrono::seconds(5);

inline constexpr char kStylesheetRequest[] = "GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The start of a POST of `headers` to the one address that takes a body.
inline std::string PostHead(const std::string& headers) {
  return "POST /admin/test HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n" +
         headers + "\r\n";
}

// One chunk of a chunked body.
inline std::string Chunk(size_t size) {
  std::ostringstream hex;
  hex << std::hex << size;
  return hex.str() + "\r\n" + std::string(size, 'a') + "\r\n";
}

inline std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

class ServeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Serve("/search", {.body = ResultPage({{"http://example.com/1", "One", "First"}})});
    rules_.Add(PageRule(1, "web", "A", engine_.Url("/search?q=[keyword]"), "utf-8"));
    std::filesystem::create_directories(folder_.Join("cache"));
    std::filesystem::create_directories(folder_.Join("queue"));
  }

  // A new `varnex serve` process on a free port, with `options` beside the
  // catalogue and its folders; with `log_to_pipe` its log goes to a pipe
  // (ServeProcess::log_fd) that nobody reads unless the test does.
  std::unique_ptr<ServeProcess> Spawn(const std::vector<std::string>& options,
                                      bool log_to_pipe = false) {
    std::vector<std::string> args = {std::string(VARNEX_BINARY_DIR) + "/tools/varnex",
                                     "serve",
                                     "--db", rules_.path(),
                                     "--cache", folder_.Join("cache"),
                                     "--server-path", folder_.Join("queue"),
                                     "--listen", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<ServeProcess>(args, log_to_pipe ? "" : folder_.Join("serve.log"));
  }

  // Starts the server of the test and waits until it listens on port_.
  ::testing::AssertionResult Start(const std::vector<std::string>& options = {},
                                   bool log_to_pipe = false) {
    server_ = Spawn(options, log_to_pipe);
    port_ = server_->AwaitListening();
    if (port_ > 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "varnex serve did not start:\n" << Log();
  }

  // What the server wrote on standard error.
  std::string Log() const {
    std::ifstream file(folder_.Join("serve.log"));
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // Sends `request` on a new connection and returns the first response.
  std::string Fetch(const std::string& request) {
    RawClient client(port_);
    client.Send(request);
    return client.ReadResponse(kAnswerLimit);
  }

  TempDir folder_;
  LocalEngine engine_;
  RuleDatabase rules_{folder_.Join("rules.db")};
  std::unique_ptr<ServeProcess> server_;
  int port_ = 0;
};

// Sends `piece` over and over on `client` for as long as the server takes
// it, up to `give_up` bytes; returns the bytes sent. Stops when the server
// answers or closes.
inline size_t StreamUntilAnswered(RawClient& client, const std::string& piece, size_t give_up) {
  size_t sent = 0;
  for (;;) {
    pollfd ready{client.fd(), POLLIN | POLLOUT, 0};
    if (sent >= give_up || ::poll(&ready, 1, 5000) <= 0) return sent;
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) return sent;
    ssize_t n = ::send(client.fd(), piece.data() + sent % piece.size(),
                       piece.size() - sent % piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return sent;
  }
}

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SERVE_SERVE_FIXTURE_H_
