/*
 * Tests waiting. Varnex.WaitableTimer's Wait sleeps up to the given milliseconds but returns once
 * an asynchronous HttpRequest ends. WaitForResponses waits on the module state's request slots
 * until none is pending. Completion handlers run only during such a wait, so each test lets them
 * run through Wait or WaitForResponses.
 */
#include "search/waiting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/automation.h"
#include "platform/error.h"
#include "platform/http_request.h"
#include "search/concurrent_fetch.h"
#include "state/module_state.h"
#include "tests/support/local_engine.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::StartsWith;
using varnex_test::LocalEngine;

TEST(WaitableTimerTest, WaitsTheGivenTimeWhenNothingEnds) {
  auto timer = platform::CreateObject("Varnex.WaitableTimer");
  EXPECT_EQ(timer->MethodNames(), std::vector<std::string>{"Wait"});
  struct Case {
    int32_t milliseconds;
    std::chrono::milliseconds at_least, below;
  };
  // Zero and negative times return at once instead of waiting.
  const Case cases[] = {{10, 10ms, 1s}, {0, 0ms, 50ms}, {-5, 0ms, 50ms}};
  for (const Case& c : cases) {
    platform::Variant argument(c.milliseconds);
    auto start = Clock::now();
    timer->Invoke("Wait", {argument});
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, c.at_least) << c.milliseconds;
    EXPECT_LT(elapsed, c.below) << c.milliseconds;
    // Wait leaves its argument's value unchanged.
    EXPECT_EQ(argument.AsInteger(), c.milliseconds);
  }
}

TEST(WaitableTimerTest, ErrorsCarryTheClassAndMethod) {
  LocalEngine engine;
  engine.Serve("/page", {.body = "x"});
  platform::HttpRequest request;
  std::string description;
  bool ran = false;
  request.Open("GET", engine.Url16("/page"), true);
  request.SetCompletionHandler([&] {
    ran = true;
    try {
      // Calling Wait from inside a completion handler, which already runs within a wait, throws an
      // error.
      platform::CreateObject("Varnex.WaitableTimer")->Invoke("Wait", {10});
    } catch (const platform::Error& error) {
      description = error.description();
    }
  });
  request.Send();
  auto timer = platform::CreateObject("Varnex.WaitableTimer");
  // Waits up to 200 times 10 ms, about 2 s, so that the handler gets to run.
  for (int i = 0; i < 200 && !ran; ++i) timer->Invoke("Wait", {10});
  EXPECT_THAT(description, StartsWith("[WaitableTimer.Wait]"));
}

TEST(WaitableTimerTest, AnEndedTransferWakesTheWaitAtOnce) {
  LocalEngine engine;
  engine.Serve("/page", {.body = "x", .delay = 30ms});
  platform::HttpRequest request;
  bool ran = false;
  request.Open("GET", engine.Url16("/page"), true);
  request.SetCompletionHandler([&] { ran = true; });
  request.Send();
  auto timer = platform::CreateObject("Varnex.WaitableTimer");
  auto start = Clock::now();
  // A 5000 ms wait ends when the 30 ms response arrives, having run the handler.
  timer->Invoke("Wait", {5000});
  EXPECT_TRUE(ran);
  EXPECT_LT(Clock::now() - start, 2s);
}

// Not even one wait: a wait would have run the handler of a transfer that
// was ready to go (the clock cannot tell, as a loaded machine may stop the
// thread for longer than a wait).
TEST(WaitForResponsesTest, NoSlotInUseMeansNoWait) {
  LocalEngine engine;
  engine.Serve("/a", {.body = "ready"});
  platform::HttpRequest request;
  bool ran = false;
  request.Open("GET", engine.Url16("/a"), true);
  request.SetCompletionHandler([&] { ran = true; });
  request.Send();
  // With EngineCount 0 no slot is in use, so WaitForResponses must return without waiting and
  // without creating WaitTimer.
  State().EngineCount = 0;
  WaitForResponses();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(State().WaitTimer);
  auto timer = platform::CreateObject("Varnex.WaitableTimer");
  for (int waits = 0; !ran && waits < 500; ++waits) timer->Invoke("Wait", {10});
  EXPECT_TRUE(ran) << "a wait runs the handler";
}

TEST(WaitForResponsesTest, ReturnsWhenEverySlotHasEnded) {
  LocalEngine engine;
  engine.Serve("/a", {.body = "", .delay = 30ms});
  engine.Serve("/b", {.body = "", .delay = 60ms});
  ModuleState& state = State();
  state.EngineCount = 2;
  // Both slots get a charset before CreateRequests builds their requests.
  state.Engine[1].Charset = state.Engine[2].Charset = u"utf-8";
  CreateRequests();
  auto start = Clock::now();
  SendRequest(1, engine.Url16("/a"));
  SendRequest(2, engine.Url16("/b"));
  WaitForResponses();
  auto elapsed = Clock::now() - start;
  ReleaseRequests();
  // It cannot return before the slower, 60 ms response.
  EXPECT_GE(elapsed, 60ms);
  EXPECT_LT(elapsed, 1s);
  EXPECT_EQ(state.RequestPending[1], 0);
  EXPECT_EQ(state.RequestPending[2], 0);
  EXPECT_FALSE(state.WaitTimer);
}

}  // namespace
}  // namespace varnex
