// varnex serve, run as the program, against clients that misbehave: requests
// pipelined, trickled or never finished, bodies too large or endless,
// connections by the hundred, and signals at any moment. More hostile
// clients in serve_limits_test.cc.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/serve/serve_fixture.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using varnex_test::BodyOf;
using varnex_test::Chunk;
using varnex_test::Clock;
using varnex_test::DescribeStatus;
using varnex_test::HeaderOf;
using varnex_test::kAnswerLimit;
using varnex_test::kStylesheetRequest;
using varnex_test::PostHead;
using varnex_test::RawClient;
using varnex_test::ServeProcess;
using varnex_test::StatusOf;
using ServeStopTest = varnex_test::ServeProcessTest;
using ServeRequestTest = varnex_test::ServeProcessTest;
using ServeConnectionTest = varnex_test::ServeProcessTest;

// A signal ends the server whenever it comes: right after the spawn (where
// the default action may still kill the process), at points spread over the
// start-up, or once it listens.
TEST_F(ServeStopTest, SignalAtAnyMomentEndsTheProcessWithinTwoSeconds) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    for (int round = 0; round < 6; ++round) {
      const bool listening_first = round == 5;
      SCOPED_TRACE(std::string(strsignal(signal_number)) + ", round " + std::to_string(round));
      std::unique_ptr<ServeProcess> server = Spawn({});
      if (listening_first) {
        ASSERT_GT(server->AwaitListening(), 0) << Log();
      } else {
        std::this_thread::sleep_for(round * 8ms);
      }
      server->Signal(signal_number);
      std::optional<int> status = server->WaitForExit(2s);
      ASSERT_TRUE(status) << "still running 2 s after the signal\n" << Log();
      const bool clean = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
      const bool killed_early =
          !listening_first && WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number;
      EXPECT_TRUE(clean || killed_early) << DescribeStatus(*status) << "\n" << Log();
    }
  }
}

TEST_F(ServeStopTest, IdleConnectionsDoNotHoldUpTheStop) {
  ASSERT_TRUE(Start());
  RawClient kept_alive(port_);
  kept_alive.Send(kStylesheetRequest);
  ASSERT_EQ(StatusOf(kept_alive.ReadResponse(kAnswerLimit)), 200);
  RawClient silent(port_);

  server_->Signal(SIGTERM);
  std::optional<int> status = server_->WaitForExit(2s);
  ASSERT_TRUE(status) << "still running 2 s after SIGTERM\n" << Log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status);
  EXPECT_EQ(kept_alive.ReadUntilClose(kAnswerLimit), "");
  EXPECT_TRUE(kept_alive.closed());
}

// A search waiting for an engine that never answers is given up at the
// signal: its client hears 503, the process ends in time, and nothing of the
// search is cached.
TEST_F(ServeStopTest, SearchUnderWayIsGivenUpAndAnswered) {
  engine_.Serve("/search", {.never_answers = true});
  ASSERT_TRUE(Start());
  RawClient searching(port_);
  searching.Send("GET /api/search?sort=web&q=waiting HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(engine_.AwaitRequests(1));

  server_->Signal(SIGTERM);
  std::optional<int> status = server_->WaitForExit(2s);
  ASSERT_TRUE(status) << "still running 2 s after SIGTERM\n" << Log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << DescribeStatus(*status) << "\n" << Log();
  EXPECT_EQ(StatusOf(searching.ReadResponse(kAnswerLimit)), 503);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.Join("cache/data")));
}

// What once stopped the worker at every start, a damaged progress file, is
// moved aside and reported; the server serves, and the queue is worked.
TEST_F(ServeStopTest, DamagedProgressFileIsReportedAndTheServerServes) {
  std::ofstream(folder_.Join("queue/keyword.dat.progress")) << "damaged";
  ASSERT_TRUE(Start());
  EXPECT_EQ(StatusOf(Fetch("GET /api/search?sort=web&q=after HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Connection: close\r\n\r\n")),
            200)
      << Log();
  EXPECT_NE(Log().find("queue: the progress file " + folder_.Join("queue/keyword.dat.progress") +
                       " was damaged; moved aside"),
            std::string::npos)
      << Log();
}

// A start that fails once the worker, the front end and the server exist
// ends with status 1 and one line saying why, every thread joined: never
// std::terminate, never a hang.
TEST_F(ServeStopTest, StartThatFailsEndsWithStatusOneAndItsReason) {
  // A port that another socket holds.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {"address taken", {"--listen", taken}, "varnex: varnex serve (70): cannot listen on " + taken},
      {"no such address", {"--listen", "192.0.2.256:0"}, "cannot listen on 192.0.2.256:0"},
      {"address taken, no worker", {"--listen", taken, "--no-worker"}, "cannot listen on " + taken},
      {"admin token too short", {"--admin-token-env", "VARNEX_TEST_SHORT_TOKEN"},
       "the admin token in VARNEX_TEST_SHORT_TOKEN has 15 characters; it needs at least 16"},
  };
  ::setenv("VARNEX_TEST_SHORT_TOKEN", "fifteen-chars-x", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ServeProcess> server = Spawn(c.options);
    std::optional<int> status = server->WaitForExit(10s);
    ASSERT_TRUE(status) << "still running after a failed start\n" << Log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
        << DescribeStatus(*status) << "\n" << Log();
    EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
    EXPECT_EQ(Log().find("terminate"), std::string::npos) << Log();
  }
  ::close(holder);
}

