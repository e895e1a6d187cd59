// varnex serve, run as the program, against what would stop, starve or
// bloat it: trailers and chunk extensions past every limit, one address
// holding many connections, request framing that smuggles a second request,
// a log that nobody reads, and SIGHUP.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/serve/serve_fixture.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using varnex_test::Chunk;
using varnex_test::Clock;
using varnex_test::HeaderOf;
using varnex_test::kAnswerLimit;
using varnex_test::kStylesheetRequest;
using varnex_test::PostHead;
using varnex_test::RawClient;
using varnex_test::StatusOf;
using ServeLimitsTest = varnex_test::ServeProcessTest;

// How many responses `text` holds.
int ResponseCount(const std::string& text) {
  int count = 0;
  for (size_t at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) {
    ++count;
  }
  return count;
}

// A trailer field of 65,534 bytes once ended the process; every part of a
// chunked body is bounded now, and the server goes on.
TEST_F(ServeLimitsTest, TrailersAndChunkExtensionsAreBounded) {
  struct Case {
    const char* name;
    std::string body;  // behind a chunked POST head
    int status;
  };
  std::string many_extensions;
  for (int i = 0; i < 100; ++i) many_extensions += "1;e=" + std::string(1000, 'e') + "\r\na\r\n";
  const Case cases[] = {
      {"small trailer", Chunk(1) + "0\r\nX-Note: 1\r\n\r\n", 404},
      {"trailer field of 65,534 bytes", Chunk(1) + "0\r\nX-Note: " + std::string(65534, 'a') + "\r\n\r\n",
       431},
      {"trailer field of 1 MiB", Chunk(1) + "0\r\nX-Note: " + std::string(1 << 20, 'a') + "\r\n\r\n", 431},
      {"chunk extension of 64 KiB", "1;e=" + std::string(65536, 'e') + "\r\na\r\n0\r\n\r\n", 413},
      {"extensions adding up past the body limit", many_extensions + "0\r\n\r\n", 413},
  };
  ASSERT_TRUE(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.Send(PostHead("Connection: close\r\nTransfer-Encoding: chunked\r\n") + c.body);
    const std::string answer = client.ReadUntilClose(kAnswerLimit);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
    EXPECT_TRUE(client.closed());
    ASSERT_EQ(StatusOf(Fetch(kStylesheetRequest)), 200) << "the server is gone\n" << Log();
  }
}

// Four connections stream trailer bytes for as long as the server takes
// them: each is cut off early, and the process's memory stays where it was.
TEST_F(ServeLimitsTest, StreamedTrailersAreCutOffWithMemoryUnchanged) {
  ASSERT_TRUE(Start());
  const long before_kib = varnex_test::ResidentKib(server_->pid());
  const size_t give_up = size_t{64} << 20;
  const std::string piece = "X-Note-" + std::string(1 << 20, 'a');
  std::vector<std::thread> streams;
  std::vector<size_t> sent(4);
  std::vector<std::string> answers(4);
  for (size_t i = 0; i < 4; ++i) {
    streams.emplace_back([&, i] {
      RawClient client(port_);
      client.Send(PostHead("Transfer-Encoding: chunked\r\n") + Chunk(1) + "0\r\n");
      sent[i] = varnex_test::StreamUntilAnswered(client, piece, give_up);
      answers[i] = client.ReadUntilClose(kAnswerLimit);
    });
  }
  for (auto& stream : streams) stream.join();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_LT(sent[i], give_up) << "the server read 64 MiB of trailer";
    if (!answers[i].empty()) {
      EXPECT_EQ(StatusOf(answers[i]), 431) << answers[i].substr(0, 200);
    }
  }
  const long after_kib = varnex_test::ResidentKib(server_->pid());
  EXPECT_GT(before_kib, 0);
  EXPECT_LT(after_kib - before_kib, 32 * 1024) << "grew from " << before_kib << " KiB";
  EXPECT_EQ(StatusOf(Fetch(kStylesheetRequest)), 200);
}

// One address opens more connections than its cap: those past it are
// answered 429 and closed, and a client at another address is answered all
// along. A trusted proxy is not capped.
TEST_F(ServeLimitsTest, OneAddressHoldsNoMoreThanItsCap) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int refused;
  };
  const Case cases[] = {
      {"capped", {"--max-client-connections", "8"}, 12},
      {"a trusted proxy", {"--max-client-connections", "8", "--trusted-proxy", "127.0.0.2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(c.options));
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 20; ++i) held.push_back(std::make_unique<RawClient>(port_, "127.0.0.2"));
    int refused = 0;
    for (auto& client : held) {
      const std::string answer = client->ReadUntilClose(client == held.front() ? 1s : 50ms);
      if (!answer.empty()) {
        EXPECT_EQ(StatusOf(answer), 429) << answer;
        EXPECT_TRUE(HeaderOf(answer, "Retry-After"));
        ++refused;
      }
    }
    EXPECT_EQ(refused, c.refused);
    RawClient other(port_, "127.0.0.1");
    other.Send(kStylesheetRequest);
    EXPECT_EQ(StatusOf(other.ReadResponse(kAnswerLimit)), 200);
    server_.reset();
  }
}

