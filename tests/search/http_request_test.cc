/*
 * Exercises HttpRequest and the DispatchTransfers loop against local test servers. An asynchronous
 * request runs its completion handler only when the test dispatches. A synchronous Send blocks and
 * raises an Error on failure. The tests also cover how redirects into the local machine are
 * refused, how requests are validated before sending, how URLs are encoded, and how a destroyed or
 * reopened request loses its pending handler. Each test keeps its servers and requests local, so
 * one case's answers never reach another.
 */
#include "platform/http_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/error.h"
#include "tests/support/local_engine.h"
#include "tests/support/loopback_port.h"
#include "tests/support/raw_engine.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using varnex_test::EnginePage;
using varnex_test::LocalEngine;

// Dispatches until `done` or `limit` has passed.
template <class Done>
void DispatchUntil(Done done, std::chrono::milliseconds limit = 5s) {
  // Each pass waits at most 50ms, so `done` is checked roughly every 50ms. The default 5s allows
  // about 100 passes. On timeout it returns quietly and leaves the caller's expectations to report
  // the failure.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) DispatchTransfers(50ms);
}

// The ready state should go from kUnsent to kOpened on Open and to kDone after the dispatch. Send
// itself must not run the handler.
TEST(HttpRequestTest, AsynchronousGetRunsItsHandlerOnlyInsideTheDispatch) {
  LocalEngine engine;
  engine.Serve("/page", {.body = "hello"});
  HttpRequest request;
  int calls = 0;
  EXPECT_EQ(request.ReadyState(), HttpRequest::kUnsent);
  request.Open("GET", engine.Url16("/page?q=1"), true);
  EXPECT_EQ(request.ReadyState(), HttpRequest::kOpened);
  request.SetRequestHeader(u"User-Agent", u"probe/1.0");
  request.SetCompletionHandler([&] { ++calls; });
  request.Send();
  // The pause gives the server time to answer, so zero calls shows that the handler waits for a
  // dispatch rather than for the network.
  std::this_thread::sleep_for(100ms);  // the answer may be there, but nobody dispatched
  EXPECT_EQ(calls, 0);
  DispatchUntil([&] { return calls > 0; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(request.ReadyState(), HttpRequest::kDone);
  EXPECT_EQ(request.Status(), 200);
  EXPECT_EQ(request.ResponseBody(), "hello");
  // An empty failure text is what marks a transfer that ended without a transport error.
  EXPECT_EQ(request.FailureText(), "");
  ASSERT_EQ(engine.Requests().size(), 1u);
  EXPECT_EQ(engine.Requests()[0].target, "/page?q=1");
  EXPECT_EQ(engine.Requests()[0].Header("User-Agent"), "probe/1.0");
}

// A 404 still counts as an ended transfer with its body and no failure text. The 302 is followed
// to /target and gives 200 "arrived". The closed port gives status 0, an empty body and a
// non-empty failure text.
TEST(HttpRequestTest, EndedTransfersReportStatusOrFailure) {
  LocalEngine engine;
  engine.Serve("/missing", {.body = "not here", .status = 404});
  engine.Serve("/moved", {.status = 302, .location = "/target"});
  engine.Serve("/target", {.body = "arrived"});
  varnex_test::ClosedPort closed;
  struct Case {
    std::string url;
    int32_t status;
    std::string body;
    bool failed;
  };
  const Case cases[] = {
      {engine.Url("/missing"), 404, "not here", false},
      {engine.Url("/moved"), 200, "arrived", false},
      {closed.Url(), 0, "", true},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    bool ended = false;
    request.Open("GET", Utf8ToUtf16(c.url), true);
    request.SetCompletionHandler([&] { ended = true; });
    request.Send();
    DispatchUntil([&] { return ended; });
    EXPECT_TRUE(ended) << c.url;
    EXPECT_EQ(request.ReadyState(), HttpRequest::kDone) << c.url;
    EXPECT_EQ(request.Status(), c.status) << c.url;
    EXPECT_EQ(request.ResponseBody(), c.body) << c.url;
    EXPECT_EQ(!request.FailureText().empty(), c.failed) << c.url;
  }
}

// A redirect may lead into the machine only where the opened URL itself
// leads: its own host and port. Elsewhere inside, by address or by a name
// that resolves there, it is refused before anything is sent, also after a
// hop that was allowed; the server behind it sees no request at all.
TEST(HttpRequestTest, RedirectsReachInternalAddressesOnlyOnTheOpenedHostAndPort) {
  // The two engines listen on different loopback ports. `inside` plays the internal server whose
  // request list must stay empty.
  LocalEngine engine;
  LocalEngine inside;
  inside.Serve("/secret", {.body = "internal"});
  const std::string other_port = ":" + std::to_string(inside.port());
  const std::string own_port = ":" + std::to_string(engine.port());
  auto redirect = [&](const std::string& path, const std::string& location) {
    engine.Serve(path, {.status = 302, .location = location});
  };
  engine.Serve("/page", {.body = "arrived"});
  redirect("/own-path", "/page");
  redirect("/own-url", engine.Url("/page"));
  redirect("/other-port", inside.Url("/secret"));
  redirect("/localhost", "http://localhost" + other_port + "/secret");
  redirect("/public-looking-name", "http://search.localhost" + other_port + "/secret");
  // The port is the opened one but the host name differs, so the allowance binds host and port
  // together rather than the port alone.
  redirect("/own-port-other-name", "http://localhost" + own_port + "/page");
  // The first hop to /other-port stays on the opened host and is followed. The second hop, into
  // `inside`, is then refused.
  redirect("/two-hops", "/other-port");
  // The unspecified address counts as internal too.
  redirect("/unspecified", "http://0.0.0.0" + other_port + "/secret");
  struct Case {
    const char* path;
    bool followed;
  };
  const Case cases[] = {
      {"/own-path", true},
      {"/own-url", true},
      {"/other-port", false},
      {"/localhost", false},
      {"/public-looking-name", false},
      {"/own-port-other-name", false},
      {"/two-hops", false},
      {"/unspecified", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request;
    bool ended = false;
    request.Open("GET", engine.Url16(c.path), true);
    request.SetCompletionHandler([&] { ended = true; });
    request.Send();
    DispatchUntil([&] { return ended; });
    EXPECT_EQ(request.ReadyState(), HttpRequest::kDone);
    if (c.followed) {
      EXPECT_EQ(request.Status(), 200);
      EXPECT_EQ(request.ResponseBody(), "arrived");
      EXPECT_EQ(request.FailureText(), "");
    } else {
      EXPECT_EQ(request.Status(), 0);
      EXPECT_EQ(request.ResponseBody(), "");
      // A refused redirect ends the transfer with no status and no body, like a transport failure.
      EXPECT_THAT(request.FailureText(), HasSubstr("redirect to an internal address refused"));
    }
  }
  // A synchronous request raises the refusal as its error.
  HttpRequest request;
  // Passing false makes the request synchronous, so the refusal comes back as an exception from
  // Send rather than through a handler.
  request.Open("GET", engine.Url16("/other-port"), false);
  try {
    request.Send();
    ADD_FAILURE() << "the redirect was followed";
  } catch (const Error& error) {
    EXPECT_THAT(error.description(), HasSubstr("redirect to an internal address refused"));
    // The description names the refused target URL.
    EXPECT_THAT(error.description(), HasSubstr(inside.Url("/secret")));
  }
  // This checks every case above at once: no request, allowed hop or not, ever reached the
  // internal server.
  EXPECT_TRUE(inside.Requests().empty());
}

// A redirect to an internal target is refused before a connection is
// made: an open port, a closed one and a name that resolves inside all end
// alike, and the listener behind the open port is never connected to.
TEST(HttpRequestTest, RefusedRedirectNeverConnectsSoOpenAndClosedPortsLookAlike) {
  LocalEngine engine;
  int open_port = 0;
  // The socket listens but never accepts, so any connection made to it would wait in its backlog
  // for the check at the end.
  const int listener = varnex_test::BindLoopbackPort(/*listen_too=*/true, &open_port);
  varnex_test::ClosedPort closed;
  // The targets are an open port, a closed port, a name for the loopback host, and the IPv4-mapped
  // IPv6 form of the loopback address.
  const std::string targets[] = {
      "http://127.0.0.1:" + std::to_string(open_port) + "/x",
      "http://127.0.0.1:" + std::to_string(closed.port()) + "/x",
      "http://localhost:" + std::to_string(open_port) + "/x",
      "http://[::ffff:127.0.0.1]:" + std::to_string(open_port) + "/x",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    engine.Serve("/hop", {.status = 302, .location = target});
    HttpRequest request;
    bool ended = false;
    request.Open("GET", engine.Url16("/hop"), true);
    request.SetCompletionHandler([&] { ended = true; });
    request.Send();
    DispatchUntil([&] { return ended; });
    EXPECT_EQ(request.Status(), 0);
    // Every target gets the same failure kind and text prefix, so a caller cannot tell an open
    // port from a closed one.
    EXPECT_EQ(request.FailureKind(), HttpRequest::Failure::kOther);
    EXPECT_THAT(request.FailureText(), HasSubstr("redirect to an internal address refused: "));
  }
  // In non-blocking mode, accept returns at once. A result of -1 with EAGAIN means the backlog is
  // empty, so no connection to the listener was ever made.
  ASSERT_EQ(::fcntl(listener, F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(::accept(listener, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(listener);
}

// Each case must throw an Error whose description contains the expected words. Depending on the
// case, the throw comes from Open, SetRequestHeader or Send.
TEST(HttpRequestTest, BadRequestsAreRefusedBeforeSending) {
  struct Case {
    std::function<void(HttpRequest&)> call;
    const char* expected;
  };
  const Case cases[] = {
      {[](HttpRequest& r) { r.Open("GET", u"not a url", true); }, "malformed URL"},
      {[](HttpRequest& r) { r.Open("GET", u"", true); }, "malformed URL"},
      {[](HttpRequest& r) { r.Open("GET", u"file:///etc/passwd", true); }, "unsupported protocol"},
      {[](HttpRequest& r) { r.Open("POST", u"http://127.0.0.1/", true); }, "unsupported method"},
      {[](HttpRequest& r) {
         r.Open("GET", u"http://127.0.0.1/", true);
         // The CR LF inside the value would start a new header line, so the value is refused.
         r.SetRequestHeader(u"Referer", u"x\r\nInjected: 1");
       },
       "line break"},
      {[](HttpRequest& r) {
         r.Open("GET", u"http://127.0.0.1/", true);
         r.SetRequestHeader(u"Bad Name", u"x");
       },
       "invalid header name"},
      {[](HttpRequest& r) { r.Send(); }, "not open"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    HttpRequest request;
    try {
      cases[i].call(request);
      ADD_FAILURE() << "case " << i << " did not fail";
    } catch (const Error& error) {
      EXPECT_THAT(error.description(), HasSubstr(cases[i].expected)) << i;
    }
  }
}

TEST(HttpRequestTest, NonAsciiUrlCharactersAreSentPercentEncodedAsUtf8) {
  LocalEngine engine;
  engine.Serve("/q", {.body = "ok"});
  HttpRequest request;
  // Non-ASCII characters become percent-encoded UTF-8. For example, 中 goes out as %E4%B8%AD and
  // the space as %20, while the brackets and '=' pass through unchanged.
  request.Open("GET", engine.Url16("/q?w=中国 x&k=[Keyword]"), false);
  request.Send();
  EXPECT_EQ(request.Status(), 200);
  ASSERT_EQ(engine.Requests().size(), 1u);
  EXPECT_EQ(engine.Requests()[0].target, "/q?w=%E4%B8%AD%E5%9B%BD%20x&k=[Keyword]");
}

TEST(HttpRequestTest, SynchronousSendReturnsWhenDoneAndRaisesOnFailure) {
  LocalEngine engine;
  // The 50ms delay makes Send actually wait for the answer before it returns.
  engine.Serve("/page", {.body = "sync", .delay = 50ms});
  HttpRequest request;
  request.Open("GET", engine.Url16("/page"), false);
  request.Send();
  EXPECT_EQ(request.ReadyState(), HttpRequest::kDone);
  EXPECT_EQ(request.ResponseBody(), "sync");

  varnex_test::ClosedPort closed;
  // The same object is reopened after it finished. A failed synchronous Send still leaves it in
  // kDone with status 0.
  request.Open("GET", Utf8ToUtf16(closed.Url()), false);
  EXPECT_THROW(request.Send(), Error);
  EXPECT_EQ(request.ReadyState(), HttpRequest::kDone);
  EXPECT_EQ(request.Status(), 0);
}

TEST(HttpRequestTest, DestroyedOrReopenedRequestsNeverRunTheirHandler) {
  // The slow engine holds its answers until both requests are gone.
  std::atomic<int> slow_requests{0};
  std::atomic<bool> requests_gone{false};
  // This server counts the requests it receives and holds every answer until `requests_gone`
  // becomes true.
  varnex_test::RawEngine slow(
      varnex_test::AnswerWhen("late", slow_requests, [&] { return requests_gone.load(); }));
  LocalEngine engine;
  engine.Serve("/fast", {.body = "fresh"});
  int late_calls = 0;
  // Waiting until the server has counted `count` requests ensures each transfer is under way
  // before its request is destroyed or reopened.
  auto dispatch_until_under_way = [&](int count) {
    DispatchUntil([&] { return slow_requests.load() >= count; });
    ASSERT_EQ(slow_requests.load(), count);
  };
  {
    // The request is destroyed at the end of this scope while its transfer is still pending.
    HttpRequest request;
    request.Open("GET", Utf8ToUtf16(slow.Url("/slow")), true);
    request.SetCompletionHandler([&] { ++late_calls; });
    request.Send();
    dispatch_until_under_way(1);
  }
  HttpRequest reused;
  reused.Open("GET", Utf8ToUtf16(slow.Url("/slow")), true);
  reused.SetCompletionHandler([&] { ++late_calls; });
  reused.Send();
  dispatch_until_under_way(2);
  int fresh_calls = 0;
  // Reopening an in-flight request drops its slow transfer together with the handler set for it.
  reused.Open("GET", engine.Url16("/fast"), true);
  reused.SetCompletionHandler([&] { ++fresh_calls; });
  reused.Send();
  // This is set only after the first request is gone and the second was reopened, so the slow
  // answers arrive with no owner.
  requests_gone = true;
  // A fixed 300ms of dispatching, rather than waiting for a condition, gives the late answers time
  // to arrive, so a stray handler call would be counted.
  auto end = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < end) DispatchTransfers(50ms);
  EXPECT_EQ(late_calls, 0);
  EXPECT_EQ(fresh_calls, 1);
  EXPECT_EQ(reused.ResponseBody(), "fresh");
}

// DispatchTransfers returns how many transfers ended. With none pending, it blocks for its whole
// timeout.
TEST(HttpRequestTest, DispatchWaitsItsTimeUnlessATransferEnds) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  EXPECT_EQ(DispatchTransfers(30ms), 0);
  EXPECT_GE(Clock::now() - start, 30ms);

  LocalEngine engine;
  engine.Serve("/page", {.body = "x", .delay = 50ms});
  HttpRequest request;
  request.Open("GET", engine.Url16("/page"), true);
  request.Send();
  start = Clock::now();
  int ended = 0;
  while (ended == 0 && Clock::now() - start < 5s) ended = DispatchTransfers(2s);
  EXPECT_EQ(ended, 1);
  EXPECT_LT(Clock::now() - start, 1s) << "an ended transfer wakes the dispatch";
}

TEST(HttpRequestTest, DispatchFromInsideAHandlerIsRefused) {
  LocalEngine engine;
  engine.Serve("/page", {.body = "x"});
  HttpRequest request;
  std::string inner_error;
  bool ran = false;
  request.Open("GET", engine.Url16("/page"), true);
  request.SetCompletionHandler([&] {
    ran = true;
    try {
      // A nested dispatch from within a handler is expected to throw an Error naming the handler.
      DispatchTransfers(10ms);
    } catch (const Error& error) {
      inner_error = error.description();
    }
    // The handler's own Error must not escape the surrounding dispatch, which EXPECT_NO_THROW
    // below checks.
    throw Error(1, "handler", "a handler's own error stays with its request");
  });
  request.Send();
  EXPECT_NO_THROW(DispatchUntil([&] { return ran; }));
  EXPECT_THAT(inner_error, HasSubstr("inside a completion handler"));
}

}  // namespace
}  // namespace platform