TEST_F(ServeRequestTest, PipelinedRequestsAreAllAnsweredInOrder) {
  ASSERT_TRUE(Start());
  RawClient client(port_);
  ASSERT_TRUE(client.Send(
      "GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /no-such-page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /api/search?sort=nosuch&q=x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  for (int expected : {200, 404, 400}) {
    EXPECT_EQ(StatusOf(client.ReadResponse(kAnswerLimit)), expected);
  }
  EXPECT_EQ(client.ReadUntilClose(kAnswerLimit), "");
  EXPECT_TRUE(client.closed());
}

TEST_F(ServeRequestTest, RangeHeaderIsIgnored) {
  ASSERT_TRUE(Start());
  const std::string whole = Fetch(kStylesheetRequest);
  ASSERT_EQ(StatusOf(whole), 200);
  ASSERT_GT(BodyOf(whole).size(), 20u);
  for (const char* range : {"bytes=0-9", "bytes=5-", "bytes=-5", "bytes=0-1,4-6", "bytes=99999999-"}) {
    SCOPED_TRACE(range);
    const std::string response = Fetch(
        std::string("GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: ") + range + "\r\n\r\n");
    EXPECT_EQ(StatusOf(response), 200);
    EXPECT_FALSE(HeaderOf(response, "Content-Range"));
    EXPECT_TRUE(BodyOf(response) == BodyOf(whole)) << "not the whole stylesheet";
  }
}

// A body up to 64 KiB is read; one byte more is refused at once, before the
// rest is sent, and the connection is closed.
TEST_F(ServeRequestTest, BodiesOverSixtyFourKibAreRefusedAtTheLimit) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::string form = "a=" + std::string(64 * 1024 - 2, 'a');
  const Case cases[] = {
      {"length at the limit", PostHead("Connection: close\r\nContent-Length: 65536\r\n") + form, 404},
      {"length over the limit, body unfinished",
       PostHead("Connection: close\r\nContent-Length: 10485760\r\n") + form + "a", 413},
      {"chunks at the limit",
       PostHead("Connection: close\r\nTransfer-Encoding: chunked\r\n") + Chunk(32768) + Chunk(32768) +
           "0\r\n\r\n",
       404},
      {"chunks over the limit, body unfinished",
       PostHead("Connection: close\r\nTransfer-Encoding: chunked\r\n") + Chunk(32768) + Chunk(32768) +
           Chunk(1),
       413},
      {"one big chunk, unfinished",
       PostHead("Connection: close\r\nTransfer-Encoding: chunked\r\n") + "100000\r\n" + form + "a", 413},
  };
  ASSERT_TRUE(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.Send(c.request);
    const std::string answer = client.ReadUntilClose(kAnswerLimit);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
    EXPECT_TRUE(client.closed());
  }
}

// Chunks of 1 MiB, sent for as long as the server takes them: it must end
// the request long before 64 MiB, without holding what it read.
TEST_F(ServeRequestTest, EndlessChunkedBodyIsCutOffEarly) {
  ASSERT_TRUE(Start());
  RawClient client(port_);
  ASSERT_TRUE(client.Send(PostHead("Transfer-Encoding: chunked\r\n")));
  const size_t give_up = size_t{64} << 20;
  EXPECT_LT(varnex_test::StreamUntilAnswered(client, Chunk(1 << 20), give_up), give_up)
      << "the server read 64 MiB of a refused body";
  const std::string answer = client.ReadUntilClose(kAnswerLimit);
  if (!answer.empty()) {
    EXPECT_EQ(StatusOf(answer), 413) << answer.substr(0, 200);
  }
  EXPECT_TRUE(client.closed());
  const long resident_kib = varnex_test::ResidentKib(server_->pid());
  EXPECT_GT(resident_kib, 0);
  EXPECT_LT(resident_kib, 200 * 1024);
}