// RFC 9112 framing: a request whose body length cannot be told for sure is
// answered 400 and the connection closed, so that nothing behind it is read
// as a request of its own; so is an HTTP/1.1 request without one Host.
TEST_F(ServeLimitsTest, RequestFramingFollowsTheRules) {
  struct Case {
    const char* name;
    std::string head;  // the request line and fields, without the blank line
    int status;
  };
  const std::string get = "GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const Case cases[] = {
      {"identity coding", get + "Transfer-Encoding: identity", 400},
      {"gzip alone", get + "Transfer-Encoding: gzip", 400},
      {"chunked, then another coding", get + "Transfer-Encoding: chunked, identity", 400},
      {"chunked in a second field, then another", get + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip",
       400},
      {"chunked beside a length", get + "Transfer-Encoding: chunked\r\nContent-Length: 5", 400},
      {"chunked in HTTP/1.0", "GET /static/style.css HTTP/1.0\r\nTransfer-Encoding: chunked", 400},
      {"no Host", "GET /static/style.css HTTP/1.1", 400},
      {"two Hosts", get + "Host: example.com", 400},
      {"HTTP/1.0 without Host", "GET /static/style.css HTTP/1.0", 200},
      {"chunked, any case", get + "Transfer-Encoding: Chunked", 200},
  };
  ASSERT_TRUE(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    const bool chunked = c.status == 200 && c.head.find("Chunked") != std::string::npos;
    // Behind the head: a body (when chunked) and a second request that a
    // reader of the wrong framing would answer.
    client.Send(c.head + "\r\n\r\n" + (chunked ? "0\r\n\r\n" : "") +
                "GET /no-such-page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string answers = client.ReadUntilClose(kAnswerLimit);
    EXPECT_EQ(StatusOf(answers), c.status) << answers.substr(0, 300);
    if (c.status == 400) {
      EXPECT_EQ(ResponseCount(answers), 1) << answers;
      EXPECT_TRUE(client.closed());
    }
  }
}

// The log goes to a pipe that nobody reads: requests are answered all the
// same, and once the pipe is read again the log says how many lines it
// dropped.
TEST_F(ServeLimitsTest, LogPipeThatNobodyReadsStopsNothing) {
  ASSERT_TRUE(Start({}, /*log_to_pipe=*/true));
  const std::string request =
      "GET /static/style.css?" + std::string(380, 'x') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += request;
  RawClient client(port_);
  int answered = 0;
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(client.Send(batch));
    for (int i = 0; i < 100; ++i) {
      if (StatusOf(client.ReadResponse(kAnswerLimit)) != 200) break;
      ++answered;
    }
  }
  EXPECT_EQ(answered, 5000);
  EXPECT_EQ(StatusOf(Fetch("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 200);

  std::string log;
  const int fd = server_->log_fd();
  for (const auto deadline = Clock::now() + 10s;
       log.find("log lines dropped") == std::string::npos && Clock::now() < deadline;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    log.append(buffer, static_cast<size_t>(n));
    if (log.size() > (size_t{4} << 20)) log.erase(0, log.size() - (size_t{1} << 20));
  }
  EXPECT_NE(log.find("log lines dropped: the log's reader did not keep up"), std::string::npos);
}

// SIGHUP is logged and changes nothing; SIGTERM still ends the server.
TEST_F(ServeLimitsTest, SighupIsLoggedAndServingGoesOn) {
  ASSERT_TRUE(Start());
  for (int i = 0; i < 3; ++i) {
    server_->Signal(SIGHUP);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(StatusOf(Fetch(kStylesheetRequest)), 200) << "after SIGHUP " << i << "\n" << Log();
  }
  server_->Signal(SIGTERM);
  std::optional<int> status = server_->WaitForExit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << varnex_test::DescribeStatus(*status);
  EXPECT_NE(Log().find("SIGHUP: the log is standard error, nothing to reopen; serving on"),
            std::string::npos)
      << Log();
}

}  // namespace
}  // namespace varnex