// At the maximum, connections waiting for their next request make room,
// the one that has waited longest first; only connections in the middle of
// a request turn a new one away.
TEST_F(ServeConnectionTest, AtTheMaximumIdleConnectionsMakeRoomAndBusyOnesDoNot) {
  ASSERT_TRUE(Start({"--max-connections", "4"}));
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawClient>(port_));
    held.back()->Send(kStylesheetRequest);
    ASSERT_EQ(StatusOf(held.back()->ReadResponse(kAnswerLimit)), 200);
    std::this_thread::sleep_for(20ms);  // an order of waiting
  }
  RawClient fresh(port_);
  fresh.Send(kStylesheetRequest);
  EXPECT_EQ(StatusOf(fresh.ReadResponse(kAnswerLimit)), 200);
  EXPECT_EQ(held[0]->ReadUntilClose(kAnswerLimit), "");
  EXPECT_TRUE(held[0]->closed()) << "the longest idle connection is closed";
  for (int i = 1; i < 4; ++i) {
    held[i]->ReadUntilClose(100ms);
    EXPECT_FALSE(held[i]->closed()) << i;
  }

  // Every place taken by a request under way: a new client is turned away.
  held.erase(held.begin());
  for (auto& client : held) client->Send("GET /static/style.css HTTP/1.1\r\n");
  fresh.Send("GET /static/style.css HTTP/1.1\r\n");
  std::this_thread::sleep_for(200ms);
  RawClient extra(port_);
  extra.Send(kStylesheetRequest);
  const std::string refusal = extra.ReadUntilClose(kAnswerLimit);
  EXPECT_EQ(StatusOf(refusal), 503) << refusal;
  EXPECT_TRUE(HeaderOf(refusal, "Retry-After"));
  EXPECT_EQ(HeaderOf(refusal, "Connection"), "close");
  EXPECT_TRUE(extra.closed());

  // A connection that ends gives its place to the next client, once the
  // server has seen it end.
  held.pop_back();
  int status = 0;
  for (const auto deadline = Clock::now() + 10s; status != 200 && Clock::now() < deadline;) {
    status = StatusOf(Fetch(kStylesheetRequest));
  }
  EXPECT_EQ(status, 200);
}

// The time limit runs from a request's first byte to its last: a request
// that keeps sending a byte now and then is ended all the same.
TEST_F(ServeConnectionTest, RequestTimeoutEndsTrickledRequests) {
  struct Case {
    const char* name;
    std::string start;
    std::string trickle;  // sent a byte at a time, over and over
  };
  const Case cases[] = {
      {"head", "GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Slow: 1\r\n"},
      {"body", PostHead("Content-Length: 1000\r\n"), "a"},
  };
  ASSERT_TRUE(Start({"--request-timeout", "1"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    const Clock::time_point started = Clock::now();
    client.Send(c.start);
    bool ended = false;
    for (size_t i = 0; !ended && Clock::now() < started + 6s; ++i) {
      pollfd ready{client.fd(), POLLIN, 0};
      ended = ::poll(&ready, 1, 100) != 0 || !client.Send(c.trickle.substr(i % c.trickle.size(), 1));
    }
    ASSERT_TRUE(ended) << "a request trickled on for 6 s";
    EXPECT_GE(Clock::now() - started, 1s);
    const std::string answer = client.ReadUntilClose(kAnswerLimit);
    EXPECT_EQ(StatusOf(answer), 408) << answer.substr(0, 200);
    EXPECT_TRUE(client.closed());
  }
}

TEST_F(ServeConnectionTest, IdleTimeoutClosesKeptAliveConnections) {
  ASSERT_TRUE(Start({"--idle-timeout", "2"}));
  RawClient client(port_);
  for (int i = 0; i < 2; ++i) {
    client.Send(kStylesheetRequest);
    ASSERT_EQ(StatusOf(client.ReadResponse(kAnswerLimit)), 200) << "request " << i;
  }
  const Clock::time_point answered = Clock::now();
  EXPECT_EQ(client.ReadUntilClose(10s), "");
  EXPECT_TRUE(client.closed()) << "still open 10 s after the last answer";
  EXPECT_GE(Clock::now() - answered, 1s);
}

// Connections that say nothing, or a header byte a second, take no turn
// from a client that sends a whole request.
TEST_F(ServeConnectionTest, IdleAndSlowConnectionsDoNotDelayAFreshRequest) {
  ASSERT_TRUE(Start({"--max-client-connections", "1000"}));
  std::vector<std::unique_ptr<RawClient>> idle, slow;
  for (int i = 0; i < 500; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  for (int i = 0; i < 100; ++i) slow.push_back(std::make_unique<RawClient>(port_));

  const std::string head = "GET /static/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string header = "X-Slow: 1\r\n";
  std::atomic<int> rounds{0};
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    for (size_t i = 0; !stop; ++i) {
      const char byte = i < head.size() ? head[i] : header[(i - head.size()) % header.size()];
      for (auto& client : slow) client->Send(std::string(1, byte));
      ++rounds;
      for (int wait = 0; wait < 100 && !stop; ++wait) std::this_thread::sleep_for(10ms);
    }
  });
  while (rounds < 2) std::this_thread::sleep_for(10ms);

  const std::string answer = Fetch(kStylesheetRequest);
  stop = true;
  trickler.join();
  EXPECT_EQ(StatusOf(answer), 200) << "no answer within 5 s";
  EXPECT_FALSE(BodyOf(answer).empty());
}

}  // namespace
}  // namespace varnex
